// Font files from anywhere through the font library's import: truncated or
// hostile bytes must give no record or a record, never a crash.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/font_library.h"

namespace {

norvo::settings::FontLibrary& library() {
  static norvo::settings::FontLibrary* lib = [] {
    char pattern[] = "/tmp/font-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    return new norvo::settings::FontLibrary(std::string(pattern) + "/Fonts");
  }();
  return *lib;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& fonts = library();
  auto record = fonts.importFile(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.ttf");
  // Forget what was stored so that the folder stays small.
  if (record && *record) fonts.applySynced({}, {(*record)->hash});
  return 0;
}
