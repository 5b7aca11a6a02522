/*
 * Runs a FontLibrary against real font files in a temporary folder and compares three places a
 * change must reach: the records in memory, the folder on disk and the terminal's font lookup. One
 * fixture opens libraries and counts onChange calls; the other, built on it, adds an open library
 * and one font's bytes and digest for the exchange between devices. The fixture, its folder and
 * its counter are new for each test, but the font lookup is reached through static functions, so
 * what one library registers there outlasts it. Digests come from the sha256sum command, which
 * must be installed.
 */
#include "settings/font_library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "base/private_file.h"
#include "base/testing/temp_dir.h"
#include "terminalkit/fonts.h"

namespace norvo::settings {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;
using terminalkit::TerminalFontChoice;
using terminalkit::TerminalFonts;

// Installed system fonts, not copies kept with the tests. SetUp looks just for the regular file
// and takes the bold and italic ones to be there with it; the collection has a check of its own in
// the one test that reads it.
const fs::path kJetBrains = "/usr/share/fonts/truetype/jetbrains-mono";
const fs::path kRegular = kJetBrains / "JetBrainsMono-Regular.ttf";
const fs::path kBold = kJetBrains / "JetBrainsMono-Bold.ttf";
const fs::path kItalic = kJetBrains / "JetBrainsMono-Italic.ttf";
const fs::path kCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// The digest as coreutils prints it: an oracle apart from the library's own.
std::string sha256sum(const fs::path& path) {
  // A SHA-256 digest is 64 hexadecimal digits, and the command prints it first, so a 64-byte read
  // takes the digest and leaves the spaces and the file name.
  std::string out(64, '\0');
  FILE* pipe = ::popen(("sha256sum '" + path.string() + "'").c_str(), "r");
  if (pipe == nullptr) return "";
  const std::size_t n = std::fread(out.data(), 1, out.size(), pipe);
  ::pclose(pipe);
  // When the command prints nothing, as for an absent file, n is 0 and the result is an empty
  // string, not 64 NUL characters.
  out.resize(n);
  return out;
}

// A file that cannot be read gives an empty string, so a comparison with expected contents fails
// as an ordinary test failure.
std::string bytesOf(const fs::path& path) { return base::readFile(path.string()).value_or(""); }

// The fixed date makes two calls with the same arguments give equal records, so a test can rebuild
// the record it expects. The digest need not belong to any real bytes: such a record serves where
// a test is about presence or order, not contents.
SyncedFont record(std::string hash, std::string family, std::int64_t size = 10, std::string fileName = "F.ttf") {
  return SyncedFont{std::move(hash), std::move(family), family + "-Regular", std::move(fileName), size, Date{1}};
}

class FontLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kRegular)) GTEST_SKIP() << "fonts-jetbrains-mono is not installed (make deps)";
  }
  fs::path fonts() const { return dir_.path() / "Fonts"; }
  std::unique_ptr<FontLibrary> open() {
    auto library = std::make_unique<FontLibrary>(fonts());
    // The handler is set once the constructor has returned, so opening a library never counts as a
    // change. It captures the fixture, which must therefore outlive the library.
    library->setOnChange([this] { ++changes_; });
    return library;
  }
  std::vector<std::string> folderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fonts())) names.push_back(entry.path().filename().string());
    // A directory iterator gives names in no set order. Sorted by bytes, ".incoming-" names come
    // first, then digests, then "fonts.json": even a digest starting with "f" goes before it, as
    // "o" is above every hexadecimal digit.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_{"settings-fonts"};
  int changes_ = 0;
};

