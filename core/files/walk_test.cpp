// The parallel walk of a folder tree and what is built on it: the totals of
// a folder, Get Info's owner, group and change time, and the search by name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>

#include "base/testing/temp_dir.h"
#include "core/files/host.h"
#include "core/files/names.h"
#include "core/files/testing/hosts.h"

namespace norvo::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The parent folders come first, as an output stream creates a file but no folder. The temporary
// stream closes at the end of its statement, so the text is in the file before the test goes on.
void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

// Walks a real folder tree through a device host, so each test builds its tree under `dir_` first
// and then compares what the host reports with what was put there.
class DeviceWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = Host::device(dir_.str(), dir_.str() + "/Downloads");
    ASSERT_TRUE(made) << made.error().text();
    host_ = *made;
  }
  std::string at(const std::string& rel) const { return dir_.str() + "/" + rel; }
  // The folders a walk visits, each with how often.
  std::map<std::string, int> visits(const std::string& root, bool hidden, int workers) {
    // A plain map needs no lock here: walk() holds one mutex around each visit, whatever the
    // number of workers.
    std::map<std::string, int> seen;
    auto walked = host_->walk(bg_, root, hidden, [&](const std::string& folder, const std::vector<FileStatus>& listing) {
      // Cutting the root off leaves "" for the root itself and "/a/b" for a folder below it, so
      // expectations do not depend on where the temporary folder lies.
      ++seen[folder.substr(root.size())];
      // With hidden folders included, a listing that held "." or ".." would send the walk round in
      // circles.
      for (const auto& s : listing) EXPECT_TRUE(s.name != "." && s.name != "..");
      return true;
    }, workers);
    EXPECT_TRUE(walked) << walked.error().text();
    return seen;
  }

  base::testing::TempDir dir_{"walk"};
  // Declared after `dir_`, so this reference to the host is dropped before the folder's own object
  // goes.
  std::shared_ptr<Host> host_;
  const base::Context bg_ = base::Context::background();
};

TEST_F(DeviceWalk, EveryFolderOnceAndHiddenOnlyWhenAsked) {
  // "inner" has no dot of its own: it must be left out merely because the walk never goes down
  // into ".hidden".
  for (const char* folder : {"t/a/b/c", "t/a/d", "t/.hidden/inner", "t/e"}) fs::create_directories(at(folder));
  write(at("t/a/file"), "x");
  // The link points back to a folder that is walked anyway. If links were followed, "/e/link-to-a"
  // and the folders below it would turn up as extra keys.
  fs::create_directory_symlink(at("t/a"), at("t/e/link-to-a"));
  const std::map<std::string, int> shown{{"", 1}, {"/a", 1}, {"/a/b", 1}, {"/a/b/c", 1}, {"/a/d", 1}, {"/e", 1}};
  std::map<std::string, int> all = shown;
  all["/.hidden"] = all["/.hidden/inner"] = 1;
  // One worker means the calling thread alone; eight adds up to seven threads, where a folder
  // taken twice would show as a count of 2.
  for (int workers : {1, 8}) {
    EXPECT_EQ(visits(at("t"), false, workers), shown) << workers;
    EXPECT_EQ(visits(at("t"), true, workers), all) << workers;
  }
}

TEST_F(DeviceWalk, ACancelledWalkEndsPromptly) {
  for (int i = 0; i < 50; ++i)
    for (int j = 0; j < 40; ++j) fs::create_directories(at("big/" + std::to_string(i) + "/" + std::to_string(j)));
  auto ctx = base::Context::withCancel(bg_);
  int seen = 0;
  const auto began = std::chrono::steady_clock::now();
  auto walked = host_->walk(ctx, at("big"), false, [&](const std::string&, const std::vector<FileStatus>&) {
    // The visit itself goes on returning true, so only the context can end this walk early. It
    // cancels while walk() holds the visiting lock but not the one that guards the queue, which
    // the stop callback needs.
    if (++seen == 10) ctx.cancel();
    return true;
  });
  // What the walk saw is the measure; the time only bounds a walk that
  // would not stop, with room for a busy machine's disk.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  ASSERT_FALSE(walked);
  EXPECT_TRUE(ctx.err().has_value());
  // The whole tree is 1 + 50 + 50 * 40 = 2051 folders, so a smaller number proves that some were
  // never visited.
  EXPECT_LT(seen, 2051);
}

