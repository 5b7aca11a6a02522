// The bridge through the real core: its lifecycle, what reaches the handler
// and the log, and stopping while frames stream. Inputs the real core never
// sends go to the bridge's callback directly.
#include "corebridge/core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/testing/scoped_env.h"
#include "corebridge/testing/local_core.h"

namespace norvo::corebridge {
namespace {

using namespace std::chrono_literals;
namespace v1 = core::v1;

// What reached the handler and the bridge's log, in order.
class Seen {
 public:
  Seen() {
    previous_ = base::setLogSink([this](base::LogLevel level, std::string_view category, std::string_view text) {
      if (category != "core") return;
      std::lock_guard lock(mu_);
      logs_.push_back({level, std::string(text)});
    });
  }
  ~Seen() { base::setLogSink(std::move(previous_)); }

  Core::Handler handler() {
    return [this](Received m) {
      std::lock_guard lock(mu_);
      messages_.push_back(*m);
      cv_.notify_all();
    };
  }
  // Waits for a message `match` accepts; false after 30 seconds.
  bool waitFor(const std::function<bool(const v1::CoreToApp&)>& match) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] {
      for (const auto& m : messages_)
        if (match(m)) return true;
      return false;
    });
  }
  std::vector<v1::CoreToApp> messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }
  std::vector<std::pair<base::LogLevel, std::string>> logs() {
    std::lock_guard lock(mu_);
    return logs_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<v1::CoreToApp> messages_;
  std::vector<std::pair<base::LogLevel, std::string>> logs_;
  base::LogSink previous_;
};

bool isReady(const v1::CoreToApp& m) { return m.has_ready(); }

v1::AppToCore checkPattern(std::uint64_t id) {
  v1::AppToCore m;
  m.mutable_check_pattern()->set_request_id(id);
  m.mutable_check_pattern()->set_pattern("a+");
  return m;
}
auto patternChecked(std::uint64_t id) {
  return [id](const v1::CoreToApp& m) { return m.has_pattern_checked() && m.pattern_checked().request_id() == id; };
}

// The cases of the messages, in order, as text for a failure.
std::string cases(const std::vector<v1::CoreToApp>& messages) {
  std::string out;
  for (const auto& m : messages) out += std::to_string(m.kind_case()) + " ";
  return out;
}

class CoreIntegration : public testing::LocalCoreTest {
 protected:
  void TearDown() override {
    for (auto& core : cores_) core->stop();
    LocalCoreTest::TearDown();
  }
  // A Core that the test stops at its end at the latest.
  std::shared_ptr<Core> make(Core::Handler handler, std::uint64_t limit = kMaxEncodedSize) {
    cores_.push_back(Core::make(std::move(handler), limit));
    return cores_.back();
  }
  // Sends a request the core answers and waits for the answer: everything
  // sent before it has then been handled.
  static void settle(Core& core, Seen& seen, std::uint64_t id) {
    core.send(checkPattern(id));
    ASSERT_TRUE(seen.waitFor(patternChecked(id)));
  }

  Seen seen_;
  std::vector<std::shared_ptr<Core>> cores_;
};

TEST_F(CoreIntegration, StartSendsStartFirstAndOnlyOnce) {
  auto core = make(seen_.handler());
  core->send(checkPattern(1));  // before start: reaches nothing
  core->start(startMessage());
  core->start(startMessage());
  EXPECT_EQ(core->state(), Core::State::running);
  settle(*core, seen_, 2);
  auto messages = seen_.messages();
  ASSERT_EQ(messages.size(), 2u) << cases(messages);
  EXPECT_TRUE(messages[0].has_ready()) << "Start was the core's first request";
  EXPECT_EQ(messages[0].ready().local_unavailable(), "");
  EXPECT_TRUE(patternChecked(2)(messages[1]));
  EXPECT_TRUE(seen_.logs().empty());
}

TEST_F(CoreIntegration, AStoppedCoreStaysStoppedAndTheNextOneGetsAFreshCore) {
  auto first = make(seen_.handler());
  first->start(startMessage());
  ASSERT_TRUE(seen_.waitFor(isReady));
  first->stop();
  first->stop();
  EXPECT_EQ(first->state(), Core::State::stopped);
  first->start(startMessage());
  first->send(checkPattern(1));
  EXPECT_EQ(first->state(), Core::State::stopped);

  Seen seen;
  auto second = make(seen.handler());
  second->start(startMessage());
  settle(*second, seen, 2);
  auto messages = seen.messages();
  ASSERT_EQ(messages.size(), 2u) << cases(messages);
  EXPECT_TRUE(messages[0].has_ready()) << "a fresh core answers the second Start";
  second->stop();
  EXPECT_EQ(seen_.messages().size(), 1u) << "nothing more reached the stopped Core's handler";
  EXPECT_TRUE(seen.logs().empty());
}

TEST_F(CoreIntegration, StopOnAnIdleCoreLeavesItStartable) {
  auto core = make(seen_.handler());
  core->stop();
  EXPECT_EQ(core->state(), Core::State::idle);
  core->start(startMessage());
  EXPECT_TRUE(seen_.waitFor(isReady));
}

TEST_F(CoreIntegration, ASecondCoreWhileOneRunsEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child that dies runs this test again from its start, folders and
  // all: they are made below this test's, which is removed.
  base::testing::ScopedEnv childsFolders("TMPDIR", root().string());
  auto first = make(seen_.handler());
  first->start(startMessage());
  EXPECT_DEATH(Core::make([](Received) {})->start(startMessage()), "a second Core was started");
}

