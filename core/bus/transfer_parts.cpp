#include "core/bus/transfer_parts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "base/byte_names.h"
#include "base/json.h"
#include "base/private_file.h"

namespace norvo::bus {
namespace {

// Holds an exclusive lock on `path` (made when missing) while it lives, so
// that two processes never change the file beside it at once.
class FileLock {
 public:
  explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) (void)::flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

std::optional<std::uint64_t> processStart(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  // The name in parentheses may hold blanks and parentheses of its own:
  // the fields counted from the last ")" on. The start time is field 22,
  // the 20th after it.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  std::uint64_t ticks = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), ticks);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return ticks;
}

TransferParts::TransferParts() : pid_(::getpid()), started_(processStart(::getpid()).value_or(0)) {}

void TransferParts::keepIn(std::string file) {
  std::lock_guard lock(mu_);
  file_ = std::move(file);
}

std::set<TransferParts::Noted> TransferParts::read() const {
  std::set<Noted> out;
  auto text = base::readFile(file_);
  if (!text) return out;
  auto json = base::parseJson(*text);
  if (!json || !json->is_object()) return out;
  const auto parts = json->find("parts");
  if (parts == json->end() || !parts->is_array()) return out;
  for (const auto& part : *parts) {
    Noted n;
    n.host = base::valueOr<std::string>(part, "host", "");
    // Stored in the form that keeps a name's bytes, as JSON holds only UTF-8.
    n.path = base::unescapeBytes(base::valueOr<std::string>(part, "path", ""));
    n.pid = base::valueOr<pid_t>(part, "pid", 0);
    n.started = base::valueOr<std::uint64_t>(part, "started", 0);
    if (!n.host.empty() && n.path.starts_with('/')) out.insert(std::move(n));
  }
  return out;
}

base::Status TransferParts::write(const std::set<Noted>& noted) const {
  base::Json parts = base::Json::array();
  for (const auto& n : noted)
    parts.push_back({{"host", n.host}, {"path", base::escapeBytes(n.path)}, {"pid", n.pid}, {"started", n.started}});
  const base::Json all{{"parts", std::move(parts)}};
  return base::writePrivateFile(file_, all.dump(2) + "\n");
}

base::Status TransferParts::made(const std::string& host, const std::string& path) {
  std::lock_guard lock(mu_);
  if (file_.empty()) return {};
  FileLock held(file_ + ".lock");
  live_.emplace(host, path);
  auto noted = read();
  noted.insert(Noted{host, path, pid_, started_});
  return write(noted);
}

void TransferParts::gone(const std::string& host, const std::string& path) {
  std::lock_guard lock(mu_);
  live_.erase({host, path});
  if (file_.empty()) return;
  FileLock held(file_ + ".lock");
  auto noted = read();
  if (std::erase_if(noted, [&](const Noted& n) { return n.host == host && n.path == path; }) > 0) (void)write(noted);
}

void TransferParts::leftBehind(const std::string& host, const std::string& path) {
  std::lock_guard lock(mu_);
  live_.erase({host, path});
}

std::vector<std::string> TransferParts::leftOn(const std::string& host) {
  std::vector<std::string> out;
  std::lock_guard lock(mu_);
  if (file_.empty()) return out;
  FileLock held(file_ + ".lock");
  for (const auto& n : read()) {
    if (n.host != host) continue;
    // In the making here, or by another process of the app that still runs.
    if (n.pid == pid_ && n.started == started_) {
      if (live_.contains({n.host, n.path})) continue;
    } else if (n.pid > 0 && processStart(n.pid) == n.started) {
      continue;
    }
    out.push_back(n.path);
  }
  return out;
}

}  // namespace norvo::bus
