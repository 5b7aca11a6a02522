#include "engine/term/width.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace norvo::term {
namespace {

constexpr int32_t kCodePoints = 0x110000;

// Whether each code point's general category is Mn, Me or Cf, read from
// UnicodeData.txt (ranges are given as "<..., First>" and "<..., Last>" pairs).
std::vector<uint8_t> readZeroWidthCategories(const std::string& path) {
  std::vector<uint8_t> cat(kCodePoints, 0);
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::string line;
  int32_t first = -1;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, ';');) f.push_back(part);
    if (f.size() < 3) continue;
    const auto cp = static_cast<int32_t>(std::stoul(f[0], nullptr, 16));
    if (f[1].ends_with(", First>")) {
      first = cp;
      continue;
    }
    const int32_t lo = f[1].ends_with(", Last>") ? first : cp;
    const bool zero = f[2] == "Mn" || f[2] == "Me" || f[2] == "Cf";
    for (int32_t c = lo; c <= cp; ++c) cat[static_cast<size_t>(c)] = zero;
  }
  return cat;
}

// Whether each code point's East Asian Width is W or F, from
// EastAsianWidth.txt with the defaults its header gives for code points it
// does not list.
std::vector<uint8_t> readEastAsianWide(const std::string& path) {
  std::vector<uint8_t> eaw(kCodePoints, 0);
  for (auto [lo, hi] : {std::pair{0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}, {0x20000, 0x2FFFD},
                        {0x30000, 0x3FFFD}})
    for (int32_t c = lo; c <= hi; ++c) eaw[static_cast<size_t>(c)] = 1;
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::string line;
  while (std::getline(in, line)) {
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    const size_t semi = line.find(';');
    if (semi == std::string::npos) continue;
    std::string range = line.substr(0, semi);
    std::string value = line.substr(semi + 1);
    value.erase(value.find_last_not_of(" \t") + 1);
    const size_t dots = range.find("..");
    const auto lo = static_cast<int32_t>(std::stoul(range.substr(0, dots), nullptr, 16));
    const auto hi = dots == std::string::npos ? lo : static_cast<int32_t>(std::stoul(range.substr(dots + 2), nullptr, 16));
    for (int32_t c = lo; c <= hi; ++c) eaw[static_cast<size_t>(c)] = value == "W" || value == "F";
  }
  return eaw;
}

TEST(Width, EveryCodePointFollowsTheRule) {
  const auto zeroCategory = readZeroWidthCategories(NORVO_UNICODE_DIR "/UnicodeData.txt");
  const auto wide = readEastAsianWide(NORVO_UNICODE_DIR "/EastAsianWidth.txt");
  int mismatches = 0;
  for (int32_t r = 0; r < kCodePoints; ++r) {
    int want = 1;
    if (r < 0x300)
      want = 1;
    else if ((r >= 0x1160 && r <= 0x11FF) || r == 0x200B || (r >= 0xD7B0 && r <= 0xD7FF))
      want = 0;
    else if (zeroCategory[static_cast<size_t>(r)])
      want = 0;
    else if (wide[static_cast<size_t>(r)])
      want = 2;
    if (runeWidth(r) != want && ++mismatches <= 10)
      ADD_FAILURE() << std::hex << "U+" << r << " width " << runeWidth(r) << ", want " << want;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Width, Examples) {
  EXPECT_EQ(runeWidth(-1), 1);
  EXPECT_EQ(runeWidth('A'), 1);
  EXPECT_EQ(runeWidth(0xAD), 1);     // soft hyphen is Cf but below U+0300
  EXPECT_EQ(runeWidth(0x301), 0);    // combining acute
  EXPECT_EQ(runeWidth(0x200D), 0);   // zero width joiner (Cf)
  EXPECT_EQ(runeWidth(0x4E2D), 2);   // CJK
  EXPECT_EQ(runeWidth(0xFF21), 2);   // fullwidth A
  EXPECT_EQ(runeWidth(0x1F600), 2);  // emoji
  EXPECT_EQ(runeWidth(0x2A6E0), 2);  // unassigned in plane 2
  EXPECT_EQ(runeWidth(0x3B1), 1);    // Greek alpha is ambiguous
  EXPECT_EQ(runeWidth(0x110000), 1);
}

}  // namespace
}  // namespace norvo::term
