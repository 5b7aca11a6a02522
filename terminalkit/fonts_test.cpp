/*
 * Checks the font library against real fonts: the resource folder's files, the fonts installed on
 * the machine, and fontconfig's own answers fetched separately through its C API and the fc-list
 * tool. Faces are compared by PostScript name, and a choice that cannot be served is expected to
 * give the same names as the system faces. The read counter, the caches and the imported-family
 * registry belong to the whole process, so the tests compare counts before and after, copy a file
 * where an uncached path matters, and empty the registry once done.
 */
#include "terminalkit/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <fstream>
#include <map>
#include <set>

#include "base/private_file.h"
#include "base/testing/temp_dir.h"
#include "terminalkit/testing/font_files.h"

namespace norvo::terminalkit {
namespace {

using base::testing::TempDir;
using Kind = TerminalFontChoice::Kind;

constexpr double kFontSize = 13;

// The suffix tells a slant made from an upright face apart from a real italic: a slanted Fira Code
// gives "FiraCode-Regular oblique", while JetBrains Mono's own italic gives
// "JetBrainsMono-Italic".
std::vector<std::string> namesOf(const TerminalFaces& faces) {
  std::vector<std::string> names;
  for (const auto& f : faces) names.push_back(f.postScriptName() + (f.oblique() ? " oblique" : ""));
  return names;
}

std::vector<std::string> systemNames() { return namesOf(TerminalFonts::systemFaces(kFontSize)); }

TEST(Fonts, BuiltInChoices) {
  struct Case {
    Kind kind;
    std::vector<std::string> faces;  // empty: not available, the system faces
  };
  const std::vector<Case> cases = {
      {Kind::jetBrainsMono,
       {"JetBrainsMono-Regular", "JetBrainsMono-Bold", "JetBrainsMono-Italic", "JetBrainsMono-BoldItalic"}},
      {Kind::firaCode, {"FiraCode-Regular", "FiraCode-Bold", "FiraCode-Regular oblique", "FiraCode-Bold oblique"}},
      {Kind::d2Coding, {"D2Coding", "D2CodingBold", "D2Coding oblique", "D2CodingBold oblique"}},
      {Kind::vt323, {}},
      {Kind::cascadiaCode, {}},
      {Kind::udevGothic, {}},
  };
  for (const Case& c : cases) {
    const TerminalFontChoice choice(c.kind);
    SCOPED_TRACE(choice.rawValue());
    // Three views of one fact must agree: whether the choice is available, whether availableFaces
    // has a value, and whether faces gives the choice's own names or falls back to the system's.
    EXPECT_EQ(choice.isAvailable(), !c.faces.empty());
    EXPECT_EQ(choice.availableFaces(kFontSize).has_value(), !c.faces.empty());
    EXPECT_EQ(namesOf(choice.faces(kFontSize)), c.faces.empty() ? systemNames() : c.faces);
  }
  const TerminalFaces fira = TerminalFontChoice(Kind::firaCode).faces(kFontSize);
  EXPECT_EQ(fira[0].size(), kFontSize);
  EXPECT_TRUE(fira[1].bold());
  EXPECT_TRUE(TerminalFontChoice(Kind::sfMono).isAvailable());
  EXPECT_FALSE(TerminalFontChoice(Kind::sfMono).coversChinese());
}

TEST(Fonts, SystemFacesAreFontconfigsMonospace) {
  const TerminalFaces faces = TerminalFonts::systemFaces(kFontSize);
  ASSERT_EQ(faces.size(), 4u);
  // Asks fontconfig the same question by hand. Both substitutions have to run before FcFontMatch,
  // which expects a pattern already filled in from the configuration and the defaults.
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("monospace"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcChar8* file = nullptr;
  ASSERT_EQ(FcPatternGetString(match, FC_FILE, 0, &file), FcResultMatch);
  // The file string belongs to the match pattern, so it is compared before the pattern is
  // destroyed.
  EXPECT_EQ(faces[0].path(), reinterpret_cast<const char*>(file));
  FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  EXPECT_TRUE(faces[1].bold());
  EXPECT_FALSE(faces[2].oblique()) << "no oblique is made for the system faces";
}

TEST(Fonts, InstalledChoices) {
  // A name no installed font has is not an error: the choice reports itself unavailable, claims no
  // Chinese, and still draws with the system faces.
  for (const std::string name : {"NoSuchFont-Regular", ""}) {
    const auto choice = TerminalFontChoice::installed(name);
    EXPECT_FALSE(choice.isAvailable()) << name;
    EXPECT_FALSE(choice.coversChinese()) << name;
    EXPECT_EQ(namesOf(choice.faces(kFontSize)), systemNames()) << name;
  }
  const auto dejaVu = TerminalFontChoice::installed("DejaVuSansMono");
  EXPECT_TRUE(dejaVu.isAvailable());
  EXPECT_EQ(namesOf(dejaVu.faces(kFontSize)), (std::vector<std::string>{"DejaVuSansMono", "DejaVuSansMono-Bold",
                                                                     "DejaVuSansMono-Oblique",
                                                                     "DejaVuSansMono-BoldOblique"}));
  EXPECT_TRUE(TerminalFontChoice::installed("NotoSansCJKsc-Regular").coversChinese());
  EXPECT_FALSE(TerminalFontChoice(Kind::jetBrainsMono).coversChinese());

  auto pair = TerminalFonts::faces("NotoSansCJKjp-Regular", "NotoSansCJKjp-Bold", kFontSize);
  ASSERT_TRUE(pair);
  EXPECT_EQ(namesOf(*pair), (std::vector<std::string>{"NotoSansCJKjp-Regular", "NotoSansCJKjp-Bold"}));
  // A missing bold is filled with the regular face again, but a missing regular gives nothing,
  // even when the bold exists.
  pair = TerminalFonts::faces("NotoSansCJKjp-Regular", "NoSuch-Bold", kFontSize);
  EXPECT_EQ(namesOf(*pair), (std::vector<std::string>{"NotoSansCJKjp-Regular", "NotoSansCJKjp-Regular"}));
  EXPECT_FALSE(TerminalFonts::faces("NoSuch-Regular", "NotoSansCJKjp-Bold", kFontSize));
}

TEST(Fonts, ImportedFamilies) {
  const auto regular = TerminalFonts::builtInURL("JetBrainsMono-Regular.ttf");
  ASSERT_TRUE(regular);
  const auto family = TerminalFontChoice::family("Jet", "f1");
  TerminalFonts::setImportedFamilies({{"f1", {*regular}}, {"gone", {"/nonexistent/font.ttf"}}});
  EXPECT_TRUE(family.isAvailable());
  EXPECT_EQ(family.faces(kFontSize)[0].postScriptName(), "JetBrainsMono-Regular");
  EXPECT_EQ(family.faces(kFontSize)[2].oblique(), true);
  EXPECT_FALSE(TerminalFontChoice::family("Gone", "gone").isAvailable());
  EXPECT_EQ(namesOf(TerminalFontChoice::family("Gone", "gone").faces(kFontSize)), systemNames());
  // The new map replaces the old one whole. The choice made earlier has its files looked up by id
  // again, so the same object turns unavailable.
  TerminalFonts::setImportedFamilies({});
  EXPECT_FALSE(TerminalFonts::importedFamily("f1"));
  EXPECT_FALSE(family.isAvailable());
  EXPECT_EQ(namesOf(family.faces(kFontSize)), systemNames());
}

TEST(Fonts, RegistrySwapsUnderItsLock) {
  const TerminalFonts::Path file = *TerminalFonts::builtInURL("FiraCode-Regular.ttf");
  std::atomic<bool> torn{false};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          // Threads 0 and 2 write, 1 and 3 read. A reader may find "b" with its two files or not
          // at all; another count would mean it saw an entry half replaced.
          if (t % 2 == 0) {
            TerminalFonts::setImportedFamilies({{"a", {file}}, {"b", {file, file}}});
            TerminalFonts::setImportedFamilies({});
          } else if (auto b = TerminalFonts::importedFamily("b"); b && b->size() != 2) {
            torn = true;
          }
        }
      });
    }
  }
  // The inner block has joined the threads by now. Each writer's last call installs the empty map,
  // so whichever writer finishes last, the registry ends empty.
  EXPECT_FALSE(torn);
  EXPECT_FALSE(TerminalFonts::importedFamily("a"));
}

