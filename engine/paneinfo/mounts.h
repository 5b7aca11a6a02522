// The mount table, as far as pane information needs it: which folders lie on
// a network file system, where reading a file may stall for seconds.
//
// Mounts are kept longest mount point first, so the first mount that holds a
// folder is the one it lies on; among points of the same length the one
// mounted later wins, as it hides the earlier.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvo::paneinfo {

struct Mount {
  std::string point;
  bool network = false;
};

class Mounts {
 public:
  Mounts() = default;
  // From mounts in the order they were mounted.
  explicit Mounts(std::vector<Mount> inMountOrder);

  // Whether `folder` lies on a network file system.
  bool remote(std::string_view folder) const;
  const std::vector<Mount>& list() const { return mounts_; }

 private:
  std::vector<Mount> mounts_;
};

// Whether a file-system type (as /proc/self/mountinfo names it) is a network one.
bool networkFSType(std::string_view type);

// Reads /proc/self/mountinfo text: mount points in mount order with their
// network flag. Lines that do not parse are skipped.
std::vector<Mount> parseMountinfo(std::string_view text);

}  // namespace norvo::paneinfo
