// The hosts page's rules as tables: columns, card lines and facts, team
// marks and lines, the search filters and the typed destination, running
// shell texts, and the page state's steps over recorded actions.
#include "connect/hosts_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "connect/running_texts.h"
#include "session/testing/fixed_running_shells.h"
#include "connect/testing/model_fixture.h"
#include "platform/main_queue.h"

namespace norvo::connect {
namespace {

using session::RunningShell;
using testing::configHost;
using testing::destinationOf;
using testing::idOf;
using testing::savedHost;

// Each row can be worked by hand from the two bounds. At 1100, 1110 / 370 is exactly 3, so the
// ceiling gives 3 while the floor allows 4; one point more, at 1101, lifts the ceiling to 4. At
// 519, 529 / 265 stays just below 2, so the floor holds the page to one column, and width 0 shows
// the minimum of 1.
TEST(HostsPageRules, ColumnsForAWidth) {
  const std::vector<std::pair<double, int>> rows = {{600, 2},  {800, 3},  {801, 3}, {1100, 3},
                                                    {1101, 4}, {2000, 6}, {519, 1}, {0, 1}};
  for (const auto& [width, columns] : rows) EXPECT_EQ(runningColumns(width), columns) << width;
}

// The panel's spring: from rest to rest, one small overshoot at the first
// peak (e^(-z pi / sqrt(1 - z^2)), 0.6 % at 0.85), never one when critically
// damped, and settled where it says.
TEST(HostsPageRules, PanelSpring) {
  const Spring panel = kPanelSpring, critical{0.25, 1.0};
  for (const Spring& s : {panel, critical}) {
    EXPECT_EQ(s.at(0), 0);
    // A time before the start must give the start value, not an extrapolation of the curve, which
    // would put the panel on the wrong side of its resting place.
    EXPECT_EQ(s.at(-1), 0);
    const double settle = s.settleSeconds();
    EXPECT_GT(settle, 0.1) << s.damping;
    EXPECT_LT(settle, 1.0) << s.damping;
    double peak = 0;
    // The 1e-3 here equals the default tolerance of settleSeconds. The loop walks two further
    // seconds because an underdamped move can come within tolerance, leave it again on the
    // overshoot and return, so checking one instant would prove nothing.
    for (double t = settle; t < settle + 2; t += 0.001) EXPECT_NEAR(s.at(t), 1, 1e-3) << s.damping << " at " << t;
    for (double t = 0; t < 2; t += 0.001) peak = std::max(peak, s.at(t));
    // The critically damped case needs its own branch: at damping 1 the overshoot formula below
    // divides by sqrt(1 - 1), which is zero.
    if (s.damping >= 1) {
      EXPECT_LE(peak, 1.0);
    } else {
      // For 0.85 the exponent is about -5.07, so the peak should lie near 1.0063. Sampling every
      // millisecond can miss the true peak slightly, but the curve is so flat there that 1e-4
      // covers the error.
      EXPECT_NEAR(peak - 1, std::exp(-s.damping * M_PI / std::sqrt(1 - s.damping * s.damping)), 1e-4);
    }
  }
  // Starting from 0 makes the first pass also demand that the spring has already moved after one
  // millisecond.
  double previous = 0;
  for (double t = 0.001; t < 0.23; t += 0.001) {  // rising up to the first peak, pi / (w sqrt(1 - z^2)) = 0.237 s
    EXPECT_GT(panel.at(t), previous) << t;
    previous = panel.at(t);
  }
}

// The kept count wins over the flag: one kept shell with notKept set still reads "1 shell kept".
// The separator appears when both a status and facts are present, so a lone status or lone facts
// carry no stray dot.
TEST(HostsPageRules, SecondLineOfACard) {
  struct Row {
    int kept;
    bool notKept;
    std::string subtitle;
    CardLine::Status status;
    std::string text;
  };
  const std::vector<Row> rows = {
      {3, false, "root \u00B7 via bastion", CardLine::Status::kKept, "3 shells kept \u00B7 root \u00B7 via bastion"},
      {1, true, "", CardLine::Status::kKept, "1 shell kept"},
      {0, true, "", CardLine::Status::kNotKept, "not kept"},
      {0, true, "root", CardLine::Status::kNotKept, "not kept \u00B7 root"},
      {0, false, "", CardLine::Status::kNone, ""},
      {0, false, "root", CardLine::Status::kNone, "root"},
  };
  for (const auto& row : rows) {
    const auto line = cardLine(row.kept, row.notKept, row.subtitle);
    EXPECT_EQ(line.status, row.status) << row.text;
    EXPECT_EQ(line.text(), row.text);
  }
}

// An empty owner selects the "Shared with" wording, any other the possessive one, and view only is
// appended to either. The second row has named false and still spells out the team, so that flag
// does not shorten the help text.
TEST(HostsPageRules, TeamMarkHelpTexts) {
  EXPECT_EQ((TeamMark{"Ops", "", false, true}).helpText(), "Shared with the team Ops");
  EXPECT_EQ((TeamMark{"Ops", "Lab Admin", true, false}).helpText(), "Lab Admin's team Ops, view only");
  EXPECT_EQ((TeamMark{"Ops", "", true, true}).helpText(), "Shared with the team Ops, view only");
}

// A non-empty team owner means the user is a guest in someone else's team; an empty one means the
// team is the user's own. The two cases take different captions, and the link note belongs to the
// second alone.
TEST(HostsPageRules, TeamLinesOfAGroupPage) {
  using Role = hosts::TeamShare::Role;
  auto person = [](std::string name, std::string contact, Role role, bool accepted) {
    hosts::TeamShare::Person p;
    p.name = std::move(name);
    p.contact = std::move(contact);
    p.role = role;
    p.accepted = accepted;
    return p;
  };
  auto team = [](std::string owner, std::optional<hosts::TeamShare> share) {
    hosts::GroupTeam t;
    t.owner = std::move(owner);
    t.share = std::move(share);
    return t;
  };
  // The caption takes the owner's name, then the contact, then falls back to "A team" when both
  // are empty.
  hosts::TeamShare viewer{Role::kViewer, {person("", "lab@example.org", Role::kOwner, true)}, false};
  hosts::TeamShare nameless{Role::kEditor, {person("", "", Role::kOwner, true)}, false};
  hosts::TeamShare namelessViewer{Role::kViewer, {person("", "", Role::kOwner, true)}, false};
  // The owner stands second here, so the caption must find that person by role and not by
  // position. The last flag is true as in the own team below, yet no link note is expected,
  // because the user does not own this team.
  hosts::TeamShare named{Role::kEditor,
                         {person("", "me@example.org", Role::kEditor, true), person("Ada", "ada@example.org", Role::kOwner, true)},
                         true};
  // The owner is left out of the list of people, Ann goes by name, and the nameless one by contact
  // with "(invited)" because the invitation is not yet accepted.
  hosts::TeamShare own{Role::kOwner,
                       {person("Me", "", Role::kOwner, true), person("Ann", "", Role::kEditor, true),
                        person("", "bo@example.org", Role::kViewer, false)},
                       true};
  hosts::TeamShare alone{Role::kOwner, {person("Me", "", Role::kOwner, true)}, false};
  struct Row {
    std::optional<hosts::GroupTeam> team;
    std::optional<std::string> summary;
    std::optional<std::string> note;
  };
  const std::string link =
      "Anyone with the link can join this group and see its hosts. Manage Sharing\u2026 sets it back to the people "
      "you invite.";
  const std::vector<Row> rows = {
      {std::nullopt, std::nullopt, std::nullopt},
      {team("owner-1", viewer), "lab@example.org's team \u00B7 view only", std::nullopt},
      {team("owner-1", nameless), "A team", std::nullopt},
      {team("owner-1", namelessViewer), "A team \u00B7 view only", std::nullopt},
      {team("owner-1", named), "Ada's team", std::nullopt},
      {team("owner-1", std::nullopt), "A team", std::nullopt},
      {team("", own), "Shared with Ann, bo@example.org (invited)", link},
      {team("", alone), "Shared \u00B7 no one has joined yet", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(teamCaption(row.team), row.summary);
    EXPECT_EQ(openLinkNote(row.team), row.note);
  }
}

// Leaves handle, kept record, host id and destination unset, so a shell from here is neither open
// in a pane nor held by a keeper, and matches no host until a test fills those in.
RunningShell shell(std::string id, RunningShell::State state, std::string name = "bash", std::string folder = "") {
  RunningShell s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.folder = std::move(folder);
  s.state = std::move(state);
  return s;
}

tv1::KeptTerminal keptRecord(std::string keeperID, std::string program = "bash") {
  tv1::KeptTerminal k;
  k.set_keeper_id(std::move(keeperID));
  k.set_program(std::move(program));
  return k;
}

// Three hosts cover the cases of the subtitle and the filters: the first has a label, a user and
// an unusual port, the second a capitalised user and port 0, the third neither label nor user.
// Tests address them by position through host(i), so their order matters.
class HostsPageModel : public testing::ModelTest {
 protected:
  void SetUp() override {
    hosts::HostBook b;
    b.hosts = {savedHost(1, "10.0.0.5", "root", 2222), savedHost(2, "db.example.org", "Ann", 0),
               savedHost(3, "bare", "", 0)};
    b.hosts[0].label = "web";
    b.hosts[2].label = "";
    hosts::HostGroup group;
    group.id = idOf(9, 2);
    group.name = "Ops";
    group.jump = "bastion";
    b.groups = {group};
    // The book has to be complete by this call, since the tests read it back through the model and
    // not from this local.
    make(b);
    model_->setConfigHosts({configHost("Lab-Box", "10.0.0.9", "admin"), configHost("nas", "Storage.Local")});
  }
  // Returns a reference into the model's book. Tests that alter a host first copy it with auto,
  // which leaves the stored one as it was.
  const hosts::SavedHost& host(std::size_t i) const { return model_->book().hosts[i]; }

  // The order of these three members matters: they are initialised as declared, so the queue must
  // exist before make() receives it, and the shells before the reference below binds to them.
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<session::testing::FixedRunningShells> runningShells_ =
      session::testing::FixedRunningShells::make(queue_);
  session::testing::FixedRunningShells& running_ = *runningShells_;
};

// The address appears for the first host because its label is the title; the third has no label,
// so repeating its address would say nothing new and its line is empty.
TEST_F(HostsPageModel, FactsOfAHost) {
  EXPECT_EQ(hostSubtitle(*model_, host(0)), "root \u00B7 10.0.0.5:2222");
  EXPECT_EQ(hostSubtitle(*model_, host(2)), "");
  auto grouped = host(0);
  // Joining the group is enough to inherit its jump, and "via bastion" then takes the place of the
  // address and port.
  grouped.groupID = idOf(9, 2);
  EXPECT_EQ(hostSubtitle(*model_, grouped), "root \u00B7 via bastion");
  auto own = grouped;
  // A jump set on the host itself wins over the one of its group, which is still "bastion" here.
  own.jump = "gate";
  EXPECT_EQ(hostSubtitle(*model_, own), "root \u00B7 via gate");
  auto telnet = host(2);
  telnet.connection = hosts::HostConnection::kTelnet;
  EXPECT_EQ(hostSubtitle(*model_, telnet), *model_->consoleSummary(telnet));
}

// The mark is looked up through the host's group id in the book's teams. It stays absent until
// both the group id and a team for that id are there.
TEST_F(HostsPageModel, TeamMarkOfAHost) {
  auto h = host(0);
  EXPECT_EQ(teamMark(h, model_->book(), true), std::nullopt);  // no group
  h.groupID = idOf(9, 2);
  EXPECT_EQ(teamMark(h, model_->book(), true), std::nullopt);  // a group without team
  // A copy, so the team and the cleared groups below do not reach the model that the fixture
  // shares with the rest of the test.
  auto book = model_->book();
  hosts::GroupTeam team;
  team.owner = "Lab Admin";
  team.share = hosts::TeamShare{hosts::TeamShare::Role::kViewer, {}, false};
  book.setTeam(team, idOf(9, 2));
  EXPECT_EQ(teamMark(h, book, false), (TeamMark{"Ops", "Lab Admin", true, false}));
  // Teams are found by group id, independent of the group records, so the mark survives the loss
  // of its group and falls back to the generic name "Team".
  book.groups.clear();  // the group record has gone, the team stays
  const auto mark = teamMark(h, book, true);
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->name, "Team");
}

// Covers both ways to be held, a listing's record and a pane whose handle has a keeper id, and
// both ways to be found, saved host id and destination key.
TEST_F(HostsPageModel, KeptCountsOnlyShellsAKeeperHolds) {
  const auto hostID = host(0).id.text();
  auto listed = shell("k1", RunningShell::Running{});
  listed.kept = keptRecord("k1");
  listed.hostID = hostID;
  auto inPane = shell("p1", RunningShell::AtPrompt{});
  inPane.hostID = hostID;
  inPane.handle = std::make_shared<session::TerminalHandle>(7, std::nullopt);
  // Copying the shell copies the shared pointer, so both would point at one handle. Without the
  // fresh handle two lines on, setKeeperID would mark inPane as kept too and the count would be 3
  // instead of 2.
  auto keptInPane = inPane;
  keptInPane.id = "k2";
  keptInPane.handle = std::make_shared<session::TerminalHandle>(8, std::nullopt);
  keptInPane.handle->setKeeperID("k2");
  // Has no host id, so it is counted through its destination key. It has also ended, which shows
  // that the index counts what a keeper holds, whether or not the program still runs.
  auto byKey = shell("k3", RunningShell::Ended{0, ""});
  byKey.kept = keptRecord("k3");
  byKey.destination = model_->destination(host(1));
  const KeptIndex index({listed, inPane, keptInPane, byKey});
  EXPECT_EQ(index.count(model_->destination(host(0)), hostID), 2);
  EXPECT_EQ(index.count(model_->destination(host(1)), host(1).id.text()), 1);
  EXPECT_EQ(index.count(model_->destination(host(2)), host(2).id.text()), 0);

  // The choice is remembered per destination. Choosing not to keep is what yields "not kept" for
  // the third host, whose kept count is 0.
  model_->rememberKeepChoice(true, model_->destination(host(0)));
  model_->rememberKeepChoice(false, model_->destination(host(2)));
  const auto facts = hostCardFacts(*model_, index, host(0), true);
  EXPECT_TRUE(facts.keeps);
  EXPECT_EQ(facts.kept, 2);
  EXPECT_FALSE(facts.notKept);
  EXPECT_EQ(facts.title, "web");
  const auto plain = hostCardFacts(*model_, index, host(2), true);
  EXPECT_TRUE(plain.notKept);
  EXPECT_EQ(cardLine(plain.kept, plain.notKept, plain.subtitle).text(), "not kept");
}

TEST_F(HostsPageModel, FiltersInAnyLetterCase) {
  auto aliases = [](const std::vector<cv1::ConfigHost>& hosts) {
    std::vector<std::string> out;
    for (const auto& h : hosts) out.push_back(h.alias());
    return out;
  };
  // An empty text and one of blanks both list everything, in the order the config hosts were set.
  EXPECT_EQ(aliases(configMatches(*model_, "")), (std::vector<std::string>{"Lab-Box", "nas"}));
  EXPECT_EQ(aliases(configMatches(*model_, "  ")), (std::vector<std::string>{"Lab-Box", "nas"}));
  EXPECT_EQ(aliases(configMatches(*model_, "LAB")), (std::vector<std::string>{"Lab-Box"}));
  // Matches through the host name "Storage.Local"; the alias "nas" holds no such text.
  EXPECT_EQ(aliases(configMatches(*model_, "storage")), (std::vector<std::string>{"nas"}));
  // The saved hosts' search sees user and address joined by "@", so a text that spans both finds
  // the second host; "WEB" finds the first by its label.
  EXPECT_EQ(model_->search("ANN@DB").size(), 1u);
  EXPECT_EQ(model_->search("WEB").size(), 1u);
}

// Results are compared as destination keys, which leave out port 22: "ann@fresh:22" comes back as
// "ann@fresh". A port outside 1 to 65535 is no port, so the text after the "@" stays whole as the
// host.
TEST_F(HostsPageModel, TypedDestination) {
  struct Row {
    std::string text;
    std::optional<std::string> key;  // none: no connect row
  };
  const std::vector<Row> rows = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"web", std::nullopt},                  // a saved host's title
      {"ROOT@10.0.0.5:2222", std::nullopt},   // a saved host's key, other case
      {"lab-b", std::nullopt},                // a config alias
      {"storage.local", std::nullopt},        // a config host name
      {"ann@new box", std::nullopt},          // a space inside
      {"  ann@fresh:2200  ", "ann@fresh:2200"},
      {"ann@fresh:22", "ann@fresh"},
      {"fresh", "fresh"},
      {"ann@fresh:0", "ann@fresh:0"},          // not a port: the whole rest is the host
      {"ann@fresh:65536", "ann@fresh:65536"},
      {"[fe80::1]:2222", "[fe80::1]:2222"},
      {"fe80::2", "fe80::2"},
      {"a@b@box", "a@b@box"},
      {"ann@", std::nullopt},
  };
  for (const auto& row : rows) {
    const auto d = quickDestination(*model_, row.text);
    EXPECT_EQ(d ? std::optional(destinationKey(*d)) : std::nullopt, row.key) << row.text;
    if (d) {
      EXPECT_TRUE(d->jump().empty());
      EXPECT_FALSE(d->forward_agent());
    }
  }
  // The key alone cannot tell host "fresh:0" from host "fresh" with port 0, so the fields are
  // checked one by one.
  const auto zero = quickDestination(*model_, "ann@fresh:0");
  EXPECT_EQ(zero->host(), "fresh:0");
  EXPECT_EQ(zero->port(), 0u);
  // The brackets mark where an IPv6 address ends and the port begins. They are not stored in the
  // host; the key puts them back.
  const auto six = quickDestination(*model_, "[fe80::1]:2222");
  EXPECT_EQ(six->host(), "fe80::1");
  EXPECT_EQ(six->port(), 2222u);
}

