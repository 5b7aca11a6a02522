// A thread on a stack mapped for it alone and unmapped when it is joined.
//
// The C library keeps the stacks of the threads it made for reuse, and
// with them every page those threads touched near their top. A thread that
// a keeper starts and ends again and again (its output loop, which rests
// while the program is quiet) would so leave its pages behind each time;
// this one leaves nothing once joined.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

#include "base/error.h"

namespace norvo::keeper {

class PagedThread {
 public:
  PagedThread() = default;
  // Joins a thread still started.
  ~PagedThread() { join(); }
  PagedThread(const PagedThread&) = delete;
  PagedThread& operator=(const PagedThread&) = delete;

  // Runs fn on a new thread named `name` (in /proc and debuggers, at most
  // 15 bytes); fails, without running it, when the system refuses the
  // thread or its stack. Only when no thread is started.
  [[nodiscard]] base::Status start(const char* name, std::function<void()> fn);
  // Waits for the thread to end and unmaps its stack; nothing when none was started.
  void join();
  bool started() const { return stack_ != nullptr; }

  // The stack's size; only the pages the thread touches are ever resident.
  static constexpr std::size_t kStackBytes = std::size_t{8} << 20;

 private:
  static void* run(void* self);

  pthread_t thread_{};
  void* stack_ = nullptr;
  std::function<void()> fn_;
};

}  // namespace norvo::keeper
