// Edits of the book on a real "hosts.json": each operation's change, the team
// hosts offered only when they changed, the file written (0600) before the
// owner's callbacks, and refused edits that change, write and call nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/testing/scoped_env.h"
#include "connect/testing/model_fixture.h"
#include "platform/system_log.h"
#include "session/terminal_handle.h"

namespace norvo::connect {
namespace {

using testing::destinationOf;
using testing::idOf;
using testing::savedHost;

// The second number keeps the kinds of id apart: hosts are looked up as idOf(n, 1), groups use 2,
// the cloud inventory 3, forwards 4 and favourites 5.
const hosts::Uuid kOwnGroup = idOf(1, 2), kTeamGroup = idOf(2, 2), kViewerGroup = idOf(3, 2), kPlainGroup = idOf(4, 2);

// One host for each kind of access: box and the cloud host in no group, team-box in a group
// another user shares with editing allowed, view-box and the second cloud host in one that may
// only be viewed. Tests rely on the order and the count: team-box is hosts[1], and two more hosts
// make seven.
hosts::HostBook editBook() {
  hosts::HostBook b;
  for (auto [id, name] : {std::pair{kOwnGroup, "own"}, {kTeamGroup, "team"}, {kViewerGroup, "viewer"}, {kPlainGroup, "plain"}})
    b.groups.push_back({id, name, hosts::TileColour::grayColour(), "", hosts::Date{1}, hosts::Date{1}});
  // A team entry without an owner is the user's own share; the plain group has no entry at all.
  // Removing the first must also report teamEnded, removing the second only a change.
  b.teams[kOwnGroup] = hosts::GroupTeam{};
  hosts::GroupTeam editor;
  editor.owner = "zoe";
  editor.share = hosts::TeamShare{hosts::TeamShare::Role::kEditor, {}, false};
  b.teams[kTeamGroup] = editor;
  hosts::GroupTeam viewer = editor;
  viewer.share->role = hosts::TeamShare::Role::kViewer;
  b.teams[kViewerGroup] = viewer;
  auto plain = savedHost(1, "box", "", 22), team = savedHost(2, "team-box", "", 0), viewed = savedHost(3, "view-box");
  team.groupID = kTeamGroup;
  viewed.groupID = kViewerGroup;
  auto cloud = savedHost(4, "10.0.0.4");
  cloud.cloud = hosts::CloudOrigin{idOf(1, 3), "droplet-4", "d4", "root", false};
  auto viewedCloud = cloud;
  viewedCloud.id = idOf(5, 1);
  viewedCloud.groupID = kViewerGroup;
  b.hosts = {plain, team, viewed, cloud, viewedCloud};
  b.clouds.push_back({idOf(1, 3), hosts::CloudProvider::kDigitalOcean, "Lab", kPlainGroup, "", false, {}, {}, {}, {}});
  // The choice is filed under the destination key, not the host's id, which is why edits that
  // change the user or port have to move it. The date 5 is old enough for a new stamp to be told
  // from it.
  b.keepShells["box"] = {true, hosts::Date{5}};
  return b;
}

class Edits : public testing::ModelTest {
 protected:
  void SetUp() override {
    auto& m = make(editBook());
    // The book is read back from the file inside the callback. If the model called before writing,
    // the two would differ and the text recorded would fail the expected list.
    m.onChange = [this] { calls_.push_back(stored() == model_->book() ? "change" : "change before the save"); };
    m.watchTeamHosts(true, [this](const std::vector<cv1::Destination>& hosts, bool known) {
      std::string text = "team";
      for (const auto& h : hosts) text.append(" ").append(destinationKey(h));
      calls_.push_back(text + (known ? "" : " (incomplete)"));
    });
    // Watching calls back at once with the current list, so that first entry is thrown away here
    // and a test sees its own edits' calls alone.
    takeCalls();
  }
  base::testing::ScopedEnv user_{"USER", "ann"};
};

TEST_F(Edits, EachOperationInItsOrder) {
  const std::string changed = "change";
  const std::string removedPlain = "removed " + idOf(1, 1).text();
  auto moved = savedHost(1, "box", "", 22);
  moved.groupID = kTeamGroup;
  auto intoViewer = savedHost(1, "box", "", 22);
  intoViewer.groupID = kViewerGroup;
  auto teamEdit = savedHost(2, "team-box", "", 2222);
  teamEdit.groupID = kTeamGroup;
  hosts::SavedFavourite favourite{idOf(1, 5), idOf(1, 1), "/srv", {}, {}};
  // These differ from the book's untouched rules in the date alone, and the row expects a refusal:
  // the date does not count when rules are compared.
  hosts::PushRules sameRules;
  sameRules.modified = hosts::Date{77};
  hosts::PushRules otherRules;
  otherRules.commandSeconds = 10;
  // Its row hands over this key to store and "k1" to drop in one call and expects one key in the
  // file, so a key just stored survives the drop.
  hosts::PushHostKey pushKey{"k1", "sign", "DEV-1", "box", "d", "w", hosts::Date{3}};
  struct Row {
    std::string name;
    std::function<void(ConnectModel&)> edit;
    std::vector<std::string> calls;  // empty: refused, the file untouched
    std::function<bool(const hosts::HostBook&)> holds = [](const hosts::HostBook&) { return true; };
  } rows[] = {
      {"save a new host", [](ConnectModel& m) { m.saveHost(savedHost(9, "new")); }, {changed},
       [](const auto& b) { return b.host(idOf(9, 1)) != nullptr; }},
      {"move a host into another user's team", [&](ConnectModel& m) { m.saveHost(moved); },
       {"team box team-box view-box 10.0.0.4", changed}},
      {"save a host into a viewer's group", [&](ConnectModel& m) { m.saveHost(intoViewer); }, {}},
      {"save a viewer's host", [](ConnectModel& m) { m.saveHost(savedHost(3, "changed")); }, {}},
      {"edit a team host", [&](ConnectModel& m) { m.saveHost(teamEdit); }, {"team team-box:2222 view-box 10.0.0.4", changed}},
      {"remove a host", [](ConnectModel& m) { m.removeHost(savedHost(1, "box")); }, {changed, removedPlain},
       [](const auto& b) { return b.host(idOf(1, 1)) == nullptr; }},
      {"remove a host not in the book", [](ConnectModel& m) { m.removeHost(savedHost(8, "x")); }, {}},
      {"remove a viewer's host", [](ConnectModel& m) { m.removeHost(savedHost(3, "view-box")); }, {}},
      {"remove a cloud host", [&](ConnectModel& m) { m.removeHost(*m.savedHostByID(idOf(4, 1))); },
       {changed, "removed " + idOf(4, 1).text()},
       [](const auto& b) { return b.host(idOf(4, 1)) == nullptr && b.cloud(idOf(1, 3))->removed.size() == 1; }},
      {"remove a viewer's cloud host", [&](ConnectModel& m) { m.removeHost(*m.savedHostByID(idOf(5, 1))); }, {}},
      {"remember a keep choice", [](ConnectModel& m) { m.rememberKeepChoice(false, destinationOf("web", "", 22)); },
       {changed}, [](const auto& b) { return b.keepShellsFor("web") == false; }},
      {"clear a keep choice", [](ConnectModel& m) { m.setKeepShells(std::nullopt, destinationOf("box")); }, {changed},
       [](const auto& b) { return !b.keepShellsFor("box"); }},
      {"save a forward", [](ConnectModel& m) { m.saveForward({idOf(1, 4), idOf(1, 1), 80, 0, "", false, {}, {}}); },
       {changed}, [](const auto& b) { return b.forwards.size() == 1; }},
      {"remove a forward not there", [](ConnectModel& m) { m.removeForward(idOf(7, 4)); }, {changed}},
      {"add a favourite", [&](ConnectModel& m) { m.addFavourite(favourite); }, {changed}},
      {"remove a favourite", [](ConnectModel& m) { m.removeFavourite(idOf(1, 5)); }, {changed}},
      {"save equal push rules", [&](ConnectModel& m) { m.savePushRule(sameRules); }, {}},
      {"save other push rules", [&](ConnectModel& m) { m.savePushRule(otherRules); }, {changed, "push"}},
      {"store and drop one push key", [&](ConnectModel& m) { m.setPushHostKeys({pushKey}, {"k1"}); },
       {changed, "push"}, [](const auto& b) { return b.pushHostKeys.size() == 1; }},
      {"save a group", [](ConnectModel& m) { m.saveGroup({kPlainGroup, "renamed", {}, "", {}, {}}); }, {changed}},
      {"save a viewer's group", [](ConnectModel& m) { m.saveGroup({kViewerGroup, "renamed", {}, "", {}, {}}); }, {}},
      {"remove the user's own shared group", [](ConnectModel& m) { m.removeGroup(kOwnGroup); },
       {changed, "teamEnded " + kOwnGroup.text()},
       [](const auto& b) { return b.group(kOwnGroup) == nullptr && !b.teams.contains(kOwnGroup); }},
      {"remove another user's group", [](ConnectModel& m) { m.removeGroup(kTeamGroup); }, {}},
      {"remove a plain group", [](ConnectModel& m) { m.removeGroup(kPlainGroup); }, {changed}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from the same file and a new model, so rows may come in any order. make()
    // without a book loads what store() wrote.
    store(editBook());
    auto& m = make();
    m.onChange = [this] { calls_.push_back(stored() == model_->book() ? "change" : "change before the save"); };
    m.watchTeamHosts(true, [this](const std::vector<cv1::Destination>& hosts, bool) {
      std::string text = "team";
      for (const auto& h : hosts) text.append(" ").append(destinationKey(h));
      calls_.push_back(text);
    });
    takeCalls();
    const std::string before = fileText();
    row.edit(m);
    EXPECT_EQ(takeCalls(), row.calls);
    // An empty list means refused: the text must be the same, byte for byte, and the mode and
    // holds checks are skipped because nothing was written.
    if (row.calls.empty()) {
      EXPECT_EQ(fileText(), before);
      continue;
    }
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(row.holds(stored()));
  }
}

TEST_F(Edits, SavedHostsKeepTheirPlaceAndGetANewDate) {
  auto& m = *model_;
  auto early = savedHost(7, "early");
  // 1001.5 sorts between box and team-box, so the host lands at index 1 although it was added
  // last.
  early.created = hosts::Date{1001.5};
  m.saveHost(early);
  ASSERT_EQ(m.book().hosts[1].id, early.id) << "after the last host created no later";
  const auto first = m.book().hosts[1].modified;
  EXPECT_GT(first, hosts::Date{10000});
  early.label = "renamed";
  m.saveHost(early);
  EXPECT_EQ(m.book().hosts[1].label, "renamed");
  // Not strictly greater: two saves can fall on the same clock reading.
  EXPECT_GE(m.book().hosts[1].modified, first);
}

TEST_F(Edits, RemovalNotes) {
  auto& m = *model_;
  // On every device only while sync carries the book.
  EXPECT_EQ(m.removalNote(savedHost(1, "box")), "It is removed. Shells running there keep running.");
  EXPECT_EQ(m.removalNote(*m.savedHostByID(idOf(4, 1))),
            "It is removed and not listed from Lab again. Nothing changes in DigitalOcean.");
  // The callback is asked each time a note is built, so setting it here changes the notes below
  // without a new model.
  m.syncing = [] { return true; };
  EXPECT_EQ(m.removalNote(*m.savedHostByID(idOf(4, 1))),
            "It is removed on all your devices and not listed from Lab again. Nothing changes in DigitalOcean.");
  EXPECT_EQ(m.removalNote(savedHost(1, "box")), "It is removed on all your devices. Shells running there keep running.");
  m.removeHost(*m.savedHostByID(idOf(4, 1)));
  // The listing still holds droplet-4, the id in the removed host's cloud origin. The inventory is
  // looked up after the removal, so it already carries the removed entry that keeps the droplet
  // out.
  m.applyListing({{"droplet-4", "d4", "10.0.0.4", "root", ""}}, *m.book().cloud(idOf(1, 3)));
  EXPECT_EQ(m.savedHostByID(idOf(4, 1)), std::nullopt) << "a listing does not bring it back";
}

TEST_F(Edits, SettingsMoveWithTheDestinationKey) {
  auto& m = *model_;
  m.setAgentPages(false, destinationOf("box"));
  EXPECT_EQ(readTextList(*defaults_, kAgentPagesOffKey), std::vector<std::string>{"box"});
  takeCalls();
  m.moveHostSettings(destinationOf("box", "", 0), destinationOf("box", "", 22));
  EXPECT_TRUE(takeCalls().empty()) << "0 and 22 are one key";
  // Now the key does change, from box to box:2222, so both stores must follow: the keep choice in
  // the book, with a new date, and the entry in the defaults list. One change call covers it.
  m.moveHostSettings(destinationOf("box", "", 22), destinationOf("box", "", 2222));
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"change"});
  EXPECT_EQ(m.book().keepShellsFor("box:2222"), true);
  EXPECT_GT(m.book().keepShells.at("box:2222").modified, hosts::Date{5});
  EXPECT_FALSE(m.book().keepShellsFor("box"));
  EXPECT_EQ(readTextList(*defaults_, kAgentPagesOffKey), std::vector<std::string>{"box:2222"});
  m.moveHostSettings(destinationOf("web"), destinationOf("web", "", 2222));
  EXPECT_TRUE(takeCalls().empty()) << "no keep choice: nothing saved";
}

TEST_F(Edits, LearnedFromAnOpenedTerminal) {
  auto& m = *model_;
  auto terminal = [](cv1::Destination d) { return std::make_shared<session::TerminalHandle>(1, std::move(d)); };
  auto plain = terminal(destinationOf("box", "", 22));
  plain->setLoginUser("root");
  m.fillInLoginUser(*plain);
  EXPECT_EQ(m.savedHostByID(idOf(1, 1))->user, "root");
  EXPECT_EQ(m.book().keepShellsFor("root@box"), true) << "the keep choice follows the new key";
  // A single call saves twice, since both the host's user and the key of its keep choice change.
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"change", "change"}));

  // This user may edit the group, so it is not a missing right that stops the change: a login name
  // learned here is kept out of the shared record.
  auto team = terminal(destinationOf("team-box"));
  team->setLoginUser("root");
  m.fillInLoginUser(*team);
  EXPECT_EQ(m.savedHostByID(idOf(2, 1))->user, "") << "team hosts are not changed";

  auto seen = terminal(destinationOf("stranger"));
  m.learnHostFacts(*seen);
  EXPECT_TRUE(takeCalls().empty()) << "no system reported yet";
  seen->setHostSystem("Linux");
  seen->setHostOS("debian");
  m.learnHostFacts(*seen);
  EXPECT_EQ(m.book().seen.at("stranger").os, "debian");
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"change"});
  m.learnHostFacts(*seen);
  EXPECT_TRUE(takeCalls().empty()) << "nothing new";

  // The user has to be root by now: the login above changed the saved host's key to root@box, so
  // that is the destination that finds it.
  auto saved = terminal(destinationOf("box", "root", 22));
  saved->setHostSystem("Linux");
  saved->setHostMachine("M1");
  m.learnHostFacts(*saved);
  EXPECT_EQ(m.savedHostByID(idOf(1, 1))->machine, "M1");
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"change"});
  m.learnHostFacts(*saved);
  EXPECT_TRUE(takeCalls().empty());
}

