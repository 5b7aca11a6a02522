// Tests only: a sender on a clock the test drives, a view the test sets, a
// push folder of its own and the relay stand-in.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "base/base64.h"
#include "base/json.h"
#include "engine/host/push/push.h"
#include "engine/host/push/sender.h"
#include "engine/host/push/testing/push_folder.h"
#include "engine/host/push/testing/relay_stand_in.h"
#include "engine/host/pushwire/crypto.h"
#include "engine/host/pushwire/hpke.h"

namespace norvo::push::testing {

using namespace std::chrono_literals;

// What SenderRig::settle says of a loop that rests, holding nothing: longer
// than any sleep of a loop that holds a notice.
inline constexpr std::chrono::seconds kRests{std::numeric_limits<std::int32_t>::max()};

inline const TimePoint kStart = TimePoint{} + std::chrono::seconds(1'800'000'000);

inline std::int64_t secondsOf(TimePoint t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Time that moves only when the test says. It knows whether the sender's
// loop sleeps on it, and whether it went to sleep after the last move.
class ManualClock final : public SenderClock {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }

  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint until) const override {
    {
      std::lock_guard l(mu_);
      sleeper_ = Sleeper{&cv, lock.mutex(), until, moves_};
    }
    cv.wait(lock);
    std::lock_guard l(mu_);
    sleeper_.reset();
  }

  void advance(std::chrono::seconds by) {
    std::optional<Sleeper> s;
    {
      std::lock_guard lock(mu_);
      now_ += by;
      ++moves_;
      s = sleeper_;
    }
    // Under the sleeper's own lock, so the wake-up cannot fall between its look and its wait.
    if (s) {
      std::lock_guard l(*s->mu);
      s->cv->notify_all();
    }
  }

  // When the loop sleeps until, having seen the present time; nothing while it works.
  std::optional<TimePoint> asleepUntil() const {
    std::lock_guard lock(mu_);
    if (sleeper_ && sleeper_->moves == moves_) return sleeper_->until;
    return std::nullopt;
  }

 private:
  struct Sleeper {
    std::condition_variable* cv;
    std::mutex* mu;
    TimePoint until;
    int moves;
  };
  mutable std::mutex mu_;
  TimePoint now_ = kStart;
  int moves_ = 0;
  mutable std::optional<Sleeper> sleeper_;
};

class FakeView final : public keeper::View {
 public:
  std::string keeperId() const override { return "0123456789abcdef"; }
  bool looking(const std::vector<std::string>& owners, TimePoint) const override {
    std::lock_guard lock(mu_);
    askedOwners_ = owners;
    return looking_;
  }
  std::string program() const override { return "bash"; }
  std::optional<keeper::Who> startedBy() const override {
    std::lock_guard lock(mu_);
    return startedBy_;
  }
  term::Status status() const override {
    std::lock_guard lock(mu_);
    return status_;
  }
  std::string title() const override {
    std::lock_guard lock(mu_);
    return title_;
  }

  void setLooking(bool on) { set(looking_, on); }
  void setStatus(term::Status s) { set(status_, std::move(s)); }
  void setState(const std::string& state) {
    std::lock_guard lock(mu_);
    status_.state = state;
  }
  void setTitle(std::string t) { set(title_, std::move(t)); }
  void setStartedBy(std::optional<keeper::Who> who) { set(startedBy_, std::move(who)); }
  std::vector<std::string> askedOwners() const {
    std::lock_guard lock(mu_);
    return askedOwners_;
  }

