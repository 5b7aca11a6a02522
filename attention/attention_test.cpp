/*
 * Drives the tracker through its public events and checks the pane marks, notices, notifications,
 * log lines and launcher count that result. A fixture builds the tracker with a hand-advanced
 * queue that is also its clock, so spacing and due times are exact to the millisecond and no test
 * waits for them. The slots are filled with lambdas that read sets or append to vectors of the
 * fixture, so a test arranges the world by changing those members and reads the outcome from them.
 * The launcher tests instead talk to a private message bus, one of them through a separate monitor
 * process, and need dbus-daemon.
 */
#include "attention/attention.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/testing/temp_dir.h"
#include "platform/secret_store.h"
#include "platform/system_log.h"
#include "platform/testing/private_bus.h"

// POSIX leaves this declaration to the program; posix_spawnp takes it below so that dbus-monitor
// inherits the test's environment.
extern char** environ;

namespace norvo::attention {
namespace {

using namespace std::chrono_literals;
using Kind = Notice::Kind;

class AttentionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink is process-wide and captures this fixture, so the previous one is kept and put back
    // in TearDown; otherwise a later log line would write into a destroyed object.
    previousSink_ = platform::setSystemLogSink(
        [this](platform::SystemLogLevel level, std::string_view subsystem, std::string_view category, std::string_view text) {
          // Other parts may log in the same run; only the tracker's own lines are counted, since
          // tests compare the whole of logs_.
          if (category != Attention::kLogCategory) return;
          EXPECT_EQ(level, platform::SystemLogLevel::notice);
          EXPECT_EQ(subsystem, platform::kAppIdentifier);
          logs_.emplace_back(text);
        });
    tracker_ = make(nullptr);
  }
  void TearDown() override { platform::setSystemLogSink(std::move(previousSink_)); }

  // Builds a tracker whose slots look at the fixture's members at call time, so a test may change
  // inView_, rules_ or handles_ after the tracker exists. No notification centre is given; what
  // the tracker would post ends in delivered_ instead.
  std::shared_ptr<Attention> make(std::shared_ptr<platform::LauncherCount> launcher) {
    Attention::Options options;
    options.queue = queue_;
    // Timers and clock come from the same queue: advancing it moves now() and runs what falls due,
    // so the two can't drift apart.
    options.now = [this] { return now(); };
    options.launcher = std::move(launcher);
    auto a = std::make_shared<Attention>(std::move(options));
    a->isInView = [this](const TerminalHandle& h) { return inView_.contains(h.id()); };
    a->whyInView = [](const TerminalHandle& h) { return "why-" + std::to_string(h.id()); };
    a->show = [this](TerminalHandle& h) { shown_.push_back(h.id()); };
    a->handles = [this] { return handles_; };
    a->rules = [this] { return rules_; };
    // Replaces the default slot, which would call post(). The time is stored as a distance from
    // kEpoch, so tests can compare it with plain durations such as 10s.
    a->deliver = [this](const std::string& title, const std::string& body, TerminalHandle& h) {
      delivered_.push_back({title + ": " + body, h.id(), now() - kEpoch});
    };
    a->leftToKeeper = [this](const TerminalHandle& h) { return leftToKeeper_.contains(h.id()); };
    a->openKept = [this](const std::string& host, const std::string& keeper) { opened_.push_back(host + "/" + keeper); };
    return a;
  }
  // The queue counts from its own zero; adding kEpoch gives the tracker a full time point, so
  // after advance(5s) this is kEpoch + 5s.
  TimePoint now() const { return kEpoch + std::chrono::duration_cast<Clock::duration>(queue_->now()); }
  // Makes a pane with the next number, from 1 up in each test, which is why expected log lines can
  // name "1" or "3". handles_ keeps a strong reference, so the handle lives on until a test clears
  // that list as well as its own pointer.
  std::shared_ptr<TerminalHandle> pane(const std::string& keeper = "", const std::string& title = "shell") {
    auto h = std::make_shared<TerminalHandle>(++lastID_, std::nullopt, queue_);
    h->setKeeperID(keeper);
    h->setTitle(title);
    handles_.push_back(h);
    return h;
  }
  // A nullopt duration or exit code leaves the field unset, which differs from zero: without an
  // exit code the text says "Ended", with 0 it says "Finished".
  static tv1::TerminalCommandFinished command(const std::string& text, std::optional<std::uint64_t> ms,
                                              std::optional<std::int32_t> exit = 0) {
    tv1::TerminalCommandFinished c;
    c.set_command(text);
    if (ms) c.set_duration_ms(*ms);
    if (exit) c.set_exit_code(*exit);
    return c;
  }
  // Sets neither title nor message, so statusTexts must fall back to the program's name and, for a
  // state other than "done", to the wording for a question.
  static tv1::TerminalStatus status(const std::string& state, bool restored = false) {
    tv1::TerminalStatus s;
    s.set_state(state);
    s.set_kind("question");
    s.set_app("claude");
    s.set_restored(restored);
    return s;
  }
  std::vector<std::string> deliveredTexts() const {
    std::vector<std::string> out;
    for (const auto& d : delivered_) out.push_back(d.text);
    return out;
  }

