// Windows of files for the text viewer and the saves of its edits, on this
// computer and on a loopback host where the test user is not root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "base/hex.h"
#include "base/testing/temp_dir.h"
#include "core/files/host.h"
#include "core/files/testing/counting_files.h"
#include "core/files/testing/hosts.h"
#include "core/files/text.h"

namespace norvo::files {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Checks windows and saves against real files: first the two pure functions, then TextOnDevice in
// a temporary folder, then TextOnHost over SFTP with files of different owners, and last a host
// without SFTP. Contents and times are read straight from the disk, past the Host under test, so
// an expectation does not rest on the code it checks. TextOnDevice also puts CountingFiles under
// its host to see the renames. TextOnHost hands files to other users, which on Linux takes root,
// and resets the shared host after each test.
std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whole seconds, the unit in which Host reports and compares times. A missing file gives 0, as
// `st` starts zeroed.
std::int64_t mtimeOf(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mtim.tv_sec;
}

// Pins sha256 to a known answer, because the tests below compare it only with itself.
TEST(Sha256, TheStandardsVector) {
  EXPECT_EQ(base::hexOf(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(LooksLikeText, Cases) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::string bytes;
    bool text;
    const char* why;
  };
  // Cases with a NUL need a length of their own: the s suffix keeps "a\0b" at three bytes, where a
  // plain literal would end at the NUL. The two NUL cases around kTextTestBytes fix the edge:
  // index 8191 is looked at, 8192 is not.
  const Case cases[] = {
      {"", true, "nothing at all"},
      {"plain words\n", true, "ASCII"},
      {"caf\xC3\xA9 " + euro, true, "two- and three-byte characters"},
      {euro.substr(1) + "abc", true, "starts inside a three-byte character"},
      {euro.substr(2) + "abc", true, "starts at its last byte"},
      {"abc" + euro.substr(0, 2), true, "ends inside a three-byte character"},
      {"abc\xF0\x9F", true, "ends inside a four-byte character"},
      {"caf\xE9 au lait", false, "Latin-1: 0xE9 before a space"},
      {"abc\xE9", true, "Latin-1 at the very end reads as a cut character"},
      {"a\0b"s, false, "a NUL"},
      {std::string(kTextTestBytes, 'a') + '\0', true, "a NUL past the bytes looked at"},
      {std::string(kTextTestBytes - 1, 'a') + '\0', false, "a NUL at the last byte looked at"},
      {"\xC0\xAF", false, "an overlong slash"},
      {"\xE0\x80\xAF", false, "an overlong three-byte form"},
      {"\xED\xA0\x80", false, "a surrogate"},
      {"\xF4\x90\x80\x80", false, "past U+10FFFF"},
      {"\x80\x80\x80\x80x", false, "four stray continuation bytes"},
      {"ab\x80", false, "a stray continuation byte inside"},
      {"\xE2\x28\xA1", false, "a lead byte followed by no continuation"},
  };
  for (const auto& c : cases) EXPECT_EQ(looksLikeText(c.bytes), c.text) << c.why;
}

class TextOnDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = Host::device(dir_.str(), dir_.str() + "/Downloads");
    ASSERT_TRUE(made) << made.error().text();
    host_ = *made;
    // Passing nullptr takes the host's own file system out, so the wrapper can own it and go back
    // in its place.
    auto counting = std::make_unique<testing::CountingFiles>(host_->replaceFileSystem(nullptr));
    // Taken before the move, which empties `counting`. The host owns the object, so the pointer is
    // good while the host keeps it.
    calls_ = counting.get();
    host_->replaceFileSystem(std::move(counting));
  }
  std::string path(const std::string& name) const { return dir_.str() + "/" + name; }
  // Saves with what a read of the file at `name` would have told.
  base::Result<Saved> saveAsRead(const std::string& name, const std::string& data, bool withDigest = true) {
    // Must be read before the save, as size, time and digest describe the old content. The host
    // gets the bare name and resolves it against the folder given to Host::device.
    const std::string was = contentOf(path(name));
    return host_->write(name, data, static_cast<std::int64_t>(was.size()), mtimeOf(path(name)), false,
                        withDigest ? sha256(was) : "");
  }

