/*
 * Puts a listing's entries behind a shared pointer, left null for an empty listing, and builds,
 * copies out and compares the index orders that show them.
 */
#include "filebrowser/file_list.h"

#include <numeric>

namespace norvo::filebrowser {

FileList::FileList(std::vector<FileItem> items) {
  if (!items.empty()) items_ = std::make_shared<const std::vector<FileItem>>(std::move(items));
}

const std::vector<FileItem>& FileList::all() const {
  static const std::vector<FileItem> kNone;
  return items_ ? *items_ : kNone;
}

ShownItems::ShownItems(std::vector<FileItem> items) : order_(items.size()) {
  // Entries given in shown order get the indexes 0, 1, 2 and so on.
  std::iota(order_.begin(), order_.end(), 0u);
  list_ = FileList(std::move(items));
}

std::vector<FileItem> ShownItems::copied() const {
  std::vector<FileItem> out;
  out.reserve(size());
  for (const FileItem& item : *this) out.push_back(item);
  return out;
}

bool operator==(const ShownItems& a, const ShownItems& b) {
  if (a.size() != b.size()) return false;
  // The same storage with the same indexes is equal without a look at the entries; separate
  // storage may still hold equal ones.
  if (a.list_.all().data() == b.list_.all().data() && a.order_ == b.order_) return true;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace norvo::filebrowser
