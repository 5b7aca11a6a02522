#include <unistd.h>

#include "engine/cmd/tovrel-keeper/command_line.h"

namespace norvo::tovrelkeeper {

base::Result<std::string> ownPath(std::string_view argv0) {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n > 0 && static_cast<std::size_t>(n) < buf.size()) {
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }
  // Without /proc (a chroot, a locked-down host) the start-up path is all there is.
  if (argv0.starts_with("/")) return std::string(argv0);
  if (argv0.find('/') == std::string_view::npos) return base::fail(kNoExecutablePath);
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return base::fail(kNoExecutablePath);
  if (argv0.starts_with("./")) argv0.remove_prefix(2);
  return std::string(cwd) + "/" + std::string(argv0);
}

}  // namespace norvo::tovrelkeeper
