#include "base/thread.h"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace norvo::base {

Error threadError(int err) { return Error::fromErrno("cannot start a thread", err); }

void nameThisThread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

Status startThread(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(threadError(e.code().value()));
  }
}

}  // namespace norvo::base