  // Declared first and so destroyed last, after host_ has let go of the folder.
  base::testing::TempDir dir_{"text"};
  std::shared_ptr<Host> host_;
  testing::CountingFiles* calls_ = nullptr;
};

TEST_F(TextOnDevice, Windows) {
  std::string bytes;
  // The letters repeat every 26 bytes, so a window from a wrong offset shows: byte 290 is 'e', as
  // 290 % 26 is 4.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>('a' + i % 26);
  dir_.write("f", bytes);
  // 300 - 1000 is below zero and is clamped to 0; a limit of 0 asks for as much as a read gives.
  auto all = host_->read("f", -1000, 0);
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(all->data, bytes);
  EXPECT_EQ(all->offset, 0);
  EXPECT_EQ(all->size, 300);
  EXPECT_EQ(all->modified, mtimeOf(path("f")));
  EXPECT_TRUE(all->text);
  // A start past the end is pulled back to 300, the file's size, and nothing is left to read.
  auto past = host_->read(path("f"), 500, 10);
  ASSERT_TRUE(past);
  EXPECT_EQ(past->data, "");
  EXPECT_EQ(past->offset, 300);
  // Ten bytes before the end is 290, and the limit of 4 stops the window before the end of the
  // file.
  auto tail = host_->read("~/f", -10, 4);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->offset, 290);
  EXPECT_EQ(tail->data, bytes.substr(290, 4));

  // One MiB more than a read returns, so that zero, a negative limit and one above the maximum
  // must all come back as 8 MiB.
  dir_.write("big", std::string((9 << 20), 'x'));
  for (std::int64_t limit : {std::int64_t{0}, std::int64_t{-5}, std::int64_t{10 << 20}}) {
    auto window = host_->read("big", 0, limit);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->data.size(), static_cast<std::size_t>(kTextLimit)) << limit;
  }

  dir_.write("empty", "");
  auto empty = host_->read("empty", 0, 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->text);

  fs::create_directory(path("folder"));
  EXPECT_EQ(host_->read("folder", 0, 0).error().text(), path("folder") + " is a folder");
  EXPECT_EQ(host_->read("gone", 0, 0).error().text(), path("gone") + " is gone");
}

TEST_F(TextOnDevice, ASaveReplacesThroughANewFileAndKeepsTheMode) {
  dir_.write("notes.txt", "old text");
  ::chmod(path("notes.txt").c_str(), 02640);
  auto saved = saveAsRead("notes.txt", "new text");
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_FALSE(saved->changed);
  EXPECT_EQ(saved->digest, sha256("new text"));
  EXPECT_EQ(saved->size, 8);
  EXPECT_EQ(saved->modified, mtimeOf(path("notes.txt")));
  EXPECT_EQ(contentOf(path("notes.txt")), "new text");
  // The set-group-ID bit lies outside 0777, so this fails if the save copies the plain permission
  // bits alone.
  EXPECT_EQ(fs::status(path("notes.txt")).permissions(), fs::perms(0640) | fs::perms::set_gid);
  const auto replaced = calls_->replaced();
  ASSERT_EQ(replaced.size(), 1u);
  // Twelve hex digits stand for the six random bytes, and the temporary file lies in the target's
  // own folder.
  EXPECT_TRUE(std::regex_match(replaced[0].first, std::regex(path(".notes.txt.norvo-save-[0-9a-f]{12}"))))
      << replaced[0].first;
  EXPECT_EQ(replaced[0].second, path("notes.txt"));
  // One entry left in the folder: the temporary file became the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.str()), fs::directory_iterator()), 1);
}

