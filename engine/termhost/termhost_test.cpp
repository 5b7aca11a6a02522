#include "engine/termhost/termhost.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/testing/without_threads.h"
#include "engine/keeper/client_conn.h"
#include "engine/termhost/testing/frames.h"
#include "engine/termhost/testing/released.h"
#include "engine/termhost/testing/scripted_link.h"

namespace norvo::termhost {
namespace {

using namespace std::chrono_literals;
using testutil::ScriptedJoinableLink;
using testutil::ScriptedLink;

std::string lineText(const term::Terminal& emu, const term::Line& line) {
  std::string text;
  for (const auto& cell : line.cells) {
    if (cell.flags & term::kCellWideTail) continue;
    const std::string t = emu.cellText(cell);
    text += t.empty() ? " " : t;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// What the host reported through its config, for tests to wait on.
class Reports {
 public:
  Config config() {
    Config c;
    c.client = "norvo";
    c.clientId = "device-1";
    c.onChange = [this] { bump(changes_); };
    c.onExit = [this](std::int64_t code, std::string_view signal) {
      std::lock_guard lock(mu_);
      exits_.push_back({code, std::string(signal)});
      cv_.notify_all();
    };
    c.onLost = [this](bool takenOver, const base::Error& error) {
      std::lock_guard lock(mu_);
      lost_.push_back({takenOver, error.text()});
      cv_.notify_all();
    };
    c.onBell = [this] { bump(bells_); };
    c.onStatus = [this](const term::Status& status, bool restored) {
      std::lock_guard lock(mu_);
      statuses_.push_back({status, restored});
      cv_.notify_all();
    };
    c.onLog = [this](base::LogLevel, std::string_view message) {
      std::lock_guard lock(mu_);
      logs_.emplace_back(message);
      cv_.notify_all();
    };
    return c;
  }

  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, done);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int changes_ = 0;
  int bells_ = 0;
  std::vector<std::pair<std::int64_t, std::string>> exits_;
  std::vector<std::pair<bool, std::string>> lost_;
  std::vector<std::pair<term::Status, bool>> statuses_;
  std::vector<std::string> logs_;

 private:
  void bump(int& counter) {
    std::lock_guard lock(mu_);
    counter++;
    cv_.notify_all();
  }
};

LinkInfo sized(std::int64_t columns, std::int64_t rows) {
  LinkInfo info;
  info.columns = columns;
  info.rows = rows;
  return info;
}

// A host on a scripted link; lets go of it when the test ends.
template <class L = ScriptedLink>
struct Attached {
  explicit Attached(Config config, LinkInfo info = sized(80, 24)) {
    released = testutil::Released::watch(config);
    auto owned = std::make_unique<L>();
    link = owned.get();
    host = Terminal::attach(std::move(owned), info, std::move(config)).value();
  }
  // The host's tasks may still report after the link ends: wait until they
  // have let go of it, so no report reaches a test that has moved on.
  ~Attached() {
    host->detach();
    host.reset();
    EXPECT_TRUE(released->wait()) << "the host's tasks did not end";
  }
  std::pair<std::int64_t, std::int64_t> size() const {
    return host->withEmulator([](const term::Terminal& emu) { return std::pair{emu.columns(), emu.rows()}; });
  }
  std::string row(std::int64_t y) const {
    return host->withEmulator([y](const term::Terminal& emu) { return lineText(emu, emu.line(y)); });
  }
  std::string oldestHistory() const {
    return host->withEmulator([](const term::Terminal& emu) {
      return emu.historyLen() > 0 ? lineText(emu, emu.historyLine(0)) : std::string("<none>");
    });
  }

  L* link = nullptr;
  std::shared_ptr<Terminal> host;
  std::shared_ptr<testutil::Released> released;
};

TEST(TermHost, AttachSizeAndIdentity) {
  Reports reports;
  {
    Attached<ScriptedJoinableLink> t(reports.config(), sized(0, 30));
    EXPECT_EQ(t.size(), (std::pair<std::int64_t, std::int64_t>{80, 24}));
    ASSERT_EQ(t.link->said().size(), 1u);
    EXPECT_EQ(t.link->said()[0], (keeper::Who{"norvo", "device-1"}));
    ASSERT_EQ(t.link->metas().size(), 1u);
    EXPECT_EQ(t.link->metas()[0].client, "norvo");
    EXPECT_EQ(t.link->metas()[0].clientId, "device-1");
  }
  {
    LinkInfo info = sized(120, 40);
    info.meta.client = "norvo";
    info.meta.clientId = "device-1";
    Attached<> t(reports.config(), info);
    EXPECT_EQ(t.size(), (std::pair<std::int64_t, std::int64_t>{120, 40}));
    EXPECT_TRUE(t.link->metas().empty()) << "the meta already names this client";
  }
  {
    Config watcher = reports.config();
    watcher.watch = true;
    Attached<> t(std::move(watcher));
    EXPECT_TRUE(t.link->metas().empty()) << "a watcher does not write the meta";
  }
}

TEST(TermHost, ReplayIsWrittenAtItsSizesThenLive) {
  Reports reports;
  Attached<> t(reports.config());
  t.link->output("abc\r\n");
  t.link->size(10, 5);
  t.link->output("0123456789XY");
  ASSERT_TRUE(t.link->drained());
  EXPECT_EQ(t.row(0), "") << "nothing is written before the replay ends";
  t.link->replayEnd();
  ASSERT_TRUE(t.link->drained());
  EXPECT_EQ(t.row(0), "abc");
  EXPECT_EQ(t.row(1), "0123456789");
  EXPECT_EQ(t.row(2), "XY") << "the second part was written 10 columns wide";
  EXPECT_EQ(t.size(), (std::pair<std::int64_t, std::int64_t>{80, 24}));

  // Live now: output goes straight in, and sizes from the link apply.
  t.link->output("\r\nlive");
  t.link->size(100, 30);
  t.link->size(0, 30);
  ASSERT_TRUE(t.link->drained());
  EXPECT_EQ(t.row(3), "live");
  EXPECT_EQ(t.size(), (std::pair<std::int64_t, std::int64_t>{100, 30}));
}

// A replay whose cut at the start is settled goes into the emulator while
// it still comes: one that begins with an escape sequence at once, a large
// one once it has reached 1 MiB (cut at its clean start). Parts keep their
// sizes, and a view size that comes meanwhile is where the emulator ends.
TEST(TermHost, SettledReplayIsWrittenWhileItComes) {
  std::string filler;
  for (int i = 0; filler.size() < kReplayTrimAbove; ++i) filler += fmt::format("line {:06} {:->60}\r\n", i, "");
  struct Case {
    const char* name;
    std::string head;
    std::string row0;  // the top row before the replay ends
  };
  const std::vector<Case> cases = {
      {"escape first", "\x1b[1mbold\r\n", "bold"},
      {"1 MiB reached", "cut off\r\nfirst\r\n" + filler, "----------"},
  };
  for (const auto& c : cases) {
    Reports reports;
    Attached<> t(reports.config());
    t.link->size(10, 5);
    t.link->output(c.head);
    ASSERT_TRUE(t.link->drained());
    EXPECT_EQ(t.row(0).substr(0, 10), c.row0.substr(0, 10)) << c.name;
    t.host->resize(100, 30);
    EXPECT_EQ(t.size(), (std::pair<std::int64_t, std::int64_t>{10, 5})) << c.name << ": the replay keeps its size";
    t.link->size(12, 5);
    t.link->output("0123456789XY\r\nend");
    ASSERT_TRUE(t.link->drained());
    EXPECT_EQ(t.size(), (std::pair<std::int64_t, std::int64_t>{12, 5})) << c.name;
    t.link->replayEnd();
    ASSERT_TRUE(t.link->drained());
    EXPECT_EQ(t.size(), (std::pair<std::int64_t, std::int64_t>{100, 30})) << c.name;
    EXPECT_FALSE(t.host->replaying());
    std::vector<std::string> rows;
    for (int y = 0; y < 30; ++y) rows.push_back(t.row(y));
    EXPECT_NE(std::find(rows.begin(), rows.end(), "0123456789XY"), rows.end()) << c.name << ": written 12 wide";
  }
}

struct TrimCase {
  const char* name;
  std::string head;    // the start of the first replay part
  std::string oldest;  // the oldest history line afterwards
};

// A replay of 1 MiB or more starts at a clean point near its front.
TEST(TermHost, LargeReplayIsTrimmedAtACleanStart) {
  std::string filler;
  for (int i = 0; filler.size() < kReplayTrimAbove; ++i) filler += fmt::format("line {:06} {:->60}\r\n", i, "");
  const std::string noBreak(70 * 1024, 'a');
  const std::vector<TrimCase> cases = {
      {"line end first", "cut off\r\nfirst\r\n", "first"},
      {"escape first", "tail\x1b[1mfirst\r\n", "first"},
      {"neither in the window", "\x80\x80" + noBreak, std::string(80, 'a')},
  };
  for (const auto& c : cases) {
    Reports reports;
    Config config = reports.config();
    config.historyLimit = 1000000;
    Attached<> t(std::move(config));
    t.link->output(c.head);
    t.link->output(filler);
    t.link->replayEnd();
    ASSERT_TRUE(t.link->drained());
    EXPECT_EQ(t.oldestHistory(), c.oldest) << c.name;
  }

  // Under the limit the replay is written whole.
  Reports reports;
  Attached<> t(reports.config());
  t.link->output("cut off\r\nfirst\r\n");
  t.link->replayEnd();
  ASSERT_TRUE(t.link->drained());
  EXPECT_EQ(t.row(0), "cut off");
}

TEST(TermHost, ReplayIsQuietButItsStatusIsRestored) {
  Reports reports;
  Attached<> t(reports.config());
  t.link->output("\x07\x1b]9;4;1;40\x07");
  t.link->replayEnd();
  ASSERT_TRUE(t.link->drained());
  {
    std::lock_guard lock(reports.mu_);
    EXPECT_EQ(reports.bells_, 0);
    ASSERT_EQ(reports.statuses_.size(), 1u);
    EXPECT_EQ(reports.statuses_[0].first.progress, 40);
    EXPECT_TRUE(reports.statuses_[0].second);
  }
  t.link->output("\x07");
  ASSERT_TRUE(reports.waitFor([&] { return reports.bells_ == 1; }));
}

TEST(TermHost, InputIsEncodedByTheProgramsModes) {
  Reports reports;
  Attached<> t(reports.config());
  t.link->replayEnd();
  t.host->input(FocusInput{true});
  t.host->input(TextInput{"typed"});
  ASSERT_TRUE(t.link->waitInput("typed"));
  EXPECT_EQ(t.link->inputText(), "typed") << "focus reports only when asked for";

  t.link->output("\x1b[?1h\x1b[?2004h\x1b[?1004h");
  ASSERT_TRUE(t.link->drained());
  t.host->input(KeyInput{Key::kUp, 0, ""});
  t.host->input(FocusInput{false});
  t.host->paste("a\nb");
  t.host->write("raw\n");
  t.host->input(std::monostate{});
  ASSERT_TRUE(t.link->waitInput("raw\n"));
  EXPECT_EQ(t.link->inputText(), "typed\x1bOA\x1b[O\x1b[200~a\rb\x1b[201~raw\n");
}

TEST(TermHost, RepliesGoToTheProgramOnlyWhenLive) {
  Reports reports;
  Attached<> t(reports.config());
  t.link->output("\x1b[6n");  // cursor position report, asked during the replay
  t.link->replayEnd();
  t.link->output("\x1b[2;3H\x1b[6n");
  ASSERT_TRUE(t.link->waitInput("\x1b[2;3R"));
  EXPECT_EQ(t.link->inputText(), "\x1b[2;3R");
}

// With the link stuck, input piles up to 4 MiB; what would pass that is
// dropped whole and reported once per stretch of dropping.
TEST(TermHost, InputOverFourMiBIsDroppedAndReported) {
  Reports reports;
  Attached<> t(reports.config());
  t.link->holdInput(true);
  t.host->write("x");
  ASSERT_TRUE(t.link->waitInputCalls(1));  // the writer is now stuck in the link
  t.host->write(std::string(kMaxPendingInput, 'y'));
  t.host->write("z");
  t.host->write("z");
  {
    std::lock_guard lock(reports.mu_);
    ASSERT_EQ(reports.logs_.size(), 1u);
    EXPECT_EQ(reports.logs_[0],
              "input of 1 bytes was dropped: more than 4 MiB is already waiting to be written to the program");
  }
  t.link->holdInput(false);
  ASSERT_TRUE(t.link->waitInputCalls(2));
  t.host->write("w");
  ASSERT_TRUE(t.link->waitInput("w"));
  EXPECT_EQ(t.link->inputText(), "x" + std::string(kMaxPendingInput, 'y') + "w");
}

// Input that finds nothing queued and the writer idle goes out at once when
// the link takes it so; it never overtakes input the writer still holds.
TEST(TermHost, KeystrokesSkipTheWriterButNeverOvertakeIt) {
  Reports reports;
  Attached<> t(reports.config());
  t.link->replayEnd();
  t.link->takeAtOnce(true);
  t.host->write("a");
  EXPECT_EQ(t.link->inputText(), "a") << "written before write() returned";
  EXPECT_EQ(t.link->takenAtOnce(), 1u);

  // The link would wait: the writer takes "b" and is stuck with it.
  t.link->takeAtOnce(false);
  t.link->holdInput(true);
  t.host->write("b");
  ASSERT_TRUE(t.link->waitInputCalls(1));
  t.link->takeAtOnce(true);
  t.host->write("c");  // the writer is busy: "c" waits behind "b"
  t.host->write("d");
  EXPECT_EQ(t.link->takenAtOnce(), 1u);
  t.link->holdInput(false);
  ASSERT_TRUE(t.link->waitInput("abcd"));

  // A link broken at once ends the input for good.
  t.link->failInput();
  t.host->write("e");
  t.link->takeAtOnce(false);
  t.host->write("f");
  EXPECT_EQ(t.link->inputText(), "abcd");
}

TEST(TermHost, ResizesSettle) {
  Reports reports;
  Attached<> t(reports.config());
  t.link->replayEnd();
  ASSERT_TRUE(t.link->drained());

  t.host->resize(0, 10);
  t.host->resize(1001, 10);
  EXPECT_TRUE(t.link->resizes().empty());

  const auto start = std::chrono::steady_clock::now();
  t.host->resize(100, 30);
  EXPECT_EQ(t.size(), (std::pair<std::int64_t, std::int64_t>{100, 30})) << "the first size acts at once";
  t.host->resize(110, 31);
  t.host->resize(120, 32);
  EXPECT_EQ(t.size(), (std::pair<std::int64_t, std::int64_t>{100, 30}));
  ASSERT_TRUE(t.link->waitResizes(2));
  EXPECT_GE(std::chrono::steady_clock::now() - start, kResizeSettle);
  EXPECT_EQ(t.size(), (std::pair<std::int64_t, std::int64_t>{120, 32}));
  using Sizes = std::vector<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_EQ(t.link->resizes(), (Sizes{{100, 30}, {120, 32}}));
}

TEST(TermHost, WatcherKeepsTheHoldersSizeAndSendsNoInput) {
  Reports reports;
  Config config = reports.config();
  config.watch = true;
  Attached<ScriptedJoinableLink> t(std::move(config));
  t.link->replayEnd();
  ASSERT_TRUE(t.link->drained());

  t.host->resize(100, 30);
  t.host->resize(100, 30);
  EXPECT_EQ(t.size(), (std::pair<std::int64_t, std::int64_t>{80, 24}));
  t.host->write("ignored");
  t.host->remember("title", "/tmp");
  t.host->take();
  EXPECT_EQ(t.link->takes(), 1);

  // The holder's resizes reach the watcher as size events.
  t.link->size(90, 20);
  ASSERT_TRUE(t.link->drained());
  EXPECT_EQ(t.size(), (std::pair<std::int64_t, std::int64_t>{90, 20}));

  // Becoming the holder applies the view size.
  keeper::Present holding;
  holding.holding = true;
  t.link->present(holding);
  ASSERT_TRUE(t.link->drained());
  EXPECT_FALSE(t.host->watching());
  EXPECT_EQ(t.size(), (std::pair<std::int64_t, std::int64_t>{100, 30}));
  t.host->take();
  EXPECT_EQ(t.link->takes(), 1) << "a holder does not take";
  t.host->write("sent");
  ASSERT_TRUE(t.link->waitInput("sent"));
  EXPECT_EQ(t.link->inputText(), "sent");
  EXPECT_TRUE(t.link->metas().empty());
  ASSERT_GE(t.link->resizes().size(), 1u);
  EXPECT_EQ(t.link->resizes()[0], (std::pair<std::int64_t, std::int64_t>{100, 30})) << "told once per size";
}

TEST(TermHost, RemembersChangedFacts) {
  Reports reports;
  LinkInfo info = sized(80, 24);
  info.meta.client = "norvo";
  info.meta.clientId = "device-1";
  Attached<> t(reports.config(), info);
  t.host->remember("vim", "/src");
  t.host->remember("vim", "/src");
  t.host->rememberRestorationId("window-3");
  t.host->rememberRestorationId("window-3");
  t.host->rememberArrangement("left");
  const auto metas = t.link->metas();
  ASSERT_EQ(metas.size(), 3u);
  EXPECT_EQ(metas[0].title, "vim");
  EXPECT_EQ(metas[0].directory, "/src");
  EXPECT_EQ(metas[2].restorationId, "window-3");
  EXPECT_EQ(metas[2].arrangement, "left");
  EXPECT_EQ(metas[2].client, "norvo");
}

TEST(TermHost, AlternateScreenAfterReplayNudgesTheProgram) {
  Reports reports;
  Attached<> t(reports.config());
  t.link->output("\x1b[?1049h");
  t.link->replayEnd();
  ASSERT_TRUE(t.link->drained());
  using Sizes = std::vector<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_EQ(t.link->resizes(), (Sizes{{80, 23}, {80, 24}}));
}

TEST(TermHost, EndsOfTheLink) {
  {
    Reports reports;
    Attached<> t(reports.config());
    t.link->replayEnd();
    t.link->exit(3);
    t.link->end("keeper: gone");
    ASSERT_TRUE(t.link->waitEnded());
    std::lock_guard lock(reports.mu_);
    EXPECT_EQ(reports.exits_, (std::vector<std::pair<std::int64_t, std::string>>{{3, ""}}));
    EXPECT_TRUE(reports.lost_.empty()) << "an exit is no loss";
  }
  for (const std::string& error : {std::string(keeper::kTakenOver), std::string("read: connection reset")}) {
    Reports reports;
    Attached<> t(reports.config());
    t.link->end(error);
    ASSERT_TRUE(reports.waitFor([&] { return !reports.lost_.empty(); }));
    std::lock_guard lock(reports.mu_);
    EXPECT_EQ(reports.lost_[0].first, error == keeper::kTakenOver);
    EXPECT_EQ(reports.lost_[0].second, error);
  }
}

TEST(TermHost, CloseAndDetachActOnce) {
  Reports reports;
  {
    Attached<> t(reports.config());
    t.host->close();
    t.host->detach();
    t.host->close();
    EXPECT_EQ(t.link->hangups(), (std::vector<keeper::Who>{{"norvo", "device-1"}}));
    EXPECT_EQ(t.link->closes(), 0);
  }
  {
    Attached<> t(reports.config());
    t.host->detach();
    t.host->close();
    EXPECT_TRUE(t.link->hangups().empty());
    EXPECT_EQ(t.link->closes(), 1);
  }
}

// The host is what a pacer paces: changes become frames of the screen.
TEST(TermHost, PacedIntoFrames) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<terminal::v1::TerminalFrame> frames;
  std::shared_ptr<Pacer> pacer;
  Reports reports;
  Config config = reports.config();
  config.onChange = [&] {
    std::shared_ptr<Pacer> p;
    {
      std::lock_guard lock(mu);
      p = pacer;
    }
    if (p) p->changed();
  };
  Attached<> t(std::move(config));
  {
    auto made = std::make_shared<Pacer>(t.host, 7, [&](EncodedFrame frame) {
      std::lock_guard lock(mu);
      frames.push_back(frame.decode());
      cv.notify_all();
    });
    std::lock_guard lock(mu);
    pacer = made;
  }
  t.link->output("kept");
  t.link->replayEnd();
  t.link->output(" live");
  // Acknowledge frames as they come, as the app does, until row 0 reads
  // the replayed and the live output together.
  std::string row0;
  std::size_t seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (row0 != "kept live" && std::chrono::steady_clock::now() < deadline) {
    std::optional<std::uint64_t> toAck;
    {
      std::unique_lock lock(mu);
      cv.wait_until(lock, deadline, [&] { return frames.size() > seen; });
      for (; seen < frames.size(); ++seen) {
        for (const auto& row : frames[seen].changed_rows()) {
          if (row.index() != 0) continue;
          row0.clear();
          for (const auto& run : row.line().runs()) row0 += run.text();
        }
        toAck = frames[seen].seq();
      }
    }
    if (toAck) pacer->ack(*toAck);
  }
  EXPECT_EQ(row0, "kept live");
  pacer->stop();
  std::shared_ptr<Pacer> last;
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(frames.front().start_over());
    EXPECT_EQ(frames.front().terminal_id(), 7u);
    last = std::move(pacer);  // it holds the host
  }
}

std::string rowText(const terminal::v1::TerminalFrame& frame, std::uint32_t index) {
  for (const auto& row : frame.changed_rows()) {
    if (row.index() != index) continue;
    std::string text;
    for (const auto& run : row.line().runs()) text += run.text();
    return text;
  }
  return "<not sent>";
}

// A keeper's drawing of its screen is shown, at the view's size, while the
// replay is still parsed; once the replay is in, frames go on from it: the
// history the app held is cleared, every row comes and the history after.
TEST(TermHost, KeepersDrawingIsShownUntilTheReplayIsIn) {
  Reports reports;
  Config config = reports.config();
  config.historyLimit = 100;
  Attached<> t(std::move(config));
  t.host->resize(100, 30);
  EXPECT_FALSE(t.host->waitShown(20ms)) << "nothing to show yet";
  t.link->screen(80, 24, "\x1b[2;3Hdrawn\x1b[5;1H");
  std::string replay = "\x1b[m";
  for (int i = 0; i < 40; ++i) replay += fmt::format("replayed {}\r\n", i);
  t.link->size(80, 24);
  t.link->output(replay);
  ASSERT_TRUE(t.link->drained());
  ASSERT_TRUE(t.host->waitShown(10s));

  // Numbered and applied as the pacer and the app do.
  Sync sync;
  testutil::ReferenceApplier app;
  auto encoded = t.host->frame(sync).frame;
  ASSERT_TRUE(encoded);
  encoded->stamp(0, ++sync.seq);
  auto drawn = encoded->decode();
  EXPECT_TRUE(app.apply(drawn));
  EXPECT_TRUE(drawn.start_over());
  EXPECT_EQ(drawn.columns(), 100u);
  EXPECT_EQ(drawn.rows(), 30u);
  EXPECT_EQ(rowText(drawn, 1), "  drawn");
  EXPECT_EQ(drawn.cursor().row(), 4u);
  EXPECT_EQ(drawn.history_prepend_size(), 0);
  EXPECT_FALSE(t.host->frame(sync).frame) << "the drawing does not change";

  t.link->replayEnd();
  ASSERT_TRUE(t.link->drained());
  encoded = t.host->frame(sync).frame;
  ASSERT_TRUE(encoded);
  encoded->stamp(0, ++sync.seq);
  auto replayed = encoded->decode();
  EXPECT_TRUE(app.apply(replayed)) << "the count goes on";
  EXPECT_TRUE(t.host->withEmulator([&](const term::Terminal& emu) { return app.matches(emu, true); }));
  EXPECT_FALSE(replayed.start_over());
  EXPECT_TRUE(replayed.history_cleared());
  EXPECT_EQ(replayed.changed_rows_size(), 30);
  EXPECT_EQ(replayed.columns(), 100u);
  EXPECT_EQ(rowText(replayed, 0).substr(0, 11), "replayed 17");
  EXPECT_EQ(replayed.history_prepend_size(), 17);
  EXPECT_FALSE(t.host->frame(sync).frame) << "frames go on from the replayed screen";
}

// A drawing that came with the greeting is there before the reader task
// has run at all.
TEST(TermHost, ADrawingThatCameWithTheGreetingIsShownAtOnce) {
  Reports reports;
  LinkInfo info = sized(80, 24);
  info.screen = LinkInfo::Screen{80, 24, "\x1b[3;1Hgreeted"};
  Attached<> t(reports.config(), info);
  EXPECT_TRUE(t.host->waitShown(0ms));
  Sync sync;
  auto drawn = t.host->frame(sync).frame;
  ASSERT_TRUE(drawn);
  EXPECT_EQ(rowText(drawn->decode(), 2), "greeted");
}

TEST(TermHost, FrontOnlyForJoinableLinks) {
  Reports reports;
  Attached<ScriptedJoinableLink> t(reports.config());
  t.host->setFront(90s);
  EXPECT_EQ(t.link->fronts(), (std::vector<std::chrono::milliseconds>{90s}));
  Attached<> plain(reports.config());
  plain.host->setFront(90s);  // nothing to tell, nothing breaks
  plain.host->take();
}

// Where no thread can be had, the terminal cannot have its tasks and says so.
TEST(TermHost, AttachWithoutThreadsIsAnError) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user the limit holds for";
  EXPECT_EQ(base::testing::withoutThreads([] {
              Reports reports;
              auto host = Terminal::attach(std::make_unique<ScriptedLink>(), sized(80, 24), reports.config());
              return !host && host.error().text().starts_with("cannot start a thread: ");
            }),
            0);
}

}  // namespace
}  // namespace norvo::termhost
