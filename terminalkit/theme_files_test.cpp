#include "terminalkit/theme_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/private_file.h"
#include "base/testing/temp_dir.h"

namespace norvo::terminalkit {
namespace {

using base::testing::TempDir;

std::string ghosttyTheme(const std::string& extra, int skip = -1) {
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i != skip) text += fmt::format("palette = {}=#0000{:02}\n", i, i);
  }
  return text + extra;
}

class ITermImport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("terminalkit");
    const std::string command =
        "python3 " + std::string(NORVO_TEST_DATA) + "/itermcolors.py " + dir_->str();
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static void TearDownTestSuite() { delete dir_; }

  static std::string fixture(const std::string& name) { return *base::readFile((dir_->path() / name).string()); }

  static TempDir* dir_;
};
TempDir* ITermImport::dir_ = nullptr;

TEST_F(ITermImport, ReadsXmlAndBinary) {
  for (const char* file : {"full.xml", "full.bin"}) {
    SCOPED_TRACE(file);
    auto imported = TerminalThemeFiles::importTheme(fixture(file), "My Theme.itermcolors");
    ASSERT_TRUE(imported) << imported.error().text();
    const TerminalTheme& t = imported->theme;
    EXPECT_EQ(t.name(), "My Theme");
    EXPECT_EQ(t.source(), "My Theme.itermcolors");
    EXPECT_EQ(t.family(), "");
    EXPECT_EQ(t.converted(), "");
    EXPECT_EQ(t.background(), 0x000000u);
    EXPECT_EQ(t.foreground(), 0x808080u) << "sRGB components of 0.5 give 128";
    EXPECT_EQ(t.appearance(), TerminalTheme::Appearance::dark);
    EXPECT_EQ(t.ansi()[15], 0xffffffu);
    EXPECT_EQ(t.ansi()[3], 0x333333u);
    EXPECT_EQ(t.cursor(), 0xff0000u);
    EXPECT_EQ(t.cursorText(), 0x00ff00u);
    EXPECT_EQ(t.selectionBackground(), 0x0000ffu);
    EXPECT_EQ(t.selectionForeground(), 0xffffffu);
    EXPECT_EQ(imported->ignored, (std::vector<std::string>{"Bold Color", "Link Color"}));
  }
}

TEST_F(ITermImport, IdComesFromTheBytesAndContentBeatsExtension) {
  const std::string bytes = fixture("full.xml");
  auto a = TerminalThemeFiles::importTheme(bytes, "Dracula.itermcolors");
  auto b = TerminalThemeFiles::importTheme(bytes, "copy.txt");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->theme.id(), b->theme.id());
  EXPECT_EQ(a->theme.id().rfind("imported-", 0), 0u);
  EXPECT_EQ(a->theme.id().size(), 9u + 16u);
  EXPECT_EQ(b->theme.name(), "copy");
  EXPECT_EQ(b->theme.source(), "copy.itermcolors");
  EXPECT_NE(TerminalThemeFiles::importTheme(fixture("full.bin"), "x.itermcolors")->theme.id(), a->theme.id());
  const std::string ghosttyBytes = ghosttyTheme("background = #000000\nforeground = #ffffff\n");
  auto c = TerminalThemeFiles::importTheme(ghosttyBytes, "my.theme.conf");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->theme.name(), "my.theme");
  EXPECT_EQ(c->theme.id(), "imported-26a8c3efe0974bd2");  // python3 hashlib.sha256 of the same text
}

TEST_F(ITermImport, ColourSpaces) {
  auto p3 = TerminalThemeFiles::importTheme(fixture("p3.xml"), "p3.itermcolors");
  ASSERT_TRUE(p3) << p3.error().text();
  EXPECT_EQ(p3->theme.background(), makeRgb(219, 94, 31));
  EXPECT_EQ(p3->theme.foreground(), makeRgb(0, 156, 236));

  // Generic RGB against the published Apple RGB matrix (D65, gamma 1.8).
  auto generic = TerminalThemeFiles::importTheme(fixture("generic.xml"), "g.itermcolors");
  ASSERT_TRUE(generic) << generic.error().text();
  auto near = [](Rgb got, Rgb want) {
    return std::abs(redOf(got) - redOf(want)) <= 1 && std::abs(greenOf(got) - greenOf(want)) <= 1 &&
           std::abs(blueOf(got) - blueOf(want)) <= 1;
  };
  EXPECT_TRUE(near(generic->theme.background(), makeRgb(218, 124, 69))) << std::hex << generic->theme.background();
  EXPECT_TRUE(near(generic->theme.foreground(), makeRgb(53, 169, 233))) << std::hex << generic->theme.foreground();
  EXPECT_EQ(generic->theme.appearance(), TerminalTheme::Appearance::light);
}

TEST_F(ITermImport, FailuresInOrder) {
  struct Case {
    const char* file;
    const char* name;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"list.xml", "a.itermcolors", "not an .itermcolors property list"},
      {"no-ansi-7.xml", "a.itermcolors", "no Ansi 7 Color"},
      {"ansi-3-text.xml", "a.itermcolors", "Ansi 3 Color is not a colour"},
      {"ansi-0-green.xml", "a.itermcolors", "Ansi 0 Color has no Green Component"},
      {"ansi-0-no-blue.xml", "a.itermcolors", "Ansi 0 Color has no Blue Component"},
      {"nan.bin", "a.itermcolors", "Ansi 5 Color cannot be converted to sRGB"},
      {"background-number.xml", "a.itermcolors", "Background Color is not a colour"},
      {"no-background.xml", "a.itermcolors", "no Background Color or Foreground Color"},
      {"no-foreground.xml", "a.plist", "no Background Color or Foreground Color"},
      {"cursor-text.xml", "a.itermcolors", "Cursor Color is not a colour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto imported = TerminalThemeFiles::importTheme(fixture(c.file), c.name);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().text(), c.error);
  }
  EXPECT_EQ(TerminalThemeFiles::importTheme("plain words", "a.ITERMCOLORS").error().text(),
            "not an .itermcolors property list");
}

