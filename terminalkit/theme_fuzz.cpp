// Bad input never crashes a theme reader: every outcome is a theme or a
// FileError. Run: build-fuzz/terminalkit/theme_fuzz -max_total_time=300
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "terminalkit/theme.h"
#include "terminalkit/theme_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)norvo::terminalkit::TerminalTheme::fromJson(bytes);
  (void)norvo::terminalkit::TerminalThemeFiles::importTheme(bytes, "fuzz.itermcolors");
  (void)norvo::terminalkit::TerminalThemeFiles::importTheme(bytes, "fuzz");
  return 0;
}
