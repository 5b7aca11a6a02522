/*
 * Checks how a theme is read from JSON, written back, compared and turned into terminal colours.
 * The reading tests change a copy of validTheme() and send it through its JSON text, so the change
 * alone decides the colour or error that comes back. The writing, equality, palette and terminal
 * colour tests start from sample(), which is also compared with a stored JSON file, so a change to
 * its fields has to be made in that file too.
 */
#include "terminalkit/theme.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/private_file.h"
#include "terminal/v1/terminal.pb.h"

namespace norvo::terminalkit {
namespace {

using base::Json;

// Holds the required members and no optional one, so a case can break or add just what it is
// about. The white background is what ColourNotation blends over. It also disagrees with "dark",
// which lets OptionalMembers show that the stated appearance is kept.
Json validTheme() {
  Json ansi = Json::array();
  for (int i = 0; i < 16; ++i) ansi.push_back(i == 1 ? "#cc0000" : "#000000");
  return Json{{"id", "t"},           {"name", "T"},           {"appearance", "dark"},
              {"background", "#ffffff"}, {"foreground", "#000000"}, {"ansi", ansi}};
}

// Goes through dump() so that the reader gets text, as from a file. A theme that reads without
// error gives "no error", which then shows up as a plain mismatch in the comparison.
std::string errorOf(const Json& theme) {
  auto read = TerminalTheme::fromJson(theme.dump());
  return read ? "no error" : read.error().text();
}

// The messages are compared whole, and cases that break two members fix which one is reported:
// background before ansi, the shape of ansi before appearance, optional colours before the single
// ansi entries. Reordering the reader's checks fails these cases even if each check still works.
TEST(ThemeRead, ErrorsInOrder) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"five digits", [](Json& j) { j["foreground"] = "#12345"; }, "foreground is not a colour: #12345"},
      {"seven digits", [](Json& j) { j["foreground"] = " 1234567"; }, "foreground is not a colour:  1234567"},
      {"letter past f", [](Json& j) { j["cursor"] = "#12345g"; }, "cursor is not a colour: #12345g"},
      {"eight digits in background", [](Json& j) { j["background"] = "#ffffffff"; },
       "background is not a colour: #ffffffff"},
      {"ansi of 15", [](Json& j) { j["ansi"].erase(0); }, "ansi is not 16 colours"},
      {"ansi of 17", [](Json& j) { j["ansi"].push_back("#000000"); }, "ansi is not 16 colours"},
      {"ansi holding a number, appearance missing",
       [](Json& j) {
         // An entry that is no string fails the list as a whole, while a string that is no colour,
         // as "red" below, is reported with its index and text.
         j["ansi"][4] = 4;
         j.erase("appearance");
       },
       "ansi is not 16 colours"},
      {"ansi missing", [](Json& j) { j.erase("ansi"); }, "ansi is not 16 colours"},
      {"bad third entry", [](Json& j) { j["ansi"][2] = "red"; }, "ansi 2 is not a colour: red"},
      {"appearance missing", [](Json& j) { j.erase("appearance"); }, "no appearance"},
      {"appearance in capitals", [](Json& j) { j["appearance"] = "Dark"; }, "appearance is neither light nor dark"},
      {"empty id", [](Json& j) { j["id"] = ""; }, "no id"},
      {"name a number", [](Json& j) { j["name"] = 3; }, "no name"},
      {"background missing before all else",
       [](Json& j) {
         j.erase("background");
         j.erase("ansi");
       },
       "no background"},
      {"foreground missing", [](Json& j) { j.erase("foreground"); }, "no foreground"},
      {"cursor a number", [](Json& j) { j["cursor"] = 5; }, "cursor is not a colour"},
      {"selection a list", [](Json& j) { j["selectionForeground"] = Json::array(); },
       "selectionForeground is not a colour"},
      {"optional colours before ansi entries",
       [](Json& j) {
         j["cursorText"] = 1;
         j["ansi"][0] = "x";
       },
       "cursorText is not a colour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so one case's damage never reaches the next.
    Json theme = validTheme();
    c.change(theme);
    EXPECT_EQ(errorOf(theme), c.error);
  }
  // Input that is no JSON object gets one message whatever the cause: a list, a text cut short,
  // bytes that are not UTF-8, or a comment.
  EXPECT_EQ(TerminalTheme::fromJson("[1, 2]").error().text(), "not a theme file");
  EXPECT_EQ(TerminalTheme::fromJson("{\"id\": ").error().text(), "not a theme file");
  EXPECT_EQ(TerminalTheme::fromJson("\xff\xfe").error().text(), "not a theme file");
  EXPECT_EQ(TerminalTheme::fromJson("{/* c */}").error().text(), "not a theme file");
}

