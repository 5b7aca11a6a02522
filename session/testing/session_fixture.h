// Tests only: a session whose core the test plays through a recording
// door, on a main queue and a clock the test runs by hand, with the
// session's log lines and the attention model's calls recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/defaults.h"
#include "session/terminal_session.h"
#include "session/testing/recording_link.h"

namespace norvo::session::testing {

// Records what the session tells the attention model.
class RecordingAttention final : public Attention {
 public:
  struct Ended {
    std::uint64_t terminal;
    std::string reason;
    bool failed;
  };
  void connectionEnded(TerminalHandle& handle, const std::string& reason, bool failed) override {
    ended.push_back({handle.id(), reason, failed});
  }
  void triggered(const std::string& name, const std::string& line, TerminalHandle&) override {
    triggers.push_back(name + ": " + line);
  }
  std::vector<Ended> ended;
  std::vector<std::string> triggers;
};

class SessionTest : public ::testing::Test {
 public:
  using Level = platform::SystemLogLevel;

 protected:
  void SetUp() override {
    previousSink_ = platform::setSystemLogSink([this](Level level, std::string_view, std::string_view category,
                                                      std::string_view text) {
      if (category == kLogCategory) logs_.push_back({level, std::string(text)});
    });
    session_ = makeSession();
  }
  void TearDown() override { platform::setSystemLogSink(std::move(previousSink_)); }

  std::shared_ptr<TerminalSession> makeSession() {
    TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = defaults_;
    options.keys = keys_;
    options.clock = [this] { return kEpoch + std::chrono::duration_cast<Clock::duration>(queue_->now()); };
    options.makeLink = [this](CoreLink::Handler handler) {
      handler_ = handler;
      return std::make_unique<RecordingLink>(handler, sent_, running_);
    };
    return TerminalSession::make(std::move(options));
  }

  // The core sends `message`; the main queue then runs.
  void play(const cv1::CoreToApp& message) {
    handler_(message);
    queue_->runPending();
  }
  std::shared_ptr<TerminalHandle> open(std::uint64_t id, std::optional<cv1::Destination> destination = std::nullopt) {
    auto handle = session_->makeHandle(id, std::move(destination));
    session_->terminals()[id] = handle;
    return handle;
  }
  static cv1::Destination sshTo(const std::string& host) {
    cv1::Destination d;
    d.set_host(host);
    d.set_user("me");
    return d;
  }
  std::vector<std::string> logged(Level level) const {
    std::vector<std::string> out;
    for (const auto& [l, text] : logs_)
      if (l == level) out.push_back(text);
    return out;
  }

  static inline const TimePoint kEpoch = TimePoint(std::chrono::seconds(1'800'000'000));
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::MemoryDefaults> defaults_ = std::make_shared<platform::MemoryDefaults>();
  std::shared_ptr<Sent> sent_ = std::make_shared<Sent>();
  std::shared_ptr<bool> running_ = std::make_shared<bool>(true);
  // The keys' stores for sessions made from now on; none: no keys.
  std::optional<identity::KeychainIdentityStore::Backing> keys_;
  CoreLink::Handler handler_;
  std::shared_ptr<TerminalSession> session_;
  std::vector<std::pair<Level, std::string>> logs_;
  platform::SystemLogSink previousSink_;
};

}  // namespace norvo::session::testing
