// The files list's rules that need no view: each column's identifier and
// the key its header sorts by, where a drop onto the list lands, and whether
// it copies or moves.
//
// A column's identifier names what it shows, so the sort the model holds
// finds its header by identifier: both location columns are "location", and
// the Permissions column, which sorts nothing, is "column" and its index.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filebrowser/file_item.h"
#include "filebrowser/file_list.h"
#include "filebrowser/files_clipboard.h"
#include "filebrowser/files_columns.h"

namespace norvo::filebrowser {

// The identifier of a column of kind `kind` at `index` of its set.
std::string columnIdentifier(FilesColumns::Column::Kind kind, std::size_t index);
// The sort its header asks for; none for Permissions.
std::optional<FileSort> columnSortKey(FilesColumns::Column::Kind kind);

// The row a drop lands on: the proposed row when the drop is onto it (not
// between rows), the row shows a folder, and that folder is not itself one
// of the dragged items. None: the drop goes into the folder the list shows.
std::optional<std::size_t> tableDropTarget(const ShownItems& items, std::optional<std::size_t> ontoRow,
                                           const std::vector<HostItem>& dragged);

// A drop moves host items that all lie on the receiving pane's `host`
// unless the user asks for a copy; anything else is copied.
bool dropMoves(const std::vector<HostItem>& dragged, std::string_view host, bool copyAsked);

}  // namespace norvo::filebrowser
