#include "hosts/host_book_store.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>

namespace norvo::hosts {
namespace {

base::Status makeFolders(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return base::failErrno("could not make " + part, errno);
  }
  return {};
}

}  // namespace

base::Result<std::string> HostBookStore::defaultPath() {
  std::string data;
  // A relative XDG_DATA_HOME is invalid and ignored.
  if (const char* xdg = ::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    data = xdg;
  } else {
    const char* home = ::getenv("HOME");
    if (home == nullptr || home[0] != '/') return base::fail("no home folder for the host book");
    data = std::string(home) + "/.local/share";
  }
  const std::string folder = data + "/norvo";
  NORVO_TRY(makeFolders(folder));
  return folder + "/hosts.json";
}

HostBook HostBookStore::load() {
  HostBook book;
  file_.load([&](std::string_view bytes) -> base::Status {
    NORVO_ASSIGN_OR_RETURN(book, readHostBook(bytes));
    return {};
  });
  if (file_.held()) book = HostBook{};
  return book;
}

HostBook HostBookStore::reload() { return load(); }

base::Status HostBookStore::save(const HostBook& book) { return file_.save(writeHostBook(book)); }

}  // namespace norvo::hosts
