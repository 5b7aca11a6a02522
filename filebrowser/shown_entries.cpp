// The entries a pane shows, their order, the selected entries and the path
// bar's helpers: computations on the model's fields, nothing stored but the
// sort keys of the current lists.
#include <algorithm>
#include <numeric>

#include "filebrowser/files_model.h"
#include "filebrowser/name_order.h"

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

std::string_view location(const FileItem& item, std::string& scratch) {
  if (item.trashedAt) return item.trashedFrom;
  scratch = withoutLastComponent(item.path);
  return scratch;
}

template <class T>
int threeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int compareBytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// What an entry is compared by besides its own fields.
struct EntryKeys {
  std::string_view name;      // collation key of the name
  std::string_view location;  // collation key of the location
  std::string_view plain;     // NFC name
};

// The order of two entries that are both folders or both not: the key, its
// tie-break, then the path, so that no two distinct entries are equal.
int compareUnder(FileSort sort, const FileItem& x, const EntryKeys& kx, const FileItem& y, const EntryKeys& ky) {
  int c = 0;
  switch (sort) {
    case FileSort::kName:
      c = compareBytes(kx.name, ky.name);
      break;
    case FileSort::kSize:
      c = threeWay(x.size, y.size);
      if (c == 0) c = compareBytes(kx.name, ky.name);
      break;
    case FileSort::kModified:
      c = threeWay(x.modified, y.modified);
      if (c == 0) c = compareBytes(kx.plain, ky.plain);
      break;
    case FileSort::kLocation:
      c = compareBytes(kx.location, ky.location);
      if (c == 0) c = compareBytes(kx.name, ky.name);
      break;
    case FileSort::kDeleted:
      // No record counts as deleted at the earliest time there is.
      c = threeWay(x.trashedAt.value_or(Seconds::min()), y.trashedAt.value_or(Seconds::min()));
      if (c == 0) c = compareBytes(kx.plain, ky.plain);
      break;
  }
  return c != 0 ? c : compareBytes(x.path, y.path);
}

// Folders first in either direction; a descending order swaps the operands
// rather than negating the result, which would make equal entries each come
// before the other (and std::sort may then run past its range).
bool before(FileSort sort, bool ascending, const FileItem& x, const EntryKeys& kx, const FileItem& y,
            const EntryKeys& ky) {
  if (x.folder != y.folder) return x.folder;
  return ascending ? compareUnder(sort, x, kx, y, ky) < 0 : compareUnder(sort, y, ky, x, kx) < 0;
}

std::string locationKey(const FileItem& item) {
  std::string scratch;
  return collationKey(location(item, scratch));
}

}  // namespace

const FilesModel::Keys& FilesModel::keysFor(const Field<std::vector<FileItem>>& field, Keys& keys,
                                            FileSort by) const {
  if (keys.version != field.version()) {
    keys = Keys();
    keys.version = field.version();
  }
  const std::vector<FileItem>& list = field();
  const auto fill = [&](std::vector<std::string>& out, auto make) {
    if (out.size() == list.size()) return;
    out.clear();
    out.reserve(list.size());
    for (const auto& item : list) out.push_back(make(item));
  };
  const auto nameKey = [](const FileItem& item) { return collationKey(item.name); };
  switch (by) {
    case FileSort::kName:
    case FileSort::kSize:
      fill(keys.name, nameKey);
      break;
    case FileSort::kLocation:
      fill(keys.name, nameKey);
      fill(keys.location, locationKey);
      break;
    case FileSort::kModified:
    case FileSort::kDeleted:
      fill(keys.plain, [](const FileItem& item) { return plainForm(item.name); });
      break;
  }
  return keys;
}

bool comesBefore(const FileItem& a, const FileItem& b, FileSort sort, bool ascending) {
  const std::string nameA = collationKey(a.name), nameB = collationKey(b.name);
  const std::string locationA = locationKey(a), locationB = locationKey(b);
  const std::string plainA = plainForm(a.name), plainB = plainForm(b.name);
  return before(sort, ascending, a, {nameA, locationA, plainA}, b, {nameB, locationB, plainB});
}

bool FilesModel::searchesSubfolders(std::string_view query) const {
  return searchScope() == FileSearchScope::kSubfolders && !trimmedQuery(query).empty();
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
    const std::string wanted = folded(trimmedQuery(query));
    for (std::size_t i = 0; i < list.size(); ++i) {
      const FileItem& item = list[i];
      if (!showsHidden() && item.name.starts_with('.')) continue;
      if (!wanted.empty() && folded(item.name).find(wanted) == std::string::npos) continue;
      shown.push_back(i);
    }
  }
  const FileSort by = sort();
  const Keys& keys = fromSearch ? keysFor(found, foundKeys_, by) : keysFor(items, itemKeys_, by);
  const auto keysAt = [&keys](std::size_t i) {
    return EntryKeys{i < keys.name.size() ? std::string_view(keys.name[i]) : std::string_view(),
                     i < keys.location.size() ? std::string_view(keys.location[i]) : std::string_view(),
                     i < keys.plain.size() ? std::string_view(keys.plain[i]) : std::string_view()};
  };
  const bool up = ascending();
  std::sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) {
    return before(by, up, list[a], keysAt(a), list[b], keysAt(b));
  });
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
    parts.emplace_back(std::string(piece), soFar);
  }
  return parts;
}

std::string FilesModel::displayPath(const std::string& shown) const {
  const std::string& h = home();
  if (h.empty()) return shown;
  if (shown == h) return "~";
  if (shown.starts_with(h + "/")) return "~" + shown.substr(h.size());
  return shown;
}

}  // namespace norvo::filebrowser
