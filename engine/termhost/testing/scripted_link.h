// Tests only: a link whose events the test plays and whose calls it reads.
//
// readEvents runs the steps the test pushes, in order, on the host's reader
// task, and returns the error given to end() (or "closed" after close() or
// hangup()). Every call the host makes is recorded. Input can be held at a
// gate to let the host's queue fill, or told to fail.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/termhost/link.h"

namespace norvo::termhost::testutil {

using namespace std::chrono_literals;

class ScriptedLink : public Link {
 public:
  using Step = std::function<void(const Events&)>;

  // ---- what the test drives ----

  void push(Step step) {
    std::lock_guard lock(mu_);
    steps_.push_back(std::move(step));
    cv_.notify_all();
  }
  void output(std::string bytes) {
    push([bytes = std::move(bytes)](const Events& ev) { ev.output(bytes); });
  }
  void size(std::int64_t columns, std::int64_t rows) {
    push([=](const Events& ev) {
      if (ev.size) ev.size(columns, rows);
    });
  }
  void screen(std::int64_t columns, std::int64_t rows, std::string drawing) {
    push([=, drawing = std::move(drawing)](const Events& ev) {
      if (ev.screen) ev.screen(columns, rows, drawing);
    });
  }
  void replayEnd() {
    push([](const Events& ev) { ev.replayEnd(); });
  }
  void exit(std::int64_t code, std::string signal = {}) {
    push([=](const Events& ev) { ev.exit(keeper::Exit{code, signal}); });
  }
  void present(keeper::Present p) {
    push([p = std::move(p)](const Events& ev) {
      if (ev.present) ev.present(p);
    });
  }
  // Ends readEvents with this error once the steps before it have run.
  void end(std::string error) {
    std::lock_guard lock(mu_);
    endError_ = std::move(error);
    cv_.notify_all();
  }
  // Waits until every pushed step has run.
  bool drained(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return steps_.empty() && !running_; });
  }

  // Waits until readEvents has returned.
  bool waitEnded(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return ended_; });
  }

  void holdInput(bool hold) {
    std::lock_guard lock(mu_);
    holdInput_ = hold;
    cv_.notify_all();
  }
  void failInput() {
    std::lock_guard lock(mu_);
    failInput_ = true;
  }
  // Whether tryInput takes bytes at once (as an idle socket does) or says
  // it would have to wait.
  void takeAtOnce(bool take) {
    std::lock_guard lock(mu_);
    takeAtOnce_ = take;
  }

  // ---- what the test reads ----

  // Waits until the bytes written so far hold needle.
  bool waitInput(const std::string& needle, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return joined().find(needle) != std::string::npos; });
  }
  // How many inputs tryInput took at once.
  std::size_t takenAtOnce() {
    std::lock_guard lock(mu_);
    return takenAtOnce_;
  }
  // Waits until input() has been called `count` times (held ones included).
  bool waitInputCalls(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return inputCalls_ >= count; });
  }
  bool waitResizes(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return resizes_.size() >= count; });
  }
  std::string inputText() {
    std::lock_guard lock(mu_);
    return joined();
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> resizes() {
    std::lock_guard lock(mu_);
    return resizes_;
  }
  std::vector<keeper::Meta> metas() {
    std::lock_guard lock(mu_);
    return metas_;
  }
  std::vector<keeper::Who> hangups() {
    std::lock_guard lock(mu_);
    return hangups_;
  }
  int closes() {
    std::lock_guard lock(mu_);
    return closes_;
  }

  // ---- Link ----

  void close() override {
    std::lock_guard lock(mu_);
    closes_++;
    closed_ = true;
    cv_.notify_all();
  }
  void hangup(const keeper::Who& who) override {
    std::lock_guard lock(mu_);
    hangups_.push_back(who);
    closed_ = true;
    cv_.notify_all();
  }
  base::Status input(std::string_view bytes) override {
    std::unique_lock lock(mu_);
    inputCalls_++;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !holdInput_; });
    if (failInput_) return base::fail("input failed");
    inputs_.emplace_back(bytes);
    cv_.notify_all();
    return {};
  }
  base::Result<bool> tryInput(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    if (failInput_) return base::fail("input failed");
    if (!takeAtOnce_) return false;
    inputs_.emplace_back(bytes);
    takenAtOnce_++;
    cv_.notify_all();
    return true;
  }
  base::Error readEvents(const Events& events) override {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !steps_.empty() || endError_ || closed_; });
      if (!steps_.empty()) {
        Step step = std::move(steps_.front());
        steps_.pop_front();
        running_ = true;
        lock.unlock();
        step(events);
        lock.lock();
        running_ = false;
        cv_.notify_all();
        continue;
      }
      ended_ = true;
      cv_.notify_all();
      if (endError_) return base::Error(*endError_);
      return base::Error("closed");
    }
  }
  base::Status resize(std::int64_t columns, std::int64_t rows) override {
    std::lock_guard lock(mu_);
    resizes_.emplace_back(columns, rows);
    cv_.notify_all();
    return {};
  }
  base::Status setMeta(const keeper::Meta& meta) override {
    std::lock_guard lock(mu_);
    metas_.push_back(meta);
    return {};
  }

 protected:
  std::mutex mu_;
  std::condition_variable cv_;

 private:
  std::string joined() const {
    std::string all;
    for (const auto& i : inputs_) all += i;
    return all;
  }

  std::deque<Step> steps_;
  bool running_ = false;
  bool ended_ = false;
  std::optional<std::string> endError_;
  bool closed_ = false;
  bool holdInput_ = false;
  bool failInput_ = false;
  bool takeAtOnce_ = false;
  std::size_t takenAtOnce_ = 0;
  std::size_t inputCalls_ = 0;
  std::vector<std::string> inputs_;
  std::vector<std::pair<std::int64_t, std::int64_t>> resizes_;
  std::vector<keeper::Meta> metas_;
  std::vector<keeper::Who> hangups_;
  int closes_ = 0;
};

// The same, for a shell that several clients can share.
class ScriptedJoinableLink : public ScriptedLink, public Joinable {
 public:
  base::Status front(std::chrono::milliseconds duration) override {
    std::lock_guard lock(mu_);
    fronts_.push_back(duration);
    return {};
  }
  base::Status sayWho(const keeper::Who& who) override {
    std::lock_guard lock(mu_);
    said_.push_back(who);
    return {};
  }
  base::Status take() override {
    std::lock_guard lock(mu_);
    takes_++;
    return {};
  }

  std::vector<keeper::Who> said() {
    std::lock_guard lock(mu_);
    return said_;
  }
  int takes() {
    std::lock_guard lock(mu_);
    return takes_;
  }
  std::vector<std::chrono::milliseconds> fronts() {
    std::lock_guard lock(mu_);
    return fronts_;
  }

 private:
  std::vector<keeper::Who> said_;
  int takes_ = 0;
  std::vector<std::chrono::milliseconds> fronts_;
};

}  // namespace norvo::termhost::testutil
