#include "platform/downloads_folder.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/text.h"
#include "platform/app_folders.h"

namespace norvo::platform {

namespace {

// The quoted value of a line XDG_DOWNLOAD_DIR = "…", blanks allowed around
// the name, the sign and the quotes; none for any other line. Read by hand:
// building a std::regex cost the core's start message more than all the
// rest of it.
std::optional<std::string_view> downloadDirOf(std::string_view line) {
  constexpr std::string_view kName = "XDG_DOWNLOAD_DIR";
  line = base::trimmed(line);
  if (!line.starts_with(kName)) return std::nullopt;
  line = base::trimmed(line.substr(kName.size()));
  if (!line.starts_with('=')) return std::nullopt;
  line = base::trimmed(line.substr(1));
  if (line.size() < 2 || line.front() != '"' || line.back() != '"') return std::nullopt;
  line = line.substr(1, line.size() - 2);
  if (line.find('"') != std::string_view::npos) return std::nullopt;
  return line;
}

}  // namespace

std::string downloadsFolderFor(const std::string& home, std::string_view userDirs) {
  // Lines of the form XDG_DOWNLOAD_DIR="$HOME/Downloads"; the last one holds.
  std::string folder;
  std::size_t at = 0;
  while (at <= userDirs.size()) {
    const auto end = std::min(userDirs.find('\n', at), userDirs.size());
    if (auto value = downloadDirOf(userDirs.substr(at, end - at))) folder = *value;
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