TEST_F(TextOnDevice, AFileChangedByAnotherProgramIsLeftUnlessForced) {
  dir_.write("f", "as read");
  const std::int64_t readTime = mtimeOf(path("f"));
  const std::string readDigest = sha256("as read");
  // Another program writes it, and dates it back to the same second.
  dir_.write("f", "theirs!");
  timespec times[2] = {{readTime, 0}, {readTime, 0}};
  ::utimensat(AT_FDCWD, path("f").c_str(), times, 0);
  auto refused = host_->write("f", "mine", 7, readTime, false, readDigest);
  // A refusal is a result with `changed` set, not an error.
  ASSERT_TRUE(refused) << refused.error().text();
  EXPECT_TRUE(refused->changed);
  EXPECT_EQ(refused->digest, "");
  EXPECT_EQ(contentOf(path("f")), "theirs!");
  // Without a digest only size and time count, and they match.
  auto unchecked = host_->write("f", "mine", 7, readTime, false, "");
  ASSERT_TRUE(unchecked);
  EXPECT_FALSE(unchecked->changed);
  EXPECT_EQ(contentOf(path("f")), "mine");

  // A size that no longer matches: the answer tells the file as it is now.
  dir_.write("g", "a longer text than read");
  // Expects 3 bytes where there are 23, so the size alone refuses the save.
  auto stale = host_->write("g", "x", 3, mtimeOf(path("g")), false, "");
  ASSERT_TRUE(stale);
  EXPECT_TRUE(stale->changed);
  EXPECT_EQ(stale->size, 23);
  EXPECT_EQ(stale->modified, mtimeOf(path("g")));
  // The time 0 and the digest match nothing; `force` must skip both checks, before the write and
  // before the rename.
  auto forced = host_->write("g", "x", 3, 0, true, "whatever");
  ASSERT_TRUE(forced);
  EXPECT_FALSE(forced->changed);
  EXPECT_EQ(contentOf(path("g")), "x");
}

TEST_F(TextOnDevice, Limits) {
  const std::string big((8 << 20) + 1, 'x');
  dir_.write("big", big);
  // Size, time and digest are all right here, yet asRead answers false for a file over the limit
  // without reading it.
  auto bigSave = saveAsRead("big", "small");
  ASSERT_TRUE(bigSave) << bigSave.error().text();
  EXPECT_TRUE(bigSave->changed) << "no digest is made of a file over the limit";
  EXPECT_EQ(contentOf(path("big")).size(), big.size());
  // `force` lifts the checks for changes, not the limit on the data.
  auto tooMuch = host_->write("big", big, static_cast<std::int64_t>(big.size()), mtimeOf(path("big")), true, "");
  ASSERT_FALSE(tooMuch);
  EXPECT_EQ(tooMuch.error().text(), "the text is over 8 MiB, more than the viewer saves");
  fs::create_directory(path("folder"));
  EXPECT_EQ(host_->write("folder", "x", 0, 0, true, "").error().text(), path("folder") + " is a folder");
}

TEST_F(TextOnDevice, LinksAreFollowedToTheFileTheyName) {
  dir_.write("real/file", "old");
  // The chain mixes relative and absolute links: l1 to l2, l2 to l3 by full path, l3 to real/file.
  // Three passes follow them and the fourth finds a plain file.
  fs::create_symlink("real/file", path("l3"));
  fs::create_symlink(path("l3"), path("l2"));
  fs::create_symlink("l2", path("l1"));
  auto saved = saveAsRead("l1", "new");
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(contentOf(path("real/file")), "new");
  // Still links, so the rename went over the file and not over one of them.
  for (const char* link : {"l1", "l2", "l3"}) EXPECT_TRUE(fs::is_symlink(path(link))) << link;

  // A chain of 40 links: the last one names the file, but is never reached.
  dir_.write("end", "x");
  fs::create_symlink("end", path("c40"));
  // c1 leads to c2 and so on up to c40, which names the file. The fortieth pass steps onto "end"
  // but the loop is over before an lstat can tell it is no link, hence its name in the error.
  for (int i = 39; i >= 1; --i) fs::create_symlink(fmt::format("c{}", i + 1), path(fmt::format("c{}", i)));
  auto tooMany = host_->write("c1", "y", 1, 0, true, "");
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().text(), path("end") + ": too many links");
  EXPECT_EQ(contentOf(path("end")), "x");
}