  struct Delivered {
    std::string text;
    std::uint64_t terminal;
    Clock::duration at;  // since the start
  };
  // A fixed start makes every expected time a constant, independent of the real clock.
  static inline const TimePoint kEpoch = TimePoint(std::chrono::seconds(1'800'000'000));
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::vector<std::shared_ptr<TerminalHandle>> handles_;
  std::set<std::uint64_t> inView_;
  std::set<std::uint64_t> leftToKeeper_;
  hosts::PushRules rules_ = hosts::PushRules::defaults();
  std::vector<Delivered> delivered_;
  std::vector<std::uint64_t> shown_;
  std::vector<std::string> opened_;
  std::vector<std::string> logs_;
  std::uint64_t lastID_ = 0;
  platform::SystemLogSink previousSink_;
  // Declared last and so destroyed first, while the queue and the containers its slots refer to
  // still exist.
  std::shared_ptr<Attention> tracker_;
};

// Three finished commands within 4 s: the first told at once, the third 10 s
// after the first, the second never; one notice, refreshed.
TEST_F(AttentionTest, NotesOfAPaneAreSpacedAndTheLatestHeldOneComes) {
  // Brings the threshold below the 2 s that the commands report, so that each of them is noted.
  rules_.commandSeconds = 1;
  auto h = pane("k-1");
  tracker_->commandFinished(command("make one", 2000), *h);
  queue_->advance(2s);
  tracker_->commandFinished(command("make two", 2000), *h);
  queue_->advance(2s);
  tracker_->commandFinished(command("make three", 2000, 2), *h);
  ASSERT_TRUE(h->attention().held);
  // The due time counts from the last delivered note at 0 s, not from when the note was held: the
  // commands at 2 s and 4 s both lead to 10 s.
  EXPECT_EQ(h->attention().held->due, kEpoch + 10s);
  // 2 s + 2 s + 5.999 s is 9.999 s, one millisecond short of the due time; the next step of 1 ms
  // reaches it exactly.
  queue_->advance(5999ms);
  EXPECT_EQ(deliveredTexts(), std::vector<std::string>{"make one: Finished \u2014 2 s"});
  queue_->advance(1ms);
  ASSERT_EQ(delivered_.size(), 2u);
  EXPECT_EQ(delivered_[1].text, "make three: Failed \u2014 exit 2 \u2014 2 s");
  EXPECT_EQ(delivered_[1].at, 10s);
  EXPECT_FALSE(h->attention().held);
  // Releasing a held note starts a new spacing period, so the time of the last note moves from 0 s
  // to 10 s.
  EXPECT_EQ(h->attention().lastNote, kEpoch + 10s);
  // One notice per kind: the finished one refreshed once, then a failed one.
  const auto& items = tracker_->notices().items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].kind, Kind::failed);
  EXPECT_EQ(items[1].kind, Kind::finished);
  // The notice took over the second command although its notification was replaced before it was
  // due: spacing limits notifications, not notices.
  EXPECT_EQ(items[1].title, "make two");
  EXPECT_EQ(items[1].place, "This device");
  EXPECT_TRUE(h->attention().unread);
}