// OpenSSH reads "a@b@box" as user "a@b" on host "box"; so does the row.
TEST_F(HostsPageModel, UserAndHostAsSshReadsThem) {
  // With -G, ssh prints the settings it would use and exits without connecting; -F /dev/null keeps
  // the machine's own ssh configuration out of the answer. The test needs an ssh client on the
  // path: without one the output is empty and the first search below fails.
  FILE* pipe = ::popen("ssh -F /dev/null -G 'a@b@box' 2>/dev/null", "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  // The newlines on both sides make this match a whole line, so a longer user name or another
  // setting ending in "user" cannot pass for it.
  ASSERT_NE(out.find("\nuser a@b\n"), std::string::npos) << out;
  ASSERT_NE(out.find("hostname box\n"), std::string::npos);
  const auto d = quickDestination(*model_, "a@b@box");
  EXPECT_EQ(d->user(), "a@b");
  EXPECT_EQ(d->host(), "box");
}

// One fixed now serves every row, which keeps the age at exactly "5 m". The age shows for the
// running shell with a handle and is empty for the same state without one. A signal name takes
// precedence over the exit code, and SIGHUP counts as a quiet end where SIGSEGV is trouble.
TEST(RunningTexts, StatesRowByRow) {
  const auto now = session::Clock::now();
  const auto fiveMinutes = now - std::chrono::minutes(5);
  auto open = std::make_shared<session::TerminalHandle>(1, std::nullopt);
  struct Row {
    RunningShell::State state;
    bool handle;
    std::string stateText;
    std::string help;
    DotTone tone;
  };
  const std::vector<Row> rows = {
      {RunningShell::Running{fiveMinutes}, true, "5 m", "This shell is running", DotTone::kGood},
      {RunningShell::Running{fiveMinutes}, false, "", "This shell is running", DotTone::kGood},
      {RunningShell::HeldElsewhere{"iPad"}, false, "on iPad", "This shell is running, held by iPad", DotTone::kGood},
      {RunningShell::AtPrompt{}, false, "at prompt", "This shell is running", DotTone::kGood},
      {RunningShell::Ended{0, "SIGSEGV"}, false, "ended \u00B7 SIGSEGV",
       "This shell's program ended by SIGSEGV: it crashed or was killed", DotTone::kTrouble},
      {RunningShell::Ended{0, "SIGHUP"}, false, "ended \u00B7 SIGHUP", "This shell ended by SIGHUP", DotTone::kQuiet},
      {RunningShell::Ended{0, ""}, false, "ended \u00B7 exit 0", "This shell ended, exit 0", DotTone::kQuiet},
      {RunningShell::Ended{-3, ""}, false, "ended \u00B7 exit -3", "This shell ended, exit -3", DotTone::kQuiet},
      {RunningShell::Lost{"network is unreachable"}, true, "connection lost",
       "The connection to this shell ended: Network is unreachable. Reconnect in its pane", DotTone::kTrouble},
      {RunningShell::Lost{""}, true, "connection lost", "The connection to this shell ended. Reconnect in its pane",
       DotTone::kTrouble},
      {RunningShell::Waiting{}, false, "Waiting", "This shell waits for you", DotTone::kWaiting},
      {RunningShell::Reconnecting{}, true, "reconnecting\u2026", "Reconnecting to this shell's keeper",
       DotTone::kQuiet},
      {RunningShell::StillTrying{}, true, "host not reached",
       "This shell's host has not been reached for over a minute. Still trying", DotTone::kTrouble},
  };
  for (const auto& row : rows) {
    auto s = shell("k", row.state);
    if (row.handle) s.handle = open;
    EXPECT_EQ(stateText(s, now), row.stateText) << row.help;
    EXPECT_EQ(helpText(s), row.help);
    EXPECT_EQ(dotTone(s), row.tone) << row.help;
  }
}

// Watching needs a kept record, no handle and a shell that has not ended; removing needs a record,
// no handle and an ended one. An open pane rules out both, and Reconnect is offered there for lost
// or still trying shells.
TEST(RunningTexts, ActionsByStateHandleAndRecord) {
  struct Row {
    RunningShell::State state;
    bool handle;
    bool kept;
    std::optional<std::string> action;
    bool watch;
    bool remove;
  };
  const std::vector<Row> rows = {
      {RunningShell::Ended{0, "SIGSEGV"}, false, true, "Remove", false, true},
      {RunningShell::Ended{0, ""}, true, true, std::nullopt, false, false},
      {RunningShell::Ended{0, ""}, false, false, std::nullopt, false, false},
      {RunningShell::Lost{""}, true, false, "Reconnect", false, false},
      {RunningShell::Lost{""}, false, true, std::nullopt, true, false},
      {RunningShell::StillTrying{}, true, true, "Reconnect", false, false},
      {RunningShell::Running{}, false, true, std::nullopt, true, false},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    auto s = shell("k", row.state);
    if (row.handle) s.handle = std::make_shared<session::TerminalHandle>(1, std::nullopt);
    if (row.kept) s.kept = keptRecord("k");
    EXPECT_EQ(actionTitle(s), row.action) << i;
    EXPECT_EQ(s.canWatch(), row.watch) << i;
    EXPECT_EQ(canRemove(s), row.remove) << i;
  }
}

// A word goes when it is made of hex digits and dashes, has at least twelve digits and at least
// one decimal digit among them. Blanks are then collapsed and trimmed, so the removed word leaves
// no gap.
TEST(RunningTexts, WithoutIdentifiers) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"node 3f2a91c0b7d4e5", "node"},
      {"deadbeefcafe", "deadbeefcafe"},  // no decimal digit
      {"build-1234", "build-1234"},      // too short
      {"run 0D1F3A2B-9C4E-4F6A-8B7D-1E2F3A4B5C6D now", "run now"},
      {"x 3f2a-91c0-b7d4", "x"},          // twelve digits once the dashes are out
      {"x 3f2a91c0b7d", "x 3f2a91c0b7d"},  // eleven
      {"  a   b  ", "a b"},
      {"", ""},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(withoutIdentifiers(text), expected) << text;
}

