// Where `page screenshot` puts the picture it was sent.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "engine/host/pages/agents.h"
#include "engine/host/pages/detail/io.h"

namespace norvo::pages {
namespace {

// "20260102-030405.678" in local time.
std::string stamp(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}.{:03}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec, ms < 0 ? ms + 1000 : ms);
}

// Writes the bytes and closes; a file left half written is removed when
// this call made it.
base::Status writeAndClose(int fd, const std::string& path, std::string_view bytes, bool made) {
  auto written = detail::writeAll(fd, bytes, std::nullopt);
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (written && closed == 0) return {};
  if (made) ::unlink(path.c_str());
  if (!written) return base::fail("saving the picture in " + path, written.error());
  return base::failErrno("saving the picture in " + path, closed);
}

}  // namespace

base::Result<std::string> saveScreenshot(const Reply& reply, const std::string& out, const std::string& tmpdir,
                                         std::chrono::system_clock::time_point now) {
  if (reply.image.empty()) return base::fail("Tovrel sent no picture");
  if (!out.empty()) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return base::failErrno("saving the picture in " + out, errno);
    NORVO_TRY(writeAndClose(fd, out, reply.image, false));
    return out;
  }
  const std::string folder = tmpdir.empty() ? "/tmp" : tmpdir;
  const std::string base =
      fmt::format("{}/tovrel-page-{}-{}", folder, reply.page ? reply.page->port : 0, stamp(now));
  for (int n = 1; n <= kScreenshotNames; ++n) {
    const std::string path = n == 1 ? base + ".png" : fmt::format("{}-{}.png", base, n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return base::failErrno("saving the picture in " + path, errno);
    NORVO_TRY(writeAndClose(fd, path, reply.image, true));
    return path;
  }
  return base::fail(fmt::format("saving the picture: {}.png and the {} names after it are taken", base,
                                kScreenshotNames - 1));
}

}  // namespace norvo::pages
