/*
 * Runs the library against a real folder in a temporary directory and checks the lists, the file
 * on disk and the two kinds of notification. The fixture supplies a stepping clock, so the dates
 * of imports are known in advance. Several tests open a second library on the same folder to show
 * that what was saved reads back the same.
 */
#include "settings/theme_library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/private_file.h"
#include "base/testing/temp_dir.h"
#include "settings/testing/fixtures.h"
#include "terminalkit/shipped_themes.h"

namespace norvo::settings {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;
using testing::themeFile;

class ThemeLibraryTest : public ::testing::Test {
 protected:
  // The clock steps by 10 and is kept in the fixture, so successive imports are dated 10, 20, 30
  // and so on. The lambda holds `this`, so a library must not import after its fixture is gone.
  ThemeLibrary open() {
    ThemeLibrary library(dir_.path() / "Themes");
    library.setClock([this] { return Date{clock_ += 10}; });
    return library;
  }
  std::string fileText() { return base::readFile((dir_.path() / "Themes" / "imported.json").string()).value_or("<none>"); }

  TempDir dir_{"settings-themes"};
  double clock_ = 0;
};

TEST_F(ThemeLibraryTest, ReimportLeavesOneRecordAtTheEndWithTheLaterDate) {
  auto library = open();
  int changes = 0;
  library.setOnChange([&] { ++changes; });
  auto a = library.importTheme(themeFile("#000000"), "A.conf");
  auto b = library.importTheme(themeFile("#101010"), "B.conf");
  ASSERT_TRUE(a && b) << (a ? b.error().text() : a.error().text());
  // The same bytes under another file name: the identifier follows the content, the theme's name
  // follows the file name.
  auto again = library.importTheme(themeFile("#000000"), "A again.conf");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->theme.id(), a->theme.id());

  ASSERT_EQ(library.synced().size(), 2u);
  EXPECT_EQ(library.synced()[0].id, b->theme.id());
  EXPECT_EQ(library.synced()[1].id, a->theme.id());
  // The third import gets the third tick of the clock, 3 * 10 = 30, not the 10 of the first.
  EXPECT_EQ(library.synced()[1].modified, Date{30});
  EXPECT_EQ(library.imported()[1].name(), "A again");
  // The re-import counts as a change too, although the number of records stays at two.
  EXPECT_EQ(changes, 3);

  // The file is private and compact, and a new library reads the same list.
  struct stat st {};
  ASSERT_EQ(::stat(library.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fileText().find('\n'), std::string::npos);
  ThemeLibrary reopened(dir_.path() / "Themes");
  EXPECT_EQ(reopened.synced(), library.synced());
  EXPECT_EQ(reopened.imported(), library.imported());
}

TEST_F(ThemeLibraryTest, FailedImportAndUnknownRemovalChangeNothing) {
  auto library = open();
  int changes = 0, notices = 0;
  library.setOnChange([&] { ++changes; });
  auto subscription = library.changes().subscribe([&] { ++notices; });
  EXPECT_FALSE(library.importTheme("not a theme at all", "x.conf"));
  library.remove("imported-0000000000000000");
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(notices, 0);
  // Neither call reached save(), and opening the library makes only the folder, so no file exists
  // yet.
  EXPECT_FALSE(fs::exists(library.file()));

  ASSERT_TRUE(library.importTheme(themeFile("#000000"), "A.conf"));
  const std::string id = library.synced()[0].id;
  library.remove(id);
  EXPECT_TRUE(library.synced().empty());
  // Removing the last record writes an empty list and does not delete the file.
  EXPECT_EQ(fileText(), "[]");
  // One for the import and one for the removal, on the handler and on the observable alike.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(notices, 2);
}

TEST_F(ThemeLibraryTest, ApplySyncedKeepsAnArrivingIdentifierThatWasAlsoRemoved) {
  auto library = open();
  int changes = 0;
  library.setOnChange([&] { ++changes; });
  ASSERT_TRUE(library.importTheme(themeFile("#000000"), "A.conf"));
  ASSERT_TRUE(library.importTheme(themeFile("#101010"), "B.conf"));
  const SyncedTheme a = library.synced()[0], b = library.synced()[1];
  // The two imports above were counted, so the count starts again to cover applySynced() alone.
  changes = 0;

  SyncedTheme arriving = a;
  arriving.modified = Date{99};
  // Here `a` is both arriving and removed, `b` only removed. Both old records go, and the arriving
  // one with date 99 is all that is left.
  library.applySynced({arriving}, {a.id, b.id});
  EXPECT_EQ(library.synced(), std::vector<SyncedTheme>{arriving});
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(ThemeLibrary(dir_.path() / "Themes").synced(), library.synced());

  // Empty lists still save.
  fs::remove(library.file());
  library.applySynced({}, {});
  EXPECT_TRUE(fs::exists(library.file()));
}

TEST_F(ThemeLibraryTest, ShippedThemeWinsAndUnreadableTextIsKeptButNotListed) {
  auto library = open();
  ASSERT_TRUE(library.importTheme(themeFile("#000000"), "A.conf"));
  SyncedTheme impostor = library.synced()[0];
  impostor.id = "basic-dark";
  // The identifier inside the JSON text has to change as well, since the parsed theme takes its
  // identifier from there and not from the record.
  impostor.file.replace(impostor.file.find(library.synced()[0].id), library.synced()[0].id.size(), "basic-dark");
  SyncedTheme broken{"imported-ffffffffffffffff", "{ not a theme", Date{5}};
  library.applySynced({impostor, broken}, {});

  ASSERT_EQ(library.synced().size(), 3u);
  // Three records but two themes: "A" and the impostor parse, the broken text does not.
  EXPECT_EQ(library.imported().size(), 2u);
  const auto* theme = library.theme("basic-dark");
  ASSERT_NE(theme, nullptr);
  // Compares addresses, not contents, which proves that the shipped object itself is returned and
  // not the imported one of the same identifier.
  EXPECT_EQ(theme, terminalkit::TerminalThemes::theme("basic-dark"));
  EXPECT_EQ(library.theme("imported-ffffffffffffffff"), nullptr);
  ASSERT_NE(library.theme(library.synced()[0].id), nullptr);
  EXPECT_EQ(library.theme(library.synced()[0].id)->name(), "A");
}

TEST_F(ThemeLibraryTest, UndecodableFileLeavesTheLibraryEmptyAndIsKeptAside) {
  // Well-formed JSON, so it is the decoding of the record that fails and not the parsing of the
  // text.
  const std::string bad = R"([{"id":"imported-0011223344556677","file":"{}"}])";  // no "modified"
  TempDir& dir = dir_;
  dir.write("Themes/imported.json", bad);
  auto library = open();
  EXPECT_TRUE(library.synced().empty());
  std::string aside;
  for (const auto& entry : fs::directory_iterator(dir.path() / "Themes")) {
    if (entry.path().filename().string().starts_with("imported.json.unreadable-")) aside = entry.path().string();
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(base::readFile(aside), bad);
  ASSERT_TRUE(library.importTheme(themeFile("#000000"), "A.conf"));
  // The import has replaced "imported.json" by now, and the copy must still hold the original
  // bytes.
  EXPECT_EQ(base::readFile(aside), bad);
}

}  // namespace
}  // namespace norvo::settings
