// Notices for the observer, who counts as looking, and the pane-info task.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "engine/keeper/info_watch.h"
#include "engine/keeper/notices.h"
#include "engine/keeper/view.h"
#include "engine/paneinfo/linux_system.h"
#include "engine/paneinfo/pty_shell.h"

namespace norvo::keeper {
namespace {

using namespace std::chrono_literals;
using paneinfo::testing::eventually;
using SysTime = std::chrono::system_clock::time_point;

// Keeps notices in the order they come. The tests read `got` right after feeding `Notices`, so
// they rely on each notice being given before the feeding call returns.
struct Recorder : Observer {
  void notice(const Notice& n) override { got.push_back(n); }
  std::vector<Notice> got;
};

term::Status status(std::string state, std::string kind = "") {
  term::Status s;
  s.state = std::move(state);
  s.kind = std::move(kind);
  return s;
}

TEST(Notices, TellsAgentsThatBlockOrFinish) {
  Recorder rec;
  SysTime at = SysTime(1700000000s);
  // The clock reads `at` by reference, so a test sets or moves the time by assigning to `at`.
  Notices notices([&] { return at; });
  notices.statusChanged(status("working"));  // no observer yet: remembered, not told
  notices.setObserver(&rec);

  // The rows run in order on one `Notices`, so each result depends on the row before. The second
  // blocked/permission repeats the status and tells nothing, while blocked/question differs in
  // kind alone and is told. The second "done" is told because "error" came between, though "error"
  // itself gives no notice.
  struct Step {
    term::Status status;
    const char* told;  // nullptr: nothing
  } steps[] = {
      {status("working"), nullptr},
      {status("blocked", "permission"), "blocked"},
      {status("blocked", "permission"), nullptr},
      {status("blocked", "question"), "blocked"},
      {status("working"), nullptr},
      {status("done"), "done"},
      {status("error"), nullptr},
      {status("done"), "done"},
      {status(""), nullptr},
  };
  for (const Step& s : steps) {
    std::size_t before = rec.got.size();
    notices.statusChanged(s.status);
    // The remembered status moves on even when nothing is told; otherwise the next row would be
    // compared with an outdated one.
    EXPECT_EQ(notices.noticed(), s.status);
    if (s.told == nullptr) {
      EXPECT_EQ(rec.got.size(), before) << s.status.state << "/" << s.status.kind;
      continue;
    }
    ASSERT_EQ(rec.got.size(), before + 1) << s.status.state << "/" << s.status.kind;
    EXPECT_EQ(rec.got.back().kind, s.told);
    EXPECT_EQ(rec.got.back().status, s.status);
    EXPECT_EQ(rec.got.back().at, at);
  }
}

TEST(Notices, TellsTimedCommandsAndEveryNotification) {
  Recorder rec;
  SysTime at = SysTime(1700000000s);
  Notices notices([&] { return at; });
  notices.setObserver(&rec);

  // `hasDuration` keeps its default here, and that flag decides whether a notice is made.
  term::CommandFinished untimed;
  untimed.command = "ls";
  notices.commandFinished(untimed);
  EXPECT_TRUE(rec.got.empty()) << "a command without a duration gives no notice";

  term::CommandFinished timed = untimed;
  timed.command = "make test";
  timed.duration = 42s;
  timed.hasDuration = true;
  notices.commandFinished(timed);
  ASSERT_EQ(rec.got.size(), 1u);
  EXPECT_EQ(rec.got[0].kind, "command");
  EXPECT_EQ(rec.got[0].command, "make test");
  EXPECT_EQ(rec.got[0].duration, 42s);

  notices.notified("Build", "finished", status("working"));
  ASSERT_EQ(rec.got.size(), 2u);
  // Comparing whole notices also checks that `command` and `duration` stay at their defaults in a
  // notify notice.
  Notice want;
  want.kind = "notify";
  want.status = status("working");
  want.title = "Build";
  want.body = "finished";
  want.at = at;
  EXPECT_EQ(rec.got[1], want);
}

// The screen terminal's own callbacks, fed what shells and agents print.
TEST(ScreenOptions, TurnsTheProgramsReportsIntoNotices) {
  Recorder rec;
  SysTime at = SysTime(1700000000s);
  Notices notices([&] { return at; });
  notices.setObserver(&rec);
  // Declared before it is assigned because the status callback captures this pointer by reference.
  // The callback may run only once the assignment below is done; until then the pointer is null.
  std::unique_ptr<term::Terminal> screen;
  screen = std::make_unique<term::Terminal>(screenOptions(80, 24, notices, [&] { return screen->status(); }));
  // Wraps a body as an operating system command: ESC ] opens it and BEL ends it.
  auto osc = [](std::string body) { return "\x1b]" + body + "\x07"; };

  screen->write(osc("7501;state=working:app=claude"));
  screen->write(osc("7501;state=blocked:kind=permission:app=claude"));
  ASSERT_EQ(rec.got.size(), 1u);
  EXPECT_EQ(rec.got[0].kind, "blocked");
  EXPECT_EQ(rec.got[0].status.kind, "permission");
  EXPECT_EQ(rec.got[0].status.app, "claude");

  // This sequence carries no agent status. The "blocked" expected below is the screen's current
  // one, left by the earlier 7501 report.
  screen->write(osc("777;notify;Build;all green"));
  ASSERT_EQ(rec.got.size(), 2u);
  EXPECT_EQ(rec.got[1].kind, "notify");
  EXPECT_EQ(rec.got[1].title, "Build");
  EXPECT_EQ(rec.got[1].body, "all green");
  EXPECT_EQ(rec.got[1].status.state, "blocked");

  // The 133 marks split the line: A starts the prompt, B the typed command, C its output. The
  // command is therefore the text between B and C, without the "$ " before it.
  screen->write(osc("133;A") + "$ " + osc("133;B") + "make test\r\n" + osc("133;C"));
  // Time moves between marks C and D, which makes the duration 3s, and the notice carries the
  // later time.
  at += 3s;
  screen->write(osc("133;D;0"));
  ASSERT_EQ(rec.got.size(), 3u);
  EXPECT_EQ(rec.got[2].kind, "command");
  EXPECT_EQ(rec.got[2].command, "make test");
  EXPECT_EQ(rec.got[2].duration, 3s);
  EXPECT_EQ(rec.got[2].at, at);
}

TEST(Looking, CountsClientsInFrontForTheOwners) {
  SysTime now = SysTime(1700000000s);
  // A client counts by its id, the second string ("A"), not by its name ("mac"), and only while
  // its lease time lies ahead of `now`.
  Looker watcherA{{"mac", "A"}, false, now + 60s};
  Looker expiredA{{"mac", "A"}, false, now - 1s};
  Looker holderB{{"ipad", "B"}, true, now + 60s};
  Looker anonymousHolder{{}, true, now + 60s};
  std::vector<std::string> ownersA = {"A"};

  auto looking = [&](std::vector<Looker> clients, const std::vector<std::string>& owners, std::string metaId = "") {
    return lookingAt(clients, metaId, owners, now);
  };
  EXPECT_TRUE(looking({watcherA}, ownersA));
  EXPECT_FALSE(looking({expiredA}, ownersA));
  EXPECT_FALSE(looking({holderB}, ownersA));
  EXPECT_TRUE(looking({holderB, watcherA}, ownersA));
  EXPECT_TRUE(looking({anonymousHolder}, ownersA, "A")) << "a holder without an id takes the Meta's";
  EXPECT_FALSE(looking({anonymousHolder}, ownersA, "B"));
  // With no owners given, a live client with any id counts, but an expired lease still does not.
  EXPECT_TRUE(looking({holderB}, {}));
  EXPECT_FALSE(looking({expiredA}, {}));
  EXPECT_FALSE(looking({}, {}));
}

TEST(RunsAShell, NamesShellsByTheirFirstWord) {
  // One leading dash, the mark of a login shell, is dropped before the name is matched. "-zsh"
  // thus gives "zsh", while "--zsh" leaves "-zsh", which is no shell.
  EXPECT_TRUE(runsAShell({"-zsh"}));
  EXPECT_TRUE(runsAShell({"/bin/bash", "-l"}));
  EXPECT_TRUE(runsAShell({"/usr/local/bin/fish"}));
  EXPECT_FALSE(runsAShell({"/usr/bin/vim"}));
  EXPECT_FALSE(runsAShell({"--zsh"}));
  EXPECT_FALSE(runsAShell({}));
}

// A peer on one end of a socket pair, the test reading the other.
struct ObservingClient {
  std::shared_ptr<Peer> peer;
  UniqueFd end;
  ObservingClient() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer = *Peer::create(UniqueFd(fds[0]), false);
    end.reset(fds[1]);
  }
  // The writer thread holds its own reference to the peer, so dropping ours would not end it;
  // closing wakes it and lets it return.
  ~ObservingClient() { peer->close(); }
  // The frames received until the peer closes.
  std::vector<Frame> frames() {
    // Queued frames still go out before the connection shuts down, which gives the loop below its
    // end of stream. Later pushes are dropped, so call this only after the last offer.
    peer->closeAfter();
    FrameReader reader = FrameReader::forFd(end.get(), kClientReadBuffer);
    std::vector<Frame> out;
    while (auto f = reader.readFrame()) out.push_back(*f);
    return out;
  }
};

TEST(OfferInfo, SendsEachClientOnlyWhatChanged) {
  ObservingClient first, second;
  Info a;
  a.program = "vim notes.txt";
  a.programPid = 42;
  a.directory = "/src";
  a.ports = {{8080, true, "node"}};
  Info b = a;
  b.ports[0].everywhere = false;  // one port element differs
  auto frame = [](const Info& i) { return std::make_shared<const std::string>(*encodeJson(kFrameInfo, toJson(i))); };

  std::shared_ptr<Peer> both[] = {first.peer, second.peer};
  // Both clients get `a` once, and the repeat sends nothing. Then `b` goes to the second alone, so
  // the last call has news only for the first. Each ends with two frames, `a` then `b`.
  offerInfo(both, a, frame(a));
  offerInfo(both, a, frame(a));
  std::shared_ptr<Peer> onlySecond[] = {second.peer};
  offerInfo(onlySecond, b, frame(b));
  offerInfo(both, b, frame(b));

  std::vector<Frame> one = first.frames(), two = second.frames();
  ASSERT_EQ(one.size(), 2u);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(*parseRecord<Info>(one[0].payload), a);
  EXPECT_EQ(*parseRecord<Info>(one[1].payload), b);
  EXPECT_EQ(*parseRecord<Info>(two[1].payload), b);
}

// Counts how often the process table is read.
class CountingSystem : public paneinfo::LinuxSystem {
 public:
  explicit CountingSystem(std::atomic<int>& sessions) : sessions_(sessions) {}
  base::Result<std::map<pid_t, paneinfo::Process>> session(pid_t shell) override {
    ++sessions_;
    return LinuxSystem::session(shell);
  }

