// The store of the host book: the file "hosts.json" in the app's data folder,
// written whole, atomically, mode 0600.
//
// Loading never fails: a missing or empty file is the empty book. A file that
// exists but cannot be read as a book also gives the empty book, but then the
// store is held (see base/held_store.h): its bytes are copied aside at once
// and every save is refused until the user chooses to start with an empty
// book or to load the mended file again. The connect model asks that question.
#pragma once

#include <string>

#include "base/error.h"
#include "base/held_store.h"
#include "hosts/host_book.h"

namespace norvo::hosts {

class HostBookStore {
 public:
  explicit HostBookStore(std::string path) : file_(std::move(path)) {}

  // "${XDG_DATA_HOME:-~/.local/share}/norvo/hosts.json"; makes the folder (0700).
  [[nodiscard]] static base::Result<std::string> defaultPath();

  // The stored book, or the empty book.
  HostBook load();
  // Writes the whole book, or refuses while held.
  [[nodiscard]] base::Status save(const HostBook& book);

  // Whether saves are refused because the file could not be read.
  bool held() const { return file_.held(); }
  // The error a save gives while held: names the file and its copy.
  base::Error heldError() const { return file_.heldError(); }
  const std::string& path() const { return file_.path(); }
  // Where the unreadable bytes were copied; empty when no copy could be made.
  const std::string& copyPath() const { return file_.copyPath(); }

  // The user's choices while held: start with the empty book (saves go
  // ahead; the copy stays), or read the mended file again (the book, or the
  // empty book when it is still unreadable and the store stays held).
  void startEmpty() { file_.startEmpty(); }
  HostBook reload();

 private:
  base::HeldStore file_;
};

}  // namespace norvo::hosts
