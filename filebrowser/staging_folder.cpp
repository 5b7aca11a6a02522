/*
 * Works out the per-purpose staging folders under the user's cache folder, and creates new
 * subfolders and download files. newStagingSubfolder builds on stagingFolder and that on
 * cachesFolder, so the environment is read again on each call. createInside works in whatever
 * folder it is given: it reduces the name with cleanName, creates the file exclusively, then
 * compares resolved paths.
 */
#include "filebrowser/staging_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "hosts/uuid.h"

namespace norvo::filebrowser {

std::string cachesFolder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.cache";
}

std::string stagingFolder(std::string_view name) { return cachesFolder() + "/Norvo-" + std::string(name); }

base::Result<std::string> newStagingSubfolder(std::string_view name) {
  const std::string parent = stagingFolder(name);
  std::error_code error;
  // Folders that exist already are no error here, unlike for the mkdir below.
  std::filesystem::create_directories(parent, error);
  if (error) return std::unexpected(base::Error("could not make " + parent + ": " + error.message()));
  const std::string folder = parent + "/" + hosts::Uuid::random().text();
  // A fresh name: an existing folder there would be someone else's.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    return std::unexpected(base::Error("could not make " + folder + ": " + std::strerror(errno)));
  }
  return folder;
}

std::string cleanName(std::string_view name) {
  std::string s;
  for (char c : name) {
    if (c != '\0') s += c;
  }
  while (!s.empty() && s.back() == '/') s.pop_back();
  // With trailing slashes gone, "/srv/" is "/srv" here and leaves "srv"; cutting first would leave
  // nothing.
  if (const auto slash = s.rfind('/'); slash != std::string::npos) s.erase(0, slash + 1);
  if (s.empty() || s == "." || s == "..") return "file";
  return s;
}

base::Result<std::string> createInside(const std::string& folder, std::string_view name) {
  const std::string path = folder + "/" + cleanName(name);
  std::error_code error;
  // Resolving the folder first means a missing one fails before any file is made, and links within
  // its own path do not upset the comparison below.
  const auto parent = std::filesystem::canonical(folder, error);
  if (error) return std::unexpected(base::Error("could not find " + folder + ": " + error.message()));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(base::Error("could not create " + path + ": " + std::strerror(errno)));
  ::close(fd);
  if (std::filesystem::canonical(path, error).parent_path() != parent || error) {
    std::filesystem::remove(path, error);
    return std::unexpected(base::Error("\"" + std::string(name) + "\" would leave its folder"));
  }
  return path;
}

}  // namespace norvo::filebrowser
