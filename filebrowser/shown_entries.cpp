// The entries a pane shows, their order, the selected entries and the path
// bar's helpers: computations on the model's fields, nothing stored but the
// sort keys of the current lists.
#include <algorithm>
#include <limits>
#include <map>
#include <numeric>

#include "filebrowser/files_columns.h"
#include "filebrowser/files_model.h"
#include "filebrowser/name_order.h"
#include "base/byte_names.h"
#include "hosts/text.h"

namespace norvo::filebrowser {
namespace {

// The folder that holds `path`: "/a/b" gives "/a", "/a" gives "/".
std::string withoutLastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// Where an entry is: where it was before the Trash, when the Trash keeps
// its record, else the folder that holds it.
std::string locationOf(const FileItem& item) {
  return item.trashedAt ? item.trashedFrom : withoutLastComponent(item.path);
}

// The collation key of a location, folder by folder: each name's key and a
// zero byte, which no key holds, so a path before the paths below it. The
// names of a listing's locations repeat, and `known` keeps their keys; a
// location's last name is often the entry's own, whose key `name` is.
class LocationKeys {
 public:
  std::string of(std::string_view location, std::string_view entryName = {}, std::string_view nameKey = {}) {
    std::string key;
    while (!location.empty()) {
      const auto slash = location.find('/');
      const std::string_view part = location.substr(0, slash);
      location.remove_prefix(slash == std::string_view::npos ? location.size() : slash + 1);
      if (part.empty()) continue;
      if (location.empty() && part == entryName && !nameKey.empty()) {
        key.append(nameKey);
      } else {
        auto it = known_.find(part);
        if (it == known_.end()) it = known_.emplace(std::string(part), collationKey(part)).first;
        key.append(it->second);
      }
      key.push_back('\0');
    }
    return key;
  }

 private:
  std::map<std::string, std::string, std::less<>> known_;
};

// Appends `value` so that byte order is number order.
void appendNumber(std::string& out, std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value) ^ (std::uint64_t{1} << 63);
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((bits >> shift) & 0xFF));
}

// Appends a part of variable length, ended by a zero byte. Collation keys,
// NFC names and paths hold none, so a part that is a prefix of another
// comes first, as in a comparison of the parts one by one.
void appendPart(std::string& out, std::string_view part) {
  out.append(part);
  out.push_back('\0');
}

// The entry's order under `sort` as one byte string: the key, its
// tie-break, then the path, so that no two distinct entries are equal.
void appendOrderKey(std::string& out, FileSort sort, const FileItem& item, std::string_view nameKey,
                    std::string_view locationKey, std::string_view plain) {
  switch (sort) {
    case FileSort::kName:
      appendPart(out, nameKey);
      break;
    case FileSort::kSize:
      appendNumber(out, item.size);
      appendPart(out, nameKey);
      break;
    case FileSort::kModified:
      appendNumber(out, item.modified.time_since_epoch().count());
      appendPart(out, plain);
      break;
    case FileSort::kLocation:
      appendPart(out, locationKey);
      appendPart(out, nameKey);
      break;
    case FileSort::kDeleted:
      // No record counts as deleted at the earliest time there is.
      appendNumber(out, item.trashedAt ? item.trashedAt->time_since_epoch().count()
                                       : std::numeric_limits<std::int64_t>::min());
      appendPart(out, plain);
      break;
  }
  out.append(item.path);
}

}  // namespace

// Folders come first in either direction; within them and within the other
// entries, a descending order swaps the operands rather than negating the
// result, which would make equal entries each come before the other (and
// std::sort may then run past its range).
bool comesBefore(const FileItem& a, const FileItem& b, FileSort sort, bool ascending) {
  if (a.folder != b.folder) return a.folder;
  std::string keyA, keyB;
  LocationKeys locations;
  appendOrderKey(keyA, sort, a, collationKey(a.name), locations.of(locationOf(a)), plainForm(a.name));
  appendOrderKey(keyB, sort, b, collationKey(b.name), locations.of(locationOf(b)), plainForm(b.name));
  return ascending ? keyA < keyB : keyB < keyA;
}

