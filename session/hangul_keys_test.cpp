#include "session/hangul_keys.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <array>
#include <cstdlib>

namespace norvo::session {
namespace {

TEST(HangulKeys, ExamplesOfTheConversion) {
  const struct {
    std::string command;
    std::int32_t code;
    std::optional<std::string> meant;
  } cases[] = {
      {"햣", 127, "git"},
      {"햣", 1, std::nullopt},
      {"햣", 0, std::nullopt},
      {"ls", 127, std::nullopt},
      {"  ㅣㄴ -al  ", 127, "ls -al"},
      {"햣 채ㅡㅡㅑㅅ", 127, "git commit"},
      {"햣 한글", 127, "git gksrmf"},
      {"햣!", 127, std::nullopt},
      {"닭", 127, "ekfr"},
      {"\t햣\u3000", 127, "git"},
      {"", 127, std::nullopt},
      {"   ", 127, std::nullopt},
      {"햣\t채ㅡㅡㅑㅅ", 127, std::nullopt},
      {"ls 햣", 127, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(HangulKeys::meantCommand(c.command, c.code), c.meant) << c.command;

  EXPECT_EQ(HangulKeys::latinKeys("ㅣㄴ"), "ls");
  EXPECT_EQ(HangulKeys::latinKeys("한글"), "gksrmf");
  EXPECT_EQ(HangulKeys::latinKeys("왜"), "dho");
  EXPECT_EQ(HangulKeys::latinKeys("ㄲ"), "R");
  EXPECT_EQ(HangulKeys::latinKeys("ls -al"), std::nullopt);
  EXPECT_EQ(HangulKeys::latinKeys(""), std::nullopt);
  EXPECT_EQ(HangulKeys::latinKeys("x\xff햣"), "x\xffgit") << "a stray byte passes through";
}

// The 2-set keys of the conjoining jamo, indexed as the syllable composition
// orders them, written out apart from the converter's own tables.
constexpr std::array<const char*, 19> kLeading = {"r", "R", "s", "e", "E", "f", "a", "q", "Q", "t",
                                                  "T", "d", "w", "W", "c", "z", "x", "v", "g"};
constexpr std::array<const char*, 21> kVowel = {"k", "o", "i",  "O",  "j",  "p", "u", "P", "h", "hk", "ho",
                                                "hl", "y", "n", "nj", "np", "nl", "b", "m", "ml", "l"};
constexpr std::array<const char*, 27> kTrailing = {"r",  "R",  "rt", "s",  "sw", "sg", "e", "f",  "fr",
                                                   "fa", "fq", "ft", "fx", "fv", "fg", "a", "q",  "qt",
                                                   "t",  "T",  "d",  "w",  "c",  "z",  "x", "v",  "g"};

TEST(HangulKeys, EverySyllableGivesTheKeysOfItsDecomposition) {
  int checked = 0;
  for (utf8proc_int32_t c = 0xAC00; c <= 0xD7A3; ++c) {
    utf8proc_uint8_t buffer[4];
    const auto n = utf8proc_encode_char(c, buffer);
    const std::string syllable(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
    utf8proc_int32_t parts[4];
    const auto count = utf8proc_decompose_char(c, parts, 4, UTF8PROC_DECOMPOSE, nullptr);
    ASSERT_TRUE(count == 2 || count == 3) << c;
    std::string keys = std::string(kLeading.at(static_cast<std::size_t>(parts[0] - 0x1100))) +
                       kVowel.at(static_cast<std::size_t>(parts[1] - 0x1161));
    if (count == 3) keys += kTrailing.at(static_cast<std::size_t>(parts[2] - 0x11A8));
    ASSERT_EQ(HangulKeys::latinKeys(syllable), keys) << std::hex << c;
    ++checked;
  }
  EXPECT_EQ(checked, 11172);
}

}  // namespace
}  // namespace norvo::session
