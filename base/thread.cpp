/*
 * Turns the std::system_error a refused std::jthread throws into a returned Error; startThread
 * builds on Thread::start and so shares its failure path.
 */
#include "base/thread.h"

#include <pthread.h>

#include <system_error>

namespace norvo::base {

Error threadError(int err) { return Error::fromErrno("cannot start a thread", err); }

void nameThisThread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

Status startThread(std::function<void()> fn) {
  NORVO_ASSIGN_OR_RETURN(Thread thread, Thread::start(std::move(fn)));
  // Without this, the jthread's destructor would request a stop and join, holding the caller here
  // until fn returned.
  thread.detach();
  return {};
}

Result<Thread> Thread::start(std::function<void()> fn) {
  try {
    return Thread(std::jthread(std::move(fn)));
  } catch (const std::system_error& e) {
    return std::unexpected(threadError(e.code().value()));
  }
}

Result<Thread> Thread::startStoppable(std::function<void(std::stop_token)> fn) {
  try {
    return Thread(std::jthread(std::move(fn)));
  } catch (const std::system_error& e) {
    return std::unexpected(threadError(e.code().value()));
  }
}

}  // namespace norvo::base