// The agent goes to a host of another user's team only when this user says
// so here; the shared record cannot switch it on.
TEST_F(Edits, AgentForwardingOnTeamHostsIsThisUsersChoice) {
  auto shared = savedHost(2, "team-box");
  shared.groupID = kTeamGroup;
  shared.forwardAgent = true;
  hosts::HostBook b = editBook();
  b.hosts[1] = shared;
  auto& m = make(b);
  std::vector<std::pair<std::vector<cv1::Destination>, bool>> sent;
  m.watchTeamHosts(true, [&](const std::vector<cv1::Destination>& hosts, bool known) { sent.push_back({hosts, known}); });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].first.at(0).forward_agent());
  EXPECT_FALSE(m.destination(shared).forward_agent());
  // The choice goes into the defaults by host id, and the watcher is called again though no record
  // in the book changed.
  m.setForwardsAgentOnTeamHost(shared.id, true);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].first.at(0).forward_agent());
  EXPECT_TRUE(m.destination(shared).forward_agent());
  EXPECT_EQ(readTextList(*defaults_, kTeamAgentForwardingKey), std::vector<std::string>{shared.id.text()});
  auto own = savedHost(1, "box");
  own.forwardAgent = true;
  EXPECT_TRUE(m.destination(own).forward_agent()) << "the user's own hosts keep their record's choice";
}

