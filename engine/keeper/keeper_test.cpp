// The keeper program end to end: a real `tovrel-keeper keep`, a real shell on
// a pseudo-terminal and clients on its sockets.
#include "engine/keeper/keeper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/private_file.h"
#include "base/timer.h"
#include "engine/keeper/kept_output.h"
#include "engine/keeper/frame.h"
#include "engine/keeper/listener.h"
#include "engine/keeper/state_files.h"
#include "engine/keeper/keeper_test_support.h"
#include "engine/term/terminal.h"

namespace norvo::keeper {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

TEST(KeeperIntegration, RefusesWhatItCannotStartWith) {
  Folder f;
  Config bad = shellConfig(f);
  bad.path = "/nonexistent/shell";
  Config longPath = shellConfig(f);
  longPath.socket = "/tmp/" + std::string(100, 'k') + ".sock";
  Config noFolder = shellConfig(f);
  noFolder.dir = f.at("gone");
  Config fileFolder = shellConfig(f);
  fileFolder.dir = f.at("file");
  std::ofstream(fileFolder.dir) << "x";
  struct Case {
    std::string input;
    std::string answer;
    int status;
  } cases[] = {
      {"not json", "error: bad configuration: parse error at line 1, column 2", 2},
      {R"({"columns":"wide"})", "error: bad configuration: a key holds a value of the wrong type", 2},
      {"[1]", "error: bad configuration: not a JSON object", 2},
      // Numbers no 64-bit integer holds.
      {R"({"columns":1e30})", "error: bad configuration: a key holds a value of the wrong type", 2},
      {R"({"rows":18446744073709551615})", "error: bad configuration: a key holds a value of the wrong type", 2},
      {base::dumpLine(toJson(noFolder)), "error: start /bin/sh: the working folder " + noFolder.dir + " is missing", 1},
      {base::dumpLine(toJson(fileFolder)),
       "error: start /bin/sh: the working folder " + fileFolder.dir + " is not a folder", 1},
      {base::dumpLine(toJson(bad)),
       "error: start /nonexistent/shell: posix_spawn /nonexistent/shell: no such file or directory", 1},
      {base::dumpLine(toJson(longPath)), "error: keeper: socket path /tmp/kkk", 1},
  };
  for (const auto& c : cases) {
    KeeperProcess k = KeeperProcess::launch(c.input);
    EXPECT_EQ(k.answer.substr(0, c.answer.size()), c.answer) << k.answer;
    ASSERT_TRUE(k.waitEnd());
    EXPECT_TRUE(WIFEXITED(k.status) && WEXITSTATUS(k.status) == c.status) << c.input;
  }
  // A failed start leaves no socket behind.
  EXPECT_FALSE(exists(bad.socket));
  EXPECT_FALSE(exists(joinPath(bad.socket)));
}

TEST(KeeperIntegration, ServesTheShellWithPrivateSocketsAndTheFrameOrder) {
  Folder f;
  Config cfg = shellConfig(f);
  cfg.columns = 0;  // the default size
  cfg.rows = 30;
  std::ofstream(cfg.socket) << "stale";  // replaced, not reported
  KeeperProcess k = KeeperProcess::launch(cfg, /*umaskForKeeper=*/0);
  ASSERT_EQ(k.answer, "ready");
  for (const auto& path : {cfg.socket, joinPath(cfg.socket)}) {
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;  // even with the keeper's umask at 0
  }

  Client c = Client::dial(cfg.socket);
  Replay r = readReplay(c);
  EXPECT_EQ(r.hello.version, kVersion);
  EXPECT_EQ(r.hello.keeperId, kId);
  EXPECT_GT(r.hello.pid, 0);
  EXPECT_EQ(r.hello.columns, 80);
  EXPECT_EQ(r.hello.rows, 24);
  EXPECT_FALSE(r.hello.exited);
  ASSERT_FALSE(r.parts.empty());
  EXPECT_EQ(r.parts[0].size, (TermSize{80, 24}));

  c.type("echo $((6*7))x; stty size\n");
  EXPECT_NE(readUntil(c, "24 80").find("42x"), std::string::npos);
  c.send(kFrameResize, sizePayload(100, 40));
  c.type("stty size\n");
  readUntil(c, "40 100");
}

TEST(KeeperIntegration, ReplaysOutputWrittenWhileNobodyWasConnected) {
  Kept s;
  const std::string fifo = s.folder.at("fifo"), done = s.folder.at("done");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  s.holder.type("echo before-$((1+1)); read x < " + fifo + "; echo got-$x-$((2+1)); touch " + done + "\n");
  readUntil(s.holder, "before-2");
  s.holder.fd.reset();  // leaves without hanging up

  std::ofstream(fifo) << "late\n";
  ASSERT_TRUE(eventually([&] { return exists(done); }));

  // The shell wrote the line before the file, but the keeper may not have
  // read it from the terminal yet: a later client's replay has it.
  std::string replayed;
  EXPECT_TRUE(eventually([&] {
    Client again = Client::dial(s.cfg.socket);
    replayed = readReplay(again).output();
    return replayed.find("got-late-3") != std::string::npos;
  })) << replayed;
  const auto first = replayed.find("before-2");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(replayed.find("before-2", first + 1), std::string::npos);  // once, not twice
}

TEST(KeeperIntegration, TrimsLongOutputAndReplaysCleanSegments) {
  Kept s;
  s.holder.send(kFrameResize, sizePayload(100, 30));
  // About 2.8 MB of numbered lines, after turning on a mode the replay must re-create.
  s.holder.type("printf '\\033[?1h'; seq -f 'line %08g' 1 200000; echo fin-$((4+4))\n");
  readUntil(s.holder, "fin-8");
  s.holder.send(kFrameResize, sizePayload(120, 40));  // after the last output
  s.holder.type("stty size\n");
  readUntil(s.holder, "40 120");
  s.holder.fd.reset();

  Client again = Client::dial(s.cfg.socket);
  Replay r = readReplay(again);
  ASSERT_GE(r.parts.size(), 2u);
  EXPECT_EQ(r.parts[0].size, (TermSize{100, 30}));
  EXPECT_EQ(r.parts.back().size, (TermSize{120, 40}));
  const std::string all = r.output();
  EXPECT_LE(all.size(), kKeptBytes + 4096);

  // The replay starts at a line boundary, and the numbered lines in it run
  // without a gap up to the last one.
  const std::string& first = r.parts[0].out;
  const auto firstLine = first.find("line ");
  ASSERT_NE(firstLine, std::string::npos);
  EXPECT_EQ(first.substr(0, firstLine).find('\n'), std::string::npos) << "starts in the middle of a line";
  long expect = -1;
  std::istringstream in(all.substr(all.find("line ")));
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("line ")) continue;
    const long n = std::stol(line.substr(5));
    if (expect >= 0) {
      ASSERT_EQ(n, expect) << "a line went missing";
    }
    expect = n + 1;
  }
  EXPECT_EQ(expect, 200001);

  // A fresh emulator given the replay comes back to the mode set before the cut.
  term::Terminal client;
  client.write(first);
  EXPECT_TRUE(client.cursorKeysApp());
}