 private:
  // A reference to the fixture's counter, because the reader takes ownership of this object. It is
  // atomic since the watcher's task may add to it while the test reads it.
  std::atomic<int>& sessions_;
};

// A keeper as the task sees it, driven by the test.
class TestKeeper : public InfoKeeper {
 public:
  Look look() override {
    std::lock_guard lock(mu);
    ++looks;
    return state;
  }
  void endStaleStatus() override {
    std::lock_guard lock(mu);
    ++ended;
    // Clearing the flag makes the next look find no agent at work, so one stale status is ended
    // once.
    state.agentAtWork = false;
  }
  // As a keeper does, the Info reaches only connected clients.
  void offer(const Info& info, const EncodedFrame&) override {
    std::lock_guard lock(mu);
    if (state.connected) offered.push_back(info);
  }
  // Returns by value, so the result is copied before the lock is released. `f` must not call
  // `look`, `offer` or `endStaleStatus`, which take the same non-recursive mutex.
  template <class F>
  auto with(F f) {
    std::lock_guard lock(mu);
    return f();
  }

  std::mutex mu;
  Look state;
  int looks = 0;
  int ended = 0;
  std::vector<Info> offered;
};

class IntegrationInfoWatch : public ::testing::Test {
 protected:
  IntegrationInfoWatch()
      : shell({"/bin/bash", "--norc", "--noprofile", "-i"},
              {"PATH=/usr/bin:/bin", "HOME=" + tmp.path(), "TERM=dumb", "PS1=$ "}, tmp.path()) {
    // Until it prompts, the child may not have run bash yet and still bears this program's name.
    EXPECT_TRUE(eventually([&] { return shell.output().find("$ ") != std::string::npos; })) << shell.output();
  }

