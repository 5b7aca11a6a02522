// Listing folders and the single-item changes, on this computer, on a host
// over SFTP and on a host that serves no SFTP.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "base/quote.h"
#include "base/testing/temp_dir.h"
#include "core/files/host.h"
#include "core/files/testing/counting_files.h"
#include "core/files/testing/hosts.h"

namespace norvo::files {
namespace {

namespace fs = std::filesystem;

// Picks the kind of host a case runs against. kDevice makes a Host directly on a temporary folder;
// the other two dial a test host first, so client_ and remote_ are set for those two alone.
enum class Where { kDevice, kSftp, kShellOnly };

// Gives each parameterized run a readable suffix, such as "Sftp" in place of an index. GoogleTest
// needs these suffixes to be unique within a suite and to hold only letters, digits and
// underscores.
std::string nameOf(const ::testing::TestParamInfo<Where>& info) {
  switch (info.param) {
    case Where::kDevice: return "Device";
    case Where::kSftp: return "Sftp";
    case Where::kShellOnly: return "ShellOnly";
  }
  // The switch returns for each enumerator, so only a value outside them would get here.
  return "";
}

// A Host on one of the three, and the test's own folder in its home, made
// here (the hosts' files are on this machine) and owned by the host's user.
class ItemCases : public ::testing::TestWithParam<Where> {
 protected:
  // A failed ASSERT leaves SetUp and skips the test's body, but TearDown still runs. Each member
  // is therefore stored as soon as it exists, so that what was opened before the failure gets
  // closed.
  void SetUp() override {
    if (GetParam() == Where::kDevice) {
      auto made = Host::device(dir_.str(), dir_.str() + "/Downloads");
      ASSERT_TRUE(made) << made.error().text();
      host_ = *made;
      home_ = dir_.str();
      return;
    }
    auto& host = GetParam() == Where::kSftp ? testing::sftpHost() : testing::shellOnlyHost();
    ASSERT_TRUE(host.running()) << host.sshd().log();
    auto client = host.dial();
    ASSERT_TRUE(client) << client.error().text();
    // Stored before Host::open is tried: if that fails, TearDown can still close the connection.
    client_ = *client;
    auto made = Host::open(client_);
    ASSERT_TRUE(made) << made.error().text();
    host_ = *made;
    home_ = host.home();
    // From here on link and own hand items to the test user, and TearDown resets the host. The
    // pointer is borrowed, so the host has to outlive the test.
    remote_ = &host;
  }
  // The Host is closed before the client it was opened on. The guards matter because SetUp may
  // have stopped early, and because a device has neither client_ nor remote_.
  void TearDown() override {
    if (host_) host_->close();
    if (client_) client_->close();
    if (remote_ != nullptr) remote_->reset();
  }
  // Makes a file (or a folder, for a name ending in "/") in the home folder.
  std::string make(const std::string& name, mode_t mode = 0) {
    const std::string path = home_ + "/" + name;
    if (name.ends_with("/")) {
      fs::create_directories(path);
    } else {
      // Parents made on the way are not handed to the test user, since own is given the item
      // alone. A test that wants a folder owned by that user makes it first, as with "folder/"
      // before "folder/inside".
      fs::create_directories(fs::path(path).parent_path());
      // The temporary stream closes at the end of this statement, so the four bytes are written
      // before the owner and the mode change. The tests count on that size of 4.
      std::ofstream(path) << "data";
    }
    // Owned first: a change of owner clears the set-user-ID bit.
    own(path);
    ::chmod(path.c_str(), mode != 0 ? mode : name.ends_with("/") ? 0755 : 0644);
    // The lexical form keeps a slash at the end: make("a/") returns the path of the folder with
    // its "/".
    return fs::path(path).lexically_normal().string();
  }
  // The target is stored as the link's text, unchecked. A relative one is resolved from the folder
  // that holds the link, so link("file-7", "many/link-7") points at many/file-7, and a missing
  // target makes a broken link.
  void link(const std::string& target, const std::string& name) {
    fs::create_symlink(target, home_ + "/" + name);
    // lchown changes the link itself; chown would follow it, and would fail on a dangling one.
    if (remote_ != nullptr) ::lchown((home_ + "/" + name).c_str(), sshc::testing::kTestUid, sshc::testing::kTestUid);
  }
  void own(const std::string& path) {
    if (remote_ != nullptr) ::chown(path.c_str(), sshc::testing::kTestUid, sshc::testing::kTestUid);
  }
  // Reads the item itself, a link not followed, and masks off the file type, so that a regular
  // file with mode 0644 gives 0644 and not 0100644.
  static mode_t modeOf(const std::string& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
  }

