#include "engine/keeper/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "base/private_file.h"
#include "base/utf8.h"
#include "engine/keeper/state_files.h"

namespace norvo::keeper {
namespace {

std::string stamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

void appendPrivate(const std::string& path, std::string_view text) {
  // Not blocking: a FIFO put in the log's place must not stop the keeper.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return;
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

// Keeps the second half of the log, from the first line that starts there.
void halve(const std::string& path) {
  auto text = readStateFile(path);
  if (!text) return;
  std::size_t from = text->size() / 2;
  if (auto nl = text->find('\n', from); nl != std::string::npos) from = nl + 1;
  (void)base::writePrivateFile(path, std::string_view(*text).substr(from));
}

}  // namespace

void EventLog::note(std::string_view message) {
  std::lock_guard lock(mu_);
  if (done_ || path_.empty()) return;
  const std::string line = fmt::format("{} {}\n", stamp(), base::utf8Prefix(message, kMaxNote));
  struct stat st;
  if (::lstat(path_.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) + line.size() > kMaxEventLog)
    halve(path_);
  appendPrivate(path_, line);
}

void EventLog::remove() {
  std::lock_guard lock(mu_);
  done_ = true;
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::vector<std::string> lastEvents(const std::string& path, std::size_t n) {
  auto text = readStateFile(path);
  if (!text) return {};
  std::string_view s = *text;
  while (s.ends_with('\n')) s.remove_suffix(1);
  std::vector<std::string> lines;
  if (s.empty()) return lines;
  std::size_t pos = 0;
  for (;;) {
    std::size_t nl = s.find('\n', pos);
    lines.emplace_back(s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return lines;
}

}  // namespace norvo::keeper
