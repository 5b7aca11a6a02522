// Staging files for uploads: copies in folders of their own inside the
// caches folder, the items of a drop, and download files that cannot leave
// their folder.
#include "filebrowser/staged_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "filebrowser/staging_folder.h"

namespace norvo::filebrowser {
namespace {

namespace fs = std::filesystem;

// A drop item of the test's making: a file, or data in some types.
class StagingTestProvider : public ItemProvider {
 public:
  std::optional<std::string> file;
  std::vector<ProviderType> offered;
  std::optional<std::string> suggested;
  // Its extension goes to a suggested name that has none, and it is the whole name when nothing is
  // suggested.
  std::string handedName = "handed.png";
  std::vector<std::string> loaded;  // the types asked for

  std::optional<std::string> loadFileURL() override { return file; }
  std::vector<ProviderType> types() const override { return offered; }
  std::optional<std::string> suggestedName() const override { return suggested; }
  void loadFileRepresentation(const std::string& type, const std::function<void(const std::string*)>& use) override {
    loaded.push_back(type);
    base::testing::TempDir handed("handed");
    const std::string path = (handed.path() / handedName).string();
    // The content is the type's name, so a test can tell which type was copied. The temporary
    // stream closes at the end of this statement, so the text is on disk before `use` reads it.
    std::ofstream(path) << type;
    use(&path);
  }
};

// A file that cannot be opened reads as an empty string, so a missing copy shows up as a mismatch
// with the expected text.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Points the caches folder at a temporary one for each test, so staged copies stay out of the
// user's own caches.
class Staging : public ::testing::Test {
 protected:
  std::string uploads() const { return (caches_.path() / "Norvo-Uploads").string(); }
  // The file is a copy alone in a new UUID-named folder of the uploads.
  void expectOwnFolder(const StagedFile& file) const {
    const fs::path folder = fs::path(file.url).parent_path();
    EXPECT_EQ(folder.parent_path().string(), uploads());
    // A UUID's text is 32 hex digits and 4 hyphens.
    EXPECT_EQ(folder.filename().string().size(), 36u);
    EXPECT_TRUE(file.isCopy);
  }