  base::testing::TempDir dir_{"listing"};
  std::shared_ptr<sshc::Client> client_;
  std::shared_ptr<Host> host_;
  std::string home_;
  // Null on the device, where items already belong to the user running the test.
  sshc::testing::TestHost* remote_ = nullptr;
};

// The names come out as their last element, with "file" in place of "." and "..". That is why the
// fourth row fails: ".." becomes "file", which the third row has just made.
TEST_P(ItemCases, NewFolderCleansTheNameAndRefusesATakenOne) {
  link(home_ + "/missing", "dangling");
  // In order: each row sees the folders the rows before it made.
  struct Case {
    // An empty error means that the folder must be made. An empty folder stands for the home
    // folder, so the fifth row meets the "fresh" of the first.
    std::string folder, name, made, error;
  } cases[] = {
      {"~", "fresh", "fresh", ""},
      {home_, "a/b", "b", ""},
      {home_, ".", "file", ""},
      {home_, "..", "", "\"file\" is taken in this folder"},
      {"", "fresh", "", "\"fresh\" is taken in this folder"},
      {home_, "dangling", "", "\"dangling\" is taken in this folder"},
  };
  for (const auto& c : cases) {
    auto made = host_->newFolder(c.folder, c.name);
    if (!c.error.empty()) {
      ASSERT_FALSE(made) << c.name;
      EXPECT_EQ(made.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(made) << c.name << ": " << made.error().text();
    EXPECT_EQ(*made, home_ + "/" + c.made);
    EXPECT_TRUE(fs::is_directory(*made)) << c.name;
  }
  // "a/b" made only "b" in the home folder; no "a" was made on the way to it.
  EXPECT_FALSE(fs::exists(home_ + "/a"));
  // A link whose target is missing still takes its name, and the refusal leaves it a link.
  EXPECT_TRUE(fs::is_symlink(home_ + "/dangling"));
}

TEST_P(ItemCases, RenameKeepsTheFolderAndNeverReplaces) {
  const std::string old = make("old.txt");
  make("other.txt");
  link(home_ + "/missing", "dangling");

  // Renaming an item to the name it has succeeds and gives back its path, although that name is
  // taken, by the item itself.
  auto same = host_->renameItem("~/old.txt", "old.txt");
  ASSERT_TRUE(same) << same.error().text();
  EXPECT_EQ(*same, old);

  // The two ways to be taken: by a file, and by a link that a check following links would report
  // as missing.
  for (const char* takenName : {"other.txt", "dangling"}) {
    auto refused = host_->renameItem(old, takenName);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), base::quote(takenName) + " is taken in this folder");
  }
  EXPECT_TRUE(fs::exists(old));

  // Only the last element of the new name counts, so the item stays in its folder and no "sub" is
  // needed.
  auto renamed = host_->renameItem(old, "sub/new.txt");
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(*renamed, home_ + "/new.txt");
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(home_ + "/new.txt"));
}

// The mode is set through the link "alias" and read back from run.sh, which shows that the target
// changed. The paths reported are still those of the link.
TEST_P(ItemCases, SetModeTakesTwelveBitsAndFollowsLinks) {
  const std::string file = make("run.sh", 0644);
  link("run.sh", "alias");
  struct Case {
    std::uint32_t mode;
    // The rows run on one file in turn. After the mode 0 the next change still works, because
    // changing a mode takes ownership of the file, not permission to read or write it.
    mode_t want;
  } cases[] = {{0755, 0755}, {04755, 04755}, {0, 0}, {07777, 07777}};
  for (const auto& c : cases) {
    auto changed = host_->setMode("~/alias", c.mode);
    ASSERT_TRUE(changed) << std::oct << c.mode << ": " << changed.error().text();
    EXPECT_EQ(changed->from, home_ + "/alias");
    EXPECT_EQ(changed->to, home_ + "/alias");
    EXPECT_FALSE(changed->moved);
    EXPECT_EQ(modeOf(file), c.want) << std::oct << c.mode;
  }
  // One bit above the twelve allowed: 07777 is the largest permission, and 010000 is the next
  // number. The message writes it in octal.
  auto refused = host_->setMode(file, 010000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "10000 is not a permission");

  auto gone = host_->setMode("~/nothing", 0644);
  ASSERT_FALSE(gone);
  // Without SFTP only the failure itself is checked, not its wording.
  if (GetParam() != Where::kShellOnly) {
    EXPECT_EQ(gone.error().text(), home_ + "/nothing is gone");
  }
}

TEST_P(ItemCases, PathsHoldingNulAreRefused) {
  const std::string dir = make("a/");
  // A C string made of this path would end at the NUL and name the folder "a/" itself. The NUL
  // comes from a counted string, as a plain literal would stop there.
  const std::string cut = dir + std::string(1, '\0') + "/../x";
  // Both calls give the same result type and both run before the first check. setMode gives
  // another type and is checked on its own below.
  for (const auto& refused : {host_->newFolder(cut, "b"), host_->renameItem(cut, "b")}) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "a path cannot hold a NUL byte");
  }
  EXPECT_FALSE(host_->setMode(cut, 0700));
  // Neither call reached the folder that the cut path would have named: it still stands, and no
  // "b" was made in it.
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_FALSE(fs::exists(dir + "/b"));
}

