// Starting threads without letting a refusal end the process.
//
// The system may refuse a new thread at any moment: the user's process limit
// (RLIMIT_NPROC counts threads), a cgroup's pids limit, memory. std::thread
// reports that with an exception, which nothing above should have to catch;
// this turns it into an error, and the caller gives up only the work the
// thread was for (one client, one open) instead of everything.
//
// The core and the engine make every thread through this header; a test
// (base/thread_test.cpp) fails when a plain std::thread, std::jthread or
// std::async appears in their sources.
#pragma once

#include <functional>
#include <stop_token>
#include <thread>

#include "base/error.h"

namespace norvo::base {

// Runs `fn` on a new detached thread. When no thread can be made, `fn` is
// destroyed without running and the error reads "cannot start a thread: ...".
[[nodiscard]] Status startThread(std::function<void()> fn);

// A joinable thread made through start(). Like std::jthread, a thread still
// running when its Thread goes is asked to stop and waited for.
class Thread {
 public:
  Thread() = default;
  // Runs `fn` on a new thread, or says why the system refused one.
  [[nodiscard]] static Result<Thread> start(std::function<void()> fn);
  // The same for a task that watches its stop token.
  [[nodiscard]] static Result<Thread> startStoppable(std::function<void(std::stop_token)> fn);

  bool joinable() const { return thread_.joinable(); }
  void join() { thread_.join(); }
  void detach() { thread_.detach(); }
  void requestStop() { thread_.request_stop(); }
  std::thread::id id() const { return thread_.get_id(); }
  std::thread::native_handle_type nativeHandle() { return thread_.native_handle(); }

 private:
  explicit Thread(std::jthread thread) : thread_(std::move(thread)) {}
  std::jthread thread_;
};

// The same refusal as an error, for code that makes its threads otherwise.
Error threadError(int err);

// Names the calling thread as /proc and debuggers show it (at most 15
// bytes). A thread otherwise takes the name of the thread that made it, so
// a task started from another task could not be told from it.
void nameThisThread(const char* name);

}  // namespace norvo::base