  // Asks for a check and waits until the task has looked at the keeper again.
  void checkAndWait(InfoWatcher& watcher) {
    // Read before asking: a look that came at once would otherwise already be in the count and be
    // missed. From 4, the waits end at 5 or more, then 6 or more.
    int before = keeper.with([&] { return keeper.looks; });
    watcher.checkNow();
    ASSERT_TRUE(eventually([&] { return keeper.with([&] { return keeper.looks; }) > before; }));
    // A second look means the first one's work is done.
    watcher.checkNow();
    ASSERT_TRUE(eventually([&] { return keeper.with([&] { return keeper.looks; }) > before + 1; }));
  }

  std::unique_ptr<paneinfo::Reader> countingReader() {
    return std::make_unique<paneinfo::Reader>(std::make_unique<CountingSystem>(reads),
                                              std::make_shared<paneinfo::Branches>());
  }

  // Declared before `shell`, whose home and working directory are taken from it during
  // construction.
  paneinfo::testing::TempDir tmp;
  paneinfo::testing::PtyShell shell;
  TestKeeper keeper;
  std::atomic<int> reads{0};
};

TEST_F(IntegrationInfoWatch, ReadsNothingWhileNobodyLooksAndNoAgentWorks) {
  InfoWatcher watcher(keeper, shell.pid(), true, countingReader());
  ASSERT_TRUE(watcher.start());
  checkAndWait(watcher);
  EXPECT_EQ(reads, 0);
  EXPECT_TRUE(keeper.with([&] { return keeper.offered.empty(); }));

  // Set under the lock because the watcher's task is already running; the other tests set the
  // state before `start`.
  keeper.with([&] { return keeper.state.connected = true; });
  checkAndWait(watcher);
  EXPECT_GT(reads, 0);
  Info got = keeper.with([&] { return keeper.offered.back(); });
  EXPECT_EQ(got.program, "bash");
  EXPECT_EQ(got.programPid, shell.pid());
  EXPECT_EQ(got.directory, tmp.path());
}

TEST_F(IntegrationInfoWatch, EndsAStatusTheAgentLeftBehindWithoutTellingAnyone) {
  // The shell only sits at its prompt, so no agent is running to match this status.
  keeper.state.agentAtWork = true;
  InfoWatcher watcher(keeper, shell.pid(), true, countingReader());
  ASSERT_TRUE(watcher.start());
  checkAndWait(watcher);
  EXPECT_EQ(keeper.with([&] { return keeper.ended; }), 1);
  int afterEnd = reads;
  checkAndWait(watcher);
  EXPECT_EQ(reads, afterEnd) << "the status ended, so the keeper is idle again";
}

TEST_F(IntegrationInfoWatch, AnAgentStatusDoesNotKeepANonShellBusy) {
  keeper.state.agentAtWork = true;
  // The `false` is the only difference in setup from the test above: the same status now causes
  // neither a read nor an end.
  InfoWatcher watcher(keeper, shell.pid(), false, countingReader());
  ASSERT_TRUE(watcher.start());
  checkAndWait(watcher);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(keeper.with([&] { return keeper.ended; }), 0);
}

TEST_F(IntegrationInfoWatch, StopsWhenTheProgramHasEnded) {
  keeper.state.connected = true;
  // `ended` wins over `connected`, which alone would lead to reads and an offer. The test waits on
  // `finished` rather than `checkAndWait`, since a stopped task gives no second look.
  keeper.state.ended = true;
  InfoWatcher watcher(keeper, shell.pid(), true, countingReader());
  ASSERT_TRUE(watcher.start());
  watcher.checkNow();
  ASSERT_TRUE(eventually([&] { return watcher.finished(); }));
  EXPECT_EQ(reads, 0);
  EXPECT_TRUE(keeper.with([&] { return keeper.offered.empty(); }));
}

}  // namespace
}  // namespace norvo::keeper