TEST_F(FontLibraryTest, ImportStoresFilesByDigestAndOneFamily) {
  auto library = open();
  auto families = library->importFiles({kRegular, kBold, kItalic});
  ASSERT_TRUE(families) << families.error().text();
  ASSERT_EQ(families->size(), 1u);
  const auto& family = families->front();
  EXPECT_EQ(family.name, "JetBrains Mono");
  EXPECT_EQ(changes_, 1);

  std::vector<std::string> digests{sha256sum(kRegular), sha256sum(kBold), sha256sum(kItalic)};
  std::vector<std::string> expectedNames{"fonts.json"};
  for (const auto& d : digests) expectedNames.push_back(d + ".ttf");
  std::sort(expectedNames.begin(), expectedNames.end());
  EXPECT_EQ(folderNames(), expectedNames);
  for (const auto& d : digests) {
    struct stat st {};
    // Stops here on failure, because the mode checked next would otherwise be read from a struct
    // still filled with zeros.
    ASSERT_EQ(::stat((fonts() / (d + ".ttf")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  // The identifier: SHA-256 of the sorted digests joined by line feeds.
  std::sort(digests.begin(), digests.end());
  // Written beside the Fonts folder, not in it, and without a line feed after the last digest: one
  // extra byte would give another identifier.
  dir_.write("joined", digests[0] + "\n" + digests[1] + "\n" + digests[2]);
  EXPECT_EQ(family.id(), sha256sum(dir_.path() / "joined"));

  // A compact index with the six keys.
  const std::string index = bytesOf(library->index());
  EXPECT_EQ(index.find('\n'), std::string::npos);
  auto json = base::parseOrderedJson(index);
  ASSERT_TRUE(json && json->is_array() && json->size() == 3);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json->at(0).items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"hash", "family", "postScriptName", "fileName", "size", "added"}));
  // Entry 0 is the file that was imported first. Order by file name would have put
  // "JetBrainsMono-Bold.ttf" there.
  EXPECT_EQ(json->at(0)["fileName"], "JetBrainsMono-Regular.ttf");
  EXPECT_EQ(json->at(0)["size"], static_cast<std::int64_t>(fs::file_size(kRegular)));

  const auto registered = TerminalFonts::importedFamily(family.id());
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->size(), 3u);

  // A new library over the same folder lists and registers the same.
  TerminalFonts::setImportedFamilies({});
  // The lookup was emptied just before, so a family found in it from here on was registered by
  // this constructor and is not left over from the import.
  FontLibrary reopened(fonts());
  ASSERT_EQ(reopened.families().size(), 1u);
  EXPECT_EQ(reopened.families()[0], family);
  EXPECT_EQ(reopened.families()[0].id(), family.id());
  EXPECT_EQ(TerminalFonts::importedFamily(family.id()), registered);
  EXPECT_EQ(reopened.family(TerminalFontChoice::family("JetBrains Mono", family.id()))->id(), family.id());
  // By name when the identifier is stale; nothing for other kinds of choice.
  EXPECT_EQ(reopened.family(TerminalFontChoice::family("JetBrains Mono", "stale"))->id(), family.id());
  // Null because both steps fail: no family has the identifier "stale" and none is named "Other".
  EXPECT_EQ(reopened.family(TerminalFontChoice::family("Other", "stale")), nullptr);
  EXPECT_EQ(reopened.family(TerminalFontChoice(TerminalFontChoice::Kind::jetBrainsMono)), nullptr);
}

TEST_F(FontLibraryTest, CollectionIsRecordedOnceUnderItsFirstFace) {
  if (!fs::exists(kCjk)) GTEST_SKIP() << "fonts-noto-cjk is not installed (make deps)";
  auto library = open();
  auto added = library->importFile(bytesOf(kCjk), kCjk.filename().string());
  // Two levels to check: the import did not fail, and it yielded a record. Bytes that hold no font
  // would pass the first and fail the second.
  ASSERT_TRUE(added && *added);
  ASSERT_EQ(library->files().size(), 1u);
  const auto faces = TerminalFonts::fileFonts(kCjk);
  // With a single face the test could not tell "recorded once for the file" from "recorded once
  // per face".
  ASSERT_GT(faces.size(), 1u);
  EXPECT_EQ(library->files()[0].family, faces.front().family);
  EXPECT_EQ(library->files()[0].postScriptName, faces.front().postScriptName);
  EXPECT_TRUE(fs::exists(fonts() / (sha256sum(kCjk) + ".ttc")));
  // importFile neither saves nor announces.
  EXPECT_FALSE(fs::exists(library->index()));
  EXPECT_EQ(changes_, 0);
}

