#include "engine/keeper/listing.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <functional>

#include "engine/keeper/event_log.h"
#include "engine/keeper/keeper_test_support.h"

namespace norvo::keeper {
namespace {

using namespace test_support;

const std::string kOther = "fedcba9876543210";

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// A process id that names no process: a child that has ended and been reaped.
pid_t deadPid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string logOf(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i) text += "2025-03-07 09:05:02.041 event " + std::to_string(i) + "\n";
  return text;
}

// Every file a keeper named `base` may leave, besides its End record.
const char* const kKeeperFiles[] = {".json", ".sock", ".join", ".log", ".agent", ".agentlock"};

void makeKeeperFiles(const Folder& f, const std::string& name, const std::string& description) {
  writeText(f.at(name + ".json"), description);
  for (const char* suffix : {".sock", ".join", ".agentlock"}) writeText(f.at(name + suffix), "");
  ASSERT_EQ(::symlink("/nonexistent/agent", f.at(name + ".agent").c_str()), 0);
  writeText(f.at(name + ".log"), logOf(15));
}

std::string describeAs(const std::string& id, std::int64_t keeperPid, std::int64_t started) {
  Description d;
  d.keeperId = id;
  d.keeperPid = keeperPid;
  d.pid = 1;
  d.started = started;
  d.exit = Exit{0, ""};
  d.exited = true;
  return base::dumpLine(toJson(d));
}

// A live keeper in a folder of its own, whose process the fake descriptions borrow.
struct LiveKeeper {
  Folder folder;
  Config cfg = shellConfig(folder);
  KeeperProcess process = KeeperProcess::launch(cfg);
  Description description() const { return parseDescription(slurp(descriptionPath(cfg.socket))).value(); }
};

// The real keeper's description under identifier `id`, with `change` made to it.
template <class Change>
std::string describeLive(const Description& live, const std::string& id, Change change) {
  Description d = live;
  d.keeperId = id;
  d.exit = Exit{0, ""};
  d.exited = true;
  change(d);
  return base::dumpLine(toJson(d));
}

TEST(Listing, BuriesDescriptionsThatNoLiveKeeperOwns) {
  LiveKeeper real;
  ASSERT_EQ(real.process.answer, "ready");
  const Description live = real.description();
  ASSERT_FALSE(live.bootId.empty());
  ASSERT_GT(live.startTicks, 0);

  Folder f;
  enum Outcome { kListed, kLost, kRemoved };
  struct Case {
    std::string name;         // the files' base name
    std::string description;  // the content of name.json
    Outcome outcome;
  } cases[] = {
      {"1000000000000001", describeAs("1000000000000001", deadPid(), now()), kLost},
      // Alive and the very process that wrote it, but not a keeper: this test.
      {"1000000000000002", describeLive(live, "1000000000000002", [](Description& d) {
         d.keeperPid = ::getpid();
         d.bootId = identityOf(::getpid()).bootId;
         d.startTicks = identityOf(::getpid()).startTicks;
       }), kLost},
      // A keeper, but not the one that wrote the description: the process id
      // came back to another keeper, or after a restart.
      {"1000000000000003", describeLive(live, "1000000000000003", [](Description& d) { d.startTicks += 1; }), kLost},
      {"1000000000000004", describeAs("1000000000000004", 0, now()), kLost},
      {"1000000000000005", describeLive(live, "1000000000000005", [](Description& d) { d.bootId = "an-earlier-boot"; }), kLost},
      // The file's name and its identifier disagree: no record, every file goes.
      {"x", describeAs(kId, deadPid(), now()), kRemoved},
      {"1000000000000006", "{not json", kRemoved},
      {"1000000000000007", R"({"keeper_id":"1000000000000007","keeper_pid":"12"})", kRemoved},
      // Forged: the live keeper's very process, boot and start, under another
      // identifier, whose socket that keeper does not hold.
      {"2000000000000001", describeLive(live, "2000000000000001", [](Description& d) { d.started += 10; }), kLost},
      {"2000000000000002", describeLive(live, "2000000000000002", [](Description& d) {
         d.bootId.clear();
         d.startTicks = 0;
       }), kLost},
      {"x2", describeLive(live, kId, [](Description& d) { d.meta.title = "forged"; }), kRemoved},
  };
  for (const auto& c : cases) makeKeeperFiles(f, c.name, c.description);
  writeText(f.at("1000000000000001.json.tmp"), "half");
  writeText(f.at("1000000000000001.json.tmp-a1B2c3"), "half");

  EXPECT_TRUE(list(f.path).empty());

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* suffix : kKeeperFiles)
      EXPECT_EQ(exists(f.at(c.name + suffix)), c.outcome == kListed) << suffix;
    const std::string record = slurp(f.at(c.name + ".end"));
    ASSERT_EQ(!record.empty(), c.outcome == kLost) << record;
    if (c.outcome != kLost) continue;
    auto end = parseEnd(record);
    ASSERT_TRUE(end) << record;
    EXPECT_EQ(end->keeperId, c.name);
    EXPECT_EQ(end->how, "lost");
    EXPECT_NEAR(static_cast<double>(end->ended), static_cast<double>(now()), 5);
    EXPECT_EQ(end->exit, (Exit{0, ""}));
    ASSERT_EQ(end->events.size(), kLostEvents);
    EXPECT_EQ(end->events.front(), "2025-03-07 09:05:02.041 event 4");
    EXPECT_EQ(end->events.back(), "2025-03-07 09:05:02.041 event 15");
  }
  EXPECT_FALSE(exists(f.at(kId + ".end")));
  EXPECT_FALSE(exists(f.at("1000000000000001.json.tmp"))) << "left by the keeper killed while writing";
  EXPECT_FALSE(exists(f.at("1000000000000001.json.tmp-a1B2c3"))) << "left by the keeper killed while writing";
}

