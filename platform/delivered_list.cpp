/*
 * Keeps the shared list as one JSON array in a file, which read() and change() open through a
 * FileLock and use by the lock's own descriptor. change() loads the list, lets the caller edit it,
 * trims it and writes it back, all under one lock, so no other process's edit falls in between.
 * Failures to lock or write are not reported to the caller.
 */
#include "platform/delivered_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/json.h"
#include "platform/file_lock.h"

namespace norvo::platform {
namespace {

// Text that does not parse, or is no array, gives an empty list; an entry that is no object is
// skipped, and a missing field takes its default.
std::vector<ListedNotice> readFrom(int fd) {
  std::vector<ListedNotice> out;
  std::string text;
  char chunk[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  auto parsed = base::parseJson(text);
  if (!parsed || !parsed->is_array()) return out;
  for (const auto& e : *parsed) {
    if (!e.is_object()) continue;
    ListedNotice d;
    d.identifier = base::valueOr<std::string>(e, "identifier", "");
    d.target = base::valueOr<std::string>(e, "target", "");
    d.serverID = base::valueOr<std::uint32_t>(e, "serverID", 0);
    d.thread = base::valueOr<std::string>(e, "thread", "");
    d.title = base::valueOr<std::string>(e, "title", "");
    d.body = base::valueOr<std::string>(e, "body", "");
    d.at = base::valueOr<std::int64_t>(e, "at", 0);
    if (auto info = e.find("userInfo"); info != e.end() && info->is_object()) d.userInfo = *info;
    out.push_back(std::move(d));
  }
  return out;
}

// Writes in place rather than renaming a new file over the old: an flock belongs to the open file,
// so a process waiting on the old one would then lock a file no longer at the path.
void writeTo(int fd, const std::vector<ListedNotice>& list) {
  base::Json out = base::Json::array();
  for (const auto& d : list)
    out.push_back({{"identifier", d.identifier},
                   {"target", d.target},
                   {"serverID", d.serverID},
                   {"thread", d.thread},
                   {"title", d.title},
                   {"body", d.body},
                   {"userInfo", d.userInfo},
                   {"at", d.at}});
  const std::string text = base::dumpLine(out);
  // Without the cut, a shorter list would leave the tail of the old text behind it.
  if (::ftruncate(fd, 0) != 0) return;
  ::lseek(fd, 0, SEEK_SET);
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::vector<ListedNotice> DeliveredList::read() const {
  FileLock lock(path_);
  if (!lock.held()) return {};
  return readFrom(lock.fd());
}

void DeliveredList::change(const std::function<void(std::vector<ListedNotice>&)>& change) const {
  FileLock lock(path_);
  if (!lock.held()) return;
  auto list = readFrom(lock.fd());
  // The callback must not call read() or change() for the same path: that opens a second
  // descriptor, whose flock would wait for the one held here and never return.
  change(list);
  // The oldest stand first, so 203 entries lose their first 3.
  if (list.size() > kListed) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kListed));
  writeTo(lock.fd(), list);
}

base::Result<std::string> DeliveredList::defaultPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return base::fail("notices: XDG_RUNTIME_DIR is not set");
  const std::string folder = std::string(runtime) + "/norvo";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return base::failErrno("notices: " + folder, errno);
  return folder + "/notices.json";
}

}  // namespace norvo::platform
