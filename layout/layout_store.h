// "layout.json" in the app's support folder: read once when the core is
// ready, written after each change of windows, desks or panes and at quit.
//
// A file that exists but cannot be read gives an empty layout, and its bytes
// are first copied to "layout.json.unreadable-<UTC time>" (0600) beside it;
// then saving goes on, since the layout is rebuilt from the live windows.
// Only when that copy cannot be made are saves refused, because the bytes
// then exist nowhere else. A missing or empty file is an empty layout.
#pragma once

#include <string>

#include "base/error.h"
#include "base/held_store.h"
#include "layout/saved_layout.h"

namespace norvo::layout {

class LayoutStore {
 public:
  explicit LayoutStore(std::string path) : file_(std::move(path), base::HeldStore::Policy::kCopyAsideAndGoOn) {}

  const std::string& path() const { return file_.path(); }

  // The layout in the file; one without windows when there is none or it
  // cannot be read.
  SavedLayout load();
  // Writes the whole layout (0600, atomically); on failure the previous
  // file stays.
  [[nodiscard]] base::Status save(const SavedLayout& layout);

  // Whether saves are refused: the file could not be read nor copied aside.
  bool held() const { return file_.held(); }
  // Where an unreadable file was copied; empty when none was.
  const std::string& copyPath() const { return file_.copyPath(); }

 private:
  base::HeldStore file_;
};

}  // namespace norvo::layout