const FilesModel::Keys& FilesModel::keysFor(const Field<std::vector<FileItem>>& field, Keys& keys,
                                            FileSort by) const {
  if (keys.version != field.version()) {
    keys = Keys();
    keys.version = field.version();
  }
  if (keys.orderSort == by) return keys;
  const std::vector<FileItem>& list = field();
  const auto fill = [&](std::vector<std::string>& out, auto make) {
    if (out.size() == list.size()) return;
    out.clear();
    out.reserve(list.size());
    for (const auto& item : list) out.push_back(make(item));
  };
  const bool byName = by == FileSort::kName || by == FileSort::kSize || by == FileSort::kLocation;
  const bool byPlain = by == FileSort::kModified || by == FileSort::kDeleted;
  if (byName) fill(keys.name, [](const FileItem& item) { return collationKey(item.name); });
  if (by == FileSort::kLocation && keys.location.size() != list.size()) {
    // A listing's entries share one folder, and a search's come folder by
    // folder: the key of the last folder is kept at hand.
    LocationKeys locations;
    std::string lastFolder, lastKey;
    keys.location.clear();
    keys.location.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      const FileItem& item = list[i];
      if (item.trashedAt) {
        keys.location.push_back(locations.of(item.trashedFrom, item.name, keys.name[i]));
        continue;
      }
      std::string folder = withoutLastComponent(item.path);
      if (folder != lastFolder || lastKey.empty()) {
        lastKey = locations.of(folder);
        lastFolder = std::move(folder);
      }
      keys.location.push_back(lastKey);
    }
  }
  if (byPlain) fill(keys.plain, [](const FileItem& item) { return plainForm(item.name); });
  keys.order.clear();
  keys.offsets.assign(1, 0);
  keys.offsets.reserve(list.size() + 1);
  for (std::size_t i = 0; i < list.size(); ++i) {
    appendOrderKey(keys.order, by, list[i], byName ? std::string_view(keys.name[i]) : std::string_view(),
                   by == FileSort::kLocation ? std::string_view(keys.location[i]) : std::string_view(),
                   byPlain ? std::string_view(keys.plain[i]) : std::string_view());
    keys.offsets.push_back(keys.order.size());
  }
  keys.orderSort = by;
  return keys;
}

bool FilesModel::searchesSubfolders(std::string_view query) const {
  return searchScope() == FileSearchScope::kSubfolders && !hosts::trimSpacesAndTabs(query).empty();
}

std::vector<FileItem> FilesModel::shownItems(std::string_view query) const {
  const bool fromSearch = searchesSubfolders(query);
  const std::vector<FileItem>& list = fromSearch ? found() : items();
  std::vector<std::size_t> shown;
  shown.reserve(list.size());
  if (fromSearch) {
    // The core's search applied the hidden-files choice itself.
    shown.resize(list.size());
    std::iota(shown.begin(), shown.end(), 0);
  } else {
    const std::string wanted = folded(hosts::trimSpacesAndTabs(query));
    for (std::size_t i = 0; i < list.size(); ++i) {
      const FileItem& item = list[i];
      if (!showsHidden() && item.name.starts_with('.')) continue;
      if (!wanted.empty() && folded(item.name).find(wanted) == std::string::npos) continue;
      shown.push_back(i);
    }
  }
  const FileSort by = sort();
  const Keys& keys = fromSearch ? keysFor(found, foundKeys_, by) : keysFor(items, itemKeys_, by);
  const auto keyAt = [&keys](std::size_t i) {
    return std::string_view(keys.order).substr(keys.offsets[i], keys.offsets[i + 1] - keys.offsets[i]);
  };
  // Folders first in both directions; then each part in its own order.
  const auto files = std::stable_partition(shown.begin(), shown.end(), [&](std::size_t i) { return list[i].folder; });
  const bool up = ascending();
  const auto inOrder = [&](std::size_t a, std::size_t b) { return up ? keyAt(a) < keyAt(b) : keyAt(b) < keyAt(a); };
  std::sort(shown.begin(), files, inOrder);
  std::sort(files, shown.end(), inOrder);
  std::vector<FileItem> out;
  out.reserve(shown.size());
  for (std::size_t i : shown) out.push_back(list[i]);
  return out;
}

std::vector<FileItem> FilesModel::selectedItems(const std::set<std::string>& paths) const {
  std::vector<FileItem> out;
  std::set<std::string_view> taken;
  for (const auto* list : {&items(), &found()})
    for (const auto& item : *list)
      if (paths.contains(item.path) && taken.insert(item.path).second) out.push_back(item);
  return out;
}

std::optional<std::string> FilesModel::parentPath() const {
  if (path().empty() || path() == "/") return std::nullopt;
  return withoutLastComponent(path());
}

std::vector<std::pair<std::string, std::string>> FilesModel::pathParts() const {
  std::vector<std::pair<std::string, std::string>> parts;
  const std::string& shown = path();
  if (shown.empty()) return parts;
  const std::string& h = home();
  std::string soFar;
  std::string_view rest = shown;
  if (!h.empty() && (shown == h || shown.starts_with(h + "/"))) {
    parts.emplace_back("~", h);
    soFar = h;
    rest.remove_prefix(h.size());
  } else {
    parts.emplace_back("/", "/");
  }
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    if (piece.empty()) continue;
    soFar += "/";
    soFar += piece;
    parts.emplace_back(base::shownBytes(piece), soFar);
  }
  return parts;
}

std::string FilesModel::displayPath(const std::string& shown) const {
  return base::shownBytes(homeRelativePath(shown, home()));
}

}  // namespace norvo::filebrowser
