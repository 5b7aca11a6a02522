/*
 * Compares folders by device and inode, not by text, and asks about remote mounts before any stat
 * call, since stat can hang on a stalled server.
 */
#include "engine/paneinfo/folder.h"

#include <sys/stat.h>

namespace norvo::paneinfo {

std::string whereFolder(const std::string& reported, const std::string& actual, const Mounts& mounts) {
  if (actual.empty()) return reported;
  if (reported.empty()) return actual;
  if (reported == actual || mounts.remote(reported) || mounts.remote(actual)) return actual;
  struct stat r {}, a {};
  if (::stat(reported.c_str(), &r) != 0 || ::stat(actual.c_str(), &a) != 0) return actual;
  return r.st_dev == a.st_dev && r.st_ino == a.st_ino ? reported : actual;
}

}  // namespace norvo::paneinfo