// Inside a group the title is the last part of the folder, else the program without identifiers,
// with "shell" standing for a plain shell. Outside a group the program is the title. The lines run
// from fullest to shortest: "~/src/app" shrinks to "…/app" and then drops out, while the state
// stays.
TEST(RunningTexts, CardTitlesAndLines) {
  const auto now = session::Clock::now();
  const auto since = now - std::chrono::minutes(5);
  struct Row {
    RunningShell s;
    bool inGroup;
    std::string title;
    std::vector<std::string> lines;
  };
  auto numbered = shell("k", RunningShell::AtPrompt{}, "zsh");
  numbered.number = 3;
  auto crashed = shell("k", RunningShell::Ended{0, "SIGSEGV"}, "node 3f2a91c0b7d4e5", "~/src/app");
  crashed.kept = keptRecord("k");
  const std::vector<Row> rows = {
      {shell("k", RunningShell::Running{since}, "bash", "~/src/app"), true, "app", {"5 m"}},
      {shell("k", RunningShell::Running{since}, "node 3f2a91c0b7d4e5", "~/src/app"),
       true,
       "app",
       {"node \u00B7 5 m", "node"}},
      {shell("k", RunningShell::AtPrompt{}, "zsh"), true, "shell", {""}},
      {numbered, true, "shell \u00B7 3", {""}},
      {shell("k", RunningShell::AtPrompt{}, "vim abcdef0123456", ""), true, "vim", {""}},
      {crashed, true, "app", {"ended \u00B7 SIGSEGV \u00B7 node", "ended \u00B7 SIGSEGV"}},
      {shell("k", RunningShell::Running{since}, "htop", "~/src/app"),
       false,
       "htop",
       {"htop \u00B7 ~/src/app \u00B7 5 m", "htop \u00B7 \u2026/app \u00B7 5 m", "htop \u00B7 5 m"}},
      {shell("k", RunningShell::AtPrompt{}, "bash", "app"), false, "bash", {"app", ""}},
      {numbered, false, "zsh \u00B7 3", {""}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(cardTitle(row.s, row.inGroup), row.title) << row.s.name;
    EXPECT_EQ(cardLines(row.s, row.inGroup, now), row.lines) << row.s.name;
  }
}

// Records each window action as a line of text, so a test can check what was called, with what and
// in which order. Actions not set here keep their do-nothing defaults.
class HostsPageState : public HostsPageModel {
 protected:
  void SetUp() override {
    // The base must run first, because the page is built on the model it creates.
    HostsPageModel::SetUp();
    HostsActions actions;
    actions.connect = [this](const cv1::Destination& d) { log_.push_back("connect " + destinationKey(d)); };
    // Notes whether the shell has a handle and whether the listing was still showing at the moment
    // of the call. A test that expects plain "open" thus also checks what the page had cleared
    // beforehand.
    actions.openRunning = [this](const RunningShell& s) {
      log_.push_back("open " + s.id + (s.handle ? " handle" : "") + (page_->listing() ? " listing" : ""));
    };
    actions.openConsole = [this](const hosts::SavedHost& h) { log_.push_back("console " + h.title()); };
    page_ = std::make_unique<HostsPage>(*model_, running_, actions);
    page_->newID = [] { return idOf(77, 7); };
    page_->now = [] { return hosts::Date{5000}; };
  }
  RunningShell liveOn(std::size_t i, std::string id, RunningShell::State state = RunningShell::AtPrompt{}) {
    auto s = shell(std::move(id), std::move(state), "bash", "~/w");
    s.hostID = host(i).id.text();
    s.destination = model_->destination(host(i));
    return s;
  }
  // Empties the log as it returns it, so each expectation sees just the actions since the previous
  // one.
  std::vector<std::string> takeLog() { return std::exchange(log_, {}); }

  std::vector<std::string> log_;
  // Declared last, so it is destroyed before the log and before the base fixture's members, to
  // which the page holds references.
  std::unique_ptr<HostsPage> page_;
};

TEST_F(HostsPageState, ConnectOrContinueBySavedHost) {
  page_->openHost(host(1));
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"connect Ann@db.example.org"}));

  // An ended shell is nothing to continue, so the click connects anew as if the host had none.
  running_.setShells({liveOn(1, "k1", RunningShell::Ended{0, ""})});
  page_->openHost(host(1));
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"connect Ann@db.example.org"}));

  // A shell without a host id matches by destination key.
  auto byKey = liveOn(1, "k2");
  byKey.hostID.clear();
  running_.setShells({liveOn(1, "k1", RunningShell::Ended{0, ""}), byKey});
  page_->openHost(host(1));
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"open k2"}));
  EXPECT_FALSE(page_->choosing());

  // Two live shells on this host raise the question; k4 belongs to another host and must not enter
  // the count in the message.
  running_.setShells({liveOn(1, "k2"), liveOn(1, "k3", RunningShell::Running{}), liveOn(0, "k4")});
  page_->openHost(host(1));
  EXPECT_TRUE(takeLog().empty());
  ASSERT_TRUE(page_->choosing());
  EXPECT_EQ(page_->choosing()->message(), "2 shells are kept on this host. Continue one, or start a new one.");
  const auto now = session::Clock::now();
  // The name is missing from the label because "bash" is a plain shell; folder and state remain.
  EXPECT_EQ(choiceLabel(page_->choosing()->shells[0], now), "~/w \u00B7 at prompt");
  // The index refers to the shells stored with the question, so 1 means k3. Answering also clears
  // the question, as do the two other answers below.
  page_->continueShell(1);
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"open k3"}));
  EXPECT_FALSE(page_->choosing());

  page_->openHost(host(1));
  page_->startNewShell();
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"connect Ann@db.example.org"}));
  page_->openHost(host(1));
  page_->dismissChoice();
  EXPECT_TRUE(takeLog().empty());
  EXPECT_FALSE(page_->choosing());
}

