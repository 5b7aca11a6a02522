// The terminal component's resource folder: shipped themes, font files and
// the licences of both.
//
// On Linux the folder is share/norvo/TerminalKit of the install prefix, found
// beside the running program as ../share/norvo/TerminalKit; the build lays out
// the same tree in the build folder, so programs and tests run from there
// find it too. NORVO_TERMINALKIT_RESOURCES, when set, names the folder
// instead and is then the only place looked at.
//
//   Themes/    *.json theme files
//   Fonts/     font files and the symbols font
//   Licences/  manifest.json and licence texts
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace norvo::terminalkit {

inline constexpr const char* kResourcesVariable = "NORVO_TERMINALKIT_RESOURCES";

class TerminalResources {
 public:
  explicit TerminalResources(std::filesystem::path root) : root_(std::move(root)) {}

  // The process's folder, found on first use and then kept; when no
  // candidate is a folder the program stops, its installation being broken.
  static const TerminalResources& shared();
  // Where the folder is looked for, in order.
  static std::vector<std::filesystem::path> candidates();
  // The first candidate that is a folder.
  static std::optional<TerminalResources> find(const std::vector<std::filesystem::path>& candidates);

  const std::filesystem::path& root() const { return root_; }
  // The regular file `folder/name.extension`, or nothing.
  std::optional<std::filesystem::path> file(std::string_view name, std::string_view extension,
                                            std::string_view folder = {}) const;
  // The regular files of a folder with an extension, sorted by file name.
  std::vector<std::filesystem::path> files(std::string_view folder, std::string_view extension) const;

 private:
  std::filesystem::path root_;
};

}  // namespace norvo::terminalkit