TEST_F(FontLibraryTest, ImportOfChosenFiles) {
  const std::string notes = dir_.write("in/notes.txt", "just text");
  const std::string png = dir_.write("in/b.png", "\x89PNG");
  const std::string txt = dir_.write("in/a.txt", "text");
  const std::string mono = dir_.write("in/Mono", bytesOf(kRegular));
  const std::string missing = (dir_.path() / "in/gone.ttf").string();
  struct Case {
    const char* name;
    std::vector<fs::path> paths;
    std::string error;         // empty: success
    std::size_t families;
    int changes;
  };
  const Case cases[] = {
      {"empty list", {}, "", 0, 0},
      {"one text file", {notes}, "notes.txt holds no font.", 0, 0},
      {"two fontless files", {txt, png}, "a.txt, b.png holds no font.", 0, 0},
      {"a font beside an unreadable file", {missing, kRegular}, "", 1, 1},
      {"one file given twice", {kRegular, kRegular}, "", 1, 1},
      {"two files of one family", {kRegular, kBold}, "", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The library of the previous round is already destroyed and its folder goes here, so each
    // case starts without records or index.
    fs::remove_all(fonts());
    changes_ = 0;
    auto library = open();
    auto result = library->importFiles(c.paths);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().text();
      ASSERT_EQ(result->size(), c.families);
      if (c.families == 1) {
        // Catches a file counted differently in the two places: the regular font given twice must
        // not appear twice in the returned family while the library holds it once.
        EXPECT_EQ(result->front().files.size(), library->files().size());
      }
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(), c.error);
      EXPECT_TRUE(library->files().empty());
    }
    EXPECT_EQ(changes_, c.changes);
    // An import that adds nothing, whether it fails or was given an empty list, must not leave
    // even an empty index behind.
    EXPECT_EQ(fs::exists(library->index()), c.changes > 0);
  }

  // A name without an extension is stored as ".ttf"; the extension rule.
  fs::remove_all(fonts());
  auto library = open();
  ASSERT_TRUE(library->importFiles({mono}));
  EXPECT_TRUE(fs::exists(fonts() / (sha256sum(mono) + ".ttf")));
  EXPECT_EQ(library->files()[0].fileName, "Mono");
  // Only the part after the last dot counts, in lower case: "a.b.WOFF2" gives "woff2". A leading
  // dot starts no extension, so ".hidden" gives "ttf" although "hidden" would fit the rule, and
  // "abcdefghijk" has 11 letters, one over the limit.
  const std::pair<const char*, const char*> extensions[] = {
      {"Mono.TTF", "ttf"}, {"Mono.otf", "otf"}, {"Mono", "ttf"}, {".hidden", "ttf"},
      {"a.b.WOFF2", "woff2"}, {"x.t/f", "ttf"}, {"x.abcdefghijk", "ttf"}, {"x.", "ttf"}, {"x.tt-f", "ttf"},
  };
  for (const auto& [name, ext] : extensions) EXPECT_EQ(FontLibrary::storedExtension(name), ext) << name;
}

TEST_F(FontLibraryTest, FileSystemErrorAfterAFamilyWasAddedStillSavesAndAnnounces) {
  auto library = open();
  // The bold file cannot be stored: a folder holds its place.
  fs::create_directories(fonts() / (sha256sum(kBold) + ".ttf"));
  auto result = library->importFiles({kRegular, kBold, kItalic});
  ASSERT_FALSE(result);
  EXPECT_EQ(changes_, 1);
  // One record, not two: the regular file was stored before the failure, and the italic one after
  // it was not taken. Unlike an unreadable source, which is skipped, a failed store ends the
  // import. A second library reads the count from disk, which proves the save.
  EXPECT_EQ(FontLibrary(fonts()).files().size(), 1u);
}