TEST_F(HostsPageState, ConsolesOpenThroughTheWindow) {
  auto telnet = host(1);
  telnet.connection = hosts::HostConnection::kTelnet;
  // Two live shells would raise the question for an SSH host; a console must skip that step
  // altogether.
  running_.setShells({liveOn(1, "k1"), liveOn(1, "k2")});
  page_->openHost(telnet);
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"console h2"}));
  EXPECT_FALSE(page_->choosing());
}

TEST_F(HostsPageState, OpeningFromTheListingClosesItFirst) {
  const auto d = model_->destination(host(0));
  page_->showListing(d);
  ASSERT_TRUE(page_->listing());
  page_->openFromListing(d, keptRecord("keeper-7", "htop"), "boot-1");
  // Had the page opened the shell before clearing the listing, this entry would read "open
  // keeper-7 listing".
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"open keeper-7"}));
  EXPECT_FALSE(page_->listing());
  const auto s = shellFromListing(d, keptRecord("keeper-7", "htop"), "boot-1");
  EXPECT_EQ(s.id, "keeper-7");
  EXPECT_EQ(s.name, "htop");
  EXPECT_FALSE(s.handle);
  EXPECT_EQ(s.hostBoot, "boot-1");
  // A listing knows a destination but no saved host, so the shell is matched to its host by
  // destination key later on.
  EXPECT_TRUE(s.hostID.empty());
  EXPECT_TRUE(s.look.colour.gray);
}

