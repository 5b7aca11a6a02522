// Tests only: the app's side of the core, driven through the three C entry
// points as the app drives them.
//
// The callback copies each CoreToApp into a queue and returns at once, as
// the app must. An app thread of its own takes them: it applies every frame
// to its copy of the terminal's screen, acknowledges it (from outside the
// callback, where sending is allowed), records the message and wakes the
// test. Tests wait on what has arrived, never on time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/cmd/norvocore/norvocore.h"
#include "engine/termhost/testing/frames.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::e2e {

using core::v1::AppToCore;
using core::v1::CoreToApp;
using namespace std::chrono_literals;

inline constexpr auto kDeadline = 30s;

// Polls `done` until it holds or `within` passes: for what another process
// makes, where no event tells of it.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// A whole file's bytes; empty when it cannot be read.
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void send(const AppToCore& m) {
  std::string bytes = m.SerializeAsString();
  norvocore_send(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The rows of a copied screen as text, trailing blanks removed.
inline std::vector<std::string> screenRows(const termhost::testutil::ReferenceApplier& copy) {
  std::vector<std::string> rows;
  for (const auto& line : copy.screen) {
    std::string text;
    for (const auto& cell : line.cells) text += cell.text;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    rows.push_back(std::move(text));
  }
  return rows;
}

inline std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& row : rows) out += row + "\n";
  return out;
}

class App {
 public:
  // What the app has seen so far.
  struct State {
    std::vector<CoreToApp> messages;
    std::map<std::uint64_t, termhost::testutil::ReferenceApplier> screens;
    std::vector<std::string> frameErrors;

    // The screen of a terminal as text, one line per row.
    std::string screen(std::uint64_t id) const {
      auto it = screens.find(id);
      return it == screens.end() ? std::string() : joined(screenRows(it->second));
    }
    // The first message from `from` on that `match` accepts, or null.
    const CoreToApp* find(const std::function<bool(const CoreToApp&)>& match, std::size_t from = 0) const {
      for (std::size_t i = from; i < messages.size(); ++i)
        if (match(messages[i])) return &messages[i];
      return nullptr;
    }
  };

  App() : worker_([this] { run(); }) { norvocore_start(&App::callback, this); }
  ~App() {
    norvocore_stop();
    {
      std::lock_guard lock(mu_);
      quit_ = true;
      cv_.notify_all();
    }
    worker_.join();
  }
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Answers each PageCommand as the app does, with the reply `answer` makes
  // (nothing when it gives none), sent from the app's own thread.
  using PageAnswer = std::function<std::optional<core::v1::PageReply>(const core::v1::PageCommand&)>;
  void answerPages(PageAnswer answer) {
    std::lock_guard lock(mu_);
    pageAnswer_ = std::move(answer);
  }

  // Stops acknowledging frames (the pacer then holds back after two).
  void holdAcks(bool hold) {
    std::lock_guard lock(mu_);
    holdAcks_ = hold;
  }

