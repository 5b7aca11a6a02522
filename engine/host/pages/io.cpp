/*
 * Waits with poll before each read or write and fails with the timeout text once the deadline has
 * passed; without a deadline it waits as long as it takes. A read returns whatever one call gives,
 * while a write loops until all its data is gone. The deadline is a fixed moment, so retries after
 * EINTR or EAGAIN do not extend it.
 */
#include "engine/host/pages/detail/io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace norvo::pages::detail {
namespace {

constexpr const char* kTimeout = "i/o timeout";

// Waits until fd is ready for `events`, or fails at the deadline.
base::Status waitReady(int fd, short events, Deadline deadline) {
  for (;;) {
    int ms = -1;
    if (deadline) {
      // Rounded up, so the last fraction of a millisecond still waits 1 ms instead of counting as
      // time run out.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return base::fail(kTimeout);
      // poll takes an int, so a very distant deadline is waited for in pieces; when a piece ends
      // with nothing ready, the loop works out the rest.
      ms = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
    }
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, ms);
    if (r > 0) return {};
    if (r < 0 && errno != EINTR) return base::failErrno("poll", errno);
  }
}

}  // namespace

bool isSocket(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

base::Result<std::size_t> readSome(int fd, char* buf, std::size_t n, Deadline deadline) {
  for (;;) {
    NORVO_TRY(waitReady(fd, POLLIN, deadline));
    const ssize_t r = ::read(fd, buf, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR && errno != EAGAIN) return base::failErrno("read", errno);
  }
}

base::Status writeAll(int fd, std::string_view data, Deadline deadline) {
  // send works only on sockets, so pipes and files go through write.
  const bool socket = isSocket(fd);
  while (!data.empty()) {
    NORVO_TRY(waitReady(fd, POLLOUT, deadline));
    // A peer that has gone must not end this process with SIGPIPE.
    const ssize_t w = socket ? ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) : ::write(fd, data.data(), data.size());
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (w < 0) return base::failErrno("write", errno);
    // A write may take only part of the data; the rest goes round again.
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  return {};
}

ValueReader readerOf(int fd, Deadline deadline, int depthLimit) {
  return ValueReader([fd, deadline](char* buf, std::size_t n) { return readSome(fd, buf, n, deadline); }, depthLimit);
}

}  // namespace norvo::pages::detail
