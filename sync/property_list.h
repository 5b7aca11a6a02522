// The reading end of property lists, node by node, for files that keep
// coded values beside values of their own kinds (the ledger's bytes): a
// file is read as libplist nodes, and only the coded parts go through the
// typed tree. Files are written by the binary writer.
#pragma once

#include <plist/plist.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sync/coded_value.h"

namespace norvo::sync::plist {

struct NodeFree {
  void operator()(plist_t node) const { plist_free(node); }
};
// A node that owns its children; release() hands it to a parent.
using Node = std::unique_ptr<void, NodeFree>;

// The tree a node holds; fails on a kind no coded value uses (data,
// identifiers), or on a text or key that is not UTF-8, anywhere below it.
[[nodiscard]] base::Result<CodedValue> valueOf(plist_t node);

// A binary or XML property list read into its root node.
[[nodiscard]] base::Result<Node> parse(std::string_view bytes);

// The bytes of a data node; none for a node of another kind.
std::optional<std::string> dataOf(plist_t node);
// The text of a string node; none for a node of another kind or for text
// that is not UTF-8.
std::optional<std::string> stringOf(plist_t node);

}  // namespace norvo::sync::plist