TEST_F(FontLibraryTest, FamilyOrderIsNaturalAndCaseBlind) {
  // Each neighbouring pair tests one rule. "font 2" precedes "Font 10" because 2 is less than 10,
  // though the character "1" is below "2"; "010" equals 10, so the trailing "a" decides; "Ünicode"
  // sorts with the letter u, before "zeta".
  const std::vector<std::string> sorted{"alpha", "Beta", "font 2", "Font 10", "font 010a", "Ünicode", "zeta"};
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
    EXPECT_TRUE(FontLibrary::nameOrder(sorted[i], sorted[i + 1])) << sorted[i] << " < " << sorted[i + 1];
    EXPECT_FALSE(FontLibrary::nameOrder(sorted[i + 1], sorted[i])) << sorted[i + 1];
  }
  EXPECT_FALSE(FontLibrary::nameOrder("same", "same"));
  // Exactly one direction may be true. Names that differ only in case thus still have a fixed
  // order, and sorting them does not depend on how they came in.
  EXPECT_NE(FontLibrary::nameOrder("Mono", "mono"), FontLibrary::nameOrder("mono", "Mono"));
}

class FontSyncTest : public FontLibraryTest {
 protected:
  void SetUp() override {
    // A skip in the base leaves only the base's SetUp. The lines below still run, with empty bytes
    // and an empty digest when the font is absent, before gtest passes over the test body.
    FontLibraryTest::SetUp();
    library_ = open();
    regularBytes_ = bytesOf(kRegular);
    regularHash_ = sha256sum(kRegular);
  }
  std::unique_ptr<FontLibrary> library_;
  std::string regularBytes_, regularHash_;
};

TEST_F(FontSyncTest, ReceivedFileWaitsForItsRecord) {
  // Real font bytes, but under a digest that is well formed and not theirs; the next call has a
  // digest that is not one at all. Neither may leave a file, not even a waiting one.
  library_->receive(regularBytes_, std::string(64, 'a'));  // digest differs
  library_->receive(regularBytes_, "../../x");
  EXPECT_TRUE(folderNames().empty());

  library_->receive(regularBytes_, regularHash_);
  EXPECT_EQ(folderNames(), std::vector<std::string>{".incoming-" + regularHash_});
  EXPECT_TRUE(library_->files().empty());

  const SyncedFont arriving{regularHash_, "JetBrains Mono", "JetBrainsMono-Regular", "JBM.ttf",
                            static_cast<std::int64_t>(regularBytes_.size()), Date{7}};
  // The record brings what the waiting file lacked: its name "JBM.ttf" supplies the extension, and
  // the file moves from ".incoming-" to its final name.
  library_->applySynced({arriving}, {});
  EXPECT_EQ(library_->files(), std::vector<SyncedFont>{arriving});
  EXPECT_EQ(folderNames(), (std::vector<std::string>{regularHash_ + ".ttf", "fonts.json"}));
  EXPECT_TRUE(library_->missingFiles().empty());
  ASSERT_EQ(library_->families().size(), 1u);
  EXPECT_TRUE(TerminalFonts::importedFamily(library_->families()[0].id()));
  EXPECT_EQ(changes_, 0);
}

