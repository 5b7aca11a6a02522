/*
 * Runs HeldStore against real files in a temporary folder, checking both what its methods return
 * and what is left on disk. Most tests put a file in place, load it through a small parser and
 * then try to save, because load() decides whether save() is refused. Under kHold a bad file
 * blocks saves until startEmpty() or a reload() clears the hold; under kCopyAsideAndGoOn saves
 * continue once the old content is kept under another name.
 */
#include "base/held_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "base/private_file.h"
#include "base/testing/temp_dir.h"

namespace norvo::base {
namespace {

namespace fs = std::filesystem;

// Looks at the first character alone: "{}" passes, while "[not a book" and "oops" fail with the
// text that reason() later repeats.
const HeldStore::Parse kNeedsBrace = [](std::string_view bytes) -> Status {
  if (bytes.starts_with("{")) return {};
  return fail("bad json");
};

// Finds copies by the marker in their names, so the store's own file is not counted.
std::vector<std::string> copiesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().find(".unreadable-") != std::string::npos) out.push_back(entry.path());
  return out;
}

// The mask drops the file type and keeps the permission bits. A failed stat gives 0, which cannot
// pass for 0600.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(HeldStore, MissingOrEmptyFileIsAnOrdinaryEmptyStore) {
  testing::TempDir dir("held");
  // The first round has no file and the second has one of zero bytes; load() answers kEmpty for
  // both before it would call the parser.
  for (bool write : {false, true}) {
    const std::string path = (dir.path() / (write ? "empty.json" : "none.json")).string();
    if (write) dir.write("empty.json", "");
    HeldStore store(path);
    bool parsed = false;
    EXPECT_EQ(store.load([&](std::string_view) { parsed = true; return Status{}; }), HeldStore::Outcome::kEmpty);
    EXPECT_FALSE(parsed);
    EXPECT_FALSE(store.held());
    ASSERT_TRUE(store.save("{}"));
    EXPECT_EQ(readFile(path).value(), "{}");
  }
  EXPECT_TRUE(copiesIn(dir.path()).empty());
}

TEST(HeldStore, UnreadableBytesAreCopiedAsideAndEverySaveRefused) {
  testing::TempDir dir("held");
  const std::string path = dir.write("hosts.json", "[not a book");
  HeldStore store(path);
  ASSERT_EQ(store.load(kNeedsBrace), HeldStore::Outcome::kHeld);
  ASSERT_TRUE(store.held());
  EXPECT_EQ(store.reason(), "bad json");
  auto copies = copiesIn(dir.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0], store.copyPath());
  EXPECT_EQ(readFile(copies[0]).value(), "[not a book");
  EXPECT_EQ(modeOf(copies[0]), 0600u);

  for (int i = 0; i < 3; ++i) {
    Status saved = store.save("{}");
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().text().find(path), std::string::npos);
    EXPECT_NE(saved.error().text().find(store.copyPath()), std::string::npos);
  }
  EXPECT_EQ(readFile(path).value(), "[not a book");

  // Loading the same bad bytes again makes no second copy.
  EXPECT_EQ(store.reload(kNeedsBrace), HeldStore::Outcome::kHeld);
  // The store remembers the bytes it copied and sees that the copy still exists, so it does not
  // write them again.
  EXPECT_EQ(copiesIn(dir.path()).size(), 1u);

  // Lifts the hold without touching the disk; it is the save below that replaces the bad file.
  store.startEmpty();
  EXPECT_FALSE(store.held());
  ASSERT_TRUE(store.save("{}"));
  EXPECT_EQ(readFile(path).value(), "{}");
  EXPECT_EQ(readFile(copies[0]).value(), "[not a book");
}

// Each start reads the file anew: the same unreadable bytes are kept once,
// different ones each get their own copy.
TEST(HeldStore, EveryDistinctContentIsCopiedOnceAcrossStarts) {
  testing::TempDir dir("held");
  const std::string path = dir.write("hosts.json", "[not a book");
  std::string first;
  for (int start = 0; start < 3; ++start) {
    // A new store remembers no earlier copy, so it searches the folder for one of the same size
    // and bytes. That is how the second and third starts arrive at the first one's path.
    HeldStore store(path);
    ASSERT_EQ(store.load(kNeedsBrace), HeldStore::Outcome::kHeld);
    if (start == 0) first = store.copyPath();
    EXPECT_EQ(store.copyPath(), first);
  }
  EXPECT_EQ(copiesIn(dir.path()).size(), 1u);
  dir.write("hosts.json", "[another bad book");
  HeldStore store(path);
  ASSERT_EQ(store.load(kNeedsBrace), HeldStore::Outcome::kHeld);
  // Both copies may be made within the same second; the later name then gets "-2" at its end, so
  // the paths still differ.
  EXPECT_NE(store.copyPath(), first);
  EXPECT_EQ(copiesIn(dir.path()).size(), 2u);
}

