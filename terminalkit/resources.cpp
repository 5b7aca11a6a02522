/*
 * Locates the directory holding the terminal's themes, fonts and licences and looks files up
 * inside it. Candidate paths are tried in order, and the process-wide instance runs that search
 * once, ending the process if it fails. Lookups go to the file system on every call and report
 * errors as an absent file or a shorter list, not as exceptions.
 */
#include "terminalkit/resources.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace norvo::terminalkit {
namespace fs = std::filesystem;

std::vector<fs::path> TerminalResources::candidates() {
  if (const char* override = ::getenv(kResourcesVariable)) return {fs::path(override)};
  std::error_code ec;
  // The link leads to the running binary itself, so the result depends on neither the working
  // directory nor argv[0].
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return {program.parent_path() / ".." / "share" / "norvo" / "TerminalKit"};
}

std::optional<TerminalResources> TerminalResources::find(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    // Normalising is textual: /opt/bin/../share becomes /opt/share without resolving links.
    if (fs::is_directory(candidate, ec)) return TerminalResources(candidate.lexically_normal());
  }
  return std::nullopt;
}

const TerminalResources& TerminalResources::shared() {
  static const TerminalResources resources = [] {
    auto found = find(candidates());
    if (!found) {
      std::fputs("unable to find bundle named TerminalKit_TerminalKit\n", stderr);
      std::abort();
    }
    return *std::move(found);
  }();
  return resources;
}

std::optional<fs::path> TerminalResources::file(std::string_view name, std::string_view extension,
                                                std::string_view folder) const {
  fs::path p = folder.empty() ? root_ : root_ / folder;
  p /= std::string(name) + "." + std::string(extension);
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

std::vector<fs::path> TerminalResources::files(std::string_view folder, std::string_view extension) const {
  std::vector<fs::path> out;
  std::error_code ec;
  std::string suffix = ".";
  suffix += extension;
  // A missing folder sets ec at construction, so the loop body never runs and the list comes back
  // empty.
  for (fs::directory_iterator it(root_ / folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == suffix && it->is_regular_file(ec)) out.push_back(it->path());
  }
  // Directory iteration has no defined order; sorting makes the result repeatable.
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  return out;
}

}  // namespace norvo::terminalkit
