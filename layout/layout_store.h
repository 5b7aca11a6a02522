// "layout.json" in the app's support folder: read once when the core is
// ready, written after each change of windows, desks or panes and at quit.
#pragma once

#include <string>

#include "base/error.h"
#include "layout/saved_layout.h"

namespace norvo::layout {

class LayoutStore {
 public:
  explicit LayoutStore(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // The layout in the file; one without windows when there is none or it
  // cannot be read.
  SavedLayout load();
  // Writes the whole layout (0600, atomically); on failure the previous
  // file stays.
  [[nodiscard]] base::Status save(const SavedLayout& layout);

 private:
  std::string path_;
};

}  // namespace norvo::layout