INSTANTIATE_TEST_SUITE_P(EveryHost, ItemCases, ::testing::Values(Where::kDevice, Where::kSftp, Where::kShellOnly),
                         nameOf);

// Listing needs a file system: the two that have one.
class ListCases : public ItemCases {};

// Follows one link to a folder and one to nothing, and compares their entries with what stat and
// lstat say about the same items.
TEST_P(ListCases, EntriesTellLinksModesAndTimes) {
  make("folder/");
  make("folder/inside", 0600);
  make(".hidden");
  make("setuid", 04755);
  link("folder", "to-folder");
  link("no-such-target", "dangling");
  // Sets the folder's time apart from that of the new link, so that the check on "to-folder" can
  // tell whose time was taken. It has to come after "inside" is made, because adding an item
  // renews the folder's time.
  fs::last_write_time(home_ + "/folder", fs::file_time_type::clock::now() - std::chrono::hours(48));

  auto listed = host_->list("~", 0);
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(listed->path, home_);
  EXPECT_FALSE(listed->unchanged);
  EXPECT_FALSE(listed->trash);
  std::map<std::string, Entry> by;
  std::vector<std::string> names;
  for (const auto& e : listed->entries) {
    names.push_back(e.name);
    by[e.name] = e;
    // A listing leaves dir empty, as its entries share the one path; Host::entry fills it in.
    EXPECT_EQ(e.dir, "");
  }
  // The order of names is checked on the device alone; over SFTP only the set of names counts.
  if (GetParam() == Where::kDevice) {
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "dangling", "folder", "setuid", "to-folder"}));
  }
  ASSERT_EQ(by.size(), 5u);

  struct stat folder{}, linkItself{}, dangling{};
  ::stat((home_ + "/folder").c_str(), &folder);
  ::lstat((home_ + "/to-folder").c_str(), &linkItself);
  ::lstat((home_ + "/dangling").c_str(), &dangling);

  const Entry& toFolder = by["to-folder"];
  // link comes from the item's own status and folder from its target, so both hold for a link to a
  // folder.
  EXPECT_TRUE(toFolder.link && toFolder.folder && !toFolder.broken);
  EXPECT_EQ(toFolder.linkTarget, "folder");
  EXPECT_EQ(toFolder.size, folder.st_size);
  EXPECT_EQ(toFolder.modified, folder.st_mtim.tv_sec);
  // Size and time are the target's, but the mode stays the link's own.
  EXPECT_EQ(toFolder.mode, linkItself.st_mode & 07777);

  const Entry& broken = by["dangling"];
  EXPECT_TRUE(broken.link && broken.broken && !broken.folder);
  EXPECT_EQ(broken.linkTarget, "no-such-target");
  // With no target to look at, size and time stay those of the link itself.
  EXPECT_EQ(broken.size, dangling.st_size);
  EXPECT_EQ(broken.modified, dangling.st_mtim.tv_sec);

  // The set-user-ID bit arrives with the nine ordinary ones, since twelve bits of the mode are
  // kept.
  EXPECT_EQ(by["setuid"].mode, 04755u);
  EXPECT_FALSE(by["setuid"].link);
  EXPECT_EQ(by["setuid"].size, 4);
  EXPECT_TRUE(by["folder"].folder);
  EXPECT_FALSE(by[".hidden"].folder);
}

