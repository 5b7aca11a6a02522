/*
 * Joins the layout's JSON form to the file that holds it.
 */
#include "layout/layout_store.h"

#include "layout/layout_json.h"

namespace norvo::layout {

SavedLayout LayoutStore::load() {
  SavedLayout layout;
  file_.load([&](std::string_view bytes) -> base::Status {
    // A failed decode assigns nothing, so the layout stays empty while the error goes to the file.
    NORVO_ASSIGN_OR_RETURN(layout, decodeLayout(bytes));
    return {};
  });
  return layout;
}

base::Status LayoutStore::save(const SavedLayout& layout) {
  NORVO_ASSIGN_OR_RETURN(const std::string bytes, encodeLayout(layout));
  return file_.save(bytes);
}

}  // namespace norvo::layout