TEST(ThemeRead, ColourNotation) {
  struct Case {
    std::string foreground;
    Rgb expected;
  };
  // The "#" is optional, letters may be of either case, and blanks around the colour are dropped.
  // A fourth pair of digits is the opacity, and the result is already blended with the theme's
  // background: ff keeps the colour, 00 gives the white of validTheme(). The background itself
  // takes no such pair, as ErrorsInOrder shows.
  const std::vector<Case> cases = {
      {"#A0b1C2", 0xa0b1c2}, {"a0b1c2", 0xa0b1c2}, {" \t#a0b1c2\t ", 0xa0b1c2},
      {"#000000ff", 0x000000}, {"#00000080", 0x7f7f7f},  // 255 · 127/255 over white
      {"#12345600", 0xffffff},  // no alpha: the background itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.foreground);
    Json theme = validTheme();
    theme["foreground"] = c.foreground;
    auto read = TerminalTheme::fromJson(theme.dump());
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->foreground(), c.expected);
  }
  Json theme = validTheme();
  theme["foreground"] = "#123456\n";
  EXPECT_EQ(errorOf(theme), "foreground is not a colour: #123456\n") << "line breaks are not trimmed";
}

// A family or source of the wrong type reads as empty, and a null cursor as absent. That leniency
// does not reach a cursor of another type: the number 5 is an error in ErrorsInOrder.
TEST(ThemeRead, OptionalMembers) {
  Json theme = validTheme();
  theme["family"] = 7;
  theme["cursor"] = nullptr;
  theme["source"] = 1;
  auto read = TerminalTheme::fromJson(theme.dump());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->family(), "");
  EXPECT_FALSE(read->cursor());
  EXPECT_FALSE(read->cursorText());
  EXPECT_EQ(read->source(), "");
  EXPECT_EQ(read->appearance(), TerminalTheme::Appearance::dark);
}

// The cursor stays unset because the round trip, equality and terminal colour tests rely on its
// absence. The name carries quotes, a slash and a letter past ASCII to try the writer's escaping.
TerminalTheme sample() {
  TerminalTheme::Fields f;
  f.id = "sample";
  f.name = "Sample \"quoted\" / é";
  f.family = "Tests";
  f.appearance = TerminalTheme::Appearance::light;
  f.background = 0xfafafa;
  f.foreground = 0x0a0b0c;
  f.selectionBackground = 0xabcdef;
  // Gives 16 different greys, from 0x000000 to 15 * 0x111111 = 0xffffff, so entries that change
  // places are noticed.
  for (int i = 0; i < 16; ++i) f.ansi[static_cast<std::size_t>(i)] = static_cast<Rgb>(i * 0x111111);
  f.source = "Sample.itermcolors";
  f.converted = "by hand";
  return TerminalTheme(f);
}

TEST(ThemeWrite, FixedLayoutAndRoundTrip) {
  const TerminalTheme theme = sample();
  auto expected = base::readFile(std::string(NORVO_TEST_DATA) + "/sample_theme.json");
  ASSERT_TRUE(expected);
  EXPECT_EQ(theme.json(), *expected);

  auto back = TerminalTheme::fromJson(theme.json());
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, theme);
  // Equality leaves out source and converted, so the comparison above would not notice their loss.
  EXPECT_EQ(back->source(), theme.source());
  EXPECT_EQ(back->converted(), theme.converted());
  EXPECT_FALSE(back->cursor());
  EXPECT_EQ(back->selectionBackground(), 0xabcdefu);
}

