// The holder's input, on its way to the program.
//
// The client's reader writes input straight to the terminal while the
// program takes it; what the program is not ready for waits in input_ and
// the main loop writes it once the terminal has room, so no thread waits
// for a program that reads nothing.
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "engine/keeper/detail/keeper_impl.h"

namespace norvo::keeper::detail {

void Keeper::writeInput(std::string_view bytes) {
  std::lock_guard lock(inMu_);
  if (inputGone_) return;  // the program's side is gone: input has nowhere to go
  const std::size_t waiting = input_.size() - inputAt_;
  if (waiting + bytes.size() > kMaxQueuedInput) {
    if (!inputFull_) note("input dropped: the program is not reading it");
    inputFull_ = true;
    return;
  }
  input_.append(bytes);
  // With nothing waiting before them the bytes go now; otherwise the main
  // loop is waiting for room already and they follow what came first.
  if (waiting == 0 && writeQueued() && inputAt_ < input_.size()) loop_.rearm(ptmx_.get(), EPOLLOUT | EPOLLONESHOT);
}

bool Keeper::writeQueued() {
  while (inputAt_ < input_.size()) {
    const ssize_t n = ::write(ptmx_.get(), input_.data() + inputAt_, input_.size() - inputAt_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    if (n <= 0) {
      inputGone_ = true;
      input_.clear();
      inputAt_ = 0;
      return false;
    }
    inputAt_ += static_cast<std::size_t>(n);
    inputFull_ = false;
    if (inputAt_ >= kReadChunk && 2 * inputAt_ >= input_.size()) {
      // A program that reads slowly while more comes never empties the
      // queue: what it has taken goes, so the queue holds only what waits.
      input_.erase(0, inputAt_);
      inputAt_ = 0;
    }
  }
  input_.clear();
  inputAt_ = 0;
  return true;
}

void Keeper::flushInput() {
  std::lock_guard lock(inMu_);
  if (writeQueued() && inputAt_ < input_.size()) loop_.rearm(ptmx_.get(), EPOLLOUT | EPOLLONESHOT);
}

}  // namespace norvo::keeper::detail
