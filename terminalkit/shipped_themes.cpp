/*
 * Loads the theme files from the resource folder once, keeps them sorted for the whole process and
 * finds them by id. Lookups go through the shared list, so the first one triggers loading. The two
 * basic themes are mandatory: asking for one that was not loaded ends the process.
 */
#include "terminalkit/shipped_themes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/private_file.h"

namespace norvo::terminalkit {
namespace {

const TerminalTheme& requiredTheme(std::string_view id) {
  const TerminalTheme* theme = TerminalThemes::theme(id);
  if (theme == nullptr) {
    std::fprintf(stderr, "the shipped themes lack %.*s\n", static_cast<int>(id.size()), id.data());
    std::abort();
  }
  return *theme;
}

}  // namespace

std::vector<TerminalTheme> TerminalThemes::load(const TerminalResources& resources) {
  std::vector<TerminalTheme> themes;
  for (const auto& path : resources.files("Themes", "json")) {
    auto text = base::readFile(path.string());
    // A file that cannot be read or parsed is left out, and the rest still load.
    if (!text) continue;
    if (auto theme = TerminalTheme::fromJson(*text)) themes.push_back(*std::move(theme));
  }
  // Themes equal in family and name keep their file-name order.
  std::stable_sort(themes.begin(), themes.end(), [](const TerminalTheme& a, const TerminalTheme& b) {
    if (a.family() != b.family()) return a.family() < b.family();
    return a.name() < b.name();
  });
  return themes;
}

const std::vector<TerminalTheme>& TerminalThemes::all() {
  // The list is never changed after loading, so pointers and references to its themes stay valid.
  static const std::vector<TerminalTheme> themes = load(TerminalResources::shared());
  return themes;
}

const TerminalTheme* TerminalThemes::theme(std::string_view id) {
  for (const TerminalTheme& theme : all()) {
    if (theme.id() == id) return &theme;
  }
  return nullptr;
}

const TerminalTheme& TerminalThemes::basicLight() {
  static const TerminalTheme& theme = requiredTheme("basic-light");
  return theme;
}

const TerminalTheme& TerminalThemes::basicDark() {
  static const TerminalTheme& theme = requiredTheme("basic-dark");
  return theme;
}

}  // namespace norvo::terminalkit
