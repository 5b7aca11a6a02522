// One table of file-system behaviour, run against this computer's file
// system and a host's over SFTP.
#include "core/files/file_system.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/testing/temp_dir.h"
#include "core/files/device_files.h"
#include "core/files/sftp_files.h"
#include "core/files/testing/hosts.h"

namespace norvo::files {
namespace {

using ::testing::ElementsAre;

// A file system and a fresh folder on it that the file system's user owns.
struct Place {
  // Stays null when the place could not be made, which SetUp turns into a failed test.
  std::unique_ptr<FileSystem> fs;
  std::string root;
  std::shared_ptr<sshc::Client> client;  // over SSH: the connection
};

// One row of the table: `name` ends the names of the tests run on it, and `make` is called anew
// for each test.
struct Kind {
  const char* name;
  std::function<Place()> make;
};

Place devicePlace() {
  // Static, so one folder serves the whole run and outlives each test. The counter below gives
  // every test its own subfolder, "/1" for the first call and "/2" for the second, so items of one
  // test are not seen by the next.
  static base::testing::TempDir dir("files-fs");
  static int n = 0;
  Place p{std::make_unique<DeviceFiles>(), dir.str() + "/" + std::to_string(++n), nullptr};
  ::mkdir(p.root.c_str(), 0755);
  return p;
}

// A failed dial or SFTP start gives an empty Place instead of stopping here, since an ASSERT
// cannot be used in a function that returns a value.
Place sftpPlace() {
  auto& host = testing::sftpHost();
  auto client = host.dial();
  if (!client) return {};
  auto c = sftp::Client::start(*client);
  if (!c) return {};
  static int n = 0;
  Place p{std::make_unique<SftpFiles>(*c), host.home() + "/fs-" + std::to_string(++n), *client};
  (void)p.fs->mkdir(p.root);
  return p;
}

// Holds one Place per test; `fs_` only borrows from `place_` and must not be used after it is
// gone.
class FileSystemCases : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    place_ = GetParam().make();
    ASSERT_TRUE(place_.fs) << "no file system";
    fs_ = place_.fs.get();
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, hence the null tests. The file system is closed
    // first because over SFTP it still needs the connection.
    if (fs_) (void)fs_->close();
    if (place_.client) place_.client->close();
  }
  std::string at(const std::string& name) const { return place_.root + "/" + name; }
  // A failed ASSERT here returns from this helper only; the test that called it is marked failed
  // but goes on.
  void put(const std::string& name, const std::string& text) {
    auto f = fs_->openFile(at(name), O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_TRUE(f) << f.error().text();
    ASSERT_TRUE((*f)->write(text));
    // Checked as well, because close may be the first to report a write that failed.
    ASSERT_TRUE((*f)->close());
  }
  // An error comes back as text in angle brackets, so a comparison with the expected content fails
  // and shows the reason.
  std::string get(const std::string& name) {
    auto f = fs_->open(at(name));
    if (!f) return "<" + f.error().text() + ">";
    std::string all;
    char buf[7000];  // not a multiple of the chunk, so reads straddle answers
    for (;;) {
      auto n = (*f)->read(buf, sizeof buf);
      if (!n) return "<" + n.error().text() + ">";
      // Zero bytes mean the end of the file. A short read is no end: what came is appended and the
      // loop reads on.
      if (*n == 0) return all;
      all.append(buf, *n);
    }
  }

  Place place_;
  FileSystem* fs_ = nullptr;
};

TEST_P(FileSystemCases, RenameNeverReplacesAndPosixRenameDoes) {
  put("a", "from a");
  put("b", "from b");
  // Both names exist, so the call has to fail and leave the two contents as they were.
  auto renamed = fs_->rename(at("a"), at("b"));
  EXPECT_FALSE(renamed);
  EXPECT_EQ(get("a"), "from a");
  EXPECT_EQ(get("b"), "from b");

  EXPECT_TRUE(fs_->rename(at("a"), at("c")));
  EXPECT_FALSE(fs_->lstat(at("a")));
  EXPECT_EQ(get("c"), "from a");

  EXPECT_TRUE(fs_->posixRename(at("c"), at("b")));
  EXPECT_EQ(get("b"), "from a");
  EXPECT_FALSE(fs_->lstat(at("c")));
}

TEST_P(FileSystemCases, ExclusiveCreateRefusesAnExistingFile) {
  put("taken", "x");
  auto f = fs_->openFile(at("taken"), O_WRONLY | O_CREAT | O_EXCL);
  EXPECT_FALSE(f);
  auto fresh = fs_->openFile(at("fresh"), O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_TRUE(fresh) << fresh.error().text();
  EXPECT_TRUE((*fresh)->close());
  // The refused open must not have truncated the file on its way to failing.
  EXPECT_EQ(get("taken"), "x");
}

TEST_P(FileSystemCases, LinksTakeTargetTextThenPath) {
  // The target does not exist, so calls on the link itself succeed while stat, which follows it,
  // fails as for a missing item. With the two arguments swapped, no link would stand at
  // "dangling".
  ASSERT_TRUE(fs_->symlink("../elsewhere/missing", at("dangling")));
  auto link = fs_->lstat(at("dangling"));
  ASSERT_TRUE(link) << link.error().text();
  EXPECT_TRUE(S_ISLNK(link->mode));
  EXPECT_EQ(link->name, "dangling");
  EXPECT_EQ(fs_->readLink(at("dangling")).value_or("?"), "../elsewhere/missing");
  auto followed = fs_->stat(at("dangling"));
  ASSERT_FALSE(followed);
  EXPECT_EQ(describe(followed.error(), "dangling").text(), "dangling is gone");
  EXPECT_TRUE(fs_->remove(at("dangling")));
}

TEST_P(FileSystemCases, FoldersListWithoutDotEntries) {
  ASSERT_TRUE(fs_->mkdirAll(at("x/y/z")));
  // Folders that are already there count as success.
  EXPECT_TRUE(fs_->mkdirAll(at("x/y")));
  put("x/file", "12345");
  auto listed = fs_->readDir(at("x"));
  ASSERT_TRUE(listed) << listed.error().text();
  std::vector<std::string> names;
  // A folder's own size differs between file systems, so only a file's size goes into the text:
  // "y/" but "file:5".
  for (const auto& e : *listed) names.push_back(e.name + (e.isDir ? "/" : ":" + std::to_string(e.size)));
  // readDir promises no order.
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("file:5", "y/"));

  EXPECT_FALSE(fs_->remove(at("x/y")));  // not empty
  EXPECT_TRUE(fs_->remove(at("x/y/z")));
  EXPECT_TRUE(fs_->remove(at("x/y")));
  // "x/file" is a regular file and cannot become a parent folder.
  EXPECT_FALSE(fs_->mkdirAll(at("x/file/sub")));
  auto gone = fs_->readDir(at("nothing"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(describe(gone.error(), "nothing").text(), "nothing is gone");
}

TEST_P(FileSystemCases, ModesTimesAndContent) {
  put("m", "");
  // Set-user-ID with rwxr-x--x: a bit above 0777 has to survive the way there and back, and the
  // type bits must still say regular file.
  ASSERT_TRUE(fs_->chmod(at("m"), 04751));
  auto st = fs_->stat(at("m"));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->mode & 07777, 04751u);
  EXPECT_TRUE(S_ISREG(st->mode));
  // Whole seconds, so the times compare equal even where a file system keeps nothing finer.
  const FileTime when{std::chrono::seconds(1700000000)};
  ASSERT_TRUE(fs_->chtimes(at("m"), when, when));
  EXPECT_EQ(fs_->stat(at("m"))->modified, when);

  // Several answers' worth, with a seek back and an overwrite in the middle.
  std::string big(3 * 1024 * 1024 + 123, '\0');
  // The i / 4096 term shifts the pattern from block to block, so a chunk stored at the wrong
  // offset shows. Byte 0 is 'a' and byte 4096 is 'v', since (28672 + 1) % 26 is 21.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  put("big", big);
  // EXPECT_TRUE rather than EXPECT_EQ keeps three megabytes out of a failure's message.
  EXPECT_TRUE(get("big") == big);
  auto f = fs_->openFile(at("big"), O_RDWR);
  ASSERT_TRUE(f);
  char head[10];
  ASSERT_EQ((*f)->read(head, sizeof head).value_or(0), sizeof head);
  // Counted from the end: 3145851 bytes less 5 gives offset 3145846.
  EXPECT_EQ((*f)->seek(-5, SEEK_END).value_or(-1), static_cast<std::int64_t>(big.size() - 5));
  EXPECT_EQ((*f)->seek(100000, SEEK_SET).value_or(-1), 100000);
  ASSERT_TRUE((*f)->write("XYZ"));
  // Asked of the open file: three bytes written in the middle must neither lengthen nor cut it.
  EXPECT_EQ((*f)->stat()->size, static_cast<std::int64_t>(big.size()));
  ASSERT_TRUE((*f)->close());
  big.replace(100000, 3, "XYZ");
  EXPECT_TRUE(get("big") == big);

  // "m" is still empty here, so "onetwo" shows that the second write went after the first and not
  // over it.
  auto appended = fs_->openFile(at("m"), O_WRONLY | O_APPEND);
  ASSERT_TRUE(appended);
  ASSERT_TRUE((*appended)->write("one"));
  ASSERT_TRUE((*appended)->write("two"));
  ASSERT_TRUE((*appended)->close());
  EXPECT_EQ(get("m"), "onetwo");
}

INSTANTIATE_TEST_SUITE_P(BothFileSystems, FileSystemCases,
                         ::testing::Values(Kind{"Device", devicePlace}, Kind{"SftpIntegration", sftpPlace}),
                         [](const auto& info) { return std::string(info.param.name); });

// Refused reads read the same through SFTP as here; the test user is not root.
TEST(SftpIntegration, DescribeTellsARefusal) {
  auto& host = testing::sftpHost();
  ASSERT_TRUE(host.running()) << host.sshd().log();
  const std::string locked = host.home() + "/locked";
  sshc::testing::TestHost::sh("mkdir -p " + locked + " && chown root:root " + locked + " && chmod 700 " + locked);
  Place p = sftpPlace();
  ASSERT_TRUE(p.fs);
  auto listed = p.fs->readDir(locked);
  ASSERT_FALSE(listed);
  EXPECT_EQ(describe(listed.error(), "locked").text(), "locked may not be read");
  // No "x" was ever made there. The folder refuses the way through before the name is looked up,
  // so the answer is a refusal and not a missing item.
  auto opened = p.fs->open(locked + "/x");
  ASSERT_FALSE(opened);
  EXPECT_EQ(describe(opened.error(), "x").text(), "x may not be read");
  // EIO is none of the codes describe() looks for, so the error comes back unchanged, its cause
  // after a colon.
  base::Error other("something else", base::Error("deeper", EIO));
  EXPECT_EQ(describe(other, "x").text(), "something else: deeper");
  p.fs->close();
  p.client->close();
  sshc::testing::TestHost::sh("rm -rf " + locked);
}

// Owners without an entry in the user database read as their numbers; a
// status without the system's record tells no owner.
TEST(DeviceFiles, OwnersReadAsNamesOrNumbers) {
  base::testing::TempDir dir("files-owner");
  const std::string path = dir.write("f", "x");
  // Giving a file to another user needs root's rights, so this test must run with them.
  ASSERT_EQ(::chown(path.c_str(), 54321, 54322), 0);
  DeviceFiles files;
  auto st = files.lstat(path);
  ASSERT_TRUE(st);
  auto owner = files.owner(*st);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->user, "54321");
  EXPECT_EQ(owner->group, "54322");
  EXPECT_EQ(owner->uid, 54321);
  EXPECT_EQ(owner->changeTime, st->posix->st_ctim.tv_sec);
  // The same status without the record, as a file system other than this computer's gives it.
  FileStatus bare = *st;
  bare.posix.reset();
  EXPECT_FALSE(files.owner(bare));
}

}  // namespace
}  // namespace norvo::files