TEST_F(AttentionTest, AWaitComesAtOnceAndDropsTheHeldNote) {
  rules_.commandSeconds = 1;
  auto h = pane("k-1");
  tracker_->commandFinished(command("make", 2000), *h);
  queue_->advance(1s);
  tracker_->commandFinished(command("make again", 2000), *h);
  ASSERT_TRUE(h->attention().held);
  queue_->advance(1s);
  // Only 2 s after the first note, so an ordinary note would be held until 10 s; a wait is told at
  // once all the same.
  tracker_->statusChanged(status("blocked"), *h);
  EXPECT_EQ(deliveredTexts(), (std::vector<std::string>{"make: Finished \u2014 2 s", "Claude Code: Has a question for you"}));
  EXPECT_FALSE(h->attention().held);
  // Runs well past the 10 s at which "make again" was due; a count still at 2 proves that the wait
  // dropped it rather than delaying it.
  queue_->advance(30s);
  EXPECT_EQ(delivered_.size(), 2u);
  EXPECT_EQ(tracker_->notices().items().front().kind, Kind::waiting);
  EXPECT_TRUE(Attention::needsUser(h->attention()));
}

TEST_F(AttentionTest, StatusChanges) {
  auto h = pane("k-1");
  // A restored "done" updates the state and the time only.
  queue_->advance(5s);
  tracker_->statusChanged(status("done", true), *h);
  EXPECT_EQ(h->attention().status.state(), "done");
  EXPECT_EQ(h->attention().waitingSince, kEpoch + 5s);
  EXPECT_FALSE(h->attention().unread);
  EXPECT_TRUE(tracker_->notices().items().empty());
  EXPECT_TRUE(delivered_.empty());
  ASSERT_EQ(logs_.size(), 1u);
  // The two spaces before the arrow come from the empty previous state: the pane had no status
  // yet.
  EXPECT_EQ(logs_[0], "status 1 keeper k-1  -> done kind=question restored=true inView=false unread=false: why-1");
  // The same word again: stored, no log line.
  auto again = status("done");
  again.set_message("new message");
  tracker_->statusChanged(again, *h);
  EXPECT_EQ(h->attention().status.message(), "new message");
  EXPECT_EQ(logs_.size(), 1u);
  // A pane in view when it starts waiting: no notice, no notification, acknowledged.
  auto seenPane = pane("k-2");
  // Must come before the status change, because the view is asked for while the event is handled.
  inView_.insert(seenPane->id());
  tracker_->statusChanged(status("blocked"), *seenPane);
  EXPECT_TRUE(tracker_->notices().items().empty());
  EXPECT_TRUE(delivered_.empty());
  // The state stays "blocked", but the acknowledgement keeps the pane out of the count: the user
  // saw the wait begin.
  EXPECT_TRUE(seenPane->attention().acked);
  EXPECT_FALSE(Attention::needsUser(seenPane->attention()));
  // "blocked" to another state passes the waiting notices.
  auto waiting = pane("k-3");
  tracker_->statusChanged(status("blocked"), *waiting);
  EXPECT_EQ(tracker_->notices().waitingKeepers(), std::set<std::string>{"k-3"});
  tracker_->statusChanged(status("working"), *waiting);
  EXPECT_TRUE(tracker_->notices().waitingKeepers().empty());
  EXPECT_TRUE(tracker_->notices().items().front().passed);
  EXPECT_FALSE(waiting->attention().acked);
  // "done" out of view: unread, a finished notice.
  tracker_->statusChanged(status("done"), *waiting);
  // The pane was never looked at, so "done" marks it unread, whereas the restored "done" above did
  // not.
  EXPECT_TRUE(waiting->attention().unread);
  EXPECT_EQ(tracker_->notices().items().front().kind, Kind::finished);
  EXPECT_EQ(logs_.back(), "unread 3 keeper k-3 by done: why-3");
  // The log lines carry no title or message.
  for (const auto& line : logs_) EXPECT_EQ(line.find("Claude"), std::string::npos) << line;
}

