/*
 * Turns mountinfo text into mount points with a network flag and tells whether a folder lies on a
 * network one. parseMountinfo keeps the order of the lines, which the Mounts constructor needs to
 * rank mounts on the same point. remote then answers from the first mount that holds the folder,
 * which is right only because of that sorting.
 */
#include "engine/paneinfo/mounts.h"

#include <algorithm>
#include <array>

namespace norvo::paneinfo {

namespace {

constexpr std::array<std::string_view, 14> kNetworkFSTypes = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "autofs",
    "9p", "ceph", "glusterfs", "davfs", "fuse.rclone", "afs", "lustre",
};

// mountinfo writes blanks, tabs, newlines and backslashes in paths as a
// backslash and three octal digits.
std::string unescapeOctal(std::string_view field) {
  auto digit = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // "\040" becomes 0*64 + 4*8 + 0 = 32, a blank. A backslash without three octal digits after it
    // is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && digit(field[i + 1]) && digit(field[i + 2]) &&
        digit(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += field[i];
  }
  return out;
}

std::vector<std::string_view> mountFields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

Mounts::Mounts(std::vector<Mount> inMountOrder) : mounts_(std::move(inMountOrder)) {
  // The stable sort keeps equal lengths in the order it finds them, so reversing first puts the
  // later mount ahead.
  std::reverse(mounts_.begin(), mounts_.end());
  std::stable_sort(mounts_.begin(), mounts_.end(),
                   [](const Mount& a, const Mount& b) { return a.point.size() > b.point.size(); });
}

bool Mounts::remote(std::string_view folder) const {
  for (const Mount& m : mounts_) {
    if (folder == m.point) return m.network;
    std::string_view point = m.point;
    // The root "/" becomes empty here, so that "/home" matches it with its own first slash. The
    // slash test below keeps "/mnt/ab" from counting as inside "/mnt/a".
    if (!point.empty() && point.back() == '/') point.remove_suffix(1);
    if (folder.size() > point.size() && folder.substr(0, point.size()) == point && folder[point.size()] == '/')
      return m.network;
  }
  return false;
}

bool networkFSType(std::string_view type) {
  return std::find(kNetworkFSTypes.begin(), kNetworkFSTypes.end(), type) != kNetworkFSTypes.end();
}

std::vector<Mount> parseMountinfo(std::string_view text) {
  // A line: id parent major:minor root point options [optional fields...] - type source super-options
  std::vector<Mount> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::vector<std::string_view> f = mountFields(line);
    if (f.size() < 8) continue;
    // The number of optional fields varies, so the type is found by the lone dash before it. With
    // no dash the distance to the end is 0 and the line is skipped.
    auto dash = std::find(f.begin() + 6, f.end(), std::string_view("-"));
    if (f.end() - dash < 2) continue;
    out.push_back(Mount{unescapeOctal(f[4]), networkFSType(*(dash + 1))});
  }
  return out;
}

}  // namespace norvo::paneinfo
