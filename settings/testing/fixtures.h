// Small files for the settings tests: theme files in the line format the
// theme importer reads.
#pragma once

#include <string>

namespace norvo::settings::testing {

// A complete theme file; `background` makes the bytes, and so the imported
// identifier, differ.
inline std::string themeFile(const std::string& background) {
  std::string text;
  for (int i = 0; i < 16; ++i) text += "palette = " + std::to_string(i) + "=#10" + (i < 10 ? "0" : "") + std::to_string(i) + "20\n";
  return text + "background = " + background + "\nforeground = #f0f0f0\n";
}

}  // namespace norvo::settings::testing