// On a host, as a user who is not root, where permissions decide.
class TextOnHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::sftpHost().running());
    auto opened = testing::openOn(testing::sftpHost());
    ASSERT_TRUE(opened) << opened.error().text();
    opened_ = *opened;
    home_ = testing::sftpHost().home();
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed halfway, and then there may be no client.
    if (opened_.client) opened_.client->close();
    testing::sftpHost().reset();
  }
  // The number serves as user and group. The owner changes before the mode, since chown can clear
  // mode bits.
  void own(const std::string& path, uid_t uid, mode_t mode) {
    ::chown(path.c_str(), uid, uid);
    ::chmod(path.c_str(), mode);
  }
  testing::Opened opened_;
  std::string home_;
};

TEST_F(TextOnHost, PermissionsDecideHowASaveGoes) {
  Host& host = *opened_.host;
  // The in-place case below hangs on this: with an unknown uid, root's file would be treated as
  // the user's own and replaced.
  EXPECT_EQ(host.loginUID(), sshc::testing::kTestUid);

  // A folder the user may not write: no temporary file can be made there.
  fs::create_directory(home_ + "/locked");
  std::ofstream(home_ + "/locked/f") << "old";
  own(home_ + "/locked/f", sshc::testing::kTestUid, 0644);
  // Done last. With root as owner, 0755 leaves the test user reading and entering the folder but
  // not making files in it.
  own(home_ + "/locked", 0, 0755);
  auto refused = host.write("~/locked/f", "new", 3, mtimeOf(home_ + "/locked/f"), false, "");
  ASSERT_FALSE(refused);
  // Names the folder and not the temporary file, whose creation is what failed.
  EXPECT_EQ(refused.error().text(), home_ + "/locked may not be read");
  EXPECT_EQ(contentOf(home_ + "/locked/f"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(home_ + "/locked"), fs::directory_iterator()), 1);

  // Root's file that the user may write: rewritten in place, still root's.
  std::ofstream(home_ + "/roots") << "old";
  // The owner differs from the login user, which selects writeInPlace; 0666 is what lets that user
  // open the file for writing.
  own(home_ + "/roots", 0, 0666);
  auto inPlace = host.write("~/roots", "newer", 3, mtimeOf(home_ + "/roots"), false, sha256("old"));
  ASSERT_TRUE(inPlace) << inPlace.error().text();
  EXPECT_FALSE(inPlace->changed);
  EXPECT_EQ(inPlace->size, 5);
  EXPECT_EQ(contentOf(home_ + "/roots"), "newer");
  struct stat st{};
  ASSERT_EQ(::stat((home_ + "/roots").c_str(), &st), 0);
  // A file renamed into place would belong to the test user, so uid 0 shows that the same file was
  // rewritten.
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);

  // The user's own file goes through a new file, which the user then owns.
  std::ofstream(home_ + "/mine") << "old";
  own(home_ + "/mine", sshc::testing::kTestUid, 0600);
  auto replaced = host.write("~/mine", "new", 3, mtimeOf(home_ + "/mine"), false, sha256("old"));
  ASSERT_TRUE(replaced) << replaced.error().text();
  EXPECT_EQ(contentOf(home_ + "/mine"), "new");
  ASSERT_EQ(::stat((home_ + "/mine").c_str(), &st), 0);
  // Here the content arrived in a new file, so 0600 had to be copied onto it.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(TextWithoutSftp, ReadsAndSavesNeedIt) {
  ASSERT_TRUE(testing::shellOnlyHost().running());
  auto opened = testing::openOn(testing::shellOnlyHost());
  ASSERT_TRUE(opened) << opened.error().text();
  // Both calls stop before the path is looked at, so no ~/f has to exist.
  EXPECT_EQ(opened->host->read("~/f", 0, 0).error().text(), kNoSftp);
  EXPECT_EQ(opened->host->write("~/f", "x", 0, 0, true, "").error().text(), kNoSftp);
  // The uid comes from a command through the shell, so it is known without SFTP.
  EXPECT_EQ(opened->host->loginUID(), sshc::testing::kTestUid);
  opened->client->close();
}

}  // namespace
}  // namespace norvo::files