// Three spellings of one folder: under "~", relative to the home folder, and absolute with a slash
// at the end. The path that comes back is cleaned but keeps the link's name; it is not replaced by
// "folder".
TEST_P(ListCases, PathsExpandUnderHomeAndLinksListTheirFolder) {
  make("folder/");
  make("folder/inside");
  link("folder", "to-folder");
  for (const std::string& asked : {std::string("~/to-folder"), std::string("to-folder"), home_ + "/to-folder/"}) {
    auto listed = host_->list(asked, 0);
    ASSERT_TRUE(listed) << asked << ": " << listed.error().text();
    EXPECT_EQ(listed->path, home_ + "/to-folder") << asked;
    ASSERT_EQ(listed->entries.size(), 1u) << asked;
    EXPECT_EQ(listed->entries[0].name, "inside");
  }
}

TEST_P(ListCases, ErrorsNameThePath) {
  make("plain");
  // The length is given because a string built from the literal alone would end after "x".
  const std::string nul("x\0y", 3);
  struct Case {
    std::string path, error;
  } cases[] = {
      {"~/missing", home_ + "/missing is gone"},
      {"plain", home_ + "/plain is not a folder"},
      {home_ + "/" + nul, "a path cannot hold a NUL byte"},
  };
  for (const auto& c : cases) {
    auto listed = host_->list(c.path, 0);
    ASSERT_FALSE(listed) << c.path;
    EXPECT_EQ(listed.error().text(), c.error);
  }
  // Far past the system's limit of a path: an error, never a crash.
  EXPECT_FALSE(host_->list("/" + std::string(20000, 'n'), 0));
}

TEST_P(ListCases, AFolderTheUserMayNotReadIsSaidSo) {
  if (GetParam() == Where::kDevice && ::geteuid() == 0) GTEST_SKIP() << "root reads every folder here";
  // Over SSH the test user is not root; made here by root, it keeps it out.
  const std::string closed = home_ + "/closed";
  fs::create_directories(closed);
  ::chmod(closed.c_str(), 0700);
  if (GetParam() == Where::kDevice) own(closed);
  auto listed = host_->list(closed, 0);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(), closed + " may not be read");
}

// More links than one window of requests in flight: each answer lands on its own link.
TEST_P(ListCases, ManyLinksKeepTheirOwnTargets) {
  // Of the 150 links the 50 whose number divides by 3 have no target. File n holds n bytes, so
  // link-7 must show size 7; an answer landing one link off would show another size or a broken
  // link.
  constexpr int kLinks = 150;
  make("many/");
  for (int i = 0; i < kLinks; ++i) {
    const std::string n = std::to_string(i);
    if (i % 3 != 0) {
      make("many/file-" + n);
      // Opening the file again empties it, so the bytes written here replace the "data" that make
      // wrote.
      std::ofstream(home_ + "/many/file-" + n) << std::string(static_cast<std::size_t>(i), 'x');
    }
    link("file-" + n, "many/link-" + n);
  }
  auto listed = host_->list("~/many", 0);
  ASSERT_TRUE(listed) << listed.error().text();
  int links = 0;
  for (const auto& e : listed->entries) {
    if (!e.link) continue;
    ++links;
    // "link-" is five characters long, so "link-42" gives 42.
    const int i = std::stoi(e.name.substr(5));
    EXPECT_EQ(e.linkTarget, "file-" + std::to_string(i));
    EXPECT_EQ(e.broken, i % 3 == 0) << e.name;
    if (i % 3 != 0) {
      EXPECT_EQ(e.size, i) << e.name;
    }
  }
  // Checks that all the links were seen, since the loop would pass over an entry not marked as a
  // link.
  EXPECT_EQ(links, kLinks);
}

// Only the tests written for ListCases run here. Those of ItemCases are not repeated for the
// derived class.
INSTANTIATE_TEST_SUITE_P(FileSystems, ListCases, ::testing::Values(Where::kDevice, Where::kSftp), nameOf);

