// Reading a descriptor to its end or to a limit, whichever comes first.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/error.h"

namespace norvo::push::detail {

inline base::Result<std::string> readLimited(int fd, std::size_t limit) {
  std::string out;
  char buf[8192];
  while (out.size() < limit) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::failErrno("read", errno);
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace norvo::push::detail
