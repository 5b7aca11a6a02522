/*
 * Drives CommandHistory through real files in a temporary folder while time stands still until a
 * test moves it. The fixture's manual queue runs the scheduled saves and also feeds the clock of
 * the histories built by make(), so advancing it moves both together. Calling make() again loads
 * the same file, which stands in for a restart of the app. Log lines of the history's category are
 * collected, so that tests can check what was reported.
 */
#include "attention/command_history.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/private_file.h"
#include "base/testing/temp_dir.h"
#include "platform/system_log.h"

namespace norvo::attention {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A day in 2026, well after the file's reference date.
const HistoryTime kNow = fromReferenceSeconds(787'000'000.0);

// Holds the folder, queue and collected log lines that a test's histories share. The histories'
// clock and the log sink capture the fixture, so neither may be used after it is gone.
class CommandHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink is replaced for the whole process, so the earlier one is kept for TearDown to put
    // back. The category filter matters where a test counts lines: messages from other parts must
    // not add to them.
    previousSink_ = platform::setSystemLogSink(
        [this](platform::SystemLogLevel, std::string_view, std::string_view category, std::string_view text) {
          if (category == CommandHistory::kLogCategory) logs_.emplace_back(text);
        });
  }
  void TearDown() override { platform::setSystemLogSink(std::move(previousSink_)); }

  // Starts at kNow and moves only with the queue: after advance(500ms) a new record is stamped
  // half a second later.
  HistoryTime now() const { return kNow + std::chrono::duration_cast<HistoryClock::duration>(queue_->now()); }
  std::unique_ptr<CommandHistory> make() {
    CommandHistory::Options options;
    options.queue = queue_;
    options.now = [this] { return now(); };
    // A fixed home stops the constructor from asking the platform, so the expected "~" folders do
    // not depend on the machine running the test.
    options.home = "/home/ann";
    return std::make_unique<CommandHistory>(path(), std::move(options));
  }
  std::string path() const { return (dir_.path() / "history.json").string(); }
  void write(const std::string& bytes) const { ASSERT_TRUE(base::writePrivateFile(path(), bytes)); }
  std::string bytes() const {
    // A file that cannot be read gives an empty string, which the JSON parser then rejects, so a
    // test cannot mistake it for an empty history.
    auto read = base::readFile(path());
    return read ? *read : std::string();
  }
  std::unique_ptr<session::TerminalHandle> terminal(std::uint64_t id, std::string keeper, std::string folder,
                                                    bool remote = false, std::string hostHome = "") {
    std::optional<session::cv1::Destination> destination;
    // The destination is what makes the handle remote, and with it the folder is shortened against
    // `hostHome` instead of the local home.
    if (remote) {
      destination.emplace();
      destination->set_host("box");
    }
    auto h = std::make_unique<session::TerminalHandle>(id, destination, queue_);
    h->setKeeperID(std::move(keeper));
    h->setDirectory(std::move(folder));
    h->setHostHome(std::move(hostHome));
    return h;
  }
  static tv1::TerminalCommandFinished finished(std::string command, std::optional<int> code = std::nullopt,
                                               std::optional<std::uint64_t> ms = std::nullopt) {
    tv1::TerminalCommandFinished f;
    f.set_command(std::move(command));
    if (code) f.set_exit_code(*code);
    if (ms) f.set_duration_ms(*ms);
    return f;
  }
  static CommandRecord at(HistoryTime when, std::string command) {
    CommandRecord r;
    r.id = hosts::Uuid::random();
    r.command = std::move(command);
    r.finished = when;
    r.host = "this computer";
    r.folder = '~';
    r.pane = "k1";
    return r;
  }

  base::testing::TempDir dir_;
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::vector<std::string> logs_;
  platform::SystemLogSink previousSink_;
};