  // Waits until `done` holds; false (and a test failure) at the deadline.
  bool waitUntil(const std::function<bool(const State&)>& done, const std::string& what,
                 std::chrono::milliseconds within = kDeadline) {
    std::unique_lock lock(mu_);
    if (cv_.wait_for(lock, within, [&] { return done(state_); })) return true;
    std::string screens;
    for (const auto& [id, copy] : state_.screens) screens += "terminal " + std::to_string(id) + ":\n" + state_.screen(id);
    ADD_FAILURE() << "not within the deadline: " << what << "\n" << screens << lastWords(state_);
    return false;
  }
  // Waits for a message `match` accepts, from message `from` on.
  CoreToApp waitFor(const std::function<bool(const CoreToApp&)>& match, const std::string& what, std::size_t from = 0,
                    std::chrono::milliseconds within = kDeadline) {
    CoreToApp found;
    waitUntil(
        [&](const State& s) {
          const CoreToApp* m = s.find(match, from);
          if (m != nullptr) found = *m;
          return m != nullptr;
        },
        what, within);
    return found;
  }
  // Returns once the core's dispatcher has handled everything sent before
  // it: a pattern check is answered in turn with the other messages.
  void barrier() {
    static std::atomic<std::uint64_t> next{1u << 30};
    const std::uint64_t id = ++next;
    AppToCore m;
    m.mutable_check_pattern()->set_request_id(id);
    m.mutable_check_pattern()->set_pattern("x");
    send(m);
    waitFor([id](const CoreToApp& r) { return r.has_pattern_checked() && r.pattern_checked().request_id() == id; },
            "pattern checked");
  }
  // Waits until the terminal's screen holds `text`.
  bool waitForScreen(std::uint64_t id, const std::string& text) {
    return waitUntil([&](const State& s) { return s.screen(id).find(text) != std::string::npos; },
                     "terminal " + std::to_string(id) + " shows \"" + text + "\"");
  }

  // The last logs, progress lines and open failures: what the core said
  // while the awaited message did not come.
  static std::string lastWords(const State& s) {
    std::vector<std::string> said;
    for (const auto& m : s.messages) {
      if (m.has_log()) said.push_back("log: " + m.log().message());
      if (m.has_connect_progress())
        said.push_back("progress of " + std::to_string(m.connect_progress().terminal_id()) + ": " +
                       m.connect_progress().line());
      if (m.has_event() && m.event().has_open_failed())
        said.push_back("open failed " + std::to_string(m.event().terminal_id()) + ": " + m.event().open_failed());
    }
    constexpr std::size_t kShown = 20;
    std::string out;
    for (std::size_t i = said.size() > kShown ? said.size() - kShown : 0; i < said.size(); ++i) out += said[i] + "\n";
    return out;
  }

  std::size_t count() {
    std::lock_guard lock(mu_);
    return state_.messages.size();
  }
  State state() {
    std::lock_guard lock(mu_);
    return state_;
  }
  std::string screen(std::uint64_t id) {
    std::lock_guard lock(mu_);
    return state_.screen(id);
  }

 private:
  static void callback(void* context, const unsigned char* data, unsigned long length) {
    auto* app = static_cast<App*>(context);
    std::lock_guard lock(app->mu_);
    app->inbox_.emplace_back(reinterpret_cast<const char*>(data), length);
    app->cv_.notify_all();
  }

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return quit_ || !inbox_.empty(); });
      if (quit_) return;
      std::string bytes = std::move(inbox_.front());
      inbox_.pop_front();
      CoreToApp m;
      if (!m.ParseFromString(bytes)) {
        state_.frameErrors.push_back("a message that does not parse");
        continue;
      }
      std::optional<AppToCore> ack;
      if (m.has_frame()) {
        const auto& f = m.frame();
        auto applied = state_.screens[f.terminal_id()].apply(f);
        if (!applied) state_.frameErrors.push_back(applied.message());
        if (!holdAcks_) {
          ack.emplace();
          ack->mutable_ack()->set_terminal_id(f.terminal_id());
          ack->mutable_ack()->set_seq(f.seq());
        }
      }
      std::optional<core::v1::PageCommand> page;
      if (m.has_page_command() && pageAnswer_) page = m.page_command();
      state_.messages.push_back(std::move(m));
      cv_.notify_all();
      if (ack) {
        lock.unlock();
        send(*ack);
        lock.lock();
      }
      if (page) {
        PageAnswer answer = pageAnswer_;
        lock.unlock();
        if (auto reply = answer(*page)) {
          AppToCore out;
          *out.mutable_page_reply() = std::move(*reply);
          send(out);
        }
        lock.lock();
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> inbox_;
  State state_;
  bool holdAcks_ = false;
  PageAnswer pageAnswer_;
  bool quit_ = false;
  std::thread worker_;
};

}  // namespace norvo::e2e
