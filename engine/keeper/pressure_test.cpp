// A keeper under pressure: the system refusing threads, a program that reads
// no input, clients that send oversized names and titles.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "engine/keeper/keeper_test_support.h"

namespace norvo::keeper {
namespace {

using namespace test_support;

// A user with no process of its own here: the keeper and the fillers below
// are all that count against its process limit.
constexpr uid_t kOtherUser = 65534;

// The user's process limit, for the keeper and for fillers that use it up.
constexpr int kLimit = 40;

// Processes of the other user that take every place the process limit
// leaves, so that the keeper cannot make a thread until they end.
struct Fillers {
  pid_t leader = -1;
  Fillers() {
    // The fillers' children come back to this process when their parent is
    // killed, to be reaped: a zombie would go on counting against the limit.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    leader = ::fork();
    if (leader == 0) {
      ::close(ready[0]);
      ::setpgid(0, 0);
      const rlimit limit{kLimit, kLimit};
      if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0 || ::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(1);
      for (pid_t child; (child = ::fork()) >= 0;) {  // until a fork fails at the limit
        if (child == 0) {
          for (;;) ::pause();
        }
      }
      (void)!::write(ready[1], "f", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1) << "the fillers never reached the limit";
    ::close(ready[0]);
  }
  void end() {
    if (leader <= 0) return;
    ::kill(-leader, SIGKILL);
    while (::waitpid(-leader, nullptr, 0) > 0 || errno == EINTR) {
    }
    leader = -1;
  }
  ~Fillers() {
    end();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
};

TEST(PressureIntegration, AKeeperThatCannotMakeAThreadRefusesTheClientAndKeepsItsShell) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs the keeper as another user, which needs root";
  Folder folder;
  ASSERT_EQ(::chown(folder.path.c_str(), kOtherUser, kOtherUser), 0);
  Config cfg = shellConfig(folder);
  const std::string id = std::to_string(kOtherUser), limit = std::to_string(kLimit);
  KeeperProcess keeper = KeeperProcess::launchCommand(
      base::dumpLine(toJson(cfg)), {"prlimit", "--nproc=" + limit + ":" + limit, "setpriv", "--reuid=" + id,
                                    "--regid=" + id, "--clear-groups", kKeeperProgram, "keep"});
  ASSERT_EQ(keeper.answer, "ready");
  Client holder = Client::dial(cfg.socket);
  Replay first = readReplay(holder);
  waitShown(holder, first, "$ ");

  Fillers fillers;
  // Neither socket can take a client now; the holder is not replaced.
  for (const std::string& socket : {cfg.socket, joinPath(cfg.socket)}) {
    Client refused = Client::dial(socket);
    EXPECT_TRUE(readToEnd(refused)) << socket;
  }
  holder.type("echo $((6*7))x\n");  // a built-in: the shell cannot start a program either
  readUntil(holder, "42x");

  fillers.end();
  Client later = Client::dial(joinPath(cfg.socket));
  EXPECT_NE(readReplay(later).output().find("42x"), std::string::npos);
  EXPECT_NE(slurp(eventsPath(cfg.socket)).find("a client was refused: cannot start a thread"), std::string::npos);
}

// A program that reads no input (raw mode, asleep) leaves the holder's input
// waiting; the holder's Stop or Hangup still ends the keeper at once.
TEST(PressureIntegration, InputAProgramDoesNotReadKeepsNoControlFrameWaiting) {
  struct Case {
    FrameKind kind;
    const char* how;
  } cases[] = {{kFrameStop, "stopped"}, {kFrameHangup, "closed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Kept s({"sh", "-c", "stty raw -echo; echo go; exec sleep 1000"});
    s.waitShown("go");
    // More than the keeper holds back: the rest is dropped and noted.
    const std::string chunk(kMaxFrame - 1, 'x');
    for (std::size_t sent = 0; sent <= kMaxQueuedInput; sent += chunk.size()) s.holder.type(chunk);
    EXPECT_TRUE(eventually([&] {
      return slurp(eventsPath(s.cfg.socket)).find("input dropped: the program is not reading it") != std::string::npos;
    }));
    s.holder.send(c.kind);
    EXPECT_TRUE(readToEnd(s.holder));
    ASSERT_TRUE(s.keeper.waitEnd());
    auto end = parseEnd(s.endRecord());
    ASSERT_TRUE(end);
    EXPECT_EQ(end->how, c.how);
  }
}

// Input beyond what the terminal takes at once waits in the keeper and
// follows as the program reads: all of it, in order, once.
TEST(PressureIntegration, InputMoreThanTheTerminalHoldsArrivesWholeAndInOrder) {
  Kept s({"sh", "-c", "stty raw -echo; echo go; exec cat > got"});
  s.waitShown("go");
  std::string sent;
  for (int i = 0; sent.size() < 3 * (std::size_t{1} << 20); ++i) sent += std::to_string(i) + ",";
  for (std::size_t at = 0; at < sent.size(); at += kMaxFrame - 1) s.holder.type(sent.substr(at, kMaxFrame - 1));
  const std::string got = s.folder.path + "/got";
  EXPECT_TRUE(eventually([&] { return slurp(got).size() >= sent.size(); }));
  EXPECT_TRUE(slurp(got) == sent) << "sent " << sent.size() << " bytes, got " << slurp(got).size();
}

// Every text a client sets is capped where the keeper receives it, so that
// one client's huge title or name cannot make Hello too long for a frame
// (which would lock every later client out) or blow up the description.
TEST(PressureIntegration, OversizedNamesAndTitlesAreCutToFit) {
  Kept s;
  const std::string euro = "\xE2\x82\xAC";  // three bytes: kMaxField is no multiple of it
  auto euros = [&](std::size_t bytes) {
    std::string text;
    while (text.size() + euro.size() <= bytes) text += euro;
    return text;
  };
  const std::string cut = euros(kMaxField);
  // A title that just fits in a Meta frame, and so would not in a Hello.
  Meta longTitle;
  longTitle.title = euros(kMaxFrame - 100);
  s.holder.send(kFrameMeta, base::dumpLine(toJson(longTitle)));
  EXPECT_TRUE(eventually([&] {
    auto d = parseDescription(slurp(descriptionPath(s.cfg.socket)));
    return d && !d->meta.title.empty();
  }));
  Client later = Client::dial(s.cfg.socket);  // takes over: its Meta counts
  EXPECT_EQ(readReplay(later).hello.meta.title, cut);

  Meta meta;
  meta.title = meta.directory = meta.arrangement = euros(300000);
  later.send(kFrameMeta, base::dumpLine(toJson(meta)));
  std::vector<Client> watchers;
  for (int i = 0; i < 3; ++i) {
    watchers.push_back(Client::dial(joinPath(s.cfg.socket)));
    readReplay(watchers.back());
    watchers.back().send(kFrameWho, base::dumpLine(toJson(Who{euros(1000000), "w" + std::to_string(i)})));
  }
  EXPECT_TRUE(eventually([&] {
    auto d = parseDescription(slurp(descriptionPath(s.cfg.socket)));
    return d && d->meta.directory == cut && d->watchers.size() == 3 && d->watchers.back().clientId == "w2";
  }));
  auto d = parseDescription(slurp(descriptionPath(s.cfg.socket)));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->meta.title, cut);
  EXPECT_EQ(d->meta.arrangement, "") << "an arrangement means nothing cut";
  for (const auto& w : d->watchers) EXPECT_EQ(w.client, cut);
  // Each name was noted, and the log still holds the notes before them.
  const std::string log = slurp(eventsPath(s.cfg.socket));
  EXPECT_NE(log.find("a client attached"), std::string::npos);
  EXPECT_NE(log.find(" (w2)"), std::string::npos);
}

}  // namespace
}  // namespace norvo::keeper
