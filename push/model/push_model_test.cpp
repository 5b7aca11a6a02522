// The push model against a real connect model and the real keeper's `push`
// run on this computer with a push folder of the test's own; a run that
// refuses stands in for a keeper that fails on its host.
#include "push/model/push_model.h"

#include <gtest/gtest.h>

#include "engine/host/push/testing/push_folder.h"
#include "platform/defaults.h"
#include "platform/testing/run_task.h"
#include "push/model/testing/model_parts.h"
#include "push/testing/keeper_push.h"

namespace norvo::push {
namespace {

using namespace std::chrono_literals;
using PushModelClock = std::chrono::system_clock;

// Drives PushModel without a session: the tests change the book in connect_, trigger an update,
// pump the manual queue until the host's task ends, and then read the book, the failures and the
// keeper's list. Commands go through run(), which logs them in ran_ and either asks refuse_ for a
// failure or calls the real keeper. The model and the device read the same now_, so moving it
// moves time for both. Settings such as device_ must be in place before model() is called, since
// the model takes them when it is built.
const std::string kModelSealA = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
// Differs from A's key so that refuse_ can tell from a command's input whose registration is being
// written.
const std::string kModelSealB = "HxwdHhscGxoZGBcWFRQTEhEQDw4NDAsKCQgHBgUEAwI=";

// The random id is the reference that records and failures are filed under, so hosts with equal
// labels stay apart. An empty machine or user means none is known.
hosts::SavedHost modelHost(std::string label, std::string machine = "", std::string user = "") {
  hosts::SavedHost h;
  h.id = hosts::Uuid::random();
  h.label = std::move(label);
  h.address = "host.example";
  h.machine = std::move(machine);
  h.user = std::move(user);
  return h;
}

// An empty seal makes a device with notifications switched off, which gets no registration.
hosts::UserDevice modelDevice(std::string id, std::string seal) {
  hosts::UserDevice d;
  d.deviceID = std::move(id);
  d.deviceName = d.deviceID;
  d.pushSealKey = std::move(seal);
  return d;
}

class PushModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = platform::setMainQueue(queue_);
    connect_ = testing::connectOfThisDevice();
    // The lambda reads now_ at each call, so a test can move the time after the device is built.
    device_ = testing::deviceOnRelay("https://relay.invalid/relay", [this] { return now_; });
    ASSERT_TRUE(device_);
  }
  void TearDown() override {
    // The model holds connect_ by reference, so it goes before the members are destroyed and while
    // its queue is still installed.
    model_.reset();
    platform::setMainQueue(previous_);
  }

  // Each call replaces the model, so a reference from an earlier call is no longer valid.
  PushModel& model(bool demo = false) {
    PushModel::Options o;
    o.connect = connect_.get();
    o.device = device_;
    o.queue = queue_;
    o.now = [this] { return now_; };
    o.authorize = [this](std::function<void(bool)> done) { done(serviceAnswers_); };
    o.deviceName = [] { return std::string("My computer"); };
    o.runOn = [this](const std::optional<cv1::Destination>&) { return run(); };
    o.demo = demo;
    model_ = std::make_unique<PushModel>(std::move(o));
    // The hook looks up model_ when it fires, so it reaches the current model.
    connect_->onPushChanged = [this] { model_->updateAllHosts(); };
    return *model_;
  }

  // The keeper on this computer, unless the command is refused.
  PushHostFiles::Run run() {
    return [this](const std::string& command, const std::vector<std::string>& args, const std::string& input,
                  PushHostFiles::RunDone done) {
      // Logged before the refusal check, so refused commands count too. Only the first argument is
      // kept: "remove" with {"K1"} becomes "remove K1", and "add" without arguments stays "add".
      ran_.push_back(command + (args.empty() ? "" : " " + args.front()));
      if (refuse_ && refuse_(command, input)) {
        // As the model's own run hands on a keeper's refusal.
        return queue_->post([done, this] { done(base::fail(PushModel::HostCommandFailed{refusal_}.sentence())); });
      }
      std::vector<std::string> all{command};
      all.insert(all.end(), args.begin(), args.end());
      // The keeper runs right here, while the capture is being built, so the push folder has
      // already changed when run returns. Only the answer waits for the queue, so done is never
      // called from inside the model's own call.
      queue_->post([done, result = testing::keeperPush(all, input)] { done(result); });
    };
  }