// The live keeper's own description, rewritten: one whose start the wall
// clock moved, or written before keepers recorded their boot and start, is
// still its keeper's; one naming a dead process is not believed, but the
// keeper listening on its socket is not buried for it.
TEST(Listing, ADescriptionIsTheKeepersOnlyWhileItHoldsItsSocket) {
  LiveKeeper real;
  ASSERT_EQ(real.process.answer, "ready");
  const Description live = real.description();
  const std::string own = descriptionPath(real.cfg.socket);
  for (const auto& change : std::vector<std::function<void(Description&)>>{
           [](Description& d) { d.started += 3600; },
           [](Description& d) { d.started -= 3600; },
           [](Description& d) {
             d.bootId.clear();
             d.startTicks = 0;
             d.started += 86400;
           }}) {
    Description d = live;
    change(d);
    writeText(own, base::dumpLine(toJson(d)));
    auto listed = list(real.folder.path);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].keeperPid, real.process.pid);
  }
  Description dead = live;
  dead.keeperPid = deadPid();
  writeText(own, base::dumpLine(toJson(dead)));
  EXPECT_TRUE(list(real.folder.path).empty());
  EXPECT_TRUE(exists(real.cfg.socket));
  EXPECT_TRUE(exists(joinPath(real.cfg.socket)));
  EXPECT_FALSE(exists(endPath(real.cfg.socket)));
  Client c = Client::dial(real.cfg.socket);  // it still answers
  readReplay(c);
}

