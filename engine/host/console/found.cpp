/*
 * Finds serial ports by reading folders, links and small sysfs files, without opening a port.
 * ports() first maps device names to by-id names, then walks the terminal folder, drops what
 * hasHardware() refuses and sorts the rest by path. A folder that cannot be read counts as empty,
 * so a failure shows as fewer ports or empty names.
 */
#include "engine/host/console/found.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>

#include "base/private_file.h"

namespace norvo::console {
namespace {

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  ::closedir(dir);
  return names;
}

bool hasHardware(const std::string& classTty, const std::string& tty) {
  struct stat st {};
  // lstat() looks at the link itself, so a `device` link counts even when its target does not
  // resolve.
  if (::lstat((classTty + "/" + tty + "/device").c_str(), &st) != 0) return false;
  for (const char* prefix : {"ttyUSB", "ttyACM", "ttyAMA"})
    if (tty.starts_with(prefix)) return true;
  if (!tty.starts_with("ttyS")) return false;
  // A ttyS port whose UART was never found has the port type 0.
  auto type = base::readFile(classTty + "/" + tty + "/type");
  // "4\n" reads as 4 and counts; "0\n", a file without a number and one that cannot be read all
  // refuse the port.
  return type && std::atoi(type->c_str()) != 0;
}

// Device file name → the by-id name that points at it; the first name by order wins.
std::map<std::string, std::string> byIdNames(const std::string& dev) {
  const std::string folder = dev + "/serial/by-id";
  std::vector<std::string> links = entries(folder);
  std::sort(links.begin(), links.end());
  std::map<std::string, std::string> names;
  for (const std::string& link : links) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink((folder + "/" + link).c_str(), target, sizeof target);
    if (n <= 0) continue;
    // readlink() writes no terminating zero, so the length it returned has to bound the text.
    std::string_view t(target, static_cast<std::size_t>(n));
    const auto slash = t.rfind('/');
    // A target "../../ttyUSB0" becomes the key "ttyUSB0". emplace() leaves a key that is already
    // there alone, which with the sorted links lets the first name win.
    names.emplace(std::string(slash == std::string_view::npos ? t : t.substr(slash + 1)), link);
  }
  return names;
}

}  // namespace

std::vector<Found> ports(const Roots& roots) {
  const auto names = byIdNames(roots.dev);
  std::vector<Found> found;
  for (const std::string& tty : entries(roots.classTty)) {
    if (!hasHardware(roots.classTty, tty)) continue;
    auto name = names.find(tty);
    found.push_back({roots.dev + "/" + tty, name == names.end() ? "" : name->second});
  }
  // Paths compare as text: "ttyUSB10" comes before "ttyUSB2".
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.path < b.path; });
  return found;
}

base::OrderedJson toJson(const Found& found) {
  base::OrderedJson j = base::OrderedJson::object();
  j["path"] = found.path;
  base::setOmitEmpty(j, "name", found.name);
  return j;
}

}  // namespace norvo::console
