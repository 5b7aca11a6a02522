#include "layout/layout_store.h"

#include "base/private_file.h"
#include "layout/layout_json.h"

namespace norvo::layout {

SavedLayout LayoutStore::load() {
  auto bytes = base::readFile(path_);
  if (!bytes) return {};
  auto layout = decodeLayout(*bytes);
  if (!layout) return {};
  return std::move(*layout);
}

base::Status LayoutStore::save(const SavedLayout& layout) {
  NORVO_ASSIGN_OR_RETURN(const std::string bytes, encodeLayout(layout));
  return base::writePrivateFile(path_, bytes);
}

}  // namespace norvo::layout