TEST(Fonts, SecondRendererOpensNoFileAgain) {
  auto oneRenderersFaces = [] {
    TerminalFontChoice(Kind::jetBrainsMono).faces(kFontSize);
    TerminalFontChoice(Kind::d2Coding).faces(kFontSize);
    TerminalFonts::faces("NotoSansCJKjp-Regular", "NotoSansCJKjp-Bold", kFontSize);
    TerminalFonts::symbolsFont(kFontSize);
    TerminalFonts::systemFaces(kFontSize);
  };
  oneRenderersFaces();
  // The first round fills the cache. The count so far depends on which tests ran earlier in this
  // process, so what is checked is that the second round adds nothing.
  const std::size_t reads = TerminalFonts::fileReads();
  oneRenderersFaces();
  EXPECT_EQ(TerminalFonts::fileReads(), reads);
}

// Threads asking at once for a file nobody read yet wait for one read of it
// (the app reads its fonts ahead on a thread while the first renderer may
// ask for the same files).
TEST(Fonts, ThreadsAskingForOneFileAtOnceShareOneRead) {
  TempDir dir("terminalkit");
  const auto bytes = base::readFile(TerminalFonts::d2CodingURL()->string());
  ASSERT_TRUE(bytes);
  // A copy under a new path, because the cache goes by path and D2Coding's own file may have been
  // read by an earlier test.
  const std::string path = dir.write("copy.ttc", *bytes);
  const std::size_t before = TerminalFonts::fileReads();
  std::atomic<int> waiting{8};
  std::vector<const TerminalFaceSource*> firsts(8);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        // A start line: each thread counts itself in and spins until the eighth has arrived, so
        // the requests reach the uncached path close together.
        for (--waiting; waiting > 0;) std::this_thread::yield();
        if (auto sources = TerminalFonts::descriptors(path)) firsts[t] = sources->front().get();
      });
    }
  }
  EXPECT_EQ(TerminalFonts::fileReads(), before + 1);
  for (const auto* first : firsts) EXPECT_EQ(first, firsts[0]);
  // Eight null pointers would be equal too, so one is checked to be real.
  EXPECT_NE(firsts[0], nullptr);
}

