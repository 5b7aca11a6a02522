// The running-shells model against a core the test plays: when places are
// asked, what their answers do, the merge with open terminals, the states of
// kept shells and the removal of ended ones.
#include <gtest/gtest.h>

#include "session/running_shells.h"
#include "session/testing/host_lookup.h"
#include "session/testing/session_fixture.h"

namespace norvo::session {
namespace {

using namespace std::chrono_literals;
using testing::FakeHostLookup;

// Drives the model with a test playing the core's part. The model's list requests end up in sent_,
// asked() reads the new ones and notes their request ids by place, and answer() replies with the
// noted id. So asked() has to run before a place is answered, and again after a refresh, or the
// reply would carry an old id. The tests then compare the merged list, the notices and the removal
// requests with what those replies should bring.
tv1::KeptTerminal keptShell(std::string id, std::string program = "bash") {
  tv1::KeptTerminal k;
  k.set_keeper_id(std::move(id));
  k.set_program(std::move(program));
  k.set_working_directory("/home/me/src");
  return k;
}

class RunningShellsModel : public testing::SessionTest {
 protected:
  // Three keep choices result: Alpha's is on, Off's is off, and one key cannot be parsed. Only the
  // first should lead to a request. The device id and the name "laptop" are what the held-here
  // cases are measured against.
  void SetUp() override {
    SessionTest::SetUp();
    defaults_->setString("app.deviceID", "DEV-ME");
    session_->deviceName().setCustomName("laptop");
    alpha_ = lookup_->addHost("Alpha", "alpha").id.text();
    lookup_->addHost("Off", "off", false);
    lookup_->keep["not a destination"] = hosts::KeepChoice{.keep = true};
    model_ = RunningShells::make(session_, lookup_, defaults_, queue_);
    changes_ = model_->changed().subscribe([this] { ++changes; });
  }

  // The list requests sent since the last call: "here" or the host asked.
  std::vector<std::string> asked() {
    std::vector<std::string> out;
    const auto all = sent_->of(cv1::AppToCore::kListKept);
    for (std::size_t i = seen_; i < all.size(); ++i) {
      const auto& list = all[i].list_kept();
      out.push_back(list.here() ? "here" : list.destination().host());
      if (!list.here()) {
        // A host is asked in the background, so each such request must be quiet and must name a
        // keeper destination. Checking it here covers every test that calls asked().
        EXPECT_TRUE(list.quiet());
        EXPECT_TRUE(list.destination().keeper());
      }
      // A newer request to the same place overwrites the older id, so answer() always replies to
      // the latest one read.
      requests_[out.back()] = list.request_id();
    }
    seen_ = all.size();
    return out;
  }
  // Throws if the place was never seen by asked(). The home it reports, /home/me, is what lets
  // /home/me/src be shown as ~/src.
  void answer(const std::string& place, std::vector<tv1::KeptTerminal> kept, std::string error = "",
              std::string boot = "B1") {
    cv1::CoreToApp m;
    auto* a = m.mutable_kept_on_host();
    a->set_request_id(requests_.at(place));
    a->set_host_boot(boot);
    a->set_host_home("/home/me");
    a->set_error(error);
    for (auto& k : kept) *a->add_kept() = k;
    play(m);
  }
  // The ids are in list order, so comparing the string checks the sorting as well as the contents.
  std::string ids() {
    std::string out;
    for (const auto& s : model_->shells()) out += (out.empty() ? "" : " ") + s.id;
    return out;
  }

