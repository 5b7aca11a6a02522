/*
 * Checks how a licence manifest becomes notices, first with small manifests written to a temporary
 * folder and then with the one that ships. The made-up cases cover grouping, order, path lookup
 * and the ways a manifest or licence text can be unusable. The last test walks the real theme and
 * font folders and looks for a notice behind each asset, so it depends on the shared resource
 * folder being available.
 */
#include "terminalkit/licences.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/json.h"
#include "base/private_file.h"
#include "base/testing/temp_dir.h"

namespace norvo::terminalkit {
namespace {

using base::Json;
using base::testing::TempDir;
using NoticeKind = TerminalLicences::Notice::Kind;

// A null licenceFile leaves the key out altogether, which is how an entry without a licence file
// is made.
Json entry(const char* kind, const char* name, const char* licence, Json copyright, const char* licenceFile) {
  Json e{{"path", std::string("x/") + name}, {"kind", kind}, {"name", name}, {"licence", licence},
         {"copyright", std::move(copyright)}};
  if (licenceFile) e["licenceFile"] = licenceFile;
  return e;
}

// Each call writes to the same manifest path, so one test can try several manifests beside the
// same licence files.
std::vector<TerminalLicences::Notice> noticesOf(const TempDir& dir, const Json& manifest) {
  dir.write("Licences/manifest.json", manifest.dump());
  return TerminalLicences::read(TerminalResources(dir.path()));
}

TEST(Licences, GroupsAndOrders) {
  TempDir dir("terminalkit");
  dir.write("Licences/ofl.txt", "OFL text");
  dir.write("Licences/mit.txt", "MIT text");
  dir.write("glyphs.txt", "glyph licence");
  dir.write("Licences/notes.md", "markdown");
  const Json manifest = Json::array({
      entry("theme", "Dusk", "MIT", {"(c) us"}, "Licences/mit.txt"),
      entry("font", "A", "OFL", {"(c) a", "(c) shared"}, "Licences/ofl.txt"),
      entry("font", "B", "OFL", {"(c) shared", "(c) b"}, "Licences/ofl.txt"),
      entry("font", "A", "OFL", {"(c) a"}, "Licences/ofl.txt"),
      entry("font", "C", "OFL 1.1", {"(c) c"}, "Licences/ofl.txt"),
      entry("glyphs", "Icons", "Icon licence", {"(c) icons"}, "//glyphs.whatever"),
      entry("font", "Unlicensed", "None", {"(c) u"}, nullptr),
      entry("font", "Markdown", "Other", Json::array(), "Licences/notes.md"),
      entry("Font", "Capital", "OFL", {"(c) cap"}, "Licences/ofl.txt"),
      entry("font", "Nowhere", "Empty path", Json::array(), "/"),
  });
  const auto notices = noticesOf(dir, manifest);
  std::vector<std::string> ids;
  for (const auto& n : notices) ids.push_back(n.id());
  // The second "A" merges into the first, while "C" stands apart because its licence text differs.
  // "Unlicensed" and "Nowhere" name no file and "Capital" has an unknown kind, so none of them
  // appears. Dusk is first in the manifest but last here.
  EXPECT_EQ(ids, (std::vector<std::string>{"font:A,B", "font:C", "font:Markdown", "glyphs:Icons", "theme:Dusk"}));
  ASSERT_EQ(notices.size(), 5u);
  EXPECT_EQ(notices[0], (TerminalLicences::Notice{NoticeKind::font, {"A", "B"}, "OFL", {"(c) a", "(c) shared", "(c) b"},
                                                  "OFL text"}));
  EXPECT_EQ(notices[1].text, "OFL text");
  EXPECT_EQ(notices[2].text, "") << "md is looked up as txt";
  // The leading slashes and the odd extension are both dropped, which leads to glyphs.txt at the
  // top of the folder.
  EXPECT_EQ(notices[3].text, "glyph licence");
  EXPECT_EQ(notices[4].text, "MIT text");
}

TEST(Licences, BadManifestGivesNoNotices) {
  TempDir dir("terminalkit");
  dir.write("Licences/ofl.txt", "OFL text");
  const Json good = entry("font", "A", "OFL", {"(c) a"}, "Licences/ofl.txt");
  Json noCopyright = good;
  noCopyright.erase("copyright");
  Json numberLine = good;
  numberLine["copyright"] = {1};
  Json badFile = good;
  badFile["licenceFile"] = 3;
  for (const Json& bad : {noCopyright, numberLine, badFile}) {
    EXPECT_TRUE(noticesOf(dir, Json::array({good, bad})).empty()) << bad.dump();
  }
  // The remaining cases fail earlier: a top level that is not a list, JSON cut short, and a folder
  // that does not exist.
  EXPECT_TRUE(noticesOf(dir, Json::object()).empty());
  dir.write("Licences/manifest.json", "[{");
  EXPECT_TRUE(TerminalLicences::read(TerminalResources(dir.path())).empty());
  EXPECT_TRUE(TerminalLicences::read(TerminalResources(dir.path() / "none")).empty());
  // The byte 0xff never occurs in UTF-8. The notice must survive and lose only its text.
  dir.write("Licences/bad.txt", "\xff\xfe");
  const auto notices = noticesOf(dir, Json::array({entry("font", "A", "OFL", Json::array(), "Licences/bad.txt")}));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "") << "a licence text that is not UTF-8 reads as empty";
}

// Every theme and font the folder ships is covered by a notice with text.
TEST(Licences, RealManifestCoversEveryShippedAsset) {
  const TerminalResources& resources = TerminalResources::shared();
  auto manifest = base::parseJson(*base::readFile((resources.root() / "Licences/manifest.json").string()));
  ASSERT_TRUE(manifest);
  std::map<std::string, std::string> nameOfPath;
  for (const Json& e : *manifest) nameOfPath[e["path"]] = e["name"];
  std::set<std::string> covered;
  for (const auto& notice : TerminalLicences::notices()) {
    EXPECT_FALSE(notice.text.empty()) << notice.id();
    // Coverage is recorded by name because a notice holds no paths; nameOfPath links a file to its
    // name.
    covered.insert(notice.names.begin(), notice.names.end());
  }
  int assets = 0;
  for (const char* folder : {"Themes", "Fonts"}) {
    for (const auto& item : std::filesystem::directory_iterator(resources.root() / folder)) {
      const std::string rel = std::string(folder) + "/" + item.path().filename().string();
      // Text files are passed over before the count and need no manifest entry of their own.
      if (item.path().extension() == ".txt") continue;
      ++assets;
      // The assertion ends the test before the lookup below, where operator[] would quietly insert
      // an empty name for an unknown path.
      ASSERT_TRUE(nameOfPath.contains(rel)) << rel << " has no manifest entry";
      EXPECT_TRUE(covered.contains(nameOfPath[rel])) << rel;
    }
  }
  // Without a minimum, empty folders would let the loop pass without checking anything.
  EXPECT_GE(assets, 6);
}

}  // namespace
}  // namespace norvo::terminalkit
