// Tests only: a door to the core that records what the session sends, and a
// door that passes everything to another one while recording it. Both keep
// the session's handler, through which a test plays the core's messages.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "session/terminal_session.h"

namespace norvo::session::testing {

// What the session sent, in order; shared with the test.
class Sent {
 public:
  void add(const cv1::AppToCore& message) {
    std::lock_guard lock(mu_);
    messages_.push_back(message);
  }
  std::vector<cv1::AppToCore> messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }
  // The messages of one kind.
  std::vector<cv1::AppToCore> of(cv1::AppToCore::KindCase kind) const {
    std::vector<cv1::AppToCore> out;
    for (auto& m : messages())
      if (m.kind_case() == kind) out.push_back(m);
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    messages_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<cv1::AppToCore> messages_;
};

class RecordingLink final : public CoreLink {
 public:
  RecordingLink(Handler handler, std::shared_ptr<Sent> sent, std::shared_ptr<bool> running)
      : handler_(std::move(handler)), sent_(std::move(sent)), running_(std::move(running)) {}
  void start(cv1::Start start) override {
    if (*running_) return;
    *running_ = true;
    cv1::AppToCore m;
    *m.mutable_start() = std::move(start);
    sent_->add(m);
  }
  void send(const cv1::AppToCore& message) override {
    if (*running_) sent_->add(message);
  }
  void stop() override { *running_ = false; }
  bool running() const override { return *running_; }

  const Handler handler_;

 private:
  std::shared_ptr<Sent> sent_;
  std::shared_ptr<bool> running_;
};

// Passes everything to `inner` and records what is sent while it runs.
class TapLink final : public CoreLink {
 public:
  TapLink(std::unique_ptr<CoreLink> inner, std::shared_ptr<Sent> sent) : inner_(std::move(inner)), sent_(std::move(sent)) {}
  void start(cv1::Start start) override {
    cv1::AppToCore m;
    *m.mutable_start() = start;
    if (!inner_->running()) sent_->add(m);
    inner_->start(std::move(start));
  }
  void send(const cv1::AppToCore& message) override {
    if (inner_->running()) sent_->add(message);
    inner_->send(message);
  }
  void stop() override { inner_->stop(); }
  bool running() const override { return inner_->running(); }

 private:
  std::unique_ptr<CoreLink> inner_;
  std::shared_ptr<Sent> sent_;
};

}  // namespace norvo::session::testing