  // Only hosts and devices are replaced. The rules and the recorded registrations stay, which lets
  // a test switch a device off while its record is still in the book.
  void setBook(std::vector<hosts::SavedHost> hostList, std::vector<hosts::UserDevice> devices) {
    hosts::HostBook book = connect_->book();
    book.hosts = std::move(hostList);
    book.devices = std::move(devices);
    connect_->replaceBook(std::move(book));
  }
  void settle(const std::string& ref) {
    // working() drops when the host's task ends, and is false from the start if none was needed.
    // The pass after it runs what the task left on the queue.
    ASSERT_TRUE(queue_->runUntil([&] { return !model_->working(ref); }, 60s));
    queue_->runPending();
  }
  // A model that has written DEV-A's and DEV-B's registrations on `host`.
  PushModel& writtenForTwoDevices(const hosts::SavedHost& host) {
    setBook({host}, {modelDevice("DEV-A", kModelSealA), modelDevice("DEV-B", kModelSealB)});
    PushModel& m = model();
    m.updateHost(host, run());
    settle(host.id.text());
    return m;
  }
  std::vector<std::string> keyDevices(const std::string& ref) {
    std::vector<std::string> ids;
    for (const auto& k : connect_->book().pushHostKeysForHost(ref)) ids.push_back(k.deviceID);
    // Sorted so that the expected lists don't depend on the order of records in the book.
    std::ranges::sort(ids);
    return ids;
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::MainQueue> previous_;
  testing::PushFolder folder_;
  std::unique_ptr<connect::ConnectModel> connect_;
  std::shared_ptr<PushDevice> device_;
  std::unique_ptr<PushModel> model_;
  PushModelClock::time_point now_ = PushModelClock::time_point(1'900'000'000s);
  std::vector<std::string> ran_;
  // Unset, every command reaches the keeper. When set, returning true refuses that command, and
  // the input lets it pick out one device.
  std::function<bool(const std::string& command, const std::string& input)> refuse_;
  // Tests expect sentence() to add the full stop and to leave the leading "push:" in lower case,
  // while "second refusal" becomes "Second refusal."
  std::string refusal_ = "push: the folder is not writable";
  bool serviceAnswers_ = true;
};

TEST_F(PushModelTest, WritesEveryReceiverOnceAndRewritesWhenTheRulesChange) {
  const auto host = modelHost("alpha");
  const std::string ref = host.id.text();
  setBook({host}, {modelDevice("DEV-A", kModelSealA), modelDevice("DEV-B", kModelSealB), modelDevice("DEV-C", "")});
  PushModel& m = model();
  m.updateHost(host, run());
  settle(ref);
  EXPECT_EQ(keyDevices(ref), (std::vector<std::string>{"DEV-A", "DEV-B"}));
  for (const auto& k : connect_->book().pushHostKeysForHost(ref)) {
    EXPECT_EQ(k.writerID, "DEV-ME");
    EXPECT_NE(testing::keeperPush({"list"}, "").value().find(k.keyID), std::string::npos);
  }
  EXPECT_TRUE(m.failures().empty());

  ran_.clear();
  m.updateHost(host, run());
  // No settle here, because no task should be working; pumping once would show a command that was
  // started by mistake.
  queue_->runPending();
  EXPECT_TRUE(ran_.empty()) << "nothing changed, so nothing runs";

  hosts::PushRules rules;
  rules.commandSeconds = 5;
  connect_->savePushRule(rules);
  m.updateHost(host, run());
  settle(ref);
  // ran_ was empty before the rule change, so exactly two adds means one rewrite for A, one for B
  // and none for C.
  EXPECT_EQ(std::ranges::count(ran_, std::string("add")), 2);
  EXPECT_EQ(keyDevices(ref), (std::vector<std::string>{"DEV-A", "DEV-B"}));
}

TEST_F(PushModelTest, ATeamHostGetsNoRegistrations) {
  auto host = modelHost("shared");
  hosts::HostGroup group;
  group.id = hosts::Uuid::random();
  host.groupID = group.id;
  hosts::HostBook book;
  book.hosts = {host};
  book.groups = {group};
  // The entry in teams is what turns the host's group into a team. The device has a sealing key,
  // so the team is the reason nothing is written.
  book.teams[group.id] = hosts::GroupTeam{};
  book.devices = {modelDevice("DEV-A", kModelSealA)};
  connect_->replaceBook(book);
  PushModel& m = model();
  m.updateHost(host, run());
  // Checked before the queue is pumped: no task was even started.
  EXPECT_FALSE(m.working(host.id.text()));
  queue_->runPending();
  EXPECT_TRUE(ran_.empty());
  EXPECT_TRUE(m.failures().empty());
}

TEST_F(PushModelTest, AFailedWriteKeepsTheDevicesRecordsAndTheOthersAreWritten) {
  const auto host = modelHost("alpha");
  const std::string ref = host.id.text();
  PushModel& m = writtenForTwoDevices(host);
  const auto before = connect_->book().pushHostKeysForHost(ref);
  ASSERT_EQ(before.size(), 2u);

  // New rules rewrite both; the keeper refuses A's.
  hosts::PushRules rules;
  rules.finished = false;
  connect_->savePushRule(rules);
  // An add carries the device's sealing key in its input, so this refuses A's write and lets B's
  // through.
  refuse_ = [](const std::string& command, const std::string& input) {
    return command == "add" && input.find(kModelSealA) != std::string::npos;
  };
  m.updateHost(host, run());
  settle(ref);
  EXPECT_EQ(m.failures().at(ref), "push: the folder is not writable.");
  const auto after = connect_->book().pushHostKeysForHost(ref);
  ASSERT_EQ(after.size(), 2u);
  for (const auto& k : after) {
    // Finds the earlier record of the same device without assuming an order. If k is DEV-B and
    // before holds A then B, before[0] is not B, so before[1] is taken.
    const auto& old = k.deviceID == "DEV-A" ? before[0].deviceID == "DEV-A" ? before[0] : before[1]
                                            : before[0].deviceID == "DEV-B" ? before[0] : before[1];
    if (k.deviceID == "DEV-A") {
      EXPECT_EQ(k, old) << "the failed device keeps its record";
    } else {
      EXPECT_NE(k.digest, old.digest) << "the other device is written anew";
    }
  }

  // Both fail: the second's sentence stays. Then a clean run clears it.
  refuse_ = [this](const std::string& command, const std::string& input) {
    // The text is chosen per command, so the sentence left at the end shows which refusal came
    // last. A is written before B, so B's is expected.
    refusal_ = input.find(kModelSealA) != std::string::npos ? "first refusal" : "second refusal";
    return command == "add";
  };
  rules.finished = true;
  rules.needsYou = false;
  connect_->savePushRule(rules);
  m.updateHost(host, run());
  settle(ref);
  EXPECT_EQ(m.failures().at(ref), "Second refusal.");
  refuse_ = nullptr;
  // The rules are the same as in the failed run. Since neither write succeeded, both registrations
  // are still due, and a run without a refusal clears the failure.
  m.updateHost(host, run());
  settle(ref);
  EXPECT_FALSE(m.failures().contains(ref));
}

TEST_F(PushModelTest, AFailedRemovalKeepsTheRecordUntilARemovalSucceeds) {
  const auto host = modelHost("alpha");
  const std::string ref = host.id.text();
  PushModel& m = writtenForTwoDevices(host);
  // B switches notifications off: its sealing key leaves the book.
  setBook({host}, {modelDevice("DEV-A", kModelSealA), modelDevice("DEV-B", "")});
  // Only removals fail. A's registration is unchanged and needs no command, so the failure below
  // comes from B's removal alone.
  refuse_ = [](const std::string& command, const std::string&) { return command == "remove"; };
  m.updateHost(host, run());
  settle(ref);
  // B's record must outlast the failed removal: it holds the key ID of a registration that is
  // still on the host, and the next run works from it.
  EXPECT_EQ(keyDevices(ref), (std::vector<std::string>{"DEV-A", "DEV-B"}));
  EXPECT_EQ(m.failures().at(ref),
            "The host still holds a registration it should no longer have: push: the folder is not writable.");

  refuse_ = nullptr;
  m.updateHost(host, run());
  settle(ref);
  EXPECT_EQ(keyDevices(ref), (std::vector<std::string>{"DEV-A"}));
  EXPECT_FALSE(m.failures().contains(ref));
  // Asks the keeper as well as the book, since a record could vanish while the registration stayed
  // on the host.
  EXPECT_EQ(testing::keeperPush({"list"}, "").value().find("DEV-B"), std::string::npos);

  // removeDevice: a refused removal keeps the record as well.
  refuse_ = [](const std::string& command, const std::string&) { return command == "remove"; };
  // The task returns no error, so the assertion only shows that it finished. The refusal shows in
  // the record that is still there afterwards.
  ASSERT_TRUE(platform::testing::runTask(*queue_, m.removeDevice("DEV-A", std::nullopt)));
  EXPECT_EQ(keyDevices(ref), (std::vector<std::string>{"DEV-A"}));
}

TEST_F(PushModelTest, RemovedHostsLoseEveryRecordWithoutACommand) {
  const auto alpha = modelHost("alpha");
  const auto beta = modelHost("beta");
  setBook({alpha, beta}, {modelDevice("DEV-A", kModelSealA), modelDevice("DEV-B", kModelSealB)});
  PushModel& m = model();
  m.updateHost(alpha, run());
  settle(alpha.id.text());
  m.updateHost(beta, run());
  settle(beta.id.text());
  // Forgets the adds made while setting up, so that any command seen below comes from
  // hostsRemoved.
  ran_.clear();
  m.hostsRemoved({alpha.id});
  queue_->runPending();
  EXPECT_TRUE(keyDevices(alpha.id.text()).empty());
  // Both hosts write to the same push folder in this test, but records are filed by host id, so
  // beta's two are untouched.
  EXPECT_EQ(keyDevices(beta.id.text()).size(), 2u);
  EXPECT_TRUE(ran_.empty());
}

TEST_F(PushModelTest, ThisComputersEntry) {
  // The login name differs from computer to computer, so the cases build on it. Adding "-other"
  // gives a user that can't match.
  const std::string me = connect::loginUserOrDefault("");
  struct Case {
    const char* name;
    std::string thisMachine;
    std::vector<std::pair<std::string, std::string>> hosts;  // machine, user
    bool inTeam;
    // Index into hosts of the entry to be found, or none when the answer should be empty.
    std::optional<std::size_t> found;
  };
  // An entry matches when its machine is this one and its user is empty or the login user. In "two
  // matches" both {"M1", ""} and {"M1", me} qualify, so neither is chosen. "login user matches"
  // skips index 0 for its machine and finds index 1.
  const std::vector<Case> cases{
      {"no machine known", "", {{"", ""}}, false, std::nullopt},
      {"empty user matches", "M1", {{"M1", ""}}, false, 0},
      {"login user matches", "M1", {{"M2", ""}, {"M1", me}}, false, 1},
      {"other user", "M1", {{"M1", me + "-other"}}, false, std::nullopt},
      {"two matches", "M1", {{"M1", ""}, {"M1", me}}, false, std::nullopt},
      {"only match in a team", "M1", {{"M1", ""}}, true, std::nullopt},
  };
  // One model serves every case, so thisMacHost has to read the book and the machine afresh at
  // each call.
  PushModel& m = model();
  for (const auto& c : cases) {
    hosts::HostBook book;
    for (const auto& [machine, user] : c.hosts) book.hosts.push_back(modelHost("h", machine, user));
    if (c.inTeam) {
      hosts::HostGroup group;
      group.id = hosts::Uuid::random();
      book.groups = {group};
      book.teams[group.id] = hosts::GroupTeam{};
      for (auto& h : book.hosts) h.groupID = group.id;
    }
    connect_->replaceBook(book);
    connect_->setThisMachine(c.thisMachine);
    auto found = m.thisMacHost();
    // Stops on a mismatch, because the check below reads c.found whenever an entry was found.
    ASSERT_EQ(found.has_value(), c.found.has_value()) << c.name;
    if (found) {
      EXPECT_EQ(found->id, book.hosts[*c.found].id) << c.name;
    }
  }
}

TEST_F(PushModelTest, WhetherATerminalsHostPushes) {
  const std::string me = connect::loginUserOrDefault("");
  auto own = modelHost("own", "M1", "");
  auto remote = modelHost("remote");
  auto bare = modelHost("bare");
  connect_->setThisMachine("M1");
  hosts::HostBook book;
  book.hosts = {own, remote, bare};
  // remote's record belongs to another device, which still counts as pushing from that host. own's
  // record is reached through machine M1, and bare has none.
  book.pushHostKeys = {hosts::PushHostKey{"K1", "", "DEV-OTHER", remote.id.text(), "", "DEV-OTHER", {}},
                       hosts::PushHostKey{"K2", "", "DEV-ME", own.id.text(), "", "DEV-ME", {}}};
  connect_->replaceBook(book);
  PushModel& m = model();
  cv1::Destination somewhere;
  somewhere.set_host("nowhere.example");
  struct Case {
    const char* name;
    bool pushes;
    std::optional<cv1::Destination> destination;
    std::string origin;
    bool expected;
  };
  // The first case lacks only the keeper's ability to push, since its host has a record. The last
  // has neither destination nor origin, so its host must be found as this computer's own entry.
  const std::vector<Case> cases{
      {"keeper cannot push", false, somewhere, remote.id.text(), false},
      {"another device's registration", true, somewhere, remote.id.text(), true},
      {"host without registrations", true, somewhere, bare.id.text(), false},
      {"no saved host", true, somewhere, "", false},
      {"this computer", true, std::nullopt, "", true},
  };
  for (const auto& c : cases) {
    session::TerminalHandle t(1, c.destination, queue_);
    t.setKeeperPushes(c.pushes);
    t.setOrigin(c.origin);
    EXPECT_EQ(m.pushesFromHost(t), c.expected) << c.name;
  }
  EXPECT_EQ(m.hostTitle(remote.id.text()), remote.title());
  EXPECT_EQ(m.hostTitle("NONE"), std::nullopt);
}

TEST_F(PushModelTest, TheRelayCheckWaitsMoreThanTenMinutes) {
  const auto host = modelHost("alpha");
  // No devices in the book means no registrations to write, so the calls below matter only for the
  // relay check.
  setBook({host}, {});
  device_->turnOn();
  PushModel& m = model();
  const auto t0 = now_;
  m.hostConnected(host, std::nullopt);
  EXPECT_EQ(m.checked(), t0);
  // Exactly kCheckEvery is not yet enough; the wait must be longer than 600 seconds.
  now_ = t0 + 600s;
  m.hostConnected(host, std::nullopt);
  EXPECT_EQ(m.checked(), t0);
  now_ = t0 + 601s;
  m.hostConnected(host, std::nullopt);
  // At 601 seconds the check runs again. It also shows that the skipped call at 600 did not
  // restart the wait, or only one second would have passed.
  EXPECT_EQ(m.checked(), now_);
  // Runs what the checks have posted while the model is still there.
  queue_->runPending();
}

TEST_F(PushModelTest, SwitchingOffPublishesAnEmptyKeyAndOnWritesThisComputersEntryAtOnce) {
  auto own = modelHost("own", "M1", "");
  connect_->setThisMachine("M1");
  setBook({own}, {});
  PushModel& m = model();
  m.start();
  queue_->runPending();
  ASSERT_TRUE(connect_->thisDevice());
  // The device is off at start, yet its entry is published with an empty key, so other devices can
  // see that it wants no registrations.
  EXPECT_EQ(connect_->thisDevice()->pushSealKey, "");

  // A missing notification service is reported through notAllowed but does not undo the switch.
  serviceAnswers_ = false;
  auto on = platform::testing::runTask(*queue_, m.setEnabled(true));
  ASSERT_TRUE(on && on->has_value());
  EXPECT_EQ(m.notAllowed(), std::string(PushModel::kNoService));
  EXPECT_TRUE(device_->enabled()) << "on even when refused";
  EXPECT_FALSE(connect_->thisDevice()->pushSealKey.empty());
  // own has machine M1 and an empty user, so it counts as this computer. Switching on starts its
  // update without a terminal being opened.
  settle(own.id.text());
  EXPECT_EQ(keyDevices(own.id.text()), (std::vector<std::string>{"DEV-ME"}));

  auto off = platform::testing::runTask(*queue_, m.setEnabled(false));
  ASSERT_TRUE(off && off->has_value());
  EXPECT_EQ(connect_->thisDevice()->pushSealKey, "");
  settle(own.id.text());
  EXPECT_TRUE(keyDevices(own.id.text()).empty()) << "the next update removed this device's registration";
  // The keeper's list is empty too, so the registration has left the folder and not only the book.
  EXPECT_EQ(testing::keeperPush({"list"}, "").value(), "[]\n");
}

TEST_F(PushModelTest, NoRelaySetKeepsNotificationsOffUntilOneIsSet) {
  // Replaced before model() is called, because the model keeps the device it is given.
  device_ = testing::deviceOnRelay("");
  PushModel& m = model();
  auto on = platform::testing::runTask(*queue_, m.setEnabled(true));
  // The call succeeds although the device stays off; the reason is found in problem(), not in the
  // result.
  ASSERT_TRUE(on && on->has_value());
  EXPECT_FALSE(device_->enabled());
  EXPECT_EQ(device_->problem(), std::string("No notification relay is set."));
  EXPECT_EQ(connect_->thisDevice()->pushSealKey, "");

  // A relay set later clears the sentence and lets the switch turn on; while
  // on, the device keeps the relay that holds its registration.
  ASSERT_TRUE(device_->useRelay(std::make_shared<PushRelay>("https://relay.invalid/relay", RelayTrust{}, "Tovrel")));
  EXPECT_FALSE(device_->problem());
  on = platform::testing::runTask(*queue_, m.setEnabled(true));
  ASSERT_TRUE(on && on->has_value());
  EXPECT_TRUE(device_->enabled());
  // Refused while the device is on, and the old address stays. The same call was accepted above
  // while it was off.
  EXPECT_FALSE(device_->useRelay(std::make_shared<PushRelay>("https://other.invalid", RelayTrust{}, "Tovrel")));
  EXPECT_EQ(device_->relayURL(), "https://relay.invalid/relay");
}

TEST_F(PushModelTest, DemoModeStartsNothing) {
  // Already on, so start() would have a device to work with if demo mode did not hold it back.
  device_->turnOn();
  PushModel& m = model(true);
  m.start();
  queue_->runPending();
  // Outside demo mode start() publishes this device's entry even when notifications are off, so a
  // missing entry shows that it was held back.
  EXPECT_FALSE(connect_->thisDevice().has_value());
  EXPECT_FALSE(m.notAllowed().has_value());
}

}  // namespace
}  // namespace norvo::push
