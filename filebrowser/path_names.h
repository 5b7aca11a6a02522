// Small texts the file commands share: a path's folder and last name, and
// counts of items as the pane's reports write them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvo::filebrowser {

// The folder that holds `path`: "/" for an item at the top, empty for a bare name.
inline std::string containingFolder(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

// The last component of `path`, trailing slashes aside.
inline std::string lastComponentOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Whether `path` is `folder` itself or lies below it; never for an empty folder.
inline bool pathWithin(std::string_view path, std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder.empty() || !path.starts_with(folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == '/' || folder == "/";
}

// "1 item", else the number and " items".
inline std::string itemCount(std::size_t n) { return n == 1 ? std::string("1 item") : std::to_string(n) + " items"; }

}  // namespace norvo::filebrowser