// Opening a host without SFTP succeeds; it is the listing that is refused.
TEST(ShellOnlyListing, RefusedWithoutSftp) {
  auto& host = testing::shellOnlyHost();
  ASSERT_TRUE(host.running());
  auto client = host.dial();
  ASSERT_TRUE(client) << client.error().text();
  auto h = Host::open(*client);
  ASSERT_TRUE(h) << h.error().text();
  auto listed = (*h)->list("~", 0);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(), kNoSftp);
  // The entry of one item holds its names alone without a file system.
  const Entry e = (*h)->entry(host.home() + "/x/");
  // The slash at the end is cleaned away before the path is split, so "x" is the name and not an
  // empty text.
  EXPECT_EQ(e.name, "x");
  EXPECT_EQ(e.dir, host.home());
  EXPECT_EQ(e.size, 0);
  (*client)->close();
}

TEST(Unchanged, AStampThatStillHoldsCostsOneStatAndNoFolderRead) {
  base::testing::TempDir dir("unchanged");
  dir.write("folder/a", "a");
  auto made = Host::device(dir.str(), dir.str() + "/Downloads");
  ASSERT_TRUE(made);
  auto host = *made;
  // The host's own file system is taken out, wrapped in the counter and put back by the call
  // below. In between the host has none, so nothing may be listed there.
  auto counting = std::make_unique<testing::CountingFiles>(host->replaceFileSystem(nullptr));
  // Taken before the pointer is moved into the host. The counter itself stays where it is, so the
  // reference holds for as long as the host keeps it.
  testing::CountingFiles& calls = *counting;
  host->replaceFileSystem(std::move(counting));

  auto first = host->list("folder", 0);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_EQ(first->entries.size(), 1u);
  // A stamp of 0 would ask for a full listing, and the next call would then not test the shortcut.
  ASSERT_NE(first->modified, 0);

  // The first listing was counted too, so the counts start again here.
  calls.stats = 0;
  calls.readDirs = 0;
  auto again = host->list("folder", first->modified);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(again->unchanged);
  EXPECT_TRUE(again->entries.empty());
  EXPECT_FALSE(again->trash);
  EXPECT_EQ(again->modified, first->modified);
  EXPECT_EQ(calls.stats, 1);
  EXPECT_EQ(calls.readDirs, 0);

  // 0 always lists; so does a stamp the folder no longer has.
  for (std::int64_t stamp : {std::int64_t{0}, first->modified - 1}) {
    auto listed = host->list("folder", stamp);
    ASSERT_TRUE(listed);
    EXPECT_FALSE(listed->unchanged);
    EXPECT_EQ(listed->entries.size(), 1u);
  }
  // One read for each of the two stamps; the unchanged answer before them added none.
  EXPECT_EQ(calls.readDirs, 2);
}

// The link gives its own name and its target's size, here the 5 bytes of "12345".
TEST(EntryByPath, NamesItsFolderAndLooksAtTheItemItself) {
  base::testing::TempDir dir("entry");
  dir.write("f/data", "12345");
  fs::create_symlink("data", dir.str() + "/f/alias");
  auto made = Host::device(dir.str(), dir.str());
  ASSERT_TRUE(made);
  auto host = *made;
  Entry e = host->entry(dir.str() + "/f/alias");
  EXPECT_EQ(e.name, "alias");
  EXPECT_EQ(e.dir, dir.str() + "/f");
  EXPECT_TRUE(e.link);
  EXPECT_EQ(e.size, 5);
  EXPECT_EQ(e.linkTarget, "data");

  // A path with nothing there still gives its name and folder, with the other fields left at their
  // defaults.
  e = host->entry(dir.str() + "/f/none");
  EXPECT_EQ(e.name, "none");
  EXPECT_EQ(e.dir, dir.str() + "/f");
  EXPECT_FALSE(e.link);

  // The root is its own folder, and an empty path is cleaned to ".", which is both its name and
  // its folder.
  EXPECT_EQ(host->entry("/").name, "/");
  EXPECT_EQ(host->entry("/").dir, "/");
  EXPECT_EQ(host->entry("").name, ".");
  EXPECT_EQ(host->entry("").dir, ".");
}

// The type bits (regular file, folder, link) are dropped in both directions, while set-user-ID and
// sticky bits stay.
TEST(PermissionMapping, KeepsTwelveBitsBothWays) {
  EXPECT_EQ(permissions(S_IFREG | 04755), 04755u);
  EXPECT_EQ(permissions(S_IFDIR | 01777), 01777u);
  EXPECT_EQ(fileMode(07777), 07777u);
  EXPECT_EQ(fileMode(S_IFLNK | 0644), 0644u);
}

}  // namespace
}  // namespace norvo::files