// Each row gets a new pane, so neither an earlier unread mark nor the spacing of an earlier note
// can influence the result.
TEST_F(AttentionTest, CommandsNotedByTheirDuration) {
  struct Row {
    std::int64_t commandSeconds;
    std::optional<std::uint64_t> ms;
    bool noted;
  };
  // A threshold of 0 turns these notes off, however long the command ran. The comparison uses the
  // exact time: 29,900 ms is not noted although durationText would round it to "30 s", while
  // 30,000 ms is. An unknown duration is noted as long as the threshold is not 0.
  const std::vector<Row> rows = {
      {0, 1'000'000, false}, {0, std::nullopt, false}, {30, 29'900, false}, {30, 30'000, true}, {30, std::nullopt, true},
  };
  for (const auto& r : rows) {
    rules_.commandSeconds = r.commandSeconds;
    auto h = pane();
    tracker_->commandFinished(command("cmd-" + std::to_string(h->id()), r.ms), *h);
    EXPECT_EQ(h->attention().unread, r.noted) << r.commandSeconds << " " << r.ms.value_or(0);
    // The empty check has to come first, as front() of an empty list is undefined; the terminal is
    // compared so that another row's notice does not count for this one.
    EXPECT_EQ(!tracker_->notices().items().empty() && tracker_->notices().items().front().terminal == h->id(), r.noted);
  }
  EXPECT_EQ(delivered_.size(), 2u);
  for (const auto& line : logs_) EXPECT_EQ(line.find("cmd-"), std::string::npos) << line;
}

TEST_F(AttentionTest, BellsProgramsTriggersAndConnections) {
  auto h = pane("k-1", "my shell");
  auto seenPane = pane("k-2");
  inView_.insert(seenPane->id());
  tracker_->bell(*seenPane);
  EXPECT_FALSE(seenPane->attention().unread);
  tracker_->bell(*h);
  EXPECT_TRUE(h->attention().unread);
  // Comparing the whole list also shows that the bell of the pane in view logged nothing.
  EXPECT_EQ(logs_, std::vector<std::string>{"unread 1 keeper k-1 by bell: why-1"});
  queue_->advance(1s);
  tracker_->bell(*h);  // already unread: nothing
  // The second bell came at 1 s, yet the time stays that of the first, so repeated bells don't
  // change the pane's place in "Go to Next Waiting".
  EXPECT_EQ(h->attention().waitingSince, kEpoch);
  EXPECT_TRUE(tracker_->notices().items().empty());
  EXPECT_TRUE(delivered_.empty());

  tv1::TerminalNotification n;
  n.set_body("built");  // no title: the pane's name
  // Switches off only the notification for programs' notes; the notice is still made.
  rules_.fromPrograms = false;
  tracker_->programNotification(n, *h);
  EXPECT_EQ(tracker_->notices().items().front().title, "my shell");
  EXPECT_TRUE(delivered_.empty());
  // Delivered in the same instant as the suppressed program note, so that note did not start a
  // spacing period; otherwise this one would be held.
  tracker_->triggered("Errors", "error: x", *h);
  EXPECT_EQ(deliveredTexts(), std::vector<std::string>{"Errors: error: x"});

  auto remote = pane("k-3");
  // The slot alone supplies the place used in titles and notices, so the panes need no real host.
  tracker_->placeOf = [](const TerminalHandle&) { return std::string("build box"); };
  tracker_->connectionEnded(*remote, "connection reset", false);
  auto other = pane("k-5");
  tracker_->connectionEnded(*other, "no route", true);
  const auto& items = tracker_->notices().items();
  EXPECT_EQ(items[0].title, "Could not connect to build box");
  // The message "no route" becomes a sentence: first letter raised, full stop added.
  EXPECT_EQ(items[0].body, "No route.");
  EXPECT_EQ(items[1].title, "The connection to build box ended");
  EXPECT_EQ(items[1].place, "build box");
  // A shell whose keeper ended makes no connection notice.
  auto gone = pane("k-4");
  gone->setGone(TerminalHandle::HostRestarted{});
  tracker_->connectionEnded(*gone, "x", false);
  EXPECT_FALSE(gone->attention().unread);
}

