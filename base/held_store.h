// The file of a store of the user's own data (hosts, snippets, triggers,
// layout), guarded so that a file the store could not read is never
// overwritten by the empty value the store then starts from.
//
// A missing or empty file is an ordinary empty store. A file that exists but
// cannot be read (no permission, an I/O error) or whose bytes the owner cannot
// make sense of (bad JSON, a record lacking a member) is copied at once, byte
// for byte, to "<name>.unreadable-<UTC time>" (mode 0600) and left untouched.
// Then, by the store's policy:
//   - kHold: every save is refused, with an error naming both files, until the
//     user decides: startEmpty() lets saves go ahead (the copy stays), or
//     reload() reads the mended file again.
//   - kCopyAsideAndGoOn: saves go ahead at once; only when the copy cannot be
//     made does the store hold, since then the bytes exist nowhere else. A
//     file whose bytes cannot be read at all (no permission) is moved aside
//     under the copy's name, made 0600, rather than copied.
//
// Used on one thread (the owner's); no locks.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/set_aside.h"

namespace norvo::base {

class HeldStore {
 public:
  enum class Policy {
    kHold,              // refuse saves until the user decides
    kCopyAsideAndGoOn,  // keep saving once the copy is made
  };

  // What a load found.
  enum class Outcome {
    kEmpty,       // no file, or an empty one: the owner starts empty
    kRead,        // the owner read the file
    kCopiedAside, // unreadable, copied aside; saves go on (kCopyAsideAndGoOn)
    kHeld,        // unreadable; saves are refused until the user decides
  };

  // Takes the file's bytes; an error says why they cannot be read as the
  // store's value. Only called for a file that exists and is not empty.
  using Parse = std::function<Status(std::string_view bytes)>;

  explicit HeldStore(std::string path, Policy policy = Policy::kHold);

  // Reads the file and hands its bytes to `parse`. On anything but kRead the
  // owner starts from its empty value.
  Outcome load(const Parse& parse);

  // The user mended the file: read it again, as load() does. A file that
  // still cannot be read is copied aside again when its bytes changed.
  Outcome reload(const Parse& parse) { return load(parse); }

  // The user chose to start from an empty store: saves go ahead from now on;
  // the copy stays where it is.
  void startEmpty();

  // Writes `bytes` as the store's file (0600, atomically), or refuses while held.
  [[nodiscard]] Status save(std::string_view bytes);

  bool held() const { return held_; }
  const std::string& path() const { return path_; }
  // Where the unreadable bytes were copied; empty when no copy was made.
  const std::string& copyPath() const { return copyPath_; }
  // Why the file could not be read; empty when it could.
  const std::string& reason() const { return reason_; }
  // The error every save returns while held.
  Error heldError() const;
  // What the owner tells of a file it could not read (base/set_aside.h).
  SetAside report(std::string title, std::string consequence) const;

 private:
  Outcome setAside(const std::string& bytes, bool bytesKnown, std::string reason);

  std::string path_;
  Policy policy_;
  bool held_ = false;
  std::string copyPath_;
  std::string copiedBytes_;
  std::string reason_;
};

// The UTC time as used in the names of copies: "20261216T100252Z".
std::string utcStamp();

}  // namespace norvo::base