TEST(KeeperIntegration, StalledHolderPausesTheProgramWithoutLosingOutput) {
  Kept s;
  const std::string pidFile = s.folder.at("seq.pid");
  constexpr long kLines = 3'000'000;  // about 21 MB, far more than every buffer on the way
  s.holder.type("sh -c 'echo $$ > " + pidFile + "; exec seq 1 " + std::to_string(kLines) + "'; echo end-$((2*2))\n");
  ASSERT_TRUE(eventually([&] { return !slurp(pidFile).empty(); }));
  const std::string pid = std::to_string(std::stol(slurp(pidFile)));

  // Not reading: the program must come to a halt well before its end.
  auto written = [&] {
    std::istringstream io(slurp("/proc/" + pid + "/io"));
    for (std::string key; io >> key;) {
      long v;
      io >> v;
      if (key == "wchar:") return v;
    }
    return -1L;
  };
  // Halted: the count stays the same for half a second, longer than a busy
  // machine keeps a running program from its turn.
  long last = -1;
  int still = 0;
  ASSERT_TRUE(eventually([&] {
    const long now = written();
    still = now == last ? still + 1 : 0;
    last = now;
    std::this_thread::sleep_for(100ms);
    return still >= 5;
  }));
  EXPECT_GT(last, 0);
  EXPECT_LT(last, 10'000'000) << "the program was not paused";
  EXPECT_TRUE(exists("/proc/" + pid));

  // Reading again: every number arrives, in order.
  const std::string out = readUntil(s.holder, "end-4");
  std::istringstream in(out);
  long expect = 1;
  for (std::string line; std::getline(in, line) && expect <= kLines;) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (expect == 1 && line != "1") continue;  // the echoed command line
    ASSERT_EQ(line, std::to_string(expect));
    ++expect;
  }
  EXPECT_EQ(expect, kLines + 1) << out.substr(0, 300);
}

