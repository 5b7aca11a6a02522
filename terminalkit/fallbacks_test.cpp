/*
 * Checks which face a character gets and how a face is scaled and raised, mostly by PostScript
 * name through nameFor(). The results depend on the machine: the Noto Sans CJK faces must be
 * installed, and D2Coding and the symbols font must be in the resource folder. Kana come out as
 * Noto only when the UDEV Gothic files give no faces, because Sources::standard() tries those
 * first.
 */
#include "terminalkit/fallbacks.h"

#include <gtest/gtest.h>

#include "terminalkit/fonts.h"

namespace norvo::terminalkit {
namespace {

using Kind = TerminalFontChoice::Kind;
using Metrics = TerminalFallbacks::Metrics;

constexpr double kSize = 13;
// Two cells are 15.6 wide, and 17 - 13 leaves 4 points below the baseline.
constexpr Metrics kMetrics{kSize, 7.8, 17, 13};
constexpr char32_t kHan = U'\u6F22';
constexpr char32_t kHangul = U'\uAC00';

const TerminalFaces& jetBrains() {
  static const TerminalFaces faces = TerminalFontChoice(Kind::jetBrainsMono).faces(kSize);
  return faces;
}

std::string nameFor(const TerminalFallbacks& f, char32_t c, int style = 0) {
  auto face = f.face(c, style);
  return face ? face->font.postScriptName() : "none";
}

TEST(Fallbacks, HanFollowsTheFirstEastAsianLanguage) {
  struct Case {
    std::vector<std::string> languages;
    std::string han;
  };
  // English alone falls to Japanese, an East Asian language later in the list still counts, and
  // upper case is accepted. Macau gets the Hong Kong faces only when the tag names the Hant
  // script.
  const std::vector<Case> cases = {
      {{"en-US"}, "NotoSansCJKjp-Regular"},
      {{"en-US", "zh-Hant-TW"}, "NotoSansCJKtc-Regular"},
      {{"zh-Hans-CN", "ja-JP"}, "NotoSansCJKsc-Regular"},
      {{"zh-HK"}, "NotoSansCJKhk-Regular"},
      {{"zh-Hant-MO"}, "NotoSansCJKhk-Regular"},
      {{"zh-MO"}, "NotoSansCJKsc-Regular"},
      {{"ZH-TW"}, "NotoSansCJKtc-Regular"},
      {{"ja"}, "NotoSansCJKjp-Regular"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.languages));
    const TerminalFallbacks f(jetBrains(), c.languages, std::nullopt, kMetrics);
    EXPECT_EQ(nameFor(f, kHan), c.han);
    EXPECT_EQ(nameFor(f, U'\u3042'), "NotoSansCJKjp-Regular") << "kana stay Japanese";
    EXPECT_EQ(nameFor(f, U'A'), "none");
  }
  // A Chinese font of the typeface's own beats the installed ones.
  const auto chinese = TerminalFontChoice::installed("NotoSansCJKtc-Regular").availableFaces(kSize);
  // The language asks for simplified faces, so a "tc" name can only come from the argument.
  const TerminalFallbacks own(jetBrains(), {"zh-Hans"}, chinese, kMetrics);
  EXPECT_EQ(nameFor(own, kHan), "NotoSansCJKtc-Regular");
}

TEST(Fallbacks, KoreanAndStyles) {
  const TerminalFallbacks korean(jetBrains(), {"ko-KR"}, std::nullopt, kMetrics);
  EXPECT_EQ(nameFor(korean, kHangul), "D2Coding");
  EXPECT_EQ(nameFor(korean, kHangul, 1), "D2CodingBold");
  EXPECT_EQ(nameFor(korean, kHangul, 3), "D2CodingBold");
  EXPECT_EQ(nameFor(korean, kHangul, 2), "D2Coding");
  EXPECT_EQ(nameFor(korean, kHan), "D2Coding");
  // A Han character D2Coding lacks goes to the Japanese face.
  const TerminalFace d2 = *TerminalFontChoice(Kind::d2Coding).availableFaces(kSize)->begin();
  char32_t missing = 0;
  // Finds the first character of the block that D2Coding lacks; 0 means none was found, which the
  // assertion below rules out.
  for (char32_t c = 0x4E00; c <= 0x9FFF && missing == 0; ++c) {
    if (!d2.covers(c)) missing = c;
  }
  ASSERT_NE(missing, 0u);
  EXPECT_EQ(nameFor(korean, missing), "NotoSansCJKjp-Regular");
  EXPECT_EQ(nameFor(korean, missing, 1), "NotoSansCJKjp-Bold");

  // Without D2Coding, Hangul and Han get no face.
  auto sources = TerminalFallbacks::Sources::standard(kSize);
  // Korean without a source leaves hanCoverage_ unset, so Han is not passed on to the Japanese
  // faces, although these are still present.
  sources.korean.reset();
  const TerminalFallbacks without(jetBrains(), {"ko-KR"}, std::nullopt, kMetrics, sources);
  EXPECT_EQ(nameFor(without, kHangul), "none");
  EXPECT_EQ(nameFor(without, kHan), "none");

  // D2Coding as the terminal font draws Hangul itself.
  const TerminalFallbacks own(*TerminalFontChoice(Kind::d2Coding).availableFaces(kSize), {"ko"}, std::nullopt,
                              kMetrics);
  EXPECT_EQ(nameFor(own, kHangul), "none");
}

TEST(Fallbacks, PrivateUse) {
  const TerminalFallbacks f(jetBrains(), {"en"}, std::nullopt, kMetrics);
  // The symbols font is held as a single face, so asking for bold italic changes nothing.
  auto icon = f.face(U'\uF015', 3);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->font.path().filename(), "TovrelSymbols.ttf");
  EXPECT_EQ(icon->font.size(), kSize);
  EXPECT_EQ(icon->raise, 0);
  // The symbols font as the terminal font keeps its own icons.
  const auto symbols = *TerminalFonts::symbolsFont(kSize);
  const TerminalFallbacks own({symbols, symbols, symbols, symbols}, {"en"}, std::nullopt, kMetrics);
  EXPECT_FALSE(own.face(U'\uF015', 0));
  // Powerline's branch is no icon of the symbols font: fontconfig finds a face.
  auto branch = own.face(U'\uE0A0', 0);
  ASSERT_TRUE(branch);
  EXPECT_NE(branch->font.path().filename(), "TovrelSymbols.ttf");
  EXPECT_TRUE(branch->font.covers(U'\uE0A0'));
}