TEST(HeldStore, ReloadOfTheMendedFileReleasesTheStore) {
  testing::TempDir dir("held");
  const std::string path = dir.write("snippets.json", "oops");
  HeldStore store(path);
  ASSERT_EQ(store.load(kNeedsBrace), HeldStore::Outcome::kHeld);
  dir.write("snippets.json", "still bad");
  // "still bad" differs from the remembered "oops", so this load makes a second copy although the
  // store was already held.
  EXPECT_EQ(store.reload(kNeedsBrace), HeldStore::Outcome::kHeld);
  EXPECT_EQ(copiesIn(dir.path()).size(), 2u) << "changed bad bytes are copied too";
  dir.write("snippets.json", "{\"mended\":1}");
  EXPECT_EQ(store.reload(kNeedsBrace), HeldStore::Outcome::kRead);
  EXPECT_FALSE(store.held());
  EXPECT_TRUE(store.save("{}"));
}

// What cannot be read at all (a folder in the way; for a user other than
// root, a file at mode 0000) cannot be copied: a held store holds, one that
// goes on moves it aside whole, the owner's only, and saves.
TEST(HeldStore, FileThatCannotBeReadHoldsOrIsMovedAsideWhole) {
  testing::TempDir dir("held");
  const std::string path = (dir.path() / "layout.json").string();
  fs::create_directory(path);  // opens, but every read fails
  HeldStore held(path, HeldStore::Policy::kHold);
  EXPECT_EQ(held.load(kNeedsBrace), HeldStore::Outcome::kHeld);
  // With no bytes to copy and a policy that moves nothing, the path stays empty, and heldError()
  // words its message by that.
  EXPECT_TRUE(held.copyPath().empty());
  Status refused = held.save("{}");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("no copy"), std::string::npos) << refused.error().text();
  EXPECT_TRUE(fs::is_directory(path));

  const std::string locked = dir.write("history.json", "[1]");
  ::chmod(locked.c_str(), 0);
  // The folder is still at its path because the holding store left it there, so it serves again as
  // the first case.
  for (const std::string& unreadable : {path, locked}) {
    SCOPED_TRACE(unreadable);
    if (unreadable == locked && ::geteuid() == 0) continue;  // root reads it all the same
    HeldStore goesOn(unreadable, HeldStore::Policy::kCopyAsideAndGoOn);
    EXPECT_EQ(goesOn.load(kNeedsBrace), HeldStore::Outcome::kCopiedAside);
    ASSERT_FALSE(goesOn.copyPath().empty());
    // The rename has freed the name, so the save below creates a new file there instead of meeting
    // the old obstacle.
    EXPECT_FALSE(fs::exists(unreadable));
    ASSERT_TRUE(goesOn.save("{}"));
    EXPECT_EQ(readFile(unreadable).value(), "{}");
    if (unreadable == locked) {
      // The file was at mode 0 before the move; the store's chmod to 0600 is what lets the next
      // line read it. A folder does not get that chmod.
      EXPECT_EQ(fs::status(goesOn.copyPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(readFile(goesOn.copyPath()).value(), "[1]");
    } else {
      EXPECT_TRUE(fs::is_directory(goesOn.copyPath()));
    }
    const SetAside told = goesOn.report("Your history could not be read", "the app started afresh");
    EXPECT_EQ(told.path, unreadable);
    EXPECT_EQ(told.copyPath, goesOn.copyPath());
    // The reason outlives the load even though saves go on, so the owner can still tell the user
    // what happened.
    EXPECT_FALSE(told.reason.empty());
  }
}

TEST(HeldStore, CopyAsideAndGoOnKeepsSaving) {
  testing::TempDir dir("held");
  const std::string path = dir.write("layout.json", "garbage");
  HeldStore store(path, HeldStore::Policy::kCopyAsideAndGoOn);
  EXPECT_EQ(store.load(kNeedsBrace), HeldStore::Outcome::kCopiedAside);
  // This policy holds only when copyPath() is empty, and here the copy was made.
  EXPECT_FALSE(store.held());
  EXPECT_EQ(readFile(store.copyPath()).value(), "garbage");
  ASSERT_TRUE(store.save("{}"));
  EXPECT_EQ(readFile(path).value(), "{}");
}

TEST(HeldStore, SavedFileIsPrivateEvenOverAWiderOne) {
  testing::TempDir dir("held");
  const std::string path = dir.write("hosts.json", "{}");
  ::chmod(path.c_str(), 0644);
  HeldStore store(path);
  ASSERT_EQ(store.load(kNeedsBrace), HeldStore::Outcome::kRead);
  ASSERT_TRUE(store.save("{\"a\":1}"));
  // The save does not carry over the 0644 of the file it replaces.
  EXPECT_EQ(modeOf(path), 0600u);
}

TEST(HeldStore, UtcStampIsSafeInFileNames) {
  const std::string stamp = utcStamp();
  // Eight digits of date, the T at index 8, six digits of time and the Z make 16.
  ASSERT_EQ(stamp.size(), 16u);
  EXPECT_EQ(stamp[8], 'T');
  EXPECT_EQ(stamp.back(), 'Z');
  EXPECT_EQ(stamp.find_first_of(":/ "), std::string::npos);
}

}  // namespace
}  // namespace norvo::base
