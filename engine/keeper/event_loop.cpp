/*
 * Waits in epoll for many descriptors and passes each event to the handler kept for its
 * descriptor. The descriptor number goes into the kernel with watch(), comes back from epoll_wait,
 * and is the key into handlers_, so watch() and unwatch() change the kernel's set and the map
 * together. Wake is an eventfd: once its descriptor is watched, a write from another thread ends
 * the wait.
 */
#include "engine/keeper/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace norvo::keeper {

base::Result<EventLoop> EventLoop::make() {
  UniqueFd ep(::epoll_create1(EPOLL_CLOEXEC));
  if (!ep) return base::failErrno("keeper: event loop", errno);
  return EventLoop(std::move(ep));
}

base::Status EventLoop::watch(int fd, std::uint32_t events, Handler handler) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  // The handler is stored after the kernel accepts the descriptor, so a refused second watch() of
  // the same one leaves the first handler in place.
  if (::epoll_ctl(ep_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) return base::failErrno("keeper: event loop", errno);
  handlers_[fd] = std::move(handler);
  return {};
}

void EventLoop::rearm(int fd, std::uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  ::epoll_ctl(ep_.get(), EPOLL_CTL_MOD, fd, &ev);
}

void EventLoop::unwatch(int fd) {
  ::epoll_ctl(ep_.get(), EPOLL_CTL_DEL, fd, nullptr);
  handlers_.erase(fd);
}

void EventLoop::wait(std::optional<base::Clock::time_point> until) {
  int timeout = -1;
  if (until) {
    const auto left = *until - base::Clock::now();
    // Rounded up: waking a little early would only wait again.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(left, base::Clock::duration::zero()));
    timeout = static_cast<int>(std::min<std::int64_t>(ms.count(), INT32_MAX));
  }
  epoll_event events[16];
  // A failed wait, such as one a signal interrupts, gives -1; the loop below then runs no handler
  // and the caller gets control back.
  const int n = ::epoll_wait(ep_.get(), events, static_cast<int>(std::size(events)), timeout);
  for (int i = 0; i < n; ++i) {
    // A handler before this one may have unwatched the descriptor.
    auto it = handlers_.find(events[i].data.fd);
    if (it == handlers_.end()) continue;
    Handler handler = it->second;  // the handler may unwatch itself
    handler(events[i].events);
  }
}

base::Result<Wake> Wake::make() {
  // Non-blocking, so clear() returns at once when nothing is pending. Three signals add up to a
  // count of 3, which one read takes and resets to 0.
  UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd) return base::failErrno("keeper: event loop", errno);
  return Wake(std::move(fd));
}

void Wake::signal() const {
  const std::uint64_t one = 1;
  (void)!::write(fd_.get(), &one, sizeof one);
}

void Wake::clear() const {
  std::uint64_t count;
  (void)!::read(fd_.get(), &count, sizeof count);
}

}  // namespace norvo::keeper
