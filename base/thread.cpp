#include "base/thread.h"

#include <system_error>
#include <thread>

namespace norvo::base {

Error threadError(int err) { return Error::fromErrno("cannot start a thread", err); }

Status startThread(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(threadError(e.code().value()));
  }
}

}  // namespace norvo::base