  base::testing::TempDir caches_{"caches"};
  // Declared after caches_ because members are initialized in order and this one reads its path.
  base::testing::ScopedEnv cacheHome_{"XDG_CACHE_HOME", caches_.str()};
  base::testing::TempDir source_{"chosen"};
};

TEST_F(Staging, FoldersLieInTheCachesFolder) {
  EXPECT_EQ(stagingFolder("Thumbnails"), caches_.str() + "/Norvo-Thumbnails");
  // A value that does not start with a slash is ignored, so the folder comes from HOME with
  // "/.cache" added.
  base::testing::ScopedEnv relative("XDG_CACHE_HOME", "not/absolute");
  base::testing::ScopedEnv home("HOME", "/home/ann");
  EXPECT_EQ(stagingFolder("Uploads"), "/home/ann/.cache/Norvo-Uploads");
}

TEST_F(Staging, ChosenFilesAreCopiedEachIntoAFolderOfItsOwn) {
  std::ofstream(source_.path() / "a.txt") << "one";
  fs::create_directories(source_.path() / "dir/sub");
  std::ofstream(source_.path() / "dir/sub/b") << "two";
  // Four paths go in and three copies come out: with the missing one skipped, staged[1] is the
  // folder and staged[2] the second copy of a.txt.
  const auto staged = StagedFile::stageAll(
      {(source_.path() / "a.txt").string(), (source_.path() / "missing").string(), (source_.path() / "dir").string(),
       (source_.path() / "a.txt").string()});
  ASSERT_EQ(staged.size(), 3u) << "the missing file is left out";
  for (const auto& file : staged) expectOwnFolder(file);
  EXPECT_EQ(staged[0].name, "a.txt");
  EXPECT_EQ(readAll(staged[0].url), "one");
  EXPECT_EQ(readAll(staged[1].url + "/sub/b"), "two") << "a folder is copied whole";
  EXPECT_NE(staged[0].url, staged[2].url) << "two copies of one name never meet";
  std::ofstream(source_.path() / "a.txt") << "changed";
  EXPECT_EQ(readAll(staged[0].url), "one") << "the upload reads the copy";

  // Removing a staged copy takes its folder; a file used where it lies stays.
  removeStagedCopy(staged[0]);
  EXPECT_FALSE(fs::exists(fs::path(staged[0].url).parent_path()));
  // With isCopy false the call returns at once; without that check it would delete a.txt's parent,
  // the whole source folder.
  removeStagedCopy({(source_.path() / "a.txt").string(), "a.txt", false});
  EXPECT_TRUE(fs::exists(source_.path() / "a.txt"));

  // A received file too; one that cannot be copied is an error.
  auto received = StagedFile::stageReceived((source_.path() / "a.txt").string());
  ASSERT_TRUE(received.has_value()) << received.error().message();
  expectOwnFolder(*received);
  EXPECT_FALSE(StagedFile::stageReceived((source_.path() / "missing").string()).has_value());
}

TEST_F(Staging, DropItemsAreUsedWhereTheyLieOrCopiedFromTheirData) {
  // The flags are known, isData and isText, in that order. Plain text is known data too, so only
  // isText rules it out; the made-up type fails on known alone.
  const ProviderType text{"text/plain", true, true, true};
  const ProviderType png{"image/png", true, true, false};
  const ProviderType unknown{"x-made/up", false, true, false};
  auto lying = std::make_shared<StagingTestProvider>();
  lying->file = (source_.path() / "photo.jpg").string();
  // Offers data besides its file, to show that the file wins: `loaded` stays empty.
  lying->offered = {png};
  auto named = std::make_shared<StagingTestProvider>();
  // The two types before the PNG each fail a different condition of fileCopyType, so the third is
  // taken.
  named->offered = {unknown, text, png};
  named->suggested = "Holiday";
  auto nothing = std::make_shared<StagingTestProvider>();
  // Text alone yields no type to copy, so the item is dropped before it is asked for a file.
  nothing->offered = {text};
  auto unnamed = std::make_shared<StagingTestProvider>();
  unnamed->offered = {png};

  const auto staged = StagedFile::stageProviders({lying, named, nothing, unnamed});
  // The text item adds no entry, so staged[2] belongs to `unnamed`.
  ASSERT_EQ(staged.size(), 3u);
  EXPECT_EQ(staged[0], (StagedFile{lying->file.value(), "photo.jpg", false})) << "a file is not copied";
  EXPECT_TRUE(lying->loaded.empty());
  EXPECT_EQ(named->loaded, std::vector<std::string>{"image/png"}) << "text and unknown types are passed over";
  EXPECT_EQ(staged[1].name, "Holiday.png");
  EXPECT_EQ(readAll(staged[1].url), "image/png") << "copied before the handed file went";
  expectOwnFolder(staged[1]);
  EXPECT_TRUE(nothing->loaded.empty());
  EXPECT_EQ(staged[2].name, "handed.png");
}

TEST(StagedNames, SuggestedNamesGetTheHandedExtension) {
  struct Row {
    std::optional<std::string> suggested;
    const char* handed;
    const char* want;
  };
  // A leading dot starts no extension for std::filesystem, so ".profile" still gets ".txt", while
  // "Holiday.jpeg" keeps its own although a PNG was handed over. An empty suggestion counts the
  // same as none.
  for (const Row& row : std::vector<Row>{{"Holiday", "/t/x.png", "Holiday.png"},
                                         {"Holiday.jpeg", "/t/x.png", "Holiday.jpeg"},
                                         {"Holiday", "/t/x", "Holiday"},
                                         {".profile", "/t/x.txt", ".profile.txt"},
                                         {"", "/t/x.png", "x.png"},
                                         {std::nullopt, "/t/x.png", "x.png"}}) {
    EXPECT_EQ(stagedName(row.suggested, row.handed), row.want) << row.suggested.value_or("(none)");
  }
}

TEST(DownloadFiles, NamesStayInsideTheirFolderAndNeverReplaceOrFollow) {
  struct Row {
    const char* name;
    const char* want;
  };
  // Only the last component survives, and trailing slashes go first, so "/srv/" gives "srv". Names
  // with nothing usable left, such as ".." or an empty one, become "file".
  for (const Row& row : std::vector<Row>{{"a.log", "a.log"},
                                         {"/srv/a.log", "a.log"},
                                         {"../../.ssh/authorized_keys", "authorized_keys"},
                                         {"/srv/", "srv"},
                                         {"..", "file"},
                                         {"", "file"}}) {
    EXPECT_EQ(cleanName(row.name), row.want) << row.name;
  }
  // The explicit length keeps the NUL in the view; without it the literal would end at "a" and the
  // removal would go untested.
  EXPECT_EQ(cleanName(std::string_view("a\0b", 3)), "ab");

  base::testing::TempDir folder("download");
  auto made = createInside(folder.str(), "/srv/../a.txt");
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ(*made, folder.str() + "/a.txt");
  struct stat st {};
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  // A umask can only clear bits, and the usual ones clear those of group and others, which 0600
  // does not set.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(createInside(folder.str(), "a.txt").has_value()) << "never over a file";
  // The link itself already takes the name, so creation fails whatever it points to.
  fs::create_symlink("/etc/passwd", folder.path() / "link");
  EXPECT_FALSE(createInside(folder.str(), "link").has_value()) << "never through a link";
}

}  // namespace
}  // namespace norvo::filebrowser
