#include "desks/page_downloads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>

#include <utf8proc.h>

namespace norvo::desks {

namespace {

// Characters that could hide or reorder what the name shows: controls and
// the bidirectional formatting marks, embeddings, overrides and isolates.
bool hiddenInName(utf8proc_int32_t c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

std::string withoutHidden(std::string_view name) {
  std::string kept;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  utf8proc_ssize_t at = 0;
  const auto size = static_cast<utf8proc_ssize_t>(name.size());
  while (at < size) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t length = utf8proc_iterate(bytes + at, size - at, &c);
    if (length <= 0) {
      ++at;  // a broken byte names nothing
      continue;
    }
    if (!hiddenInName(c)) kept.append(name.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(length)));
    at += length;
  }
  return kept;
}

std::string candidateName(const std::string& name, int number) {
  if (number == 1) return name;
  const auto dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
  if (!hasExtension) return name + " " + std::to_string(number);
  return name.substr(0, dot) + " " + std::to_string(number) + name.substr(dot);
}

}  // namespace

std::string downloadName(std::string_view suggested) {
  const auto slash = suggested.rfind('/');
  std::string name = withoutHidden(slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
  if (name.empty() || name.front() == '.') return std::string(kDownloadFallbackName);
  return name;
}

base::Result<std::string> reserveDownload(const std::string& folder, std::string_view suggested) {
  const std::string name = downloadName(suggested);
  // A new account may have no Downloads folder yet: it is made, as a
  // browser makes it, rather than every download failing.
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  for (int number = 1;; ++number) {
    const std::string path = folder + "/" + candidateName(name, number);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return std::unexpected(base::Error("could not make " + path + ": " + std::strerror(errno)));
  }
}

}  // namespace norvo::desks
