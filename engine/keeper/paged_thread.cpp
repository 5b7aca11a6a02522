/*
 * Maps a stack, runs one function on a thread that uses it and unmaps it on join; `stack_` doubles
 * as the sign that a thread is started, so it is set only once creation has succeeded.
 */
#include "engine/keeper/paged_thread.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "base/thread.h"

namespace norvo::keeper {

base::Status PagedThread::start(const char* name, std::function<void()> fn) {
  void* stack = ::mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return base::fail(base::threadError(errno));
  // The lowest page stays unreadable: a stack overflow faults instead of
  // writing over whatever lies below.
  ::mprotect(stack, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), PROT_NONE);
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  ::pthread_attr_setstack(&attr, stack, kStackBytes);
  // The new thread may read `fn_` before pthread_create returns, so it is stored first and cleared
  // again on failure.
  fn_ = std::move(fn);
  const int err = ::pthread_create(&thread_, &attr, &PagedThread::run, this);
  ::pthread_attr_destroy(&attr);
  if (err != 0) {
    fn_ = nullptr;
    ::munmap(stack, kStackBytes);
    return base::fail(base::threadError(err));
  }
  stack_ = stack;
  ::pthread_setname_np(thread_, name);
  return {};
}

void* PagedThread::run(void* self) {
  static_cast<PagedThread*>(self)->fn_();
  return nullptr;
}

void PagedThread::join() {
  if (stack_ == nullptr) return;
  ::pthread_join(thread_, nullptr);
  ::munmap(stack_, kStackBytes);
  // Makes a second join, such as the destructor's, return at once.
  stack_ = nullptr;
  fn_ = nullptr;
}

}  // namespace norvo::keeper