 private:
  template <class T>
  void set(T& field, T value) {
    std::lock_guard lock(mu_);
    field = std::move(value);
  }
  mutable std::mutex mu_;
  bool looking_ = false;
  term::Status status_;
  std::string title_ = "  build shell ";
  std::optional<keeper::Who> startedBy_;
  mutable std::vector<std::string> askedOwners_;
};

// Notices as the keeper makes them.
inline keeper::Notice blockedNotice(std::string message = "may I run rm?") {
  keeper::Notice n;
  n.kind = keeper::kNoticeBlocked;
  n.status = {"blocked", "permission", "claude", "", std::move(message), -1, false};
  return n;
}
inline keeper::Notice doneNotice(std::string message = "all done") {
  keeper::Notice n;
  n.kind = keeper::kNoticeDone;
  n.status = {"done", "", "claude", "", std::move(message), -1, false};
  return n;
}
inline keeper::Notice notifyNotice(std::string title, std::string body) {
  keeper::Notice n;
  n.kind = keeper::kNoticeNotify;
  n.title = std::move(title);
  n.body = std::move(body);
  return n;
}
inline keeper::Notice commandNotice(std::string command, std::chrono::seconds took) {
  keeper::Notice n;
  n.kind = keeper::kNoticeCommand;
  n.command = std::move(command);
  n.duration = took;
  return n;
}

inline Events allEvents() { return Events{true, true, true, 10, ""}; }

// A TCP socket on a free port of 127.0.0.1, listening when asked: a relay
// that takes connections and never says a word.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(bool listen) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    if (listen) {
      EXPECT_EQ(::listen(fd_, 8), 0);
    }
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackSocket() { ::close(fd_); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  std::string relay() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

// A relay address where nothing listens.
inline std::string closedRelay() { return LoopbackSocket(false).relay(); }

class SenderRig {
 public:
  // Without `standIn` the rig does without the relay stand-in (and its start-up time).
  explicit SenderRig(bool standIn = true)
      : relay_(standIn ? &RelayStandIn::shared() : nullptr), mark_(relay_ ? relay_->log().size() : 0) {}
  ~SenderRig() { sender.reset(); }

  // Registers a device; the stand-in learns its keys with the next script.
  std::string add(const std::string& tag, const std::string& relay, Events events,
                  std::vector<std::string> owners = {}, RelayPin pin = {}) {
    const auto device = pushwire::hpke::generateKeyPair().value();
    AddRequest r{tag, relay, base::encodeBase64(device.publicKey), "host-7", std::move(owners), events, false, pin};
    const AddResult added = push::add(r).value();
    keys_[added.keyId] = {{"public", added.publicKey}, {"device", pushwire::crypto::hex(device.privateKey)}};
    script(202);
    return added.keyId;
  }

  void start(SenderOptions o = {}) {
    o.clock = &clock;
    if (o.roots.empty() && relay_) o.roots = relay_->caFile();
    sender = newSender(view, std::move(o));
    settle();
  }

  // The relay's answers from now on; `ahead`: its clock against ours.
  void script(int status, base::Json headers = base::Json::object(), std::optional<std::int64_t> ahead = {}) {
    if (!relay_) return;
    base::Json s = {{"status", status}, {"headers", headers}, {"keys", keys_}};
    if (ahead) s["server_time"] = secondsOf(clock.now()) + *ahead;
    relay_->script(s);
  }

  // Hands the sender a notice (the view's status becomes the notice's) and
  // waits for the loop to go to sleep; for how long it sleeps.
  std::chrono::seconds give(const keeper::Notice& n) {
    if (!n.status.state.empty()) view.setStatus(n.status);
    sender->notice(n);
    return settle();
  }

  std::chrono::seconds advance(std::chrono::seconds by) {
    clock.advance(by);
    return settle();
  }

  // Waits until the loop has taken every notice and sleeps, having seen the
  // present time, or rests; for how long it sleeps (kRests when it rests).
  std::chrono::seconds settle() {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      if (sender->resting()) return kRests;
      if (sender->queued() == 0)
        if (auto t = clock.asleepUntil()) return std::chrono::duration_cast<std::chrono::seconds>(*t - clock.now());
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "the sender's loop never went to sleep";
    return {};
  }

  TimePoint now() const { return clock.now(); }
  std::int64_t nowSeconds() const { return secondsOf(clock.now()); }

  // What reached the stand-in since the rig was made: all requests, or the pushes.
  std::vector<base::Json> requests() const { return relay_ ? relay_->log(mark_) : std::vector<base::Json>{}; }
  std::vector<base::Json> posts() const {
    std::vector<base::Json> out;
    for (auto& j : requests())
      if (j["method"] == "POST") out.push_back(j);
    return out;
  }
  const RelayStandIn& relay() const { return *relay_; }

  PushFolder folder;
  ManualClock clock;
  FakeView view;
  std::unique_ptr<Sender> sender;

 private:
  const RelayStandIn* relay_;
  std::size_t mark_;
  base::Json keys_ = base::Json::object();
};

}  // namespace norvo::push::testing