TEST(Fonts, BrokenFilesArePassedOver) {
  TempDir dir("terminalkit");
  const auto real = base::readFile(TerminalFonts::builtInURL("FiraCode-Regular.ttf")->string());
  ASSERT_TRUE(real);
  // The second entry gives its length, 6 escaped bytes plus 23 letters and dashes, because a
  // string built from the bare literal would end at its first zero byte. The last two are a path
  // made into a folder below and one where nothing exists yet.
  const std::vector<std::string> paths = {
      dir.write("truncated.ttf", real->substr(0, 2000)),
      dir.write("random.ttf", std::string("\x00\x01\x00\x00\x00\x10garbage-garbage-garbage", 29)),
      dir.write("empty.ttf", ""),
      (dir.path() / "folder.ttf").string(),
      (dir.path() / "missing.ttf").string(),
  };
  std::filesystem::create_directory(paths[3]);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(TerminalFonts::faces(path, kFontSize));
    EXPECT_TRUE(TerminalFonts::fileFonts(path).empty());
  }
  // A failed read is tried again: the file may appear later.
  dir.write("missing.ttf", *real);
  EXPECT_TRUE(TerminalFonts::faces(paths[4], kFontSize));
}

TEST(Fonts, FileFontsAndSymbols) {
  const auto fonts = TerminalFonts::fileFonts(*TerminalFonts::d2CodingURL());
  ASSERT_EQ(fonts.size(), 4u);
  EXPECT_EQ(fonts[1], (TerminalFonts::FileFont{"D2Coding", "D2CodingBold", true, false}));
  const auto symbols = TerminalFonts::symbolsFont(kFontSize);
  ASSERT_TRUE(symbols);
  EXPECT_TRUE(symbols->covers(U'\uF015'));
  EXPECT_TRUE(TerminalFonts::d2CodingLicenceURL());
}

// FreeType opens a face only when it is first drawn: each face of a
// collection must then open at its own index, and a file gone since it was
// read gives no face rather than a crash.
TEST(Fonts, FacesOfACollectionOpenWhenFirstDrawn) {
  const auto sources = readFontFile(*TerminalFonts::d2CodingURL());
  ASSERT_EQ(sources.size(), 4u);
  for (const auto& source : sources) {
    FT_Face face = source->ftFace();
    ASSERT_NE(face, nullptr) << source->postScriptName;
    // The name FreeType reports for the opened face must match the one noted when the file was
    // read; opening index 0 for each of the four would report one name throughout.
    EXPECT_EQ(FT_Get_Postscript_Name(face), source->postScriptName);
    EXPECT_EQ(source->ftFace(), face);
  }

  TempDir dir;
  const auto bytes = base::readFile(TerminalFonts::d2CodingURL()->string());
  ASSERT_TRUE(bytes);
  dir.write("gone.ttc", *bytes);
  const auto gone = readFontFile(dir.path() / "gone.ttc");
  ASSERT_EQ(gone.size(), 4u);
  // The sources already exist at this point, so removing the file leaves the later ftFace call
  // with nothing to open.
  std::filesystem::remove(dir.path() / "gone.ttc");
  EXPECT_EQ(gone[2]->ftFace(), nullptr);
}

