// The places a files pane lists beside its folder: the home folder, the
// user's Desktop, Documents and Downloads (as "user-dirs.dirs" names them on
// a Linux host, by their usual names elsewhere), ComfyUI folders in the home
// folder, the whole computer, and the mounted disks and network shares (from
// "/proc/self/mountinfo", else the entries of a Mac's "/Volumes"). All of it
// is read through the host's file system, so one way serves this computer
// and every SFTP host.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace norvo::files {

// One place. The kinds carry the numbers of the app's Place.Kind.
struct Place {
  enum class Kind {
    kHome = 1,
    kDesktop = 2,
    kDocuments = 3,
    kDownloads = 4,
    kComfyUI = 5,
    kComputer = 6,
    kDisk = 7,
    kNetwork = 8,
  };
  Kind kind = Kind::kHome;
  std::string name;  // shown to the user
  std::string path;  // absolute
  friend bool operator==(const Place&, const Place&) = default;
};

// What Host::places finds: the folders, then the disks and shares.
struct Places {
  std::vector<Place> places;
  std::vector<Place> disks;
};

// The most of "user-dirs.dirs" and of mountinfo that is read.
inline constexpr std::size_t kUserDirsLimit = 64 * 1024;
inline constexpr std::size_t kMountinfoLimit = 4 * 1024 * 1024;

// The XDG keys of "user-dirs.dirs" text (`home` put for "$HOME"): each to
// its absolute, lexically cleaned folder; a later line for a key wins and a
// value that is not absolute counts for nothing.
std::map<std::string, std::string> parseUserDirs(std::string_view text, const std::string& home);
// The disks and network shares of a mountinfo text, sorted by path.
std::vector<Place> parseMountinfo(std::string_view text);
// A mountinfo field with its octal escapes ("\040") decoded.
std::string unescapeMount(std::string_view field);

}  // namespace norvo::files