TEST_F(FontSyncTest, MissingFilesAndTheSizeLimit) {
  const std::string big(64, 'b'), huge(64, 'c');
  // The limit is inclusive: a record of exactly kSyncLimit bytes is exchanged, one byte more is
  // not.
  library_->applySynced({record(big, "Big", FontLibrary::kSyncLimit), record(huge, "Huge", FontLibrary::kSyncLimit + 1)}, {});
  EXPECT_EQ(library_->syncableFiles().size(), 1u);
  EXPECT_EQ(library_->syncableFiles()[0].hash, big);
  EXPECT_EQ(library_->missingFiles().size(), 1u);  // the huge one is never fetched
  EXPECT_TRUE(library_->families().empty());      // incomplete families are not listed

  // Put in the folder behind the library's back. The records stay the same, so the empty family
  // list worked out above must be dropped because the folder changed. One byte is enough: a file
  // counts as present by its name, and its size is taken from the record.
  dir_.write("Fonts/" + big + ".ttf", "x");
  dir_.write("Fonts/" + huge + ".ttf", "x");
  EXPECT_TRUE(library_->missingFiles().empty());
  ASSERT_EQ(library_->families().size(), 2u);
  EXPECT_FALSE(library_->families()[0].tooLargeToSync());
  EXPECT_TRUE(library_->families()[1].tooLargeToSync());
}

TEST_F(FontSyncTest, FamilyWithAMissingFileIsNeitherListedNorRegistered) {
  const std::string one(64, '1'), two(64, '2');
  dir_.write("Fonts/" + one + ".ttf", "x");
  library_->applySynced({record(one, "Pair"), record(two, "Pair")}, {});
  EXPECT_TRUE(library_->families().empty());
  // A family built by hand has no stored identifier, so id() works it out from the files. That
  // gives the identifier the library would have registered, even while it lists no such family.
  FontLibrary::Family pair;
  pair.files = {record(two, "Pair"), record(one, "Pair")};
  EXPECT_FALSE(TerminalFonts::importedFamily(pair.id()));

  dir_.write("Fonts/" + two + ".ttf", "x");
  ASSERT_EQ(library_->families().size(), 1u);
  // The identifier does not depend on the records' order.
  EXPECT_EQ(library_->families()[0].id(), pair.id());
}

TEST_F(FontSyncTest, RemovedDigestThatArrivesAgainKeepsItsFile) {
  const std::string kept(64, 'd'), gone(64, 'e');
  dir_.write("Fonts/" + kept + ".ttf", "x");
  dir_.write("Fonts/" + gone + ".ttf", "x");
  library_->applySynced({record(kept, "Kept"), record(gone, "Gone")}, {});
  SyncedFont again = record(kept, "Kept");
  again.added = Date{50};
  // The digest "kept" is both removed and arriving, and the arrival wins: its file stays and the
  // new record, dated 50, replaces the one dated 1 instead of standing beside it. "gone" is only
  // removed, so record and file both go.
  library_->applySynced({again}, {kept, gone});
  EXPECT_EQ(library_->files(), std::vector<SyncedFont>{again});
  EXPECT_TRUE(fs::exists(fonts() / (kept + ".ttf")));
  EXPECT_FALSE(fs::exists(fonts() / (gone + ".ttf")));
}

TEST_F(FontSyncTest, HostileDigestsNeverReachTheDisk) {
  const std::string outside = dir_.write("x", "must survive");
  const std::string nested = dir_.write("Fonts/sub/x", "must survive too");
  SyncedFont hostile = record("../../x", "Hostile");
  hostile.fileName = "../../x";
  library_->applySynced({hostile}, {"../../x", "sub/x"});
  EXPECT_TRUE(library_->files().empty());
  EXPECT_EQ(bytesOf(outside), "must survive");

  // Built by hand because the library lists no family with such digests, while remove() accepts
  // whatever family the caller passes and must check the digests itself.
  FontLibrary::Family family;
  family.name = "Hostile";
  family.files = {hostile, record("sub/x", "Hostile")};
  library_->remove(family);
  EXPECT_EQ(bytesOf(outside), "must survive");
  EXPECT_EQ(bytesOf(nested), "must survive too");

  // An index that holds such a record loses only that record.
  const std::string good(64, 'f');
  std::vector<SyncedFont> stored{hostile, record(good, "Good")};
  dir_.write("Fonts/fonts.json", encodeFonts(stored));
  EXPECT_EQ(FontLibrary(fonts()).files(), std::vector<SyncedFont>{record(good, "Good")});
}