TEST(Fallbacks, Fitting) {
  // Noto Sans CJK's 漢 is one em wide.
  const TerminalFace face = (*TerminalFonts::faces("NotoSansCJKjp-Regular", "NotoSansCJKjp-Bold", kSize))[0];
  ASSERT_DOUBLE_EQ(face.advance(kHan), kSize);
  const double height = face.ascent() + face.descent();

  // Width gives 2 * 6.5 / 13 = 1 and height gives 1, so the size stays 13.
  Metrics twoCells{kSize, kSize / 2, height, face.ascent()};
  EXPECT_DOUBLE_EQ(TerminalFallbacks::fit(face, kHan, twoCells).font.size(), kSize);
  // Width gives 2/3 and height gives 2, so the size becomes about 8.67.
  Metrics threeCells{kSize, kSize / 3, height * 2, face.ascent()};
  EXPECT_NEAR(TerminalFallbacks::fit(face, kHan, threeCells).font.size(), kSize * 2 / 3, 1e-9);
  Metrics shortCell{kSize, kSize / 2, height / 2, face.ascent()};
  EXPECT_NEAR(TerminalFallbacks::fit(face, kHan, shortCell).font.size(), kSize / 2, 1e-9) << "height wins";

  // The room below the baseline is the descent less 1, hence a raise of 1.
  Metrics below{kSize, kSize / 2, height, height - face.descent() + 1};
  EXPECT_NEAR(TerminalFallbacks::fit(face, kHan, below).raise, 1, 1.0 / 32);
  // Here the room exceeds the descent by 2; the raise would be -2 and is cut to 0.
  Metrics inside{kSize, kSize / 2, height + 2, face.ascent()};
  EXPECT_EQ(TerminalFallbacks::fit(face, kHan, inside).raise, 0);
  const TerminalFace none = TerminalFontChoice(Kind::jetBrainsMono).faces(kSize)[0];
  EXPECT_EQ(TerminalFallbacks::fit(none, kHan, twoCells).font.size(), kSize) << "no glyph: scale 1";
}

TEST(Fallbacks, RaiseAndSizedNames) {
  Metrics low = kMetrics;
  // Only 1 point is left below the baseline, which forces a raise.
  low.ascent = kMetrics.cellHeight - 1;
  const TerminalFallbacks f(jetBrains(), {"en-US"}, std::nullopt, low);
  auto han = f.face(kHan, 0);
  ASSERT_TRUE(han);
  EXPECT_GT(han->raise, 0);
  EXPECT_EQ(f.raise(han->font), han->raise);
  EXPECT_EQ(f.raise(han->font.resized(han->font.size() + 1)), 0) << "another size";
  EXPECT_EQ(f.raise(jetBrains()[0]), 0) << "a name in no list";
  EXPECT_TRUE(f.sizedNames().contains("NotoSansCJKjp-Bold"));
  // Hangul is fitted for every language list, so D2Coding is there with English alone.
  EXPECT_TRUE(f.sizedNames().contains("D2Coding"));
}

}  // namespace
}  // namespace norvo::terminalkit
