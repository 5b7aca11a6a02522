#include "base/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace norvo::base {
namespace {

namespace fs = std::filesystem;

class PrivateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/norvo-base-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PrivateFile, IsWrittenWithMode0600WhateverTheUmask) {
  mode_t old = ::umask(0);
  std::string path = dir_ / "state.json";
  ASSERT_TRUE(writePrivateFile(path, "{}"));
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(readFile(path).value(), "{}");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary is left";
}

// A file written in parts is the parts in order; a fill that fails leaves
// the file as it was and no temporary behind.
TEST_F(PrivateFile, AFileWrittenInPartsIsWholeOrUnchanged) {
  const std::string path = dir_ / "sync.plist";
  ASSERT_TRUE(writePrivateFile(path, "old"));
  ASSERT_TRUE(writePrivateFileInParts(path, [](const PutPart& put) -> Status {
    for (const char* part : {"one ", "two ", "three"}) NORVO_TRY(put(part));
    return {};
  }));
  EXPECT_EQ(readFile(path).value(), "one two three");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const Status failed = writePrivateFileInParts(path, [](const PutPart& put) -> Status {
    NORVO_TRY(put("half"));
    return fail("an entry could not be written");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "could not write " + path + ": an entry could not be written");
  EXPECT_EQ(readFile(path).value(), "one two three");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary is left";
}

// Two writers of one file at once (two instances of a program starting
// together) each rename a whole file of their own: every write succeeds,
// and the file is always one of them, never one's start and the other's end.
TEST_F(PrivateFile, TwoWritersAtOnceNeverShareATemporary) {
  const std::string path = dir_ / "cert.pem";
  const std::string a(256 << 10, 'a'), b(256 << 10, 'b');
  std::atomic<int> failures = 0;
  {
    auto write = [&](const std::string& bytes) {
      for (int i = 0; i < 40; ++i)
        if (!writePrivateFile(path, bytes)) ++failures;
    };
    std::jthread first(write, a), second(write, b);
  }
  EXPECT_EQ(failures, 0);
  const auto got = readFile(path).value();
  EXPECT_TRUE(got == a || got == b);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary is left";
}

TEST(TemporaryNames, SiblingsOfAFileAreKnownByTheirMark) {
  struct Row {
    std::string_view name, of;
    bool temporary;
  };
  for (const Row& row : {Row{"a.json.tmp-Xy12Zq", "a.json", true}, Row{"a.json.tmp", "a.json", true},
                         Row{"a.json", "a.json", false}, Row{"a.json.tmp-Xy12", "a.json", false},
                         Row{"ab.json.tmp-Xy12Zq", "a.json", false}, Row{"a.json.tmp-Xy12Zq7", "a.json", false}}) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(isTemporaryOf(row.name, row.of), row.temporary);
  }
  EXPECT_TRUE(isTemporaryName("x#y.tmp-abcDEF"));
  EXPECT_TRUE(isTemporaryName("x#y.tmp"));
  EXPECT_FALSE(isTemporaryName("x#y"));
  EXPECT_FALSE(isTemporaryName(".tmp-abcdef"));
}

TEST_F(PrivateFile, ReadersNeverSeeHalfAFile) {
  std::string path = dir_ / "big";
  const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  ASSERT_TRUE(writePrivateFile(path, a));
  std::atomic<bool> stop = false;
  std::jthread writer([&] {
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(writePrivateFile(path, i % 2 ? a : b));
    stop = true;
  });
  while (!stop) {
    auto got = readFile(path);
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(*got == a || *got == b) << "torn read of " << got->size() << " bytes";
  }
}

TEST_F(PrivateFile, FailureLeavesTheTargetAndNoTemporary) {
  std::string path = dir_ / "keep";
  ASSERT_TRUE(writePrivateFile(path, "old"));
  // A folder in the way of the rename makes the last step fail.
  fs::create_directory(dir_ / "blocked");
  auto result = writePrivateFile(dir_ / "blocked", "new");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text().find("could not write"), std::string::npos);
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_FALSE(isTemporaryName(entry.path().filename().string())) << entry.path();
  EXPECT_EQ(readFile(path).value(), "old");
  EXPECT_FALSE(readFile(dir_ / "missing"));
}

// Appending adds to a file that is there, and makes none: a missing file
// means what it was to grow was lost or moved.
TEST_F(PrivateFile, AppendsOnlyToAFileThatIsThere) {
  std::string path = dir_ / "journal";
  auto missing = appendPrivateFile(path, "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("could not add to"), std::string::npos);
  EXPECT_FALSE(fs::exists(path));
  ASSERT_TRUE(writePrivateFile(path, "head\n"));
  ASSERT_TRUE(appendPrivateFile(path, "one\n"));
  ASSERT_TRUE(appendPrivateFile(path, "two\n"));
  EXPECT_EQ(readFile(path).value(), "head\none\ntwo\n");
}

// A sync left to its own thread: every write is read back at once and in
// order, also past the most that may wait (where the writer syncs itself),
// and a sync that fails is told to the writer, as appendPrivateFile tells
// it at once.
TEST_F(PrivateFile, AppendSyncedLaterIsThereAtOnceAndToldOfAFailedSync) {
  std::string path = dir_ / "journal";
  auto failed = std::make_shared<std::atomic<bool>>(false);
  ASSERT_FALSE(appendPrivateFileSyncedLater(path, "x", failed));
  ASSERT_TRUE(writePrivateFile(path, "head\n"));
  std::string expected = "head\n";
  for (int i = 0; i < 200; ++i) {
    const std::string line = "record " + std::to_string(i) + "\n";
    ASSERT_TRUE(appendPrivateFileSyncedLater(path, line, failed));
    expected += line;
  }
  EXPECT_EQ(readFile(path).value(), expected);
  waitForLaterSyncs();
  EXPECT_FALSE(failed->load());

  // A device that cannot sync.
  auto refused = appendPrivateFile("/dev/null", "x");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("could not add to /dev/null: sync"), std::string::npos);
  ASSERT_TRUE(appendPrivateFileSyncedLater("/dev/null", "x", failed));
  waitForLaterSyncs();
  EXPECT_TRUE(failed->load());
}

}  // namespace
}  // namespace norvo::base