TEST_F(AttentionTest, AwayNoticesAreLeftToTheKeeper) {
  rules_.commandSeconds = 1;
  auto h = pane("k-1");
  leftToKeeper_.insert(h->id());
  tracker_->commandFinished(command("make", 2000), *h);
  EXPECT_EQ(tracker_->notices().items().size(), 1u);
  // The time of the note is recorded although nothing was delivered here, so notes left to the
  // keeper count for the spacing too.
  EXPECT_EQ(h->attention().lastNote, kEpoch);
  EXPECT_TRUE(delivered_.empty());
}

TEST_F(AttentionTest, SeenGoToAndNextWaiting) {
  auto first = pane("k-1");
  auto second = pane("k-2");
  auto quiet = pane("k-3");
  tracker_->statusChanged(status("blocked"), *first);
  queue_->advance(1s);
  tracker_->statusChanged(status("blocked"), *second);
  queue_->advance(1s);
  // The second pane began waiting at 1 s and the first at 0 s, so the second is shown. The slot
  // only records the pane, and showing it this way does not acknowledge it: the call to seen()
  // below still has something to log.
  tracker_->goToNextWaiting();
  EXPECT_EQ(shown_, std::vector<std::uint64_t>{second->id()});
  logs_.clear();
  tracker_->seen(*quiet);
  EXPECT_TRUE(logs_.empty());
  tracker_->seen(*second);
  EXPECT_EQ(logs_, std::vector<std::string>{"seen 2 keeper k-2: why-2"});
  EXPECT_TRUE(second->attention().acked);
  EXPECT_TRUE(tracker_->notices().items().front().read);
  tracker_->goToNextWaiting();
  EXPECT_EQ(shown_.back(), first->id());
  // A notice of a pane here shows it; of a kept shell elsewhere opens it.
  tracker_->goTo(tracker_->notices().items().back());
  EXPECT_EQ(shown_.back(), first->id());
  EXPECT_FALSE(Attention::needsUser(first->attention()));
  tracker_->goToNextWaiting();
  // The three are the second pane, the first, and the first again through its notice.
  EXPECT_EQ(shown_.size(), 3u);  // none waits: nothing shown
  // No pane here has this keeper, so picking the notice has to go through openKept with the host
  // and keeper that the push named.
  tracker_->notices().addPushed({"p1", "box \u00B7 agent", "b", "HOST-1", "k-far", "blocked", now()});
  tracker_->goTo(tracker_->notices().items().front());
  EXPECT_EQ(opened_, std::vector<std::string>{"HOST-1/k-far"});
  EXPECT_TRUE(tracker_->notices().items().front().read);
}