TEST(GhosttyImport, Reads) {
  const std::string text = ghosttyTheme(
      "# palette = 1=#ffffff is a comment\r\n"
      "background = 101010\r"
      "foreground=#EEEEEE\x0b"
      "palette =3 = #ff0000 \x0c"
      "palette = 16=#123456\xc2\x85"
      "cursor-color = #aaaaaa\xe2\x80\xa8"
      "font-family = Mono\xe2\x80\xa9"
      "palette = 0=#000001\n"
      "palette = 0=#000002\n"
      "font-family = Other\n"
      "no equals sign here\n"
      "cursor-style = block\n");
  auto imported = TerminalThemeFiles::importTheme(text, "Night Owl");
  ASSERT_TRUE(imported) << imported.error().text();
  const TerminalTheme& t = imported->theme;
  EXPECT_EQ(t.name(), "Night Owl");
  EXPECT_EQ(t.source(), "Night Owl");
  EXPECT_EQ(t.background(), 0x101010u);
  EXPECT_EQ(t.foreground(), 0xeeeeeeu);
  EXPECT_EQ(t.ansi()[0], 0x000002u) << "the later line wins";
  EXPECT_EQ(t.ansi()[1], 0x000001u) << "a comment line is not read";
  EXPECT_EQ(t.ansi()[3], 0xff0000u);
  EXPECT_EQ(t.cursor(), 0xaaaaaau);
  EXPECT_FALSE(t.cursorText());
  EXPECT_EQ(t.appearance(), TerminalTheme::Appearance::dark);
  EXPECT_EQ(imported->ignored, (std::vector<std::string>{"cursor-style", "font-family", "palette 16"}));
}

TEST(GhosttyImport, FailuresInOrder) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"palette index 256", ghosttyTheme("palette = 256=#000000\n"), "palette = 256=#000000 is not N=colour"},
      {"palette without colour", ghosttyTheme("palette = 3=\n"), "palette = 3= is not N=colour"},
      {"palette without index", ghosttyTheme("palette = #ffffff\n"), "palette = #ffffff is not N=colour"},
      {"palette index a word", ghosttyTheme("palette = x=#ffffff\n"), "palette = x=#ffffff is not N=colour"},
      {"eight digits", ghosttyTheme("background = #10101010\n"), "background = #10101010 is not a #rrggbb colour"},
      {"colour name", ghosttyTheme("foreground = red\n"), "foreground = red is not a #rrggbb colour"},
      {"bad palette colour", ghosttyTheme("palette = 2=#12345\n"), "palette 2 = #12345 is not a #rrggbb colour"},
      {"palette only", ghosttyTheme(""), "no background or foreground"},
      {"no foreground", ghosttyTheme("background = #000000\n"), "no background or foreground"},
      {"palette 15 missing", ghosttyTheme("background = #000000\nforeground = #ffffff\n", 15),
       "palette is not colours 0 to 15"},
      {"prose", "Just some words\nwithout any settings.\n", "palette is not colours 0 to 15"},
      {"not UTF-8", std::string("\xff\xfe\x00\x01", 4), "neither an .itermcolors file nor a Ghostty theme"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto imported = TerminalThemeFiles::importTheme(c.text, "theme");
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().text(), c.error);
  }
}

}  // namespace
}  // namespace norvo::terminalkit

namespace norvo::terminalkit {
namespace {

// Cut short or random bytes end in an error, never a crash or a theme.
TEST_F(ITermImport, TruncatedAndRandomBytesFail) {
  TerminalTheme::Fields f;
  f.id = "t";
  f.name = "T";
  const std::string inputs[] = {fixture("full.xml"), fixture("full.bin"), TerminalTheme(f).json()};
  for (const std::string& whole : inputs) {
    // The last few bytes are closing tags that the plist reader may forgive.
    for (std::size_t n = 0; n + 16 < whole.size(); n += 1 + n / 64) {
      const std::string cut = whole.substr(0, n);
      EXPECT_FALSE(TerminalTheme::fromJson(cut)) << n;
      EXPECT_FALSE(TerminalThemeFiles::importTheme(cut, "cut.itermcolors")) << n;
    }
  }
  // Inputs that once stopped the process inside a library.
  for (const auto& entry : std::filesystem::directory_iterator(std::string(NORVO_TEST_DATA) + "/fuzz")) {
    const std::string bytes = *base::readFile(entry.path().string());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_FALSE(TerminalTheme::fromJson(bytes));
    EXPECT_FALSE(TerminalThemeFiles::importTheme(bytes, "found.itermcolors"));
    EXPECT_FALSE(TerminalThemeFiles::importTheme(bytes, "found"));
  }
  std::uint32_t seed = 12345;
  for (int round = 0; round < 200; ++round) {
    std::string bytes(static_cast<std::size_t>(round * 3), '\0');
    for (char& c : bytes) {
      seed = seed * 1103515245u + 12345u;
      c = static_cast<char>(seed >> 24);
    }
    if (round % 2 == 0 && bytes.size() > 8) bytes.replace(0, 8, "bplist00");
    EXPECT_FALSE(TerminalTheme::fromJson(bytes));
    EXPECT_FALSE(TerminalThemeFiles::importTheme(bytes, "random.itermcolors"));
    EXPECT_FALSE(TerminalThemeFiles::importTheme(bytes, "random"));
  }
}

}  // namespace
}  // namespace norvo::terminalkit