// A quiet program's keeper rests its output loop and its thread goes; the
// program's next output still reaches the client, and its last output
// comes before the Exit even when the program ends right after it.
TEST(KeeperIntegration, OutputAfterAQuietSpellArrivesAndComesBeforeTheExit) {
  Kept s({"sh", "-c", "echo up; read x; echo got-$x; exit 3"});
  s.waitShown("up");
  ASSERT_TRUE(eventually([&] { return !hasThread(s.keeper.pid, "output"); }));
  s.holder.type("a\n");
  std::string shown;
  for (;;) {
    auto f = s.holder.next();
    ASSERT_TRUE(f) << "no Exit; shown: " << shown;
    if (f->kind == kFrameOutput) shown += f->payload;
    if (f->kind == kFrameExit) break;
  }
  EXPECT_NE(shown.find("got-a"), std::string::npos) << shown;
}

// Resident KiB of the process's mappings of its own program's code.
long programCodeKiB(pid_t pid) {
  const std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe").string();
  std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/smaps"));
  long kib = 0;
  bool code = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" r-xp ") != std::string::npos || line.find(" rw-p ") != std::string::npos ||
        line.find(" r--p ") != std::string::npos || line.find(" ---p ") != std::string::npos) {
      code = line.find(" r-xp ") != std::string::npos && line.ends_with(exe);
    } else if (code && line.starts_with("Rss:")) {
      kib += std::stol(line.substr(4));
    }
  }
  return kib;
}

// A keeper that nobody uses and whose shell is quiet lets go of the pages of
// code it ran; the next client finds the shell as it was and working.
TEST(KeeperIntegration, AKeeperLeftAloneServesItsNextClient) {
  Kept s;
  s.holder.type("cd /; echo left-$((1+1))\n");
  readUntil(s.holder, "left-2");
  const long ran = programCodeKiB(s.keeper.pid);
  s.holder.fd.reset();  // leaves without hanging up
  ASSERT_TRUE(eventually([&] { return !hasThread(s.keeper.pid, "output"); }));
  EXPECT_TRUE(eventually([&] { return programCodeKiB(s.keeper.pid) < ran; }))
      << "still " << programCodeKiB(s.keeper.pid) << " KiB of code, " << ran << " after the output";

  Client again = Client::dial(s.cfg.socket);
  const Replay r = readReplay(again);
  EXPECT_NE(r.output().find("left-2"), std::string::npos);
  again.type("pwd; echo back-$((2+1))\n");
  EXPECT_NE(readUntil(again, "back-3").find("/\r\n"), std::string::npos) << "the shell's state is kept";
}

TEST(KeeperIntegration, SignalEndsTheKeeperAndHangsUpTheProgram) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Folder f;
    const std::string hup = f.at("hup");
    Config cfg = shellConfig(f, {"sh", "-c", "trap 'echo hup > " + hup + "; exit 0' HUP; echo up; sleep 100 & wait"});
    KeeperProcess k = KeeperProcess::launch(cfg);
    ASSERT_EQ(k.answer, "ready");
    Client c = Client::dial(cfg.socket);
    waitShown(c, readReplay(c), "up");

    ASSERT_EQ(::kill(k.pid, sig), 0);
    ASSERT_TRUE(k.waitEnd());
    EXPECT_TRUE(WIFEXITED(k.status) && WEXITSTATUS(k.status) == 0);
    auto end = parseEnd(slurp(endPath(cfg.socket)));
    ASSERT_TRUE(end) << slurp(endPath(cfg.socket));
    EXPECT_EQ(end->how, "signalled");
    EXPECT_EQ(end->signal, sig == SIGTERM ? "SIGTERM" : "SIGHUP");
    EXPECT_EQ(end->keeperId, kId);
    EXPECT_FALSE(end->by);
    EXPECT_TRUE(eventually([&] { return slurp(hup) == "hup\n"; })) << "the program got no SIGHUP";
    for (const auto& gone : {cfg.socket, joinPath(cfg.socket), descriptionPath(cfg.socket), eventsPath(cfg.socket)})
      EXPECT_FALSE(exists(gone)) << gone;
    // The client's stream ends.
    for (;;) {
      auto frame = c.next();
      if (!frame) break;
    }
  }
}