TEST_F(AttentionTest, ListingsPassKeepersThatNoLongerWait) {
  auto kept = [](const std::string& keeper, const std::string& state, bool exited = false) {
    tv1::KeptTerminal k;
    k.set_keeper_id(keeper);
    k.set_status(state);
    k.set_exited(exited);
    return k;
  };
  auto& notices = tracker_->notices();
  for (const char* keeper : {"k-still", "k-working", "k-exited", "k-gone-here", "k-gone-elsewhere"})
    notices.addPushed({std::string("p-") + keeper, "box", "b", "HOST-1", keeper, "blocked", now()});
  // One "blocked" entry is enough to keep a keeper waiting, even if a later entry for it says
  // "done"; an exited shell no longer waits, whatever its status says. The two "gone" keepers are
  // missing from the list, which proves nothing while the host is unknown.
  tracker_->keptListed({kept("k-still", "blocked"), kept("k-working", "working"), kept("k-exited", "blocked", true),
                        kept("k-still", "done")},
                       std::nullopt);
  EXPECT_EQ(notices.waitingKeepers(), (std::set<std::string>{"k-still", "k-gone-here", "k-gone-elsewhere"}));
  // Without the host's identifier a missing keeper keeps waiting.
  tracker_->keptListed({}, "HOST-2");
  EXPECT_EQ(notices.waitingKeepers(), (std::set<std::string>{"k-still", "k-gone-here", "k-gone-elsewhere"}));
  // Until now the waiting notices all named HOST-1, so an empty HOST-2 listing changed nothing.
  // With this push, k-gone-here is also known from HOST-2, and its absence from that host's next
  // listing ends its wait; k-gone-elsewhere is known only from HOST-1 and stays.
  notices.addPushed({"p-other", "box", "b", "HOST-2", "k-gone-here", "done", now()});
  tracker_->keptListed({kept("k-still", "blocked")}, "HOST-2");
  EXPECT_EQ(notices.waitingKeepers(), (std::set<std::string>{"k-still", "k-gone-elsewhere"}));
}

// A notification held for a shell whose pane closed before it was due is
// still delivered; one whose handle is gone is dropped.
TEST_F(AttentionTest, HeldNotesOutliveTheirPanes) {
  rules_.commandSeconds = 1;
  auto kept = pane("k-1");
  auto dropped = pane("k-2");
  for (auto* h : {kept.get(), dropped.get()}) {
    tracker_->commandFinished(command("first", 2000), *h);
    // Both commands come at 0 s, so for each pane the first is delivered and the second is held
    // until 10 s.
    tracker_->commandFinished(command("second", 2000), *h);
  }
  handles_.clear();  // both panes closed
  // With handles_ cleared this was the last strong reference; the tracker's weak one expires,
  // while `kept` keeps its handle alive.
  dropped.reset();
  queue_->advance(10s);
  // Two first notes, plus the one held note whose handle still exists.
  ASSERT_EQ(delivered_.size(), 3u);
  EXPECT_EQ(delivered_[2].text, "second: Finished \u2014 2 s");
  EXPECT_EQ(delivered_[2].terminal, kept->id());
  EXPECT_FALSE(kept->attention().held);
}