// What one finished command becomes, in memory and in the file.
TEST_F(CommandHistoryTest, RecordsWhatTheShellReported) {
  struct Case {
    std::string name;
    std::string command;
    std::uint64_t id;
    std::string keeper;
    std::string folder;        // the handle's last known folder
    std::string infoFolder;    // the folder the shell reported
    bool remote;
    std::string hostHome;
    std::optional<int> code;
    std::optional<std::uint64_t> ms;
    // Expected; an empty command: nothing recorded.
    std::string wantCommand, wantFolder, wantPane;
  };
  // The row "below home" gives both folders and expects the reported one to win over the handle's.
  // The two remote rows show that only the remote home is shortened, even for a path that lies
  // below the local one.
  const std::vector<Case> cases = {
      {"blank", " \t\r\n ", 1, "k1", "/home/ann", "", false, "", 0, 5, "", "", ""},
      {"home here", "  ls -l\n", 2, "k2", "/home/ann", "", false, "", 0, 12, "ls -l", "~", "k2"},
      {"below home", "make", 3, "k3", "/tmp", "/home/ann/src", false, "", 2, std::nullopt, "make", "~/src", "k3"},
      {"elsewhere", "ls", 4, "k4", "/etc", "", false, "", std::nullopt, std::nullopt, "ls", "/etc", "k4"},
      {"remote home", "ls", 5, "k5", "/home/ann/src", "", true, "/srv/bob", 0, 1, "ls", "/home/ann/src", "k5"},
      {"remote below", "ls", 6, "k6", "/srv/bob/src", "", true, "/srv/bob", 0, 1, "ls", "~/src", "k6"},
      {"no keeper", "true", 7, "", "/home/ann", "", false, "", 0, 1, "true", "~", "t7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise make() would load the record saved by the row before, and the size check below
    // would see two.
    fs::remove(path());
    auto history = make();
    auto h = terminal(c.id, c.keeper, c.folder, c.remote, c.hostHome);
    if (!c.infoFolder.empty()) {
      tv1::TerminalInfo info;
      info.set_directory(c.infoFolder);
      h->setInfo(info);
    }
    const auto id = hosts::Uuid::random();
    history->record(finished(c.command, c.code, c.ms), *h, "box", id);
    if (c.wantCommand.empty()) {
      EXPECT_TRUE(history->records().empty());
      // A blank command must not schedule a write either.
      EXPECT_FALSE(history->savePending());
      continue;
    }
    ASSERT_EQ(history->records().size(), 1u);
    const CommandRecord& r = history->records().front();
    EXPECT_EQ(r.command, c.wantCommand);
    EXPECT_EQ(r.folder, c.wantFolder);
    EXPECT_EQ(r.pane, c.wantPane);
    // Compares the optionals themselves, so a missing exit code that turned into 0 would fail.
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_EQ(r.durationMs, c.ms);
    // Exact equality works because the queue's time has not moved since the record was made.
    EXPECT_EQ(r.finished, now());
    EXPECT_EQ(r.hostID, id);
    EXPECT_EQ(CommandHistory::paneKey(*h), c.wantPane);
    history->save();
    const auto json = base::Json::parse(bytes());
    ASSERT_EQ(json.size(), 1u);
    // An absent value leaves its key out altogether instead of writing null.
    EXPECT_EQ(json[0].contains("exitCode"), c.code.has_value());
    EXPECT_EQ(json[0]["hostID"], id.text());
    EXPECT_EQ(json[0]["id"], r.id.text());  // upper case
    EXPECT_EQ(bytes().find('\n'), std::string::npos);
    // Read back as it was written.
    EXPECT_EQ(make()->records(), history->records());
  }
}

// Loading: sorting, the newest 10,000, the old ones at the front.
TEST_F(CommandHistoryTest, LoadsSortedAndPruned) {
  std::vector<CommandRecord> out = {at(kNow - 1h, "b"), at(kNow - 2h, "a"), at(kNow - 30min, "c")};
  write(encodeHistory(out));
  auto sorted = make();
  ASSERT_EQ(sorted->records().size(), 3u);
  EXPECT_EQ(sorted->records()[0].command, "a");
  EXPECT_EQ(sorted->records()[2].command, "c");

  std::vector<CommandRecord> many;
  // The records lie one second apart from 23 hours ago, so the last is 10,000 s (under 3 hours)
  // later and still in the past. None is too old, which leaves the count limit alone to drop
  // record "0".
  for (int i = 0; i < 10'001; ++i) many.push_back(at(kNow - 23h + std::chrono::seconds(i), std::to_string(i)));
  write(encodeHistory(many));
  auto full = make();
  ASSERT_EQ(full->records().size(), CommandHistory::kMaxRecords);
  EXPECT_EQ(full->records().front().command, "1");
  // Full: the next record drops the oldest.
  auto h = terminal(1, "k1", "/home/ann");
  full->record(finished("next"), *h, "this computer", std::nullopt);
  ASSERT_EQ(full->records().size(), CommandHistory::kMaxRecords);
  EXPECT_EQ(full->records().front().command, "2");
  EXPECT_EQ(full->records().back().command, "next");

  // 30 days old at the front goes; one behind a newer record stays.
  write(encodeHistory({at(kNow - 31 * 24h, "old"), at(kNow - 30 * 24h - 1s, "old too"), at(kNow - 1h, "new"),
                       at(kNow - 40 * 24h, "old behind")}));
  // Loading sorts first, so every old one stands at the front.
  auto loaded = make();
  // Sorted, the times are 40 days, 31 days, 30 days and a second, and one hour ago; the first
  // three are past the limit.
  ASSERT_EQ(loaded->records().size(), 1u);
  EXPECT_EQ(loaded->records()[0].command, "new");
  std::vector<CommandRecord> kept = {at(kNow - 31 * 24h, "old"), at(kNow - 1h, "new"), at(kNow - 40 * 24h, "behind")};
  // prune() does not sort: it drops "old", stops at "new" and so keeps the 40-day-old record
  // behind it.
  EXPECT_EQ(loaded->prune(kept).size(), 2u);
  EXPECT_EQ(loaded->prune(kept).back().command, "behind");
}

// A burst of commands gives one write, a second after the last; quitting
// within that second still writes.
TEST_F(CommandHistoryTest, SavesOnceASecondAfterTheLastCommand) {
  auto history = make();
  auto h = terminal(1, "k1", "/home/ann");
  history->record(finished("one"), *h, "this computer", std::nullopt);
  queue_->advance(500ms);
  // Moves the due time from 1000 ms to 1500 ms. The checks at 1499 ms and 1500 ms below stand on
  // either side of it.
  history->record(finished("two"), *h, "this computer", std::nullopt);
  queue_->advance(999ms);
  EXPECT_FALSE(fs::exists(path()));
  queue_->advance(1ms);
  ASSERT_TRUE(fs::exists(path()));
  EXPECT_EQ(base::Json::parse(bytes()).size(), 2u);
  EXPECT_FALSE(history->savePending());
  // With the file gone, any further write would show: neither the replaced timer nor the finished
  // one may create it again.
  fs::remove(path());
  queue_->advance(10s);
  EXPECT_FALSE(fs::exists(path()));

  history->record(finished("three"), *h, "this computer", std::nullopt);
  queue_->advance(200ms);
  history->save();  // what quitting does
  // The file was deleted above, but the first two records are still in memory, and a save writes
  // the whole list.
  EXPECT_EQ(base::Json::parse(bytes()).size(), 3u);
  EXPECT_FALSE(history->savePending());

  // The scheduled save holds the history weakly.
  history->record(finished("four"), *h, "this computer", std::nullopt);
  // Destroying the history drops the token while its save is still queued. The file stays at three
  // records, so neither the timer nor the destructor wrote the fourth.
  history.reset();
  queue_->advance(2s);
  EXPECT_EQ(base::Json::parse(bytes()).size(), 3u);
}

// The file holds whole command lines, tokens included: only the user may
// read it, from the moment it exists.
TEST_F(CommandHistoryTest, WritesAPrivateFile) {
  auto history = make();
  auto h = terminal(1, "k1", "/home/ann");
  history->record(finished("curl -H 'Authorization: Bearer s3cret'"), *h, "this computer", std::nullopt);
  history->save();
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  // The mask leaves only the permission bits; st_mode also carries the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(path() + ".tmp"));
}

// A file the history cannot read is kept beside the new one, not overwritten.
TEST_F(CommandHistoryTest, KeepsAnUnreadableFileAside) {
  // The rows fail at different stages of decoding: a required key, the parser, the check for a
  // list and the type of an optional value.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a record without command",
       R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","finished":1.5,"host":"h","folder":"~","pane":"k"}])"},
      {"not json", "[{"},
      {"not a list", R"({"id":1})"},
      {"exit code of the wrong type",
       R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","command":"ls","exitCode":"0","finished":1.5,"host":"h","folder":"~","pane":"k"}])"},
  };
  for (const auto& [name, bad] : cases) {
    SCOPED_TRACE(name);
    // Empties the folder of the last row's file and its copy, so each row starts alone.
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove(entry.path());
    write(bad);
    auto history = make();
    EXPECT_TRUE(history->records().empty());
    ASSERT_FALSE(history->copyPath().empty());
    EXPECT_EQ(base::readFile(history->copyPath()).value_or(""), bad);
    EXPECT_NE(history->copyPath().find("history.json.unreadable-"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(history->copyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto h = terminal(1, "k1", "/home/ann");
    history->record(finished("ls"), *h, "this computer", std::nullopt);
    history->save();
    EXPECT_EQ(base::Json::parse(bytes()).size(), 1u);
    // The new history has replaced the original file by now, and the copy must still hold the old
    // bytes.
    EXPECT_EQ(base::readFile(history->copyPath()).value_or(""), bad);
    EXPECT_FALSE(logs_.empty());
  }
  // Null optional keys are no value, unknown keys are ignored.
  write(R"([{"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","command":"ls","exitCode":null,"finished":1.5,"host":"h","folder":"~","pane":"k","extra":true}])");
  CommandHistory::Options options;
  options.queue = queue_;
  // The record is dated 1.5 s after the reference date, so the clock is set to 100 s. Under the
  // fixture's clock it would be decades old and pruned on loading.
  options.now = [] { return fromReferenceSeconds(100.0); };
  CommandHistory readable(path(), options);
  ASSERT_EQ(readable.records().size(), 1u);
  EXPECT_FALSE(readable.records()[0].exitCode);
  EXPECT_TRUE(readable.copyPath().empty());
}

// A failed save is logged; the records in memory stay.
TEST_F(CommandHistoryTest, LogsAFailedSave) {
  CommandHistory::Options options;
  options.queue = queue_;
  options.now = [this] { return now(); };
  // The folder "missing" is never created, so loading finds no file and saving cannot write one.
  CommandHistory history((dir_.path() / "missing" / "history.json").string(), options);
  auto h = terminal(1, "k1", "/home/ann");
  history.record(finished("ls"), *h, "this computer", std::nullopt);
  history.save();
  EXPECT_EQ(history.records().size(), 1u);
  // Exactly one line: starting without a file logs nothing, and the direct save cancels the
  // scheduled one, so the failure is reported once.
  ASSERT_EQ(logs_.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the system's error text open.
  EXPECT_EQ(logs_[0].rfind("Norvo: the command history could not be saved: ", 0), 0u);
}

// The side panel's list: one pane's records, newest first.
TEST_F(CommandHistoryTest, ListsOnePanesRecordsNewestFirst) {
  auto history = make();
  auto a = terminal(1, "ka", "/home/ann");
  // Without a keeper identifier this pane's key is "t2", so both forms of key are covered.
  auto b = terminal(2, "", "/home/ann");
  history->record(finished("one"), *a, "this computer", std::nullopt);
  history->record(finished("two"), *b, "this computer", std::nullopt);
  // Recorded after the other pane's command, so the list has to skip a foreign record in between.
  history->record(finished("three"), *a, "this computer", std::nullopt);
  const auto mine = history->recordsInPaneOf(*a);
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].command, "three");
  EXPECT_EQ(history->recordsInPaneOf(*b).size(), 1u);
}

}  // namespace
}  // namespace norvo::attention
