// Holders and watchers of a real keeper: presence, taking over, metadata,
// and a watcher that falls behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "engine/keeper/keeper_test_support.h"

namespace norvo::keeper {
namespace {

using namespace test_support;

// The next frame that is neither program output nor pane information.
Frame nextEvent(Client& c) {
  for (;;) {
    auto f = c.next();
    if (!f) {
      ADD_FAILURE() << "the stream ended: " << f.error().text();
      return {};
    }
    if (f->kind != kFrameOutput && f->kind != kFrameInfo) return std::move(*f);
  }
}

Present nextPresent(Client& c) {
  Frame f = nextEvent(c);
  EXPECT_EQ(f.kind, kFramePresent);
  return parseRecord<Present>(f.payload).value_or(Present{});
}

std::string whoPayload(const std::string& client, const std::string& id) { return base::dumpLine(toJson(Who{client, id})); }

Description describedBy(const Config& cfg) {
  const std::string text = slurp(descriptionPath(cfg.socket));
  auto d = parseDescription(text);
  EXPECT_TRUE(d) << text;
  return d.value_or(Description{});
}

// The description once it shows `done`: the keeper writes it after the frames
// that tell the clients the same.
Description describedWhen(const Config& cfg, const std::function<bool(const Description&)>& done) {
  EXPECT_TRUE(eventually([&] {
    auto d = parseDescription(slurp(descriptionPath(cfg.socket)));
    return d && done(*d);
  })) << slurp(descriptionPath(cfg.socket));
  return describedBy(cfg);
}

TEST(ClientsIntegration, WatchersSeePresenceAndTakeOverFromAnAwareHolder) {
  Kept s;
  s.holder.send(kFrameWho, whoPayload("app", "h1"));
  Present p = nextPresent(s.holder);
  EXPECT_TRUE(p.holding);
  EXPECT_EQ(p.holder, (Who{"app", "h1"}));
  EXPECT_TRUE(p.watchers.empty());

  Client watcher = Client::dial(joinPath(s.cfg.socket));
  readReplay(watcher);
  p = nextPresent(watcher);  // aware from the start
  EXPECT_FALSE(p.holding);
  EXPECT_EQ(p.holder, (Who{"app", "h1"}));
  EXPECT_EQ(p.watchers, std::vector<Who>{Who{}});
  EXPECT_TRUE(nextPresent(s.holder).holding);

  watcher.send(kFrameWho, whoPayload("phone", "w1"));
  for (Client* c : {&s.holder, &watcher}) EXPECT_EQ(nextPresent(*c).watchers, (std::vector<Who>{Who{"phone", "w1"}}));
  Description d =
      describedWhen(s.cfg, [](const Description& d) { return d.watchers == std::vector<Who>{Who{"phone", "w1"}}; });
  EXPECT_TRUE(d.attached);

  // A size sent while watching is the size taken over with.
  watcher.send(kFrameResize, sizePayload(120, 40));
  watcher.send(kFrameTake);
  Frame f = nextEvent(s.holder);
  ASSERT_EQ(f.kind, kFrameSize);  // now a watcher, told of the new holder's size
  EXPECT_EQ(sizeOf(f.payload), (TermSize{120, 40}));
  p = nextPresent(s.holder);
  EXPECT_FALSE(p.holding);
  EXPECT_EQ(p.holder, (Who{"phone", "w1"}));
  EXPECT_EQ(p.watchers, (std::vector<Who>{Who{"app", "h1"}}));
  p = nextPresent(watcher);
  EXPECT_TRUE(p.holding);
  describedWhen(s.cfg, [](const Description& d) { return d.watchers == std::vector<Who>{Who{"app", "h1"}}; });

  // The holder's own take changes nothing: the next Present is the one its name brings.
  watcher.send(kFrameTake);
  watcher.send(kFrameWho, whoPayload("phone", "w2"));
  p = nextPresent(s.holder);
  EXPECT_EQ(p.holder, (Who{"phone", "w2"}));
  EXPECT_TRUE(nextPresent(watcher).holding);

  // Only the new holder types.
  s.holder.type("echo dropped-$((1+1))\n");
  watcher.type("stty size; echo W-$((2+2))\n");
  const std::string out = readUntil(watcher, "W-4");
  EXPECT_NE(out.find("40 120"), std::string::npos) << out;
  EXPECT_EQ(out.find("dropped-2"), std::string::npos) << out;

  const std::string log = slurp(eventsPath(s.cfg.socket));
  EXPECT_NE(log.find(" the client is \"app\" (h1)\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" the client is \"phone\" (w1)\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" a client joined to watch\n"), std::string::npos) << log;
}

TEST(ClientsIntegration, AHolderThatIsReplacedIsToldAndLetGo) {
  Kept s;  // its holder never names itself, so it is not aware
  Client watcher = Client::dial(joinPath(s.cfg.socket));
  readReplay(watcher);
  nextPresent(watcher);
  watcher.send(kFrameWho, whoPayload("phone", "w1"));
  nextPresent(watcher);

  // A watcher's take lets an unaware holder go; a size never sent changes nothing.
  watcher.send(kFrameTake);
  EXPECT_EQ(nextEvent(s.holder).kind, kFrameTakenOver);
  EXPECT_TRUE(readToEnd(s.holder));
  Present p = nextPresent(watcher);
  EXPECT_TRUE(p.holding);
  EXPECT_TRUE(p.watchers.empty());

  // A client on the holder socket replaces the holder, aware or not.
  Client second = Client::dial(s.cfg.socket);
  readReplay(second);
  EXPECT_EQ(nextEvent(watcher).kind, kFrameTakenOver);
  EXPECT_TRUE(readToEnd(watcher));
  second.type("stty size; echo S-$((3+3))\n");
  EXPECT_NE(readUntil(second, "S-6").find("24 80"), std::string::npos);

  const std::string log = slurp(eventsPath(s.cfg.socket));
  const auto first = log.find(" client \"\" taken over\n");
  const auto phone = log.find(" client \"phone\" taken over\n");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(phone, std::string::npos) << log;
  EXPECT_LT(first, phone);
  EXPECT_NE(log.find(" a client attached\n", phone), std::string::npos) << log;
}

TEST(ClientsIntegration, MetaComesFromTheHolderAndKeepsWhoStartedTheShell) {
  Folder f;
  Config cfg = shellConfig(f);
  cfg.meta.title = "first";
  cfg.meta.startedBy = Who{"app", "a1"};
  KeeperProcess k = KeeperProcess::launch(cfg);
  ASSERT_EQ(k.answer, "ready");
  Client holder = Client::dial(cfg.socket);
  EXPECT_EQ(readReplay(holder).hello.meta, cfg.meta);
  Client watcher = Client::dial(joinPath(cfg.socket));
  readReplay(watcher);

  Meta fromWatcher;
  fromWatcher.title = "watcher's";
  watcher.send(kFrameMeta, base::dumpLine(toJson(fromWatcher)));
  Meta next;
  next.title = "second";
  next.directory = "/tmp";
  next.startedBy = Who{"someone", "else"};
  holder.send(kFrameMeta, base::dumpLine(toJson(next)));
  ASSERT_TRUE(eventually([&] { return describedBy(cfg).meta.title != "first"; }));
  next.startedBy = cfg.meta.startedBy;
  EXPECT_EQ(describedBy(cfg).meta, next);

  Client late = Client::dial(joinPath(cfg.socket));
  EXPECT_EQ(readReplay(late).hello.meta, next);
}

TEST(ClientsIntegration, AWatcherTooFarBehindIsDroppedWhileTheHolderGoesOn) {
  Kept s;
  // The watcher is a process of its own that stops reading: it is stopped.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    Client watcher = Client::dial(joinPath(s.cfg.socket));
    readReplay(watcher);
    nextPresent(watcher);
    (void)!::write(report[1], "j", 1);
    ::raise(SIGSTOP);
    // Continued: what was sent before the drop, then the end of the stream,
    // maybe inside a frame the keeper was writing when it let go. Not a
    // read timeout: that would mean the connection stayed open.
    for (;;) {
      auto f = watcher.next();
      if (!f) ::_exit(f.error().findCode(EAGAIN) == nullptr ? 0 : 1);
    }
  }
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{child};
  ::close(report[1]);
  char joined;
  ASSERT_EQ(::read(report[0], &joined, 1), 1);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  describedWhen(s.cfg, [](const Description& d) { return d.watchers.size() == 1; });

  // About 7 MB for the holder, who reads it all.
  constexpr long kLines = 900'000;
  s.holder.type("seq 1 " + std::to_string(kLines) + "; echo end-$((3*3))\n");
  const std::string out = readUntil(s.holder, "end-9");
  EXPECT_NE(out.find("\n" + std::to_string(kLines) + "\r\n"), std::string::npos);
  describedWhen(s.cfg, [](const Description& d) { return d.watchers.empty(); });
  EXPECT_NE(slurp(eventsPath(s.cfg.socket)).find(" client \"\" gone\n"), std::string::npos);

  ::kill(child, SIGCONT);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  reaper.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the watcher's stream did not end: status " << status;

  // It may come back and gets a fresh replay.
  Client again = Client::dial(joinPath(s.cfg.socket));
  EXPECT_NE(readReplay(again).output().find("end-9"), std::string::npos);
}

// What the observer of OBSERVED_KEEPER wrote down under `key`, in order.
std::vector<base::Json> linesIn(const std::string& file, const char* key) {
  std::vector<base::Json> found;
  std::istringstream in(slurp(file));
  for (std::string line; std::getline(in, line);) {
    auto j = base::parseJson(line);
    if (j && j->contains(key)) found.push_back((*j)[key]);
  }
  return found;
}

// A keeper whose observer writes to `observed`, with the test helper's
// settings (its clock, how far it looks ahead) in `env`.
KeeperProcess launchObserved(const Config& cfg, const std::string& observed,
                             const std::vector<std::pair<const char*, std::string>>& env = {}) {
  ::setenv("NORVO_OBSERVED", observed.c_str(), 1);
  for (const auto& [name, value] : env) ::setenv(name, value.c_str(), 1);
  KeeperProcess k = KeeperProcess::launch(cfg, 077, OBSERVED_KEEPER);
  ::unsetenv("NORVO_OBSERVED");
  for (const auto& [name, value] : env) ::unsetenv(name);
  return k;
}

TEST(ClientsIntegration, AFrontLeaseMakesItsClientLook) {
  Folder f;
  const std::string observed = f.at("observed.jsonl");
  KeeperProcess k = launchObserved(shellConfig(f), observed);
  ASSERT_EQ(k.answer, "ready");
  Client holder = Client::dial(f.at(kId + ".sock"));
  readReplay(holder);
  auto lastView = [&](const std::function<bool(const base::Json&)>& match) {
    return eventually([&] {
      auto views = linesIn(observed, "view");
      return !views.empty() && match(views.back());
    });
  };
  auto front = [&](const std::string& payload) { holder.sendRaw(*encodeFrame(kFrameFront, payload)); };

  front(R"({"for":1000})");
  ASSERT_TRUE(lastView([](const base::Json& v) { return v["looking"] == true; }));
  // Views written before the lease arrived say nobody looks; from the first
  // that shows the lease on, every one must.
  const std::size_t leased = linesIn(observed, "view").size() - 1;
  // A negative length and a payload that does not parse change nothing: by
  // the time the later title shows, the lease still holds.
  front(R"({"for":-5})");
  front("not json");
  Meta retitled;
  retitled.title = "after";
  holder.send(kFrameMeta, base::dumpLine(toJson(retitled)));
  ASSERT_TRUE(lastView([](const base::Json& v) { return v["title"] == "after"; }));
  const auto views = linesIn(observed, "view");
  for (std::size_t i = leased; i < views.size(); ++i) EXPECT_EQ(views[i]["looking"], true) << views[i];
  front(R"({"for":0})");
  EXPECT_TRUE(lastView([](const base::Json& v) { return v["looking"] == false; }));
}

// On a clock that stands still, a lease's end can be looked at exactly.
TEST(ClientsIntegration, AFrontLeaseLastsFiveMinutesAtMost) {
  Folder f;
  const std::string observed = f.at("observed.jsonl");
  KeeperProcess k =
      launchObserved(shellConfig(f), observed, {{"NORVO_CLOCK_RATE", "0"}, {"NORVO_LOOK_AHEAD", "299,300,999"}});
  ASSERT_EQ(k.answer, "ready");
  Client holder = Client::dial(f.at(kId + ".sock"));
  readReplay(holder);
  auto ahead = [&](const std::string& payload, const base::Json& want) {
    holder.sendRaw(*encodeFrame(kFrameFront, payload));
    EXPECT_TRUE(eventually([&] {
      auto views = linesIn(observed, "view");
      return !views.empty() && views.back()["looking_ahead"] == want;
    })) << payload;
  };
  ahead(R"({"for":1000})", {true, false, false});
  ahead(R"({"for":120})", {false, false, false});
  ahead(R"({"for":300})", {true, false, false});
}

// The keeper's clock runs an hour in 100 ms; its observer writes the
// clock's time at every whole hour.
TEST(ClientsIntegration, AnEndedProgramsKeeperExpiresADayAfterItsLastClientLeft) {
  Folder f;
  const std::string observed = f.at("observed.jsonl");
  const Config cfg = shellConfig(f);
  KeeperProcess k = launchObserved(cfg, observed, {{"NORVO_CLOCK_RATE", "36000"}});
  ASSERT_EQ(k.answer, "ready");
  // The clock's time at its latest whole hour: at most an hour behind.
  auto clock = [&] {
    auto lines = linesIn(observed, "clock");
    return lines.empty() ? std::int64_t{0} : lines.back().get<std::int64_t>();
  };
  auto waitHours = [&](std::int64_t from, int hours) {
    ASSERT_TRUE(eventually([&] { return clock() >= from + hours * 3600; }, 60s));
  };
  auto stillThere = [&] { return !exists(endPath(cfg.socket)) && ::kill(k.pid, 0) == 0; };

  Client holder = Client::dial(cfg.socket);
  readReplay(holder);
  holder.type("exit\n");
  while (nextEvent(holder).kind != kFrameExit) {
  }
  // The program ended with a client there: no expiry.
  waitHours(clock(), 26);
  EXPECT_TRUE(stillThere());

  // The last client leaves and the timer starts; a client within the day stops it.
  holder.fd.reset();
  Client watcher = Client::dial(joinPath(cfg.socket));
  readReplay(watcher);
  waitHours(clock(), 26);
  EXPECT_TRUE(stillThere());

  const std::int64_t left = clock();
  watcher.fd.reset();
  ASSERT_TRUE(k.waitEnd(60s));
  auto end = parseEnd(slurp(endPath(cfg.socket)));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->how, "expired");
  EXPECT_GE(end->ended, left + 24 * 3600);
}

}  // namespace
}  // namespace norvo::keeper
