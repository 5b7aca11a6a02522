/*
 * Judges a drag by its items' paths and by whether anything else came with them, then filters and
 * delivers the drop.
 */
#include "filebrowser/files_drop_delegate.h"

#include <algorithm>

namespace norvo::filebrowser {

bool FilesDropDelegate::accepts(const std::vector<HostItem>& items, bool others) const {
  // A lone item is judged by its path, whatever `others` says. Among several, the excluded one
  // passes here and is left out by perform().
  if (items.size() == 1) return !excluding || items.front().path != *excluding;
  return !items.empty() || others;
}

FilesDropDelegate::Operation FilesDropDelegate::proposal(const std::vector<HostItem>& items, bool alt) const {
  return HostItem::allOnHost(items, host) && !alt ? Operation::kMove : Operation::kCopy;
}

bool FilesDropDelegate::perform(std::vector<HostItem> items, bool others, bool alt,
                                const std::function<void(const std::vector<HostItem>&, bool copy)>& deliver) const {
  if (excluding) std::erase_if(items, [this](const HostItem& item) { return item.path == *excluding; });
  if (items.empty() && !others) return false;
  deliver(items, alt);
  return true;
}

}  // namespace norvo::filebrowser