  std::shared_ptr<FakeHostLookup> lookup_ = std::make_shared<FakeHostLookup>();
  std::shared_ptr<RunningShells> model_;
  std::string alpha_;
  std::size_t seen_ = 0;
  std::map<std::string, std::uint64_t> requests_;
  int changes = 0;
  // Members are destroyed in reverse order, so the subscription ends before the model and the
  // counter it refers to.
  base::Observable::Subscription changes_;
};

TEST_F(RunningShellsModel, PlacesAreAskedOnlyWhileViewedAndOneRequestAtATime) {
  // This is more than two of the 30-second rounds used below, so a timer started too early would
  // show.
  queue_->advance(61s);
  EXPECT_TRUE(asked().empty()) << "nothing until a view starts viewing";

  model_->startViewing();
  const auto first = asked();
  EXPECT_EQ(first, (std::vector<std::string>{"here", "alpha"})) << "keep choice off and a bad key are not asked";
  // Index 1 is the host's request, because the model asks this computer first.
  EXPECT_EQ(sent_->of(cv1::AppToCore::kListKept)[1].list_kept().destination().jump(), "via-book")
      << "the saved host's own destination is asked";
  model_->refresh();
  EXPECT_TRUE(asked().empty()) << "answers outstanding";

  // Only this computer answers, and alpha stays outstanding. That is why the second view's refresh
  // below can ask "here" alone.
  answer("here", {keptShell("k1")});
  model_->startViewing();
  EXPECT_EQ(asked(), std::vector<std::string>{"here"}) << "a second view asks again at once";
  answer("here", {keptShell("k1")});
  answer("alpha", {});
  // Both places are free again, so a second timer chain would have nothing to ask either; what is
  // seen is one request for each place per round.
  queue_->advance(30s);
  EXPECT_EQ(asked(), (std::vector<std::string>{"here", "alpha"})) << "one timer, not two";
  answer("here", {});
  answer("alpha", {});

  model_->stopViewing();
  EXPECT_TRUE(model_->refreshing());
  model_->stopViewing();
  // One call more than there were views: the count must stay at 0 and not become negative.
  model_->stopViewing();
  EXPECT_EQ(model_->viewers(), 0);
  EXPECT_FALSE(model_->refreshing());
  queue_->advance(91s);
  EXPECT_TRUE(asked().empty()) << "the timer stopped with the last view";
}

TEST_F(RunningShellsModel, AnswersKeepAHostsListingThroughFailuresAndPruneChoicesTurnedOff) {
  std::vector<std::pair<std::vector<tv1::KeptTerminal>, std::optional<std::string>>> told;
  model_->onListed = [&](const auto& kept, const auto& host) { told.emplace_back(kept, host); };
  model_->startViewing();
  asked();
  tv1::KeptTerminal there = keptShell("k2", "vim");
  // The origin carries the saved host's id, which ties the shell to Alpha.
  there.set_origin(alpha_);
  answer("here", {keptShell("k1")});
  answer("alpha", {there});
  EXPECT_EQ(ids(), "k1 k2");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].second, std::nullopt) << "no saved host stands for this computer";
  EXPECT_EQ(told[1].second, alpha_);

  model_->refresh();
  asked();
  answer("alpha", {}, "could not reach the host");
  answer("here", {}, "the keepers folder is unreadable");
  EXPECT_EQ(ids(), "k2") << "a host keeps its old listing; this computer's goes";
  EXPECT_EQ(told.size(), 2u) << "failures are not told";

  // The keep choice goes off while an answer is on its way.
  model_->refresh();
  asked();
  lookup_->keep.begin()->second.keep = false;
  // Makes sure the entry just turned off was Alpha's, since it was picked only by being first in
  // the map.
  ASSERT_EQ(lookup_->keep.begin()->first, "me@alpha");
  answer("alpha", {there});
  EXPECT_EQ(ids(), "k2") << "an answer already on its way puts it back";
  // Pruning happens inside refresh itself, so the list is empty before any place has answered.
  model_->refresh();
  EXPECT_EQ(ids(), "") << "pruned at the next refresh";
  EXPECT_EQ(asked(), std::vector<std::string>{}) << "this computer still answering, alpha off";
}

