// "snippets.json" in the app's support folder.
//
// A file that exists but cannot be read is never overwritten: load() gives
// the empty library, the bytes are copied at once to
// "snippets.json.unreadable-<UTC time>" (0600) beside it, and every save is
// refused, with an error naming both files, until the user decides: mended
// the file (reload()) or start from the empty library (startEmpty()). A
// missing or empty file is an ordinary empty library.
#pragma once

#include <string>

#include "base/error.h"
#include "base/held_store.h"
#include "snippets/snippet_book.h"

namespace norvo::snippets {

class SnippetBookStore {
 public:
  explicit SnippetBookStore(std::string path) : file_(std::move(path), base::HeldStore::Policy::kHold) {}

  const std::string& path() const { return file_.path(); }

  // The library in the file, in library order; empty when there is none or
  // it cannot be read.
  SnippetBook load();
  // The whole library, written atomically with mode 0600; refused while held.
  [[nodiscard]] base::Status save(const SnippetBook& book);

  // Whether saves are refused because the file could not be read.
  bool held() const { return file_.held(); }
  // Where the unreadable file was copied; empty when it was not.
  const std::string& copyPath() const { return file_.copyPath(); }
  // The user's decisions while held.
  SnippetBook reload() { return load(); }
  void startEmpty() { file_.startEmpty(); }

 private:
  base::HeldStore file_;
};

}  // namespace norvo::snippets