TEST_F(HostsPageState, AddActionsAndTheTypedDestination) {
  page_->newHost();
  ASSERT_TRUE(page_->editing());
  EXPECT_TRUE(page_->editing()->isNew);
  EXPECT_EQ(page_->editing()->host.id, idOf(77, 7));
  EXPECT_EQ(page_->editing()->host.created, hosts::Date{5000});
  // The draft stays empty until the editor first reports; opening the panel does not create one.
  EXPECT_FALSE(page_->draft());
  page_->newGroup();
  EXPECT_EQ(page_->editingGroup()->group.colour, hosts::TileColour::ofHue(160));

  page_->addAsHost(*quickDestination(*model_, "pi@garden:2200"));
  EXPECT_EQ(page_->editing()->host.address, "garden");
  EXPECT_EQ(page_->editing()->host.user, "pi");
  EXPECT_EQ(page_->editing()->host.port, 2200);
  EXPECT_TRUE(page_->editing()->host.label.empty());

  // "web" is a saved host's title, so there is no typed destination and no action is called. The
  // log below confirms it with its single entry, whose key also shows that the blanks were
  // trimmed.
  EXPECT_FALSE(page_->connectTyped("web"));
  EXPECT_TRUE(page_->connectTyped(" pi@garden "));
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"connect pi@garden"}));
}