TEST_F(DeviceWalk, CountAndSearch) {
  for (const char* name : {"f/one", "f/two", "f/three"}) write(at(name), "0123456789");
  fs::create_directories(at("f/empty"));
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  Counted counted = host_->count(bg_, at("f"), [&](std::int64_t size, std::int64_t items) {
    progress.emplace_back(size, items);
  });
  ASSERT_TRUE(counted.status);
  // Three files and the empty folder make 4 items. A folder adds nothing to the size, which leaves
  // 3 * 10 = 30 bytes.
  EXPECT_EQ(counted.items, 4);
  EXPECT_EQ(counted.size, 30);
  ASSERT_FALSE(progress.empty());
  // Progress carries running totals, not the share of one folder, so the last call must equal the
  // final result.
  EXPECT_EQ(progress.back(), std::make_pair(std::int64_t{30}, std::int64_t{4}));

  write(at("s/docs/annual-REPORT.pdf"), "x");
  write(at("s/.report"), "x");
  write(at("s/.cache/report-cached"), "x");
  write(at("s/Cafe\xCC\x81 report.txt"), "x");  // e and a combining acute accent
  write(at("s/other"), "x");
  auto found = [&](const std::string& query, bool hidden) {
    std::set<std::string> names;
    std::int64_t folders = 0;
    auto searched = host_->search(bg_, at("s"), query, hidden, kSearchLimit, [&](std::vector<Entry> batch, std::int64_t n) {
      for (const auto& e : batch) {
        // Holds only if the name is a single path component and the folder has no trailing slash.
        EXPECT_EQ(e.dir, dirName(e.dir + "/" + e.name));
        names.insert(e.dir.substr(at("s").size()) + "/" + e.name);
      }
      // Folders without a match report an empty batch too, so the last value is the number of
      // folders searched.
      folders = n;
      return true;
    });
    EXPECT_TRUE(searched) << searched.error().text();
    return std::make_pair(names, folders);
  };
  // The blanks around the query must not count: no file name here contains "report" with two
  // spaces before it.
  auto [plain, plainFolders] = found("  Report ", false);
  EXPECT_EQ(plain, (std::set<std::string>{"/docs/annual-REPORT.pdf", "/Cafe\xCC\x81 report.txt"}));
  // The root and "docs"; ".cache" is neither entered nor counted. With hidden items included it
  // makes the third folder below.
  EXPECT_EQ(plainFolders, 2);
  auto [all, allFolders] = found("REPORT", true);
  EXPECT_EQ(all, (std::set<std::string>{"/docs/annual-REPORT.pdf", "/Cafe\xCC\x81 report.txt", "/.report",
                                        "/.cache/report-cached"}));
  EXPECT_EQ(allFolders, 3);
  // The query has the accented letter as one character, the file name as a letter and a combining
  // mark; folding must bring both to the same form.
  auto [composed, unused] = found("caf\xC3\xA9", false);
  EXPECT_EQ(composed, (std::set<std::string>{"/Cafe\xCC\x81 report.txt"}));
  (void)unused;

  auto blank = host_->search(bg_, at("s"), " \t ", false, kSearchLimit, [](std::vector<Entry>, std::int64_t) {
    return true;
  });
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "nothing to search for");

  std::size_t total = 0;
  // Six names under "s" contain an "e", so a limit of 3 is reached whatever order the folders are
  // read in.
  auto limited = host_->search(bg_, at("s"), "e", true, 3, [&](std::vector<Entry> batch, std::int64_t) {
    total += batch.size();
    return true;
  });
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().text(), kSearchLimited);
  // The batch that reaches the limit is still reported before the search ends with its error, so
  // the caller has exactly 3 entries.
  EXPECT_EQ(total, 3u);
}

TEST_F(DeviceWalk, InfoFromTheFileStatus) {
  write(at("i/file"), "12345");
  struct stat st{};
  ASSERT_EQ(::stat(at("i/file").c_str(), &st), 0);
  auto info = host_->getInfo(at("i/file"));
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->entry.name, "file");
  EXPECT_EQ(info->entry.dir, at("i"));
  EXPECT_EQ(info->entry.size, 5);
  // The change time of the inode, not the time the content was last modified.
  EXPECT_EQ(info->changed, st.st_ctim.tv_sec);
  // The tool ends its answer with a newline, hence the one added to the expected side.
  const auto named = sshc::testing::run("stat -c '%U %G' '" + at("i/file") + "'").output;
  EXPECT_EQ(info->owner + " " + info->group + "\n", named);
  auto gone = host_->getInfo(at("i/nothing"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), at("i/nothing") + " is gone");
}

