// Importing colour themes made for other terminals: iTerm colour presets
// (".itermcolors" property lists, XML or binary) and Ghostty theme files
// (lines of key = value).
//
// An imported theme's id is "imported-" and the first 8 bytes of the file's
// SHA-256, so the same bytes under any name give the same id; its name is
// the file name without its last extension.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "terminalkit/theme.h"

namespace norvo::terminalkit {

class TerminalThemeFiles {
 public:
  struct Imported {
    TerminalTheme theme;
    // Keys of the file the theme does not use, sorted, without repeats.
    std::vector<std::string> ignored;
  };

  // `fileName` is the last path component, with its extension. Fails with a
  // TerminalTheme::FileError.
  [[nodiscard]] static base::Result<Imported> importTheme(std::string_view data, std::string_view fileName);
};

}  // namespace norvo::terminalkit
