// A removal run over a scripted `remove`: which hosts a pass asks for, with
// which keys, what each answer makes of the host, and when observers hear.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "connect/device_removal.h"
#include "connect/testing/scripted_removal.h"

namespace norvo::connect {
namespace {

using Outcome = DeviceRemoval::Outcome;
using testing::ScriptedRemoval;

// Id and name are fixed, since the rows differ only in the two key lines.
hosts::UserDevice removalDevice(std::string login, std::string listing) {
  hosts::UserDevice d;
  d.deviceID = "DEV-2";
  d.deviceName = "Old laptop";
  d.loginKey = std::move(login);
  d.listingKey = std::move(listing);
  return d;
}

// The rows start as working, so the check for waiting hosts shows that make() resets them. The
// destinations are h1, h2 and so on, which is how a test tells later which hosts were asked.
std::vector<DeviceRemoval::Host> removalRows(int count) {
  std::vector<DeviceRemoval::Host> hosts;
  for (int i = 1; i <= count; ++i) {
    cv1::Destination d;
    d.set_host(fmt::format("h{}", i));
    hosts.push_back({hosts::Uuid::random(), fmt::format("Host {}", i), d, Outcome::working()});
  }
  return hosts;
}

std::vector<Outcome> outcomesOf(const DeviceRemoval& run) {
  std::vector<Outcome> out;
  for (const auto& h : run.hosts()) out.push_back(h.outcome);
  return out;
}

// A request carries only the second field of a key line: "ssh-ed25519 AAAlogin old-laptop" becomes
// "AAAlogin".
const hosts::UserDevice kBothKeys = removalDevice("ssh-ed25519 AAAlogin old-laptop", "ssh-ed25519 AAAlisting listing");

// A device without keys fails its hosts with no request at all, and a listing key of blanks counts
// as none. Two spaces inside a key line don't disturb the blob. In the row with three hosts the
// last answer has both an error and a count of 2, and the error decides.
TEST(DeviceRemoval, OnePassOverScriptedAnswers) {
  struct Row {
    std::string name;
    hosts::UserDevice device;
    int hosts;
    // Each pair is the error text, empty on success, and the number of lines removed.
    std::vector<std::pair<std::string, std::uint32_t>> answers;  // given in order, as asked
    std::vector<std::string> blobs;                              // what each request carries
    std::vector<Outcome> outcomes;
  } rows[] = {
      {"an empty book", kBothKeys, 0, {}, {}, {}},
      {"no key known", removalDevice("", "   "), 2, {}, {},
       {Outcome::failed(kNoKeyKnown), Outcome::failed(kNoKeyKnown)}},
      {"a listing key alone", removalDevice("", "ssh-ed25519  AAAlisting"), 1, {{"", 1}}, {"AAAlisting"},
       {Outcome::removed(1)}},
      {"both keys, login first", kBothKeys, 1, {{"", 2}}, {"AAAlogin", "AAAlisting"}, {Outcome::removed(2)}},
      {"three lines, none, an error with a count", kBothKeys, 3,
       {{"", 3}, {"", 0}, {"taking keys out on ann@box: permission denied", 2}},
       {"AAAlogin", "AAAlisting"},
       {Outcome::removed(3), Outcome::notThere(),
        Outcome::failed("Taking keys out on ann@box: permission denied.")}},
      {"an error already a sentence", kBothKeys, 1, {{"  Host unreachable.\n", 0}}, {"AAAlogin", "AAAlisting"},
       {Outcome::failed("Host unreachable.")}},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedRemoval script;
    auto run = DeviceRemoval::make(row.device, removalRows(row.hosts), script.remove());
    EXPECT_EQ(outcomesOf(*run), std::vector<Outcome>(row.hosts, Outcome::waiting())) << "a run starts waiting";
    // Running is told when it changes, never when it is set to what it holds.
    std::vector<bool> heardRunning;
    bool was = false;
    int heard = 0;
    auto sub = run->subscribe([&] {
      ++heard;
      // Observers hear of outcomes as well as of running, so a value is noted only when running
      // differs from the last one seen.
      if (run->running() != was) heardRunning.push_back(was = run->running());
    });
    run->start();
    for (const auto& [error, removed] : row.answers) {
      // An answer makes the run send its next request before script.answer returns, so there is
      // exactly one open call at the top of each round. The check also guards front() against an
      // empty list.
      ASSERT_EQ(script.calls.size(), 1u) << "one host at a time";
      EXPECT_TRUE(run->running());
      EXPECT_EQ(script.calls.front().blobs, row.blobs);
      script.answer(error, removed);
    }
    EXPECT_TRUE(script.calls.empty());
    // Together with the empty call list this shows that the pass asked neither more nor fewer
    // hosts than the row has answers.
    EXPECT_EQ(script.asked.size(), row.answers.size());
    EXPECT_FALSE(run->running());
    // One rise and one fall per pass, also for an empty book, where both happen inside start().
    EXPECT_EQ((std::vector<bool>{true, false}), heardRunning);
    EXPECT_EQ(outcomesOf(*run), row.outcomes);
    if (row.hosts == 0) {
      // With no hosts there are no outcomes to tell, which leaves just the two changes of running.
      EXPECT_EQ(heard, 2);
    }
  }
}

TEST(DeviceRemoval, LaterPassTriesTheFailedHostsOnly) {
  ScriptedRemoval script;
  auto run = DeviceRemoval::make(kBothKeys, removalRows(5), script.remove());
  run->start();
  // The first request is already out when start() returns, and the second host is untouched until
  // the answer comes.
  EXPECT_EQ(run->hosts()[0].outcome, Outcome::working());
  EXPECT_EQ(run->hosts()[1].outcome, Outcome::waiting());
  int heard = 0;
  auto sub = run->subscribe([&] { ++heard; });
  run->start();  // a second start during the pass does nothing, and tells nobody
  EXPECT_EQ(script.calls.size(), 1u);
  EXPECT_EQ(heard, 0);
  // Answers go to h1 to h5 in turn: one line removed, a failure, not there, a failure, two lines
  // removed. That leaves h2 and h4 for the second pass.
  for (auto [error, count] : std::vector<std::pair<std::string, std::uint32_t>>{
           {"", 1}, {"no route", 0}, {"", 0}, {"refused", 0}, {"", 2}})
    script.answer(error, count);
  EXPECT_EQ(run->failedCount(), 2u);
  EXPECT_EQ(run->hosts()[1].outcome, Outcome::failed("No route."));
  EXPECT_FALSE(run->running());

  // Emptied so that the list holds the second pass alone.
  script.asked.clear();
  run->start();
  EXPECT_EQ(run->hosts()[1].outcome, Outcome::working());
  EXPECT_EQ(run->hosts()[3].outcome, Outcome::failed("Refused.")) << "a failure stays until the pass reaches it";
  script.answer("", 1);
  EXPECT_EQ(run->hosts()[3].outcome, Outcome::working());
  // h4 is working again and so no longer counts as failed, though its answer is still to come.
  EXPECT_EQ(run->failedCount(), 0u);
  script.answer("", 0);
  EXPECT_EQ(run->failedCount(), 0u);
  EXPECT_EQ(script.asked, (std::vector<std::string>{"h2", "h4"}));
  // h1, h3 and h5 keep what the first pass found; only h2 and h4 have new outcomes.
  EXPECT_EQ(outcomesOf(*run), (std::vector<Outcome>{Outcome::removed(1), Outcome::removed(1), Outcome::notThere(),
                                                    Outcome::notThere(), Outcome::removed(2)}));
  // Every host final: a pass asks for nothing.
  script.asked.clear();
  run->start();
  EXPECT_TRUE(script.asked.empty());
  EXPECT_FALSE(run->running());
}

TEST(DeviceRemoval, APassOutlivesItsHolderAndAnswersAtOnceWork) {
  ScriptedRemoval script;
  std::weak_ptr<DeviceRemoval> weak;
  {
    auto run = DeviceRemoval::make(kBothKeys, removalRows(2), script.remove());
    weak = run;
    // The block drops the only named owner right after this. From here the callback kept by the
    // script, which captured the run, is what holds it.
    run->start();
  }
  ASSERT_FALSE(weak.expired()) << "the answer awaited holds the run";
  // The first answer sends the second request, whose callback takes over the hold. The second
  // answer ends the pass, and no owner is left.
  script.answer("", 1);
  script.answer("", 1);
  EXPECT_TRUE(weak.expired());

  // A remove that answers inside its own call, as one without a session does.
  auto run = DeviceRemoval::make(kBothKeys, removalRows(3), removeThrough({}));
  // An empty weak_ptr never locks, so each request is answered with an error in the same call and
  // the whole pass is over when start() returns.
  run->start();
  EXPECT_FALSE(run->running());
  EXPECT_EQ(run->failedCount(), 3u);
  EXPECT_EQ(run->hosts()[2].outcome, Outcome::failed("The core is not running."));
}

// A label is shown trimmed, " Build " as "Build", and a host without one goes by its address. The
// destination is whatever the function passed in returns for that host.
TEST(DeviceRemoval, HostsFollowTheBook) {
  hosts::HostBook book;
  hosts::SavedHost a, b;
  a.id = hosts::Uuid::random();
  a.label = " Build ";
  a.address = "build.example.org";
  b.id = hosts::Uuid::random();
  b.address = "10.0.0.7";
  book.hosts = {a, b};
  auto rows = removalHosts(book, [](const hosts::SavedHost& h) {
    cv1::Destination d;
    d.set_host(h.address);
    return d;
  });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, a.id);
  EXPECT_EQ(rows[0].name, "Build");
  EXPECT_EQ(rows[0].destination.host(), "build.example.org");
  EXPECT_EQ(rows[1].name, "10.0.0.7");
  EXPECT_EQ(rows[1].outcome, Outcome::waiting());
}

}  // namespace
}  // namespace norvo::connect
