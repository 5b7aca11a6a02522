#include "platform/downloads_folder.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/app_folders.h"

namespace norvo::platform {

std::string downloadsFolderFor(const std::string& home, std::string_view userDirs) {
  // Lines of the form XDG_DOWNLOAD_DIR="$HOME/Downloads"; the last one holds.
  static const std::regex line(R"re(\s*XDG_DOWNLOAD_DIR\s*=\s*"([^"]*)"\s*)re");
  std::string folder;
  std::size_t at = 0;
  while (at <= userDirs.size()) {
    const auto end = std::min(userDirs.find('\n', at), userDirs.size());
    const std::string text(userDirs.substr(at, end - at));
    std::smatch found;
    if (std::regex_match(text, found, line)) folder = found[1];
    at = end + 1;
  }
  if (folder.starts_with("$HOME")) folder = home + folder.substr(5);
  // A folder that is not absolute, or the home folder itself, means none was chosen.
  if (folder.empty() || folder.front() != '/' || folder == home || folder == home + "/") return home + "/Downloads";
  return folder;
}

std::string downloadsFolder() {
  if (auto demo = demoFolder("home")) return *demo + "/Downloads";
  const std::string home = homeFolder();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string dirs =
      (config != nullptr && config[0] == '/' ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
  std::ifstream file(dirs);
  std::stringstream text;
  text << file.rdbuf();
  return downloadsFolderFor(home, text.str());
}

}  // namespace norvo::platform