// A failed save keeps the change in memory, tells the app once, and the next
// edit that can be written writes the whole book.
TEST_F(Edits, AFailedSaveIsShownOnceUntilASaveSucceeds) {
  std::vector<std::string> logged;
  auto previous = platform::setSystemLogSink([&](auto, auto, auto, std::string_view text) { logged.emplace_back(text); });
  auto& m = *model_;
  // A folder where the file goes stops the write's last step, even for
  // root, who would write into a read-only folder.
  std::filesystem::rename(path(), path() + ".aside");
  std::filesystem::create_directory(path());
  m.saveHost(savedHost(9, "new"));
  m.saveHost(savedHost(10, "newer"));
  // The folder has to go first, as a file cannot be renamed onto a folder. remove() takes a folder
  // only while it is empty, so the failed saves must leave nothing in it.
  std::filesystem::remove(path());
  std::filesystem::rename(path() + ".aside", path());
  // Put back before the first ASSERT, which leaves the test at once on failure; the sink would
  // otherwise still refer to the local `logged`.
  platform::setSystemLogSink(std::move(previous));
  ASSERT_EQ(logged.size(), 2u) << "one line per save attempt";
  EXPECT_TRUE(logged[0].starts_with("Norvo: the hosts could not be saved: ")) << logged[0];
  ASSERT_TRUE(m.saveProblem());
  auto dialog = m.takeSaveProblemDialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->title, "Your hosts could not be saved");
  EXPECT_NE(dialog->paragraphs[0].find(path()), std::string::npos);
  EXPECT_FALSE(m.takeSaveProblemDialog()) << "shown once";
  EXPECT_EQ(m.book().hosts.size(), 7u);
  m.saveGroup({kPlainGroup, "renamed", {}, "", {}, {}});
  EXPECT_FALSE(m.saveProblem());
  EXPECT_EQ(stored().hosts.size(), 7u) << "the whole book is written again";
}