TEST_F(HostsPageState, TheHostSourceSheetAndASavedCloudInventory) {
  page_->choose(HostSource{});
  ASSERT_TRUE(page_->source());
  EXPECT_EQ(page_->source()->identity(), "import");
  page_->sourceDone(std::nullopt);
  EXPECT_FALSE(page_->source());
  EXPECT_FALSE(page_->openGroup()) << "finishing without an inventory only closes the sheet";

  hosts::CloudInventory saved;
  saved.id = idOf(40, 1);
  saved.groupID = idOf(41, 1);
  saved.provider = hosts::CloudProvider::kAws;
  // The identity ends in "new" while adding and in the inventory's id while editing, so switching
  // between the two for one provider replaces the sheet instead of reusing it.
  const HostSource adding{HostSource::Kind::kCloud, hosts::CloudProvider::kAws, std::nullopt};
  const HostSource editing{HostSource::Kind::kCloud, hosts::CloudProvider::kAws, saved};
  EXPECT_EQ(adding.identity(), "cloud.aws.new");
  EXPECT_EQ(editing.identity(), "cloud.aws." + saved.id.text()) << "editing an account is another sheet than adding one";
  EXPECT_EQ((HostSource{HostSource::Kind::kCloud, hosts::CloudProvider::kDigitalOcean, std::nullopt}.identity()),
            "cloud.digitalOcean.new");
  page_->choose(adding);
  page_->sourceDone(saved);
  EXPECT_FALSE(page_->source());
  EXPECT_EQ(page_->openGroup(), saved.groupID);
}

