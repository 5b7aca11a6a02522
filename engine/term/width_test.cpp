#include "engine/term/width.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace norvo::term {
namespace {

constexpr int32_t kCodePoints = 0x110000;

// General categories of every code point, read from UnicodeData.txt
// (ranges are given as "<..., First>" and "<..., Last>" pairs).
std::vector<std::string> readCategories(const std::string& path) {
  std::vector<std::string> cat(kCodePoints, "Cn");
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
    for (int32_t c = lo; c <= cp; ++c) cat[static_cast<size_t>(c)] = f[2];
  }
  return cat;
}

// East Asian Width of every code point from EastAsianWidth.txt, with the
// defaults its header gives for code points it does not list.
std::vector<std::string> readEastAsianWidth(const std::string& path) {
  std::vector<std::string> eaw(kCodePoints, "N");
  for (auto [lo, hi] : {std::pair{0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}, {0x20000, 0x2FFFD},
                        {0x30000, 0x3FFFD}})
    for (int32_t c = lo; c <= hi; ++c) eaw[static_cast<size_t>(c)] = "W";
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    const size_t semi = line.find(';');
    if (semi == std::string::npos) continue;
    std::string range = line.substr(0, semi);
    std::string value = line.substr(semi + 1);
    value.erase(value.find_last_not_of(" \t") + 1);
    const size_t dots = range.find("..");
    const auto lo = static_cast<int32_t>(std::stoul(range.substr(0, dots), nullptr, 16));
    const auto hi = dots == std::string::npos ? lo : static_cast<int32_t>(std::stoul(range.substr(dots + 2), nullptr, 16));
    for (int32_t c = lo; c <= hi; ++c) eaw[static_cast<size_t>(c)] = value;
  }
  return eaw;
}

TEST(Width, EveryCodePointFollowsTheRule) {
  const auto cat = readCategories(NORVO_UNICODE_DIR "/UnicodeData.txt");
  const auto eaw = readEastAsianWidth(NORVO_UNICODE_DIR "/EastAsianWidth.txt");
  int mismatches = 0;
  for (int32_t r = 0; r < kCodePoints; ++r) {
    const auto& c = cat[static_cast<size_t>(r)];
    const auto& e = eaw[static_cast<size_t>(r)];
    int want = 1;
    if (r < 0x300)
      want = 1;
    else if ((r >= 0x1160 && r <= 0x11FF) || r == 0x200B || (r >= 0xD7B0 && r <= 0xD7FF))
      want = 0;
    else if (c == "Mn" || c == "Me" || c == "Cf")
      want = 0;
    else if (e == "W" || e == "F")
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