TEST_F(FontSyncTest, RemovingAFamilyWhoseFilesAreGone) {
  const std::string one(64, '1');
  dir_.write("Fonts/" + one + ".ttf", "x");
  library_->applySynced({record(one, "Solo")}, {});
  ASSERT_EQ(library_->families().size(), 1u);
  // A copy, since removing the family changes the list that the reference points into.
  const auto family = library_->families()[0];
  fs::remove(fonts() / (one + ".ttf"));
  // The file is already gone, so the family is no longer listed, yet its record must still go. The
  // index is then written as an empty array, not deleted.
  library_->remove(family);
  EXPECT_TRUE(library_->files().empty());
  EXPECT_EQ(bytesOf(library_->index()), "[]");
  EXPECT_EQ(changes_, 1);
}

TEST_F(FontSyncTest, UndecodableIndexLeavesTheLibraryEmptyAndIsKeptAside) {
  // Valid JSON, but the record has just one of the six keys. That makes the whole index
  // undecodable, whereas a complete record with a bad digest costs only itself.
  const std::string bad = R"([{"hash":")" + std::string(64, 'a') + R"("}])";
  dir_.write("Fonts/fonts.json", bad);
  FontLibrary library(fonts());
  EXPECT_TRUE(library.files().empty());
  std::string aside;
  for (const auto& name : folderNames()) {
    if (name.starts_with("fonts.json.unreadable-")) aside = name;
  }
  ASSERT_FALSE(aside.empty());
  // Nothing arrives and nothing is removed, but the call still saves. This is the first save, the
  // one that replaces the bad index, so the copy must exist by now.
  library.applySynced({}, {});
  EXPECT_EQ(bytesOf(fonts() / aside), bad);
  EXPECT_EQ(bytesOf(library.index()), "[]");
}

TEST_F(FontLibraryTest, LegacyFolderGivesUpOnlyWhatTheLibraryNowHolds) {
  TempDir legacy("settings-legacy");
  legacy.write("Mono.TTF", bytesOf(kRegular));
  legacy.write("Sans.otf", bytesOf(kBold));
  legacy.write("readme.md", "notes");
  legacy.write("junk.ttf", "not a font");
  auto library = open();
  auto table = library->importLegacyFolder(legacy.path());
  ASSERT_EQ(table.size(), 2u);
  const auto& family = library->families().at(0);
  // The identifier covers both files' digests, so the choice for the first file can be made only
  // after the last one is imported; one made earlier would name a family of one file.
  EXPECT_EQ(table.at("Mono.TTF"), TerminalFontChoice::family("JetBrains Mono", family.id()));
  EXPECT_EQ(table.at("Sans.otf"), table.at("Mono.TTF"));
  // The extension comes from the old name "Sans.otf", not from the contents, which are those of a
  // .ttf file.
  EXPECT_TRUE(fs::exists(fonts() / (sha256sum(kBold) + ".otf")));
  EXPECT_EQ(changes_, 1);
  EXPECT_TRUE(fs::exists(legacy.path() / "readme.md"));
  EXPECT_TRUE(fs::exists(legacy.path() / "junk.ttf"));
  EXPECT_FALSE(fs::exists(legacy.path() / "Mono.TTF"));

  fs::remove(legacy.path() / "readme.md");
  fs::remove(legacy.path() / "junk.ttf");
  // These bytes are already in the library. The old name must still be mapped to a choice, and the
  // file must still leave the folder, which is deleted once nothing is left in it.
  legacy.write("Again.ttf", bytesOf(kRegular));
  EXPECT_EQ(library->importLegacyFolder(legacy.path()).size(), 1u);
  EXPECT_FALSE(fs::exists(legacy.path()));
  // A folder that does not exist gives an empty table, so the call can be repeated after the move
  // is done.
  EXPECT_TRUE(library->importLegacyFolder(legacy.path()).empty());
}

}  // namespace
}  // namespace norvo::settings