TEST(KeeperIntegration, StopKillsAProgramThatIgnoresSigterm) {
  Kept s({"sh", "-c", "trap '' TERM; echo up; while :; do sleep 1; done"});
  s.waitShown("up");
  s.holder.send(kFrameStop);
  // SIGKILL comes after the grace period; the holder sees the program's end first.
  std::vector<Frame> frames;
  for (;;) {
    auto f = s.holder.next();
    if (!f) break;
    frames.push_back(std::move(*f));
  }
  ASSERT_TRUE(s.keeper.waitEnd());
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().kind, kFrameExit);
  auto end = parseEnd(s.endRecord());
  ASSERT_TRUE(end) << s.endRecord();
  EXPECT_EQ(end->how, "stopped");
  ASSERT_TRUE(end->exit);
  EXPECT_EQ(*end->exit, (Exit{-1, "SIGKILL"}));
}

TEST(KeeperIntegration, HangupEndsTheKeeperAndNamesWhoHungUp) {
  struct Case {
    std::string payload;
    std::optional<Who> by;
  } cases[] = {
      {"", std::nullopt},
      {"{}", std::nullopt},
      {"not json", std::nullopt},
      {R"({"client":"app","client_id":"d1"})", Who{"app", "d1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    Kept s;
    s.holder.sendRaw(*encodeFrame(kFrameHangup, c.payload));
    ASSERT_TRUE(s.keeper.waitEnd());
    auto end = parseEnd(s.endRecord());
    ASSERT_TRUE(end);
    EXPECT_EQ(end->how, "closed");
    EXPECT_EQ(end->by, c.by);
  }
}

TEST(KeeperIntegration, TwoFinishingTriggersAtOnceWriteOneEndRecord) {
  Kept s;
  UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  ASSERT_GE(::inotify_add_watch(watch.get(), s.folder.path.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  s.holder.sendRaw(*encodeFrame(kFrameHangup, R"({"client":"app"})"));
  ::kill(s.keeper.pid, SIGTERM);
  ASSERT_TRUE(s.keeper.waitEnd());

  int endWrites = 0;
  alignas(inotify_event) char buf[65536];
  for (ssize_t n; (n = ::read(watch.get(), buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      if ((e->mask & IN_MOVED_TO) && e->len > 0 && std::string(e->name) == kId + ".end") ++endWrites;
      p += sizeof(inotify_event) + e->len;
    }
  }
  EXPECT_EQ(endWrites, 1);
  auto end = parseEnd(s.endRecord());
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->how == "closed" || end->how == "signalled") << end->how;
}

TEST(KeeperIntegration, OddClientFramesChangeNothing) {
  Kept s;
  for (FrameKind kind : {FrameKind{9}, FrameKind{18}, FrameKind{255}}) s.holder.sendRaw(*encodeFrame(kind, "junk"));
  for (std::string bad : {std::string("\0\x50\0", 3), std::string("\0\x50\0\x18\0", 5), sizePayload(0, 24),
                          sizePayload(100, 0)})
    s.holder.sendRaw(*encodeFrame(kFrameResize, bad));
  s.holder.sendRaw(*encodeFrame(kFrameMeta, "{not json"));

  // A watcher's input goes nowhere; its hangup only ends its own connection.
  Client watcher = Client::dial(joinPath(s.cfg.socket));
  readReplay(watcher);
  watcher.type("echo W-$((5*5))\n");
  watcher.send(kFrameHangup);
  while (watcher.next()) {
  }

  s.holder.type("stty size; echo H-$((6*6))\n");
  const std::string out = readUntil(s.holder, "H-36");
  EXPECT_NE(out.find("24 80"), std::string::npos) << out;
  EXPECT_EQ(out.find("W-25"), std::string::npos) << out;
}

TEST(KeeperIntegration, FrameLimitsHoldEndToEnd) {
  // The program counts what arrives on a raw terminal.
  Kept s({"sh", "-c", "stty raw -echo; echo up; head -c 1048575 > got; echo got-$(wc -c < got)"});
  s.waitShown("up");
  s.holder.sendRaw(*encodeFrame(kFrameInput, std::string(kMaxPayload, 'i')));
  readUntil(s.holder, "got-1048575");

  // A bad length ends that client's connection only.
  for (std::string header : {std::string("\0\0\0\0\x0a", 5), std::string("\0\x10\0\1\x0a", 5)}) {
    Client bad = Client::dial(s.cfg.socket);
    readReplay(bad);
    bad.sendRaw(header);
    for (;;) {
      auto f = bad.next();
      if (!f) break;
    }
  }
  Client after = Client::dial(s.cfg.socket);
  Replay r = readReplay(after);
  EXPECT_NE(r.output().find("got-1048575"), std::string::npos);
}

}  // namespace
}  // namespace norvo::keeper