TEST(Fonts, SubstitutesForCharactersNoFaceHolds) {
  auto emoji = TerminalFonts::substituteFace(U'\U0001F600', 0, kFontSize);
  ASSERT_TRUE(emoji);
  EXPECT_EQ(emoji->postScriptName(), "NotoColorEmoji");
  for (int style = 0; style < 4; ++style) {
    // Powerline's branch and lock: a face that holds them, whichever fontconfig prefers.
    for (char32_t c : {U'\uE0A0', U'\uE0A2'}) {
      auto face = TerminalFonts::substituteFace(c, style, kFontSize);
      ASSERT_TRUE(face) << style;
      EXPECT_TRUE(face->covers(c));
    }
  }
  EXPECT_EQ(TerminalFonts::substituteFace(U'\uE0A0', 0, kFontSize)->postScriptName(),
            TerminalFonts::substituteFace(U'\uE0A0', 0, 20)->postScriptName())
      << "cached per scalar and style, made at any size";
  // A private-use scalar that no installed font is expected to hold: the answer must be nothing,
  // not a near match without the glyph.
  EXPECT_FALSE(TerminalFonts::substituteFace(U'\U0010FFFD', 0, kFontSize));
}

// What fc-list says, one shortest upright PostScript name per family.
std::map<std::string, std::string> fcListMonospaced() {
  std::map<std::string, std::string> families;
  for (const char* spacing : {"mono", "dual", "charcell"}) {
    const std::string command =
        std::string("fc-list :spacing=") + spacing + " family postscriptname weight slant";
    FILE* out = ::popen(command.c_str(), "r");
    char line[4096];
    while (out && std::fgets(line, sizeof line, out)) {
      std::string text(line);
      // Takes the text between ":key=" and the next colon or line end: in ":slant=0:weight=80" the
      // key weight gives "80". A key that is absent gives an empty string.
      auto field = [&](const std::string& key) {
        const auto at = text.find(":" + key + "=");
        if (at == std::string::npos) return std::string();
        const auto start = at + key.size() + 2;
        return text.substr(start, text.find_first_of(":\n", start) - start);
      };
      const std::string family = text.substr(0, text.find_first_of(",:"));
      const std::string name = field("postscriptname");
      const int weight = std::atoi(field("weight").c_str());
      const std::string slant = field("slant");
      // Skips families whose name starts with a dot, unnamed faces, weights of 180 (fontconfig's
      // demibold) and up, and slanted faces. A missing weight reads as 0 and a missing slant as
      // upright, so such faces stay in.
      if (family.empty() || family[0] == '.' || name.empty() || weight >= 180 || (slant != "" && slant != "0")) continue;
      auto [it, added] = families.try_emplace(family, name);
      if (!added && name.size() < it->second.size()) it->second = name;
    }
    if (out) ::pclose(out);
  }
  return families;
}

TEST(Fonts, InstalledMonospacedFamiliesAgreeWithFcList) {
  std::set<std::string> expected;
  for (const auto& [family, name] : fcListMonospaced()) expected.insert(name);
  // Without this, an fc-list that printed nothing and a library that found nothing would agree.
  ASSERT_FALSE(expected.empty());
  std::set<std::string> got;
  const auto choices = TerminalFonts::installedMonospacedFamilies();
  for (const auto& choice : choices) got.insert(choice.postScriptName());
  EXPECT_EQ(got.size(), choices.size()) << "one name per family";
  EXPECT_EQ(got, expected);
}

using testing::withFsType;

TEST(Fonts, ImportableFilesHonourEmbeddingBits) {
  TempDir dir("terminalkit");
  const auto system = TerminalFonts::importableFiles("DejaVuSansMono");
  EXPECT_EQ(system.size(), 4u) << "the four files of the family";
  EXPECT_TRUE(TerminalFonts::importableFiles("NoSuchFont").empty());
  for (std::uint16_t fsType : {0x0002, 0x0004, 0x0008}) {
    SCOPED_TRACE(fsType);
    // The copy counts as one more face of the DejaVu Sans Mono family, so once added it is looked
    // up together with the four installed files.
    const std::string copy = withFsType(dir, "copy-" + std::to_string(fsType) + ".ttf", fsType);
    EXPECT_EQ(TerminalFonts::allowsCopying(copy), fsType != 0x0002);
    // Visible to this test's fontconfig only, beside the installed family.
    ASSERT_TRUE(FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(copy.c_str())));
    const auto files = TerminalFonts::importableFiles("DejaVuSansMono");
    // Cleared before the checks, so the copy is gone for the next round however they turn out.
    FcConfigAppFontClear(nullptr);
    // One restricted face refuses the whole family, the four installed files included; the other
    // two values leave the copy in the list.
    if (fsType == 0x0002) {
      EXPECT_TRUE(files.empty());
    } else {
      EXPECT_NE(std::find(files.begin(), files.end(), copy), files.end());
    }
  }
}

}  // namespace
}  // namespace norvo::terminalkit
