// "triggers.json" in the app's support folder: one object whose "triggers"
// member lists the trigger objects in book order, pretty-printed with sorted
// keys and all seven keys written; times as seconds since 2001, so the
// built-ins carry negative ones.
//
// Reading fills in the built-ins the file lacks (switched on), so a missing
// or empty file gives the four of them. A file that exists but cannot be
// read (a trigger lacking a key or holding one of the wrong type, bad JSON,
// no access) also gives the built-ins, but is never overwritten: its bytes
// are copied at once to "triggers.json.unreadable-<UTC time>" (0600) and every
// save is refused, with an error naming both files, until the user decides:
// mended the file (reload()) or start from the built-ins (startAfresh()).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/held_store.h"
#include "triggers/trigger.h"

namespace norvo::triggers {

[[nodiscard]] base::Result<std::string> encodeTriggerBook(const TriggerBook& book);
// The book in `text` with the missing built-ins added.
[[nodiscard]] base::Result<TriggerBook> decodeTriggerBook(std::string_view text);

class TriggerBookStore {
 public:
  explicit TriggerBookStore(std::string path) : file_(std::move(path), base::HeldStore::Policy::kHold) {}

  const std::string& path() const { return file_.path(); }

  // Never fails: the book in the file, or the built-ins.
  TriggerBook load();
  // The whole book, written atomically with mode 0600; refused while held.
  [[nodiscard]] base::Status save(const TriggerBook& book);

  // Whether saves are refused because the file could not be read.
  bool held() const { return file_.held(); }
  // Where the unreadable file was copied; empty when it was not.
  const std::string& copyPath() const { return file_.copyPath(); }
  // Why it could not be read.
  const std::string& reason() const { return file_.reason(); }
  // The user's decisions while held.
  TriggerBook reload() { return load(); }
  void startAfresh() { file_.startEmpty(); }

 private:
  base::HeldStore file_;
};

}  // namespace norvo::triggers
