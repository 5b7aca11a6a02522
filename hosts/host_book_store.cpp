/*
 * Keeps the book on disk as JSON text: the book is parsed and written here, while `file_` does the
 * reading, saving and holding. `defaultPath` makes the folder before giving out the path, so a
 * first save finds it there.
 */
#include "hosts/host_book_store.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/private_file.h"

namespace norvo::hosts {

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
  NORVO_TRY(base::makePrivateFolders(folder));
  return folder + "/hosts.json";
}

HostBook HostBookStore::load() {
  HostBook book;
  file_.load([&](std::string_view bytes) -> base::Status {
    NORVO_ASSIGN_OR_RETURN(book, readHostBook(bytes));
    return {};
  });
  // Once the store is held the caller gets the empty book, whatever the callback left in `book`.
  if (file_.held()) book = HostBook{};
  return book;
}

HostBook HostBookStore::reload() { return load(); }

base::Status HostBookStore::save(const HostBook& book) { return file_.save(writeHostBook(book)); }

}  // namespace norvo::hosts
