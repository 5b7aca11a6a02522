// The entries a pane shows, their order, the selected entries and the path
// bar's helpers: computations on the model's fields, nothing stored but the
// sort keys of the current lists.
#include <algorithm>
#include <limits>
#include <numeric>
#include <span>
#include <unordered_map>

#include "filebrowser/files_columns.h"
#include "filebrowser/files_model.h"
#include "filebrowser/name_order.h"
#include "base/byte_names.h"
#include "hosts/text.h"

namespace norvo::filebrowser {
namespace {

// The folder that holds `path`: "/a/b" gives "/a", "/a" gives "/".
std::string_view folderOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string withoutLastComponent(std::string_view path) { return std::string(folderOf(path)); }

// Where an entry is: where it was before the Trash, when the Trash keeps
// its record, else the folder that holds it.
std::string_view locationOf(const FileItem& item) {
  return item.trashedAt ? std::string_view(item.trashedFrom) : folderOf(item.path);
}

// The collation key of a location, folder by folder: each name's key and a
// zero byte, which no key holds, so a path before the paths below it. The
// names of a listing's locations repeat, and `known` keeps their keys.
class LocationKeys {
 public:
  std::string of(std::string_view location) {
    std::string key;
    while (!location.empty()) {
      const auto slash = location.find('/');
      const std::string_view part = location.substr(0, slash);
      location.remove_prefix(slash == std::string_view::npos ? location.size() : slash + 1);
      if (part.empty()) continue;
      auto it = known_.find(part);
      if (it == known_.end()) it = known_.emplace(std::string(part), collationKey(part)).first;
      key.append(it->second);
      key.push_back('\0');
    }
    return key;
  }
  // The same, kept: a listing's entries share one folder, and those of the
  // Trash came from a few, each named again and again.
  const std::string& ofFolder(std::string_view folder) {
    auto it = folders_.find(folder);
    if (it == folders_.end()) it = folders_.emplace(std::string(folder), of(folder)).first;
    return it->second;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> known_;
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> folders_;
};

// What an order compares, one after the other: the next only between
// entries equal in those before it.
enum class Level { kName, kPlain, kNumber, kLocation, kPath };

std::span<const Level> levelsOf(FileSort sort) {
  static constexpr Level kByName[] = {Level::kName, Level::kPath};
  static constexpr Level kBySize[] = {Level::kNumber, Level::kName, Level::kPath};
  static constexpr Level kByTime[] = {Level::kNumber, Level::kPlain, Level::kPath};
  static constexpr Level kByLocation[] = {Level::kLocation, Level::kName, Level::kPath};
  switch (sort) {
    case FileSort::kName: return kByName;
    case FileSort::kSize: return kBySize;
    case FileSort::kModified:
    case FileSort::kDeleted: return kByTime;
    case FileSort::kLocation: return kByLocation;
  }
  return kByName;
}

// The number an entry's order begins with under a sort by one, biased so
// that unsigned order is number order.
std::uint64_t numberOf(const FileItem& item, FileSort sort) {
  std::int64_t number = 0;
  switch (sort) {
    case FileSort::kSize: number = item.size; break;
    case FileSort::kModified: number = item.modified.time_since_epoch().count(); break;
    // No record counts as deleted at the earliest time there is.
    case FileSort::kDeleted:
      number = item.trashedAt ? item.trashedAt->time_since_epoch().count() : std::numeric_limits<std::int64_t>::min();
      break;
    case FileSort::kName:
    case FileSort::kLocation: break;
  }
  return static_cast<std::uint64_t>(number) ^ (std::uint64_t{1} << 63);
}

// An entry in the sort: eight bytes of its key at the level being sorted,
// from some depth on, as one number (zeros past the key's end), and how
// many bytes are left from there (nine: more than the eight). The two
// order the rest of the keys as their bytes do, so most comparisons never
// reach into the keys.
struct Slot {
  std::uint64_t chunk = 0;
  std::uint32_t index = 0;
  std::uint32_t left = 0;
};

void readChunk(Slot& slot, std::string_view key, std::size_t depth) {
  const std::string_view rest = depth < key.size() ? key.substr(depth) : std::string_view();
  std::uint64_t chunk = 0;
  for (std::size_t i = 0; i < 8; ++i) chunk = (chunk << 8) | (i < rest.size() ? static_cast<unsigned char>(rest[i]) : 0u);
  slot.chunk = chunk;
  slot.left = static_cast<std::uint32_t>(std::min<std::size_t>(rest.size(), 9));
}

// Sorts slots whose chunks are read at `depth` of their keys at `levels`'
// first: by the chunk, then each run that shares it by the next eight
// bytes, and each run of equal keys by the next level. `chunkAt(slot,
// level, depth)` reads a slot's chunk.
template <class ChunkAt>
void sortByLevels(std::span<Slot> slots, std::span<const Level> levels, std::size_t depth, const ChunkAt& chunkAt) {
  const auto less = [](const Slot& a, const Slot& b) { return a.chunk != b.chunk ? a.chunk < b.chunk : a.left < b.left; };
  // A listing's entries share their folder's key: a run of one chunk
  // needs no sort.
  const bool same = std::all_of(slots.begin(), slots.end(), [&](const Slot& s) {
    return s.chunk == slots.front().chunk && s.left == slots.front().left;
  });
  if (!same) std::sort(slots.begin(), slots.end(), less);
  for (std::size_t run = 0; run < slots.size();) {
    std::size_t end = run + 1;
    while (end < slots.size() && slots[end].chunk == slots[run].chunk && slots[end].left == slots[run].left) ++end;
    if (end - run > 1) {
      const std::span<Slot> tied = slots.subspan(run, end - run);
      if (slots[run].left > 8) {
        for (Slot& slot : tied) chunkAt(slot, levels.front(), depth + 8);
        sortByLevels(tied, levels, depth + 8, chunkAt);
      } else if (levels.size() > 1) {
        for (Slot& slot : tied) chunkAt(slot, levels[1], 0);
        sortByLevels(tied, levels.subspan(1), 0, chunkAt);
      }
    }
    run = end;
  }
}

// The key of one level of an entry, made here: for comparisons of two
// entries, where nothing is kept.
std::string keyOf(Level level, const FileItem& item, FileSort sort) {
  switch (level) {
    case Level::kName: return collationKey(item.name);
    case Level::kPlain: return plainForm(item.name);
    case Level::kLocation: return LocationKeys().of(locationOf(item));
    case Level::kPath: return item.path;
    case Level::kNumber: {
      std::string bytes;
      const std::uint64_t number = numberOf(item, sort);
      for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((number >> shift) & 0xFF));
      return bytes;
    }
  }
  return {};
}

}  // namespace

// Folders come first in either direction; within them and within the other
// entries, a descending order swaps the operands rather than negating the
// result, which would make equal entries each come before the other (and
// std::sort may then run past its range).
bool comesBefore(const FileItem& a, const FileItem& b, FileSort sort, bool ascending) {
  if (a.folder != b.folder) return a.folder;
  for (Level level : levelsOf(sort)) {
    const std::string keyA = keyOf(level, a, sort), keyB = keyOf(level, b, sort);
    if (keyA != keyB) return ascending ? keyA < keyB : keyB < keyA;
  }
  return false;
}

std::string_view FilesModel::nameKey(const std::vector<FileItem>& list, Keys& keys, std::size_t i) {
  Keys::Span& span = keys.name[i];
  if (span.at == Keys::kNone) {
    span.at = static_cast<std::uint32_t>(keys.names.size());
    appendCollationKey(keys.names, list[i].name);
    span.size = static_cast<std::uint32_t>(keys.names.size() - span.at);
  }
  return std::string_view(keys.names).substr(span.at, span.size);
}

std::string_view FilesModel::plainKey(const std::vector<FileItem>& list, Keys& keys, std::size_t i) {
  Keys::Span& span = keys.plain[i];
  if (span.at == Keys::kNone) {
    const std::string& name = list[i].name;
    // An ASCII name is its own plain form: nothing to keep.
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      span.at = Keys::kOwnName;
    } else {
      span.at = static_cast<std::uint32_t>(keys.plains.size());
      appendPlainForm(keys.plains, name);
      span.size = static_cast<std::uint32_t>(keys.plains.size() - span.at);
    }
  }
  if (span.at == Keys::kOwnName) return list[i].name;
  return std::string_view(keys.plains).substr(span.at, span.size);
}