TEST(Theme, EqualityIgnoresSourceAndConverted) {
  TerminalTheme::Fields f = sample().fields();
  f.source = "elsewhere";
  f.converted = "";
  EXPECT_EQ(TerminalTheme(f), sample());
  // An absent cursor is sent as the foreground, so both themes give the terminal the same cursor
  // colour and still must differ.
  f.cursor = f.foreground;
  EXPECT_NE(TerminalTheme(f), sample()) << "a present colour differs from an absent one";
  EXPECT_EQ(sample().copy("other", "Other").id(), "other");
  EXPECT_EQ(sample().copy("other", "Other").ansi(), sample().ansi());
}

TEST(Theme, Palette) {
  const TerminalTheme theme = sample();
  const auto& palette = theme.colors().palette;
  // Written out by hand, these corners of the colour cube and ends of the grey ramp do not depend
  // on the formulas the loops below use.
  EXPECT_EQ(palette[16], 0x000000u);
  EXPECT_EQ(palette[21], 0x0000ffu);
  EXPECT_EQ(palette[196], 0xff0000u);
  EXPECT_EQ(palette[231], 0xffffffu);
  EXPECT_EQ(palette[232], 0x080808u);
  EXPECT_EQ(palette[255], 0xeeeeeeu);
  const int levels[] = {0, 95, 135, 175, 215, 255};
  for (int i = 16; i < 232; ++i) {
    // The cube counts in base 6 with red as the highest digit: entry 196 gives k = 180, so the
    // digits are 5, 0, 0 and the colour is 0xff0000.
    const int k = i - 16;
    EXPECT_EQ(palette[i], makeRgb(levels[k / 36], levels[(k / 6) % 6], levels[k % 6])) << i;
  }
  for (int i = 232; i < 256; ++i) {
    // Greys rise in steps of 10 from 8, so entry 255 is 8 + 230 = 238, or 0xee, and the ramp never
    // reaches white.
    const int g = 8 + 10 * (i - 232);
    EXPECT_EQ(palette[i], makeRgb(g, g, g)) << i;
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(palette[i], sample().ansi()[i]);
}

TEST(Theme, TerminalColors) {
  const auto colors = sample().terminalColors();
  EXPECT_EQ(colors.foreground(), 0x0a0b0cu);
  EXPECT_EQ(colors.background(), 0xfafafau);
  EXPECT_EQ(colors.cursor(), 0x0a0b0cu) << "no cursor sends the foreground";
  // Only the 16 ansi colours are sent, not the 256 of colors().palette. A wrong size ends the test
  // here, before an entry is read by index.
  ASSERT_EQ(colors.palette_size(), 16);
  EXPECT_EQ(colors.palette(15), 15u * 0x111111u);

  TerminalTheme::Fields f = sample().fields();
  f.cursor = 0x123456;
  EXPECT_EQ(TerminalTheme(f).terminalColors().cursor(), 0x123456u);
}

// The two middle values are neighbouring greys, so the switch from dark to light is held to a
// single step.
TEST(Theme, AppearanceFromBackground) {
  EXPECT_EQ(TerminalTheme::appearanceFor(0x000000), TerminalTheme::Appearance::dark);
  EXPECT_EQ(TerminalTheme::appearanceFor(0x757575), TerminalTheme::Appearance::dark);  // luminance 0.178
  EXPECT_EQ(TerminalTheme::appearanceFor(0x767676), TerminalTheme::Appearance::light);  // 0.181
  EXPECT_EQ(TerminalTheme::appearanceFor(0xffffff), TerminalTheme::Appearance::light);
}

}  // namespace
}  // namespace norvo::terminalkit