// The count of panes that need the user as a launcher on a bus of the test's
// own receives it: 3, 2, 1 and none, each sent once.
TEST_F(AttentionTest, TheLauncherCountFollowsThePanesThatNeedTheUser) {
  platform::testing::PrivateBus bus;
  ASSERT_TRUE(bus.running()) << "needs dbus-daemon (make deps)";
  base::testing::TempDir dir("launcher");
  const std::string out = dir.str() + "/monitor.txt";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Descriptor 1 is the monitor's standard output, which goes to a file that the test can read
  // while the monitor is still writing.
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv = {"dbus-monitor", "--address", bus.address(),
                                   "type='signal',interface='com.canonical.Unity.LauncherEntry'"};
  std::vector<char*> args;
  // These pointers lead into the strings of argv, so argv must stay unchanged until the spawn; the
  // list has to end in a null pointer.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t monitor = -1;
  ASSERT_EQ(posix_spawnp(&monitor, "dbus-monitor", &files, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&files);
  auto read = [&] {
    std::ifstream in(out);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  // Reads the whole file again at each try, up to 30 s, and once more after the deadline so that
  // output arriving during the last sleep still counts.
  auto waitFor = [&](const std::function<bool(const std::string&)>& done) {
    for (const auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      if (done(read())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done(read());
  };
  // The monitor is listening once the bus has told it its name.
  EXPECT_TRUE(waitFor([](const std::string& s) { return s.find("NameAcquired") != std::string::npos; }));

  // Takes the place of the tracker from SetUp, which has no launcher. It is made only after the
  // monitor listens, so the first number can't be missed.
  tracker_ = make(std::make_shared<platform::LauncherCount>(platform::LauncherCount::Options{bus.address()}));
  std::vector<std::shared_ptr<TerminalHandle>> panes = {pane("k-1"), pane("k-2"), pane("k-3"), pane("k-4")};
  for (int i = 0; i < 3; ++i) tracker_->bell(*panes[i]);
  tracker_->start();
  // start() counts at once, without the queue having run; the recounts that the bells asked for
  // are still pending.
  EXPECT_EQ(tracker_->badgeShown(), 3);
  tracker_->bell(*panes[0]);
  tracker_->seen(*panes[3]);  // no change: nothing sent
  // Events only ask for a recount on the queue, so the count follows when the queue runs.
  queue_->runPending();
  for (int i = 0; i < 3; ++i) {
    tracker_->seen(*panes[i]);
    queue_->runPending();
    EXPECT_EQ(tracker_->badgeShown(), 2 - i);
  }
  // A window closing restarts the count: the same number is not sent again.
  tracker_->updateBadge();
  // Pairs the last int64 seen with the next boolean, the visibility: 3 with true gives "3", and 0
  // with false gives "0 hidden".
  const auto updates = [](const std::string& s) {
    std::vector<std::string> found;
    std::istringstream in(s);
    std::string line, last;
    while (std::getline(in, line)) {
      if (line.find("int64 ") != std::string::npos) last = line.substr(line.find("int64 ") + 6);
      if (line.find("boolean ") != std::string::npos) found.push_back(last + (line.find("true") != std::string::npos ? "" : " hidden"));
    }
    return found;
  };
  // A later change, sent after it, shows that nothing came between.
  tracker_->bell(*panes[0]);
  queue_->runPending();
  EXPECT_TRUE(waitFor([&](const std::string& s) { return updates(s).size() >= 5; })) << read();
  const std::string text = read();
  // Exact equality rules out repeats: neither the bell of an unread pane nor updateBadge() with
  // the same number may add an entry.
  EXPECT_EQ(updates(text), (std::vector<std::string>{"3", "2", "1", "0 hidden", "1"})) << text;
  EXPECT_NE(text.find("application://norvo.desktop"), std::string::npos);
  ::kill(monitor, SIGTERM);
  ::waitpid(monitor, nullptr, 0);
}

TEST_F(AttentionTest, NoBusNoCount) {
  platform::LauncherCount count(platform::LauncherCount::Options{"unix:path=/nonexistent/bus"});
  // A bus that can't be reached must not throw or stop the caller; the count is simply shown
  // nowhere.
  count.set(3);
  EXPECT_FALSE(count.connected());
}

// Nothing is shown before the first number, so none needs no bus; the first
// number opens it.
TEST_F(AttentionTest, NoNumberYetNoBus) {
  platform::testing::PrivateBus bus;
  ASSERT_TRUE(bus.running()) << "needs dbus-daemon (make deps)";
  platform::LauncherCount count(platform::LauncherCount::Options{bus.address()});
  count.set(0);
  EXPECT_FALSE(count.connected());
  count.set(2);
  EXPECT_TRUE(count.connected());
  // Once a number was shown, zero has to be sent to take it away, so the connection stays open.
  count.set(0);
  EXPECT_TRUE(count.connected());
}

}  // namespace
}  // namespace norvo::attention