// Every entry's location key at once: a listing's entries share one
// folder, whose key they share, and those of the Trash came from a few,
// mostly with the names they had there: each folder's key is made once.
void FilesModel::makeLocationKeys(const std::vector<FileItem>& list, Keys& keys) {
  if (!keys.location.empty() || list.empty()) return;
  LocationKeys locations;
  std::unordered_map<std::string_view, Keys::Span> folders;
  std::string_view lastFolder;
  Keys::Span lastSpan;
  const auto folderSpan = [&](std::string_view folder) {
    if (lastSpan.at != Keys::kNone && folder == lastFolder) return lastSpan;
    auto [it, added] = folders.try_emplace(folder);
    if (added) {
      const std::string& key = locations.ofFolder(folder);
      it->second = {static_cast<std::uint32_t>(keys.locations.size()), static_cast<std::uint32_t>(key.size())};
      keys.locations.append(key);
    }
    lastFolder = folder;
    lastSpan = it->second;
    return lastSpan;
  };
  keys.location.resize(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const FileItem& item = list[i];
    const std::string_view where = locationOf(item);
    const std::string_view folder = folderOf(where);
    if (item.trashedAt && folder != where && where.size() > item.name.size() && where.ends_with(item.name) &&
        where[where.size() - item.name.size() - 1] == '/') {
      const std::string_view name = nameKey(list, keys, i);
      const Keys::Span in = folderSpan(folder);
      const std::size_t at = keys.locations.size();
      // Room first: the folder's key is copied from the same buffer.
      keys.locations.reserve(at + in.size + name.size() + 1);
      keys.locations.append(keys.locations.data() + in.at, in.size);
      keys.locations.append(name);
      keys.locations.push_back('\0');
      keys.location[i] = {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(keys.locations.size() - at)};
    } else {
      keys.location[i] = folderSpan(where);
    }
  }
}