// A file that cannot be read is held: saves are refused (and shown) until
// the user picks one of the two ways on.
TEST_F(Edits, AHeldBookOffersItsTwoChoices) {
  {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // make() reads the file.
    std::ofstream(path()) << "{ not a book";
  }
  auto& m = make();
  EXPECT_TRUE(m.book().hosts.empty());
  // Refused on disk only: the host stays in the book in memory, which is what the counts of 1
  // below rest on.
  m.saveHost(savedHost(9, "new"));
  ASSERT_TRUE(m.saveProblem());
  EXPECT_NE(m.saveProblem()->find(path()), std::string::npos) << *m.saveProblem();
  EXPECT_EQ(fileText(), "{ not a book") << "never overwritten";
  auto held = m.heldBookDialog();
  ASSERT_TRUE(held);
  ASSERT_EQ(held->actions.size(), 2u);
  EXPECT_EQ(held->actions[0].title, "Start With No Hosts");
  EXPECT_EQ(held->actions[1].title, "Read Again");
  held->actions[1].run("");
  EXPECT_TRUE(m.heldBookDialog()) << "still unreadable: still held";
  EXPECT_EQ(m.book().hosts.size(), 1u) << "reading an unreadable file again loses nothing";
  // Starting with no hosts gives up the unreadable file, not the book in memory: the one host
  // added since is what gets written.
  m.heldBookDialog()->actions[0].run("");
  EXPECT_FALSE(m.heldBookDialog());
  EXPECT_FALSE(m.saveProblem());
  EXPECT_EQ(stored().hosts.size(), 1u) << "the host added meanwhile is written";
}

}  // namespace
}  // namespace norvo::connect