// Over SFTP, where the host's user meets folders it may not read.
class SftpWalk : public ::testing::Test {
 protected:
  // Does not connect yet: a test first lays out files, owners and tools on the host and then calls
  // open().
  void SetUp() override {
    remote_ = &testing::sftpHost();
    ASSERT_TRUE(remote_->running()) << remote_->sshd().log();
  }
  // May be called again after closing both ends; the new client and host then replace the old
  // ones.
  void open() {
    auto opened = testing::openOn(*remote_);
    ASSERT_TRUE(opened) << opened.error().text();
    client_ = opened->client;
    host_ = opened->host;
  }
  void TearDown() override {
    // Either pointer is still null when a test stops before open() succeeds. The host is closed
    // before the client whose connection it uses.
    if (host_) host_->close();
    if (client_) client_->close();
    remote_->reset();
  }
  std::string at(const std::string& rel) const { return remote_->home() + "/" + rel; }
  // Files made by the test belong to the user who runs it; the host's user needs to own them to
  // stand for an ordinary home folder.
  void own() { sshc::testing::run("chown -R " + std::to_string(sshc::testing::kTestUid) + " '" + remote_->home() + "'"); }

  sshc::testing::TestHost* remote_ = nullptr;
  std::shared_ptr<sshc::Client> client_;
  std::shared_ptr<Host> host_;
};

// Left to wait, the other workers would never see the pending count reach
// zero when a listing fails: the walk must still end.
TEST_F(SftpWalk, AnUnreadableFolderDeepInTheTreeIsLeftOut) {
  for (const char* folder : {"t/a/b/locked/under", "t/a/b/open", "t/c"}) fs::create_directories(at(folder));
  // Ownership is settled before the mode is taken away: with mode 0 even the owner, unless it is
  // root, cannot list the folder.
  own();
  ::chmod(at("t/a/b/locked").c_str(), 0);
  open();
  std::set<std::string> seen;
  // Runs on a thread of its own so that the test can put a time limit on it.
  auto walking = std::async(std::launch::async, [&] {
    return host_->walk(base::Context::background(), at("t"), false,
                       [&](const std::string& folder, const std::vector<FileStatus>&) {
                         seen.insert(folder.substr(at("t").size()));
                         return true;
                       });
  });
  ASSERT_EQ(walking.wait_for(20s), std::future_status::ready) << "the walk never ended";
  // A folder that cannot be read is no error of the walk, which still ends in success.
  EXPECT_TRUE(walking.get());
  // "locked" itself is missing, as a visit needs a listing, and "under" was never queued because
  // no listing named it.
  EXPECT_EQ(seen, (std::set<std::string>{"", "/a", "/a/b", "/a/b/open", "/c"}));
}

TEST_F(SftpWalk, OwnerGroupAndTimeFromTheHostsStat) {
  write(at("file"), "x");
  own();
  open();
  auto info = host_->getInfo("~/file");
  ASSERT_TRUE(info) << info.error().text();
  const std::string oracle = testing::asTestUser(*remote_, "stat -c '%U %G %Z' ~/file");
  EXPECT_EQ(info->owner + " " + info->group + " " + std::to_string(info->changed) + "\n", oracle);
  EXPECT_FALSE(info->owner.empty());
  host_->close();
  client_->close();

  // BSD's stat answers only its own form.
  remote_->addTool("stat", "[ \"$1\" = -f ] || exit 1\nprintf 'bsduser\\nstaff\\n1700000000\\n'");
  open();
  info = host_->getInfo("~/file");
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->owner, "bsduser");
  EXPECT_EQ(info->group, "staff");
  EXPECT_EQ(info->changed, 1700000000);
  host_->close();
  client_->close();

  // A host that cannot say leaves them empty, without an error.
  remote_->addTool("stat", "exit 1");
  open();
  info = host_->getInfo("~/file");
  ASSERT_TRUE(info) << info.error().text();
  // Both forms fail now, and the fields keep their initial values while the rest of the answer
  // stands.
  EXPECT_TRUE(info->owner.empty());
  EXPECT_EQ(info->changed, 0);
}

}  // namespace
}  // namespace norvo::files