TEST_F(CoreIntegration, TheCoreHoldsItselfWhileRunning) {
  std::weak_ptr<Core> weak;
  {
    auto core = Core::make(seen_.handler());
    weak = core;
    core->start(startMessage());
  }
  ASSERT_TRUE(seen_.waitFor(isReady)) << "the context stayed valid after the creator let go";
  auto core = weak.lock();
  ASSERT_NE(core, nullptr);
  settle(*core, seen_, 1);
  core->stop();
  core.reset();
  EXPECT_TRUE(weak.expired()) << "stop gave the self reference up";
}

TEST_F(CoreIntegration, WhatTheCallbackHandsOver) {
  std::shared_ptr<Core> core;
  std::atomic<int> stateReads = 0;
  core = make([&](Received m) {
    // The state lock is free while the handler runs.
    if (core->state() == Core::State::running) ++stateReads;
    seen_.handler()(std::move(m));
  });
  core->start(startMessage());
  ASSERT_TRUE(seen_.waitFor(isReady));
  const auto count = [&] { return seen_.messages().size(); };

  const std::string log = *encode([] {
    v1::CoreToApp m;
    m.mutable_log()->set_message("fine");
    return m;
  }());
  const auto* logBytes = reinterpret_cast<const unsigned char*>(log.data());
  const std::string marker = "\x3a\x11\x12\x0fhunter2-\xc3\x28-abcd";  // a log whose text is not UTF-8

  Core::receiveCallback(nullptr, logBytes, log.size());
  EXPECT_EQ(count(), 1u) << "a null context is ignored";

  Core::receiveCallback(core.get(), nullptr, 0);
  ASSERT_EQ(count(), 2u);
  EXPECT_EQ(seen_.messages()[1].kind_case(), v1::CoreToApp::KIND_NOT_SET);

  Core::receiveCallback(core.get(), reinterpret_cast<const unsigned char*>(marker.data()), marker.size());
  EXPECT_EQ(count(), 2u) << "malformed bytes reach no handler";
  auto logs = seen_.logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].first, base::LogLevel::Error);
  EXPECT_TRUE(logs[0].second.starts_with("a message from Norvo could not be decoded: ")) << logs[0].second;
  EXPECT_EQ(logs[0].second.find("hunter2"), std::string::npos) << "no value in the log: " << logs[0].second;

  Core::receiveCallback(core.get(), logBytes, log.size());
  ASSERT_EQ(count(), 3u);
  EXPECT_EQ(seen_.messages()[2].log().message(), "fine");
  EXPECT_EQ(stateReads.load(), 3);

  core->stop();
  Core::receiveCallback(core.get(), reinterpret_cast<const unsigned char*>(marker.data()), marker.size());
  Core::receiveCallback(core.get(), logBytes, log.size());
  EXPECT_EQ(count(), 3u) << "nothing after stop";
  EXPECT_EQ(seen_.logs().size(), 1u) << "and nothing logged";
}

TEST_F(CoreIntegration, SendingWithoutACaseAndOverTheLimit) {
  EXPECT_EQ(*encode(v1::AppToCore()), "") << "no case goes to the core with the length 0";
  const std::string start = *encode([] {
    v1::AppToCore m;
    *m.mutable_start() = startMessage();
    return m;
  }());
  // Just below the Start message, so it is the one request refused.
  auto core = make(seen_.handler(), start.size() - 1);
  core->start(startMessage());
  auto logs = seen_.logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].first, base::LogLevel::Error);
  EXPECT_EQ(logs[0].second, "a message for Norvo could not be encoded: an encoding of " +
                                std::to_string(start.size()) + " bytes is over the limit of " +
                                std::to_string(start.size() - 1) + " bytes");
  EXPECT_EQ(core->state(), Core::State::running) << "the state does not change";

  core->send(v1::AppToCore());
  v1::AppToCore late;
  *late.mutable_start() = startMessage();
  late.mutable_start()->set_device_name("");  // now under the limit
  core->send(late);
  settle(*core, seen_, 1);
  auto messages = seen_.messages();
  ASSERT_EQ(messages.size(), 2u) << cases(messages) << "(the empty request is ignored, not read as bad bytes)";
  EXPECT_TRUE(messages[0].has_ready());
  EXPECT_EQ(seen_.logs().size(), 1u);
}

// Stopping while a shell's output streams: when stop returns no handler
// call is under way, and none follows.
TEST_F(CoreIntegration, StopWhileFramesStream) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::mutex mu;
    std::condition_variable cv;
    std::deque<terminal::v1::TerminalFrame> frames;
    std::atomic<int> inside = 0;
    std::atomic<bool> stopped = false;
    std::atomic<int> late = 0;
    auto core = make([&](Received m) {
      ++inside;
      if (stopped) ++late;
      if (m->has_frame()) {
        std::lock_guard lock(mu);
        frames.push_back(m->frame());
        cv.notify_all();
      }
      --inside;
    });
    core->start(startMessage());
    core->send(openLocal(1, {"/usr/bin/yes", "streaming"}));
    for (int n = 0; n < 30; ++n) {
      terminal::v1::TerminalFrame frame;
      {
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, 30s, [&] { return !frames.empty(); })) {
          lock.unlock();
          core->stop();
          FAIL() << "no frame " << n;
        }
        frame = std::move(frames.front());
        frames.pop_front();
      }
      core->send(ack(frame));
    }
    core->stop();
    stopped = true;
    EXPECT_EQ(inside.load(), 0);
    EXPECT_EQ(late.load(), 0);
    killKeepers();
  }
}

}  // namespace
}  // namespace norvo::corebridge