// Whatever sits in the folder under a state file's name, a listing neither
// waits on it nor reads through it: FIFOs, links and other users' files are
// passed over and left where they are.
TEST(Listing, PassesOverWhatIsNoRegularFileOfTheUser) {
  LiveKeeper real;
  ASSERT_EQ(real.process.answer, "ready");
  Folder f;
  const std::string fifo = "1000000000000001", link = "1000000000000002", foreign = "1000000000000003";
  ASSERT_EQ(::mkfifo(f.at(fifo + ".json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(f.at(fifo + ".end").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(descriptionPath(real.cfg.socket).c_str(), f.at(link + ".json").c_str()), 0);
  End record;
  record.keeperId = foreign;
  record.ended = now();
  record.how = "closed";
  writeEnd(f.at(foreign + ".end"), record, /*replace=*/true);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(f.at(foreign + ".end").c_str(), 65534, 65534), 0);
  }

  EXPECT_TRUE(list(f.path).empty());
  EXPECT_EQ(ends(f.path).size(), root ? 0u : 1u);
  for (const std::string& name : {fifo + ".json", fifo + ".end", link + ".json", foreign + ".end"})
    EXPECT_TRUE(exists(f.at(name))) << name;
}

TEST(Listing, KeepsAnEndRecordThatExists) {
  Folder f;
  const std::string id = "1000000000000001";
  makeKeeperFiles(f, id, describeAs(id, deadPid(), now()));
  End earlier;
  earlier.keeperId = id;
  earlier.ended = now() - 60;
  earlier.how = "closed";
  writeEnd(f.at(id + ".end"), earlier, /*replace=*/true);
  const std::string before = slurp(f.at(id + ".end"));

  EXPECT_TRUE(list(f.path).empty());
  EXPECT_EQ(slurp(f.at(id + ".end")), before);
  EXPECT_FALSE(exists(f.at(id + ".json")));
  EXPECT_FALSE(exists(f.at(id + ".log")));
  EXPECT_TRUE(list(f.path + "/missing").empty());
}

TEST(Listing, EndsKeepsThirtyDaysOfValidRecords) {
  Folder f;
  auto record = [&](const std::string& name, const std::string& id, std::int64_t daysAgo) {
    End e;
    e.keeperId = id;
    e.ended = now() - daysAgo * 86400;
    e.how = "stopped";
    writeEnd(f.at(name), e, /*replace=*/true);
  };
  record("2000000000000002.end", "2000000000000002", 29);
  record("1000000000000001.end", "1000000000000001", 0);
  record("3000000000000003.end", "3000000000000003", 31);
  record("4000000000000004.end", "5000000000000005", 1);  // names another keeper
  writeText(f.at("6000000000000006.end"), "{not json");
  writeText(f.at("7000000000000007.end"), R"({"keeper_id":"7000000000000007","ended":"yesterday"})");
  record("notakeeperid.end", "notakeeperid", 100);  // not a keeper's: left alone
  record("ABCDEF0123456789.end", "ABCDEF0123456789", 2);  // upper-case digits count

  auto kept = ends(f.path);
  std::vector<std::string> ids;
  for (const auto& e : kept) ids.push_back(e.keeperId);
  EXPECT_EQ(ids, (std::vector<std::string>{"1000000000000001", "2000000000000002", "ABCDEF0123456789"}));
  for (const char* gone : {"3000000000000003.end", "4000000000000004.end", "6000000000000006.end",
                           "7000000000000007.end"})
    EXPECT_FALSE(exists(f.at(gone))) << gone;
  EXPECT_TRUE(exists(f.at("notakeeperid.end")));
  EXPECT_TRUE(ends(f.path + "/missing").empty());
}

TEST(Listing, AliveAsksTheSystem) {
  EXPECT_TRUE(alive(::getpid()));
  EXPECT_TRUE(alive(1));  // another user's process still exists
  EXPECT_FALSE(alive(deadPid()));
  EXPECT_FALSE(alive(0));
  EXPECT_FALSE(alive(-1));
  EXPECT_FALSE(alive(std::int64_t{1} << 40));
}

TEST(ListingIntegration, AKilledKeeperIsListedAsLostWithItsLastEvents) {
  Folder f;
  Config first = shellConfig(f);
  Config second = shellConfig(f);
  second.socket = f.at(kOther + ".sock");
  second.keeperId = kOther;
  KeeperProcess a = KeeperProcess::launch(first);
  KeeperProcess b = KeeperProcess::launch(second);
  ASSERT_EQ(a.answer, "ready");
  ASSERT_EQ(b.answer, "ready");

  // Clients coming and going fill the second keeper's log past what the record keeps.
  for (int i = 0; i < 8; ++i) {
    Client c = Client::dial(second.socket);
    readReplay(c);
  }
  const std::string log = eventsPath(second.socket);
  ASSERT_TRUE(eventually([&] { return lastEvents(log, 100).size() == 17; })) << slurp(log);

  auto listed = list(f.path);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].keeperId, kId);  // name order
  EXPECT_EQ(listed[0].keeperPid, a.pid);
  EXPECT_EQ(listed[1].keeperId, kOther);
  EXPECT_TRUE(ends(f.path).empty());

  const auto lines = lastEvents(log, kLostEvents);
  ASSERT_EQ(::kill(b.pid, SIGKILL), 0);
  ASSERT_TRUE(b.waitEnd());

  listed = list(f.path);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].keeperId, kId);
  for (const auto& path : {second.socket, joinPath(second.socket), descriptionPath(second.socket), log})
    EXPECT_FALSE(exists(path)) << path;
  auto recorded = ends(f.path);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].keeperId, kOther);
  EXPECT_EQ(recorded[0].how, "lost");
  EXPECT_FALSE(recorded[0].exit);  // the shell was still running
  EXPECT_EQ(recorded[0].events, lines);
}

}  // namespace
}  // namespace norvo::keeper