TEST_F(RunningShellsModel, KeptShellsTakeTheirStateFromTheRecord) {
  // Each case changes one basic bash record and names the state it should give; shown is compared
  // only when it is filled in.
  struct Case {
    std::string name;
    std::function<void(tv1::KeptTerminal&)> set;
    RunningShell::State want;
    std::string shown = "";
  };
  const std::vector<Case> cases = {
      {"exited wins over blocked",
       [](auto& k) {
         // All fields are set at once to show the ranking: the exit is tested before the blocked
         // status, so the code and signal come through.
         k.set_exited(true);
         k.set_exit_signal("SIGKILL");
         k.set_exit_code(9);
         k.set_status("blocked");
       },
       RunningShell::Ended{9, "SIGKILL"}},
      {"blocked waits", [](auto& k) { k.set_status("blocked"); }, RunningShell::Waiting{}},
      {"held by another device",
       [](auto& k) {
         k.set_attached(true);
         k.set_held_by("desktop");
         // The id differs from DEV-ME, so another device holds the shell and the state carries
         // that device's name.
         k.set_held_by_id("DEV-OTHER");
       },
       RunningShell::HeldElsewhere{"desktop"}},
      {"held here by id, another name",
       [](auto& k) {
         k.set_attached(true);
         k.set_held_by("renamed");
         // The id matches this device although the name does not, so the shell is not held
         // elsewhere. It falls through to the program test, where bash means a prompt.
         k.set_held_by_id("DEV-ME");
         k.set_started(1'700'000'000);
       },
       RunningShell::AtPrompt{TimePoint(1'700'000'000s)}},
      {"held here by name without an id",
       [](auto& k) {
         k.set_attached(true);
         // With no id in the record the name decides, and it equals the custom name given in
         // SetUp. No start was set, so Running carries no time.
         k.set_held_by("laptop");
         k.set_program("vim");
       },
       RunningShell::Running{}},
      {"a login shell is at the prompt", [](auto& k) { k.set_program("-zsh"); }, RunningShell::AtPrompt{}},
      {"the keeper's own name gives way to the title",
       [](auto& k) {
         k.set_program("tovrel-keeper");
         k.set_title("htop");
       },
       RunningShell::Running{}, "htop"},
      {"no program and no title",
       [](auto& k) {
         k.set_program("");
         k.set_title("");
       },
       RunningShell::Running{}, "shell"},
  };
  model_->startViewing();
  asked();
  for (const auto& c : cases) {
    tv1::KeptTerminal k = keptShell("k1");
    c.set(k);
    answer("here", {k});
    // The last request has been used up by the answer, so a new one is made for the next case to
    // reply to.
    model_->refresh();
    asked();
    const auto shells = model_->shells();
    ASSERT_EQ(shells.size(), 1u) << c.name;
    EXPECT_EQ(shells[0].state, c.want) << c.name;
    if (!c.shown.empty()) {
      EXPECT_EQ(shells[0].name, c.shown) << c.name;
    }
    EXPECT_EQ(shells[0].host, "this computer");
    EXPECT_EQ(shells[0].folder, "~/src");
    EXPECT_EQ(shells[0].hostBoot, "B1");
  }
}

TEST_F(RunningShellsModel, OpenTerminalsAreListedOnceFromTheTerminal) {
  model_->startViewing();
  asked();
  auto open = this->open(1);
  open->setKeeperID("k1");
  open->setState(TerminalHandle::Running{});
  open->setDirectory("/somewhere");
  tv1::TerminalInfo bash;
  bash.set_program("bash");
  open->setInfo(bash);
  auto plain = this->open(2, sshTo("alpha"));
  // Without a keeper id the terminal has no state for the list, so it is missing from the expected
  // ids.
  plain->setState(TerminalHandle::Running{});  // no keeper
  auto taken = this->open(3);
  taken->setKeeperID("k3");
  // The first value marks a takeover. The terminal then gives no state, and k3 can appear only
  // through the listing below.
  taken->setState(TerminalHandle::Lost{true, "taken over"});
  auto lost = this->open(4, sshTo("alpha"));
  lost->setKeeperID("k4");
  lost->setState(TerminalHandle::Lost{false, "network down"});
  auto waiting = this->open(5);
  waiting->setKeeperID("k5");
  PaneAttention attention;
  attention.status.set_state("blocked");
  // Blocked and not acknowledged gives Waiting, whatever program the terminal runs.
  waiting->setAttention(attention);

  tv1::KeptTerminal k1 = keptShell("k1");
  k1.set_started(1'700'000'000);
  // k1 is both open and listed. It must appear once, from the terminal, taking only the start time
  // from this record.
  answer("here", {keptShell("k0", "vim"), k1, keptShell("k3")});
  const auto shells = model_->shells();
  ASSERT_EQ(ids(), "k5 k1 k4 k0 k3") << "open ones first, waiting first among them";
  EXPECT_EQ(shells[0].state, RunningShell::State(RunningShell::Waiting{}));
  EXPECT_TRUE(shells[1].handle);
  EXPECT_FALSE(shells[1].kept);
  EXPECT_EQ(shells[1].state, RunningShell::State(RunningShell::AtPrompt{TimePoint(1'700'000'000s)}))
      << "the start time comes from the listing";
  EXPECT_EQ(shells[1].folder, "/somewhere");
  EXPECT_EQ(shells[2].state, RunningShell::State(RunningShell::Lost{"network down"}));
  EXPECT_EQ(shells[2].host, "Alpha");
  EXPECT_EQ(shells[2].hostID, alpha_);
  EXPECT_FALSE(shells[3].handle);
  EXPECT_EQ(shells[4].takenFrom, taken) << "another device's take leaves it listed from the listing";

  // The shells() call above has subscribed the model to the handles; without it the changes below
  // would go unheard.
  const int before = changes;
  open->setTitle("make");
  open->setDirectory("/elsewhere");
  EXPECT_EQ(changes, before);
  // Both changes share one posted notice, so the count goes up by one when the queue runs.
  queue_->runPending();
  EXPECT_EQ(changes, before + 1) << "a terminal's changes are heard once a turn";
}

TEST_F(RunningShellsModel, ClearEndedRemovesEndedKeptShellsAndKeepsFailures) {
  model_->startViewing();
  asked();
  // The exit code is left unset, so an empty signal stands for a shell that ended by itself.
  auto ended = [](std::string id, std::string signal) {
    tv1::KeptTerminal k = keptShell(std::move(id));
    k.set_exited(true);
    k.set_exit_signal(std::move(signal));
    return k;
  };
  answer("here", {keptShell("k1")});
  model_->clearEnded();
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kRemoveKept).empty()) << "nothing ended, nothing sent";

  model_->refresh();
  asked();
  answer("here", {keptShell("k1"), ended("k2", "SIGKILL"), ended("k3", "")});
  // Alpha's request from the first view is still open, so the refresh above asked only this
  // computer, and this answers the earlier one.
  answer("alpha", {ended("k4", "")});
  model_->clearEnded();
  const auto removes = sent_->of(cv1::AppToCore::kRemoveKept);
  ASSERT_EQ(removes.size(), 3u);
  EXPECT_EQ(removes[0].remove_kept().keeper_id(), "k2");
  EXPECT_TRUE(removes[0].remove_kept().here());
  EXPECT_EQ(removes[2].remove_kept().keeper_id(), "k4");
  EXPECT_EQ(removes[2].remove_kept().destination().host(), "alpha");
  EXPECT_TRUE(removes[2].remove_kept().destination().keeper());

  // Replies with the id of the given removal request, so each one can be made to succeed or fail
  // on its own.
  auto removed = [&](const cv1::AppToCore& request, std::string error) {
    cv1::CoreToApp m;
    m.mutable_kept_removed()->set_request_id(request.remove_kept().request_id());
    m.mutable_kept_removed()->set_error(std::move(error));
    play(m);
  };
  // This success also makes the model refresh, which sends the list requests that asked() reads
  // further down.
  removed(removes[0], "");
  removed(removes[1], "the shell is no longer there");
  EXPECT_EQ(ids(), "k1 k3 k4") << "a good answer takes the shell out before the next listing";
  EXPECT_EQ(model_->removeFailure(), "the shell is no longer there");
  removed(removes[2], "");
  EXPECT_EQ(model_->removeFailure(), "the shell is no longer there") << "a later success does not clear it";
  EXPECT_EQ(ids(), "k1 k3");

  asked();
  // k2 is listed again as if its keeper had not finished ending, and the model must hold it back
  // because its removal was confirmed.
  answer("here", {keptShell("k1"), ended("k2", "SIGKILL"), ended("k3", "")});
  EXPECT_EQ(ids(), "k1 k3") << "a removed keeper that is still ending stays out";
}

TEST_F(RunningShellsModel, ShellsOfOneHostMatchByIDElseByDestinationKey) {
  model_->startViewing();
  asked();
  tv1::KeptTerminal byOrigin = keptShell("k1");
  // The shell is listed by this computer but has Alpha's origin, so it belongs to Alpha by id
  // although it has no destination.
  byOrigin.set_origin(alpha_);
  answer("here", {byOrigin, keptShell("k2")});
  auto unsaved = this->open(1, sshTo("db"));
  unsaved->setKeeperID("k3");
  unsaved->setState(TerminalHandle::Running{});
  cv1::Destination db = sshTo("db");
  // The terminal was opened without this port being set, so a match shows that the key treats a
  // missing port as 22.
  db.set_port(22);
  auto names = [](const std::vector<RunningShell>& shells) {
    std::string out;
    for (const auto& s : shells) out += s.id;
    return out;
  };
  EXPECT_EQ(names(model_->allShellsOfHost(db, "")), "k3") << "port 22 and 0 are one key";
  EXPECT_EQ(names(model_->allShellsOfHost(sshTo("elsewhere"), alpha_)), "k1") << "the id decides, not the destination";
  EXPECT_EQ(names(model_->allShellsOfHost(sshTo("nowhere"), "")), "") << "a shell here without an id matches nothing";
}

}  // namespace
}  // namespace norvo::session
