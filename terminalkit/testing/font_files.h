// Font files for tests, made from a font every test machine has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/private_file.h"
#include "base/testing/temp_dir.h"

namespace norvo::terminalkit::testing {

// A copy of DejaVu Sans Mono in `dir` under `name` whose OS/2 embedding bits
// (fsType) are `fsType`; its path.
inline std::string withFsType(const base::testing::TempDir& dir, const std::string& name, std::uint16_t fsType) {
  std::string font = *base::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  auto u16 = [&](std::size_t at) { return (static_cast<unsigned char>(font[at]) << 8) | static_cast<unsigned char>(font[at + 1]); };
  auto u32 = [&](std::size_t at) { return (static_cast<std::size_t>(u16(at)) << 16) | u16(at + 2); };
  const int tables = u16(4);
  for (int i = 0; i < tables; ++i) {
    const std::size_t record = 12 + 16 * static_cast<std::size_t>(i);
    if (font.compare(record, 4, "OS/2") == 0) {
      const std::size_t at = u32(record + 8) + 8;
      font[at] = static_cast<char>(fsType >> 8);
      font[at + 1] = static_cast<char>(fsType & 0xff);
    }
  }
  return dir.write(name, font);
}

}  // namespace norvo::terminalkit::testing