FilesModel::Keys& FilesModel::keysOf(const Field<FileList>& field, Keys& keys) {
  if (keys.version != field.version()) {
    // Emptied, not freed: the next listing's keys take the same room, and
    // memory given back and asked for again costs a page fault a page.
    for (std::vector<Keys::Span>* spans : {&keys.name, &keys.plain, &keys.location}) spans->clear();
    for (std::string* buffer : {&keys.names, &keys.plains, &keys.locations}) buffer->clear();
    keys.version = field.version();
  }
  const std::size_t count = field().size();
  keys.name.resize(count);
  keys.plain.resize(count);
  return keys;
}

bool FilesModel::searchesSubfolders(std::string_view query) const {
  return searchScope() == FileSearchScope::kSubfolders && !hosts::trimSpacesAndTabs(query).empty();
}

ShownItems FilesModel::shownItems(std::string_view query) const {
  const bool fromSearch = searchesSubfolders(query);
  const FileList& listed = fromSearch ? found() : items();
  const std::vector<FileItem>& list = listed.all();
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
  Keys& keys = fromSearch ? keysOf(found, foundKeys_) : keysOf(items, itemKeys_);
  const std::span<const Level> levels = levelsOf(by);
  if (levels.front() == Level::kLocation) makeLocationKeys(list, keys);
  // Each level's keys are made as the sort reaches them: under a size, most
  // entries of a listing need no name key, as no other has their size.
  const auto chunkAt = [&](Slot& slot, Level level, std::size_t depth) {
    const std::size_t i = slot.index;
    switch (level) {
      case Level::kNumber:
        slot.chunk = numberOf(list[i], by);
        slot.left = 8;
        return;
      case Level::kName: return readChunk(slot, nameKey(list, keys, i), depth);
      case Level::kPlain: return readChunk(slot, plainKey(list, keys, i), depth);
      case Level::kPath: return readChunk(slot, list[i].path, depth);
      case Level::kLocation: {
        const Keys::Span span = keys.location[i];
        return readChunk(slot, std::string_view(keys.locations).substr(span.at, span.size), depth);
      }
    }
  };
  std::vector<Slot> slots(shown.size());
  for (std::size_t k = 0; k < shown.size(); ++k) {
    slots[k].index = static_cast<std::uint32_t>(shown[k]);
    chunkAt(slots[k], levels.front(), 0);
  }
  // Folders first in both directions; then each part in its own order.
  // No two entries are equal at every level (the last is the path), so
  // descending is ascending turned round.
  const auto files = std::partition(slots.begin(), slots.end(), [&](const Slot& s) { return list[s.index].folder; });
  const auto folderCount = static_cast<std::size_t>(files - slots.begin());
  sortByLevels(std::span(slots).first(folderCount), levels, 0, chunkAt);
  sortByLevels(std::span(slots).subspan(folderCount), levels, 0, chunkAt);
  if (!ascending()) {
    std::reverse(slots.begin(), files);
    std::reverse(files, slots.end());
  }
  std::vector<std::uint32_t> order(slots.size());
  for (std::size_t k = 0; k < slots.size(); ++k) order[k] = slots[k].index;
  return ShownItems(listed, std::move(order));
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