TEST_F(HostsPageState, EmptyState) {
  hosts::HostBook groupsOnly;
  groupsOnly.groups = model_->book().groups;
  // The book now has groups but no hosts, so host(i) must not be used from here on in this test.
  model_->replaceBook(groupsOnly);
  model_->setConfigHosts({});
  EXPECT_TRUE(page_->showsEmptyState(""));
  // The search text is compared untrimmed: one blank already leaves the empty state, though the
  // filters treat it as no text.
  EXPECT_FALSE(page_->showsEmptyState(" "));
  EXPECT_FALSE(page_->showsEmptyState("a"));

  page_->newHost();
  EXPECT_TRUE(page_->showsEmptyState(""));  // the panel alone keeps it
  // The first report creates the draft, and with it there is a card to show; closing the editor
  // drops the draft and the empty state returns.
  page_->editorDraft(page_->editing()->host);
  EXPECT_FALSE(page_->showsEmptyState(""));
  page_->editorDone();
  EXPECT_TRUE(page_->showsEmptyState(""));

  running_.setShells({shell("k", RunningShell::AtPrompt{})});
  EXPECT_FALSE(page_->showsEmptyState(""));
}

// Reports for a host that is already saved are ignored, since the draft stands for a new host that
// has no record yet.
TEST_F(HostsPageState, DraftOnlyForANewHost) {
  page_->edit(host(0));
  auto edited = host(0);
  edited.label = "changed";
  page_->editorDraft(edited);
  EXPECT_FALSE(page_->draft());
}

TEST(RunningShellLists, OpenHereAndByID) {
  // An empty list answers false, unlike std::all_of, which is true for an empty range.
  EXPECT_FALSE(allOpenHere({}));
  auto a = shell("a", RunningShell::AtPrompt{});
  a.handle = std::make_shared<session::TerminalHandle>(1, std::nullopt);
  auto b = shell("b", RunningShell::AtPrompt{});
  // This shell has no handle of its own; the terminal it was taken from is enough to count as open
  // here.
  b.takenFrom = std::make_shared<session::TerminalHandle>(2, std::nullopt);
  EXPECT_TRUE(allOpenHere({a, b}));
  EXPECT_FALSE(allOpenHere({a, b, shell("c", RunningShell::AtPrompt{})}));
}

}  // namespace
}  // namespace norvo::connect
