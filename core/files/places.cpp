// The places of a host: read through its file system only, never through
// commands, so a host that serves SFTP needs nothing more of its shell.
#include "core/files/places.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>

#include "core/files/host.h"
#include "core/files/names.h"

namespace norvo::files {
namespace {

// One row per user folder: Host::places looks up the key in the parsed user-dirs map, falls back
// to the name inside the home folder, and gives the place its kind. It walks the rows in order, so
// their order here is the order of the list.
struct UserFolderRow {
  const char* key;
  const char* name;  // used when the key is not set
  Place::Kind kind;
};
constexpr std::array<UserFolderRow, 3> kUserFolderRows{{
    {"XDG_DESKTOP_DIR", "Desktop", Place::Kind::kDesktop},
    {"XDG_DOCUMENTS_DIR", "Documents", Place::Kind::kDocuments},
    {"XDG_DOWNLOAD_DIR", "Downloads", Place::Kind::kDownloads},
}};

// System mount points a user never browses as a disk (the network
// namespaces' /run/netns and the like go with the rest of /run).
constexpr std::array<std::string_view, 10> kUnlistedMounts{"/",    "/boot", "/boot/efi", "/efi", "/home",
                                                           "/usr", "/var",  "/tmp",      "/opt", "/srv"};
// Matched as prefixes, unlike the exact points above: "/var/lib/x" is dropped by "/var/", while
// "/srv/nfs" stays, since "/srv" is refused only as a whole.
constexpr std::array<std::string_view, 8> kUnlistedMountStarts{"/snap/",       "/var/",  "/run/user/", "/run/docker",
                                                               "/proc/",       "/sys/",  "/dev/",      "/boot/"};
// Compared with the whole type field. A type in this table lets a mount be listed whatever its
// source looks like.
constexpr std::array<std::string_view, 9> kNetworkTypes{"nfs",        "nfs4",        "cifs",       "smb3", "smbfs",
                                                        "fuse.sshfs", "fuse.rclone", "fuse.davfs", "9p"};

// Plain comparisons take a byte above 127 as it is; std::isspace is not defined for a negative
// char.
bool isBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimBlank(std::string_view text) {
  while (!text.empty() && isBlankByte(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlankByte(text.back())) text.remove_suffix(1);
  return text;
}

// The views point into the text, which must outlive them. Empty lines are kept, but a final
// newline adds no empty line after it.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    // On the last line find gives npos, which min turns into the text's size; the step to end + 1
    // then ends the loop.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::vector<std::string_view> splitBlank(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && isBlankByte(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !isBlankByte(text[end])) ++end;
    // Blanks at the end of the text leave nothing between at and end, so they add no empty word.
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// One line of the form XDG_<UPPER>_DIR = "value": the key and the value
// from the first to the last double quote.
std::optional<std::pair<std::string, std::string>> userDirLine(std::string_view line) {
  line = trimBlank(line);
  // The first equals sign splits the line, so a value may hold more of them.
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view key = trimBlank(line.substr(0, equals));
  const std::string_view value = trimBlank(line.substr(equals + 1));
  // The length rules out "XDG_DIR", where start and end overlap, and "XDG__DIR", which has nothing
  // between them. It also keeps the size() - 8 below from wrapping round.
  if (!key.starts_with("XDG_") || !key.ends_with("_DIR") || key.size() <= 8) return std::nullopt;
  for (char c : key.substr(4, key.size() - 8))
    if (c < 'A' || c > 'Z') return std::nullopt;
  // A lone quote is both front and back, hence the test for two bytes.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  return std::pair{std::string(key), std::string(value.substr(1, value.size() - 2))};
}

std::string replaceHome(std::string value, const std::string& home) {
  constexpr std::string_view kHomeWord = "$HOME";
  // The search goes on after the text just put in, so a home that itself holds "$HOME" can't make
  // this loop forever.
  for (std::size_t at = value.find(kHomeWord); at != std::string::npos; at = value.find(kHomeWord, at + home.size()))
    value.replace(at, kHomeWord.size(), home);
  return value;
}

bool isNetworkType(std::string_view type) {
  return std::find(kNetworkTypes.begin(), kNetworkTypes.end(), type) != kNetworkTypes.end();
}

// The system's own mounts, and those a user hides: a mount point with a
// hidden element in it, anything in /run but the removable media the
// desktop mounts in /run/media.
bool isUnlistedMount(std::string_view point) {
  if (std::find(kUnlistedMounts.begin(), kUnlistedMounts.end(), point) != kUnlistedMounts.end()) return true;
  // Finds an element that starts with a dot at any depth: "/home/u/.cache/vm" is hidden,
  // "/mnt/a.b" is not.
  if (point.find("/.") != std::string_view::npos) return true;
  // The slash in both prefixes matters: "/running" is not caught here, and "/run/media" itself
  // still is, since only what lies below it is kept.
  if (point == "/run" || (point.starts_with("/run/") && !point.starts_with("/run/media/"))) return true;
  return std::any_of(kUnlistedMountStarts.begin(), kUnlistedMountStarts.end(),
                     [&](std::string_view start) { return point.starts_with(start); });
}

// Ending slashes go first, so "/srv/nfs/" gives "nfs" rather than an empty name. The root gives an
// empty one, but parseMountinfo drops "/" before asking.
std::string lastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }

}  // namespace

std::map<std::string, std::string> parseUserDirs(std::string_view text, const std::string& home) {
  std::map<std::string, std::string> dirs;
  for (std::string_view line : splitLines(text)) {
    auto found = userDirLine(line);
    if (!found) continue;
    // The home goes in before the test for a leading slash, or each "$HOME/..." value would count
    // as relative.
    const std::string value = cleanPath(replaceHome(found->second, home));
    // Only a usable line overwrites: a later relative value for a key leaves the earlier folder in
    // place.
    if (value.starts_with('/')) dirs[found->first] = value;
  }
  return dirs;
}

std::string unescapeMount(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && isOctalDigit(field[i + 1]) && isOctalDigit(field[i + 2]) &&
        isOctalDigit(field[i + 3])) {
      // "\040" is 0 * 64 + 4 * 8 + 0 = 32, a space. "\400" would be 256, more than a byte holds,
      // so its characters are copied as they stand.
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      if (value <= 255) {
        out.push_back(static_cast<char>(value));
        // Three here and one from the loop pass over the whole escape. What was decoded is not
        // looked at again, so "\134040" becomes a backslash and the text "040".
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// Works in two passes, because a bound folder may stand in the text before the whole mount of its
// device, and only the full set of devices tells the two apart.
std::vector<Place> parseMountinfo(std::string_view text) {
  struct Line {
    std::string device, root, point, source;
    std::string_view type;
  };
  std::vector<Line> mounts;
  // The devices mounted whole somewhere: another mount of one of their
  // folders is that folder bound elsewhere, not a disk of its own (a
  // btrfs subvolume's device is never mounted whole at "/" in this sense).
  std::set<std::string> mountedWhole;
  for (std::string_view line : splitLines(text)) {
    // The number of optional fields before the separator varies, so type and source can be found
    // only by counting from it.
    const std::size_t cut = line.find(" - ");
    if (cut == std::string_view::npos) continue;
    const auto before = splitBlank(line.substr(0, cut));
    const auto after = splitBlank(line.substr(cut + 3));
    // The mount point is the fifth field before the separator; type and source are the first two
    // after it.
    if (before.size() < 5 || after.size() < 2) continue;
    Line m{std::string(before[2]), unescapeMount(before[3]), unescapeMount(before[4]), unescapeMount(after[1]),
           after[0]};
    // Recorded before the filter below, so a device mounted at an unlisted point such as "/" still
    // marks its bound folders.
    if (m.root == "/") mountedWhole.insert(m.device);
    mounts.push_back(std::move(m));
  }
  std::vector<Place> out;
  std::set<std::string> taken;
  for (auto& m : mounts) {
    if (isUnlistedMount(m.point) || taken.contains(m.point)) continue;
    // With 254:0 mounted whole at "/", its folder "/srv/exports" bound at "/mnt/exports" is
    // dropped.
    if (m.root != "/" && mountedWhole.contains(m.device)) continue;
    const bool network = isNetworkType(m.type);
    // A local disk needs a device file as its source, which leaves out tmpfs and the like; loop
    // devices are images, not disks.
    if (!network && !(m.source.starts_with("/dev/") && !m.source.starts_with("/dev/loop"))) continue;
    taken.insert(m.point);
    // Braces evaluate from left to right, so the name is read from the point before the point is
    // moved away.
    out.push_back(Place{network ? Place::Kind::kNetwork : Place::Kind::kDisk, lastElement(m.point), std::move(m.point)});
  }
  std::sort(out.begin(), out.end(), [](const Place& a, const Place& b) { return a.path < b.path; });
  return out;
}

// Uses stat, which follows links, so a link to a folder counts. A failed stat is answered as "no
// folder".
bool Host::isFolder(const std::string& path) {
  if (fs_ == nullptr) return false;
  auto st = fs_->stat(path);
  return st && st->isDir;
}

base::Result<std::string> Host::readSmall(const std::string& path, std::size_t limit) {
  if (fs_ == nullptr) return base::fail(kNoSftp);
  NORVO_ASSIGN_OR_RETURN(auto file, fs_->open(path));
  std::string text;
  std::array<char, 32 * 1024> buffer;
  // Reads until the end or the limit instead of asking for the size, which files in /proc give as
  // zero. A longer file is cut at the limit without an error.
  while (text.size() < limit) {
    auto got = file->read(buffer.data(), std::min(buffer.size(), limit - text.size()));
    if (!got) {
      (void)file->close();
      return std::unexpected(got.error());
    }
    if (*got == 0) break;
    text.append(buffer.data(), *got);
  }
  (void)file->close();
  return text;
}

// A file that can't be read gives an empty map, which makes Host::places use the default names.
std::map<std::string, std::string> Host::readUserDirs() {
  auto text = readSmall(joinPath(home_, ".config/user-dirs.dirs"), kUserDirsLimit);
  if (!text) return {};
  return parseUserDirs(*text, home_);
}

std::vector<Place> Host::disks() {
  // Only a failed read leads on to "/Volumes"; a mountinfo that is read but lists no disks gives
  // an empty list.
  if (auto text = readSmall("/proc/self/mountinfo", kMountinfoLimit)) return parseMountinfo(*text);
  if (fs_ == nullptr) return {};
  auto listed = fs_->readDir("/Volumes");
  if (!listed) return {};
  std::vector<Place> out;
  for (const auto& entry : *listed) {
    // A Mac keeps its startup disk here as a link to "/", which the Computer place already covers.
    if (S_ISLNK(entry.mode) || entry.name.starts_with("com.apple.") || entry.name.starts_with(".")) continue;
    out.push_back(Place{Place::Kind::kDisk, entry.name, "/Volumes/" + entry.name});
  }
  return out;
}

base::Result<Places> Host::places() {
  if (fs_ == nullptr) return base::fail(kNoSftp);
  Places out;
  out.places.push_back(Place{Place::Kind::kHome, "Home", home_});
  const auto dirs = readUserDirs();
  for (const auto& row : kUserFolderRows) {
    auto set = dirs.find(row.key);
    // A key that is set is final: if its folder doesn't exist, the row is left out and the default
    // name is not tried.
    const std::string path = set != dirs.end() ? set->second : joinPath(home_, row.name);
    // A value of "$HOME/" is cleaned to the home folder itself, which is already listed as Home.
    if (path == home_ || !isFolder(path)) continue;
    out.places.push_back(Place{row.kind, baseName(path), path});
  }
  // An unreadable home only costs the ComfyUI folders; the other places are still returned.
  if (auto listed = fs_->readDir(home_)) {
    std::vector<Place> comfy;
    for (const auto& entry : *listed) {
      std::string lower = entry.name;
      // Lowers ASCII letters only, so the bytes of UTF-8 names stay whole and no locale has a say.
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
      if (!lower.starts_with("comfyui")) continue;
      const std::string path = joinPath(home_, entry.name);
      // Only a link needs another request to the host to learn what it leads to.
      const bool folder = S_ISLNK(entry.mode) ? isFolder(path) : entry.isDir;
      if (folder) comfy.push_back(Place{Place::Kind::kComfyUI, entry.name, path});
    }
    std::sort(comfy.begin(), comfy.end(), [](const Place& a, const Place& b) { return a.name < b.name; });
    out.places.insert(out.places.end(), comfy.begin(), comfy.end());
  }
  out.places.push_back(Place{Place::Kind::kComputer, "Computer", "/"});
  out.disks = disks();
  return out;
}

}  // namespace norvo::files
