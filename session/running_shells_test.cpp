// The running-shells rules: one listing per kept shell, names, preview
// lines, order and numbering, the shells' own small values, urgency, groups
// and desks of a list, the rows of the kept-shells sheet, and the two pane
// texts of a handle.
#include "session/running_shells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/app_folders.h"
#include "session/kept_shell_rows.h"
#include "platform/defaults.h"

namespace norvo::session {
namespace {

tv1::KeptTerminal kept(std::string id, std::string origin = "", std::string title = "") {
  tv1::KeptTerminal k;
  k.set_keeper_id(std::move(id));
  k.set_origin(std::move(origin));
  k.set_title(std::move(title));
  return k;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;  // (listing key, keeper id · title)

Pairs across(const std::vector<RunningShells::Listing>& listings, std::set<std::string, std::less<>> leaveOut = {}) {
  Pairs out;
  for (const auto& [key, k] : RunningShells::keptAcrossListings(listings, leaveOut))
    out.emplace_back(key, k.keeper_id() + (k.title().empty() ? "" : " " + k.title()));
  return out;
}

TEST(RunningShells, EachKeptShellIsListedOnceUnderTheListingItBelongsTo) {
  using L = RunningShells::Listing;
  struct Case {
    std::string name;
    std::vector<L> listings;
    std::set<std::string, std::less<>> leaveOut;
    Pairs want;
  };
  const std::vector<Case> cases = {
      {"this machine's listing keeps a shell a saved host also lists",
       {{"me@studio", false, true, "H-STUDIO", "b1", {kept("k1", "H-STUDIO", "there")}},
        {"@this-device", true, false, "", "b1", {kept("k1", "H-STUDIO", "here")}}},
       {},
       {{"@this-device", "k1 here"}}},
      {"the saved host named by the origin takes it from an earlier one",
       {{"beta", false, true, "H-BETA", "b1", {kept("k1", "H-BETA", "from beta"), kept("k2", "", "b")}},
        {"alpha", false, true, "H-ALPHA", "b1", {kept("k1", "H-BETA", "from alpha"), kept("k2", "", "a")}}},
       {},
       {{"beta", "k1 from beta"}, {"alpha", "k2 a"}}},
      {"an origin naming neither keeps the first",
       {{"alpha", false, true, "H-ALPHA", "b1", {kept("k1", "H-OTHER", "a")}},
        {"beta", false, true, "H-BETA", "b1", {kept("k1", "H-OTHER", "b")}}},
       {},
       {{"alpha", "k1 a"}}},
      {"saved hosts before unsaved places, then by key",
       {{"a-unsaved", false, false, "", "b1", {kept("k1", "", "u")}},
        {"z-saved", false, true, "H-Z", "b1", {kept("k1", "", "s")}}},
       {},
       {{"z-saved", "k1 s"}}},
      {"boot markers tell machines apart",
       {{"alpha", false, true, "H-ALPHA", "b1", {kept("k1")}}, {"beta", false, true, "H-BETA", "b2", {kept("k1")}}},
       {},
       {{"alpha", "k1"}, {"beta", "k1"}}},
      {"left-out keepers vanish from every listing",
       {{"@this-device", true, false, "", "b1", {kept("k1"), kept("k2")}},
        {"alpha", false, true, "H-ALPHA", "b1", {kept("k1"), kept("k3")}}},
       {"k1"},
       {{"@this-device", "k2"}, {"alpha", "k3"}}},
      {"empty listings give nothing", {{"alpha", false, true, "H-ALPHA", "b1", {}}}, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(across(c.listings, c.leaveOut), c.want) << c.name;
}

TEST(RunningShells, OnlyKeptChoicesThatKeepAreAsked) {
  std::map<std::string, hosts::KeepChoice> choices = {{"a", {.keep = true}}, {"b", {.keep = false}}, {"c", {.keep = true}}};
  auto asked = RunningShells::keptChoices(choices);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(asked.contains("a") && asked.contains("c"));
}

TEST(RunningShells, TakenOverNeedsAKeeperStillRunningAndALossByTakeOver) {
  const auto queue = std::make_shared<platform::ManualMainQueue>();
  struct Case {
    std::string keeper;
    bool gone;
    TerminalHandle::State state;
    bool want;
  } cases[] = {
      {"k", false, TerminalHandle::Lost{true, "taken"}, true},
      {"", false, TerminalHandle::Lost{true, "taken"}, false},
      {"k", true, TerminalHandle::Lost{true, "taken"}, false},
      {"k", false, TerminalHandle::Lost{false, "network"}, false},
      {"k", false, TerminalHandle::Running{}, false},
  };
  for (const auto& c : cases) {
    TerminalHandle h(1, std::nullopt, queue);
    h.setKeeperID(c.keeper);
    if (c.gone) h.setGone(TerminalHandle::HostRestarted{});
    h.setState(c.state);
    EXPECT_EQ(RunningShells::isTakenOver(h), c.want) << c.keeper << c.gone;
  }
}

TEST(RunningShells, ShownNamesPreferAnythingButTheKeeper) {
  EXPECT_EQ(RunningShells::shownName("tovrel-keeper", "bash"), "bash");
  EXPECT_EQ(RunningShells::shownName("tovrel-keeper", ""), "tovrel-keeper");
  EXPECT_EQ(RunningShells::shownName("", "vim"), "vim");
  EXPECT_EQ(RunningShells::shownName("htop", "bash"), "htop");
}

TEST(RunningShells, PreviewSkipsTheBlankBottomAndKeepsInnerBlanks) {
  // 24 rows, text on the given rows (from 1).
  auto screen = [](std::map<int, std::string> rows) {
    std::vector<terminalkit::TerminalLine> lines(24);
    for (auto& [row, text] : rows) {
      terminalkit::TerminalRun run;
      run.text = text;
      lines[static_cast<std::size_t>(row - 1)].runs.push_back(run);
    }
    return lines;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(RunningShells::previewLines(screen({{11, "a"}, {12, "b"}, {13, "c"}, {14, "d \t"}, {20, " \t\u00a0"}}), 4),
            (V{"a", "b", "c", "d"}));
  EXPECT_EQ(RunningShells::previewLines(screen({{11, "x"}, {12, "  $ ls"}, {13, "   "}, {14, "end\u3000"}}), 4),
            (V{"x", "  $ ls", "", "end"}));
  EXPECT_EQ(RunningShells::previewLines(screen({{12, "b"}, {14, "d"}}), 4), (V{"", "b", "", "d"}))
      << "row 11 is collected blank";
  EXPECT_EQ(RunningShells::previewLines(screen({{1, "top"}}), 4), V{"top"});
  EXPECT_TRUE(RunningShells::previewLines(screen({}), 4).empty());
}

RunningShell shell(std::string id, std::string name, std::string folder, std::string host = "box") {
  RunningShell s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.folder = std::move(folder);
  s.host = std::move(host);
  s.state = RunningShell::AtPrompt{};
  return s;
}

TEST(RunningShells, AlikeShellsAreNumberedByIDInPlace) {
  std::vector<RunningShell> shells = {shell("c", "make", "~/src"), shell("a", "make", "~/src"),
                                      shell("b", "make", "~/src"), shell("d", "make", "~/doc"),
                                      shell("e", "zsh", "~"),      shell("f", "bash", "~"),
                                      shell("g", "vim", "~"),      shell("h", "htop", "~")};
  shells[3].number = 7;
  RunningShells::numberAlike(shells);
  std::vector<int> numbers;
  for (const auto& s : shells) numbers.push_back(s.number);
  EXPECT_EQ(numbers, (std::vector<int>{3, 1, 2, 7, 1, 2, 0, 0}));
  EXPECT_EQ(shells[0].title(), "make \u00b7 3");
  EXPECT_EQ(shells[1].title(), "make");
  EXPECT_EQ(shells[6].title(), "vim");
}

TEST(RunningShells, OpenShellsComeFirstThenWaitingThenByID) {
  const auto queue = std::make_shared<platform::ManualMainQueue>();
  std::vector<RunningShell> shells = {shell("a", "x", ""), shell("b", "x", ""), shell("c", "x", ""),
                                      shell("d", "x", "")};
  shells[1].state = RunningShell::Waiting{};
  shells[3].handle = std::make_shared<TerminalHandle>(1, std::nullopt, queue);
  std::stable_sort(shells.begin(), shells.end(), RunningShells::before);
  std::string order;
  for (const auto& s : shells) order += s.id;
  EXPECT_EQ(order, "dbac");

  shells.push_back(shell("d", "second", ""));
  auto byID = RunningShells::byID(shells);
  EXPECT_EQ(byID.size(), 4u);
  EXPECT_TRUE(byID.at("d").handle) << "the first of an id stays";
}

TEST(RunningShells, WatchingAndLikenessOfOneShell) {
  const auto queue = std::make_shared<platform::ManualMainQueue>();
  RunningShell listed = shell("a", "vim", "~");
  listed.kept = kept("a");
  EXPECT_TRUE(listed.canWatch());
  RunningShell ended = listed;
  ended.state = RunningShell::Ended{0, ""};
  RunningShell open = listed;
  open.handle = std::make_shared<TerminalHandle>(1, std::nullopt, queue);
  RunningShell unlisted = shell("a", "vim", "~");
  for (const auto& s : {ended, open, unlisted}) EXPECT_FALSE(s.canWatch());

  EXPECT_EQ(shell("a", "bash", "~/x").likeKey(), shell("b", "zsh", "~/x").likeKey());
  EXPECT_EQ(shell("a", "shell", "~/x").likeKey(), "box\n\n~/x");
  EXPECT_NE(shell("a", "vim", "~/x").likeKey(), shell("b", "vim", "~/y").likeKey());
}

RunningShell in(std::string id, RunningShell::State state, std::string hostID = "", std::string host = "box") {
  RunningShell s = shell(std::move(id), "vim", "~", std::move(host));
  s.state = std::move(state);
  s.hostID = std::move(hostID);
  return s;
}

TEST(RunningGroups, UrgencyBadgeAndSummaryOfAList) {
  using S = RunningShell;
  const S::State running = S::Running{}, waiting = S::Waiting{}, lost = S::Lost{"x"}, trying = S::StillTrying{};
  struct Case {
    std::vector<S::State> states;
    int urgency, badge;
    std::string summary;
  } cases[] = {
      {{}, 0, 0, "No shell running"},
      {{S::Ended{0, ""}}, 0, 0, "No shell running"},
      {{S::Ended{9, "SIGKILL"}}, 3, 0, "1 crashed or killed"},
      {{S::Ended{15, "SIGTERM"}}, 0, 0, "No shell running"},
      {{S::Reconnecting{}, running}, 1, 0, "1 running"},
      {{lost, lost}, 3, 0, "2 connections lost"},
      {{lost}, 3, 0, "1 connection lost"},
      {{trying, trying}, 3, 0, "2 host not reached"},
      {{waiting, lost, waiting}, 3, 2, "1 connection lost, 2 waiting for you"},
      {{waiting, waiting}, 2, 0, "2 waiting for you"},
      {{lost, waiting, waiting, running, S::AtPrompt{}, S::HeldElsewhere{"d"}}, 3, 2,
       "1 connection lost, 2 waiting for you, 3 running"},
  };
  for (const auto& c : cases) {
    std::vector<S> shells;
    for (const auto& state : c.states) shells.push_back(in(std::to_string(shells.size()), state));
    EXPECT_EQ(RunningShells::urgency(shells), c.urgency) << c.summary;
    EXPECT_EQ(RunningShells::badgeCount(shells), c.badge) << c.summary;
    EXPECT_EQ(RunningShells::summary(shells), c.summary);
  }
}

TEST(RunningGroups, GroupsByHostInUrgencyOrderWithTheirSubtitles) {
  using S = RunningShell;
  const std::vector<S> shells = {in("a", S::Running{}, "A"), in("b", S::Running{}, "", "db"),
                                 in("c", S::Waiting{}, "A"), in("d", S::Running{}, "", "web"),
                                 in("e", S::Lost{"x"}, "", "db"), in("f", S::Ended{1, ""}, "", "web")};
  const auto groups = RunningShells::groups(shells);
  std::vector<std::string> ids, subtitles;
  for (const auto& g : groups) {
    ids.push_back(g.id);
    subtitles.push_back(g.subtitle());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"place:db", "host:A", "place:web"}));
  EXPECT_EQ(subtitles, (std::vector<std::string>{"2 shells \u00b7 1 need you", "2 shells \u00b7 1 waiting", "2 shells"}));
  EXPECT_EQ(groups[1].shells[1].id, "c") << "list order inside a group";
  EXPECT_EQ((RunningGroup{"g", "", {}, {in("x", S::Ended{0, ""})}}).subtitle(), "1 shell");
  EXPECT_EQ(RunningGroup({"g", "", {}, {in("x", S::Waiting{}), in("y", S::Lost{"z"}), in("z", S::Running{})}})
                .subtitle(),
            "3 shells \u00b7 1 waiting \u00b7 1 need you");

  RunningGroup changed = groups[0];
  changed.shells[0].state = S::Waiting{};
  EXPECT_EQ(changed, groups[0]) << "a state alone does not make a group unequal";
  std::swap(changed.shells[0], changed.shells[1]);
  EXPECT_NE(changed, groups[0]);
}

TEST(RunningGroups, ChoicesHoldUntilTheGroupGrowsMoreUrgentAndSurviveARestart) {
  using S = RunningShell;
  auto defaults = std::make_shared<platform::MemoryDefaults>();
  RunningGroup group{"host:A", "a", {}, {in("a", S::Waiting{})}};
  auto at = [&](S::State state) {
    group.shells[0].state = std::move(state);
    return group;
  };
  RunningGroupChoices choices(defaults);
  EXPECT_FALSE(choices.isOpen(at(S::Running{})));
  EXPECT_TRUE(choices.isOpen(at(S::Waiting{}))) << "no choice: open at 2 and 3";
  int heard = 0;
  auto sub = choices.subscribe([&] { ++heard; });
  choices.toggle(at(S::Waiting{}));
  EXPECT_EQ(heard, 1);
  for (S::State state : {S::State(S::Waiting{}), S::State(S::Running{}), S::State(S::Ended{0, ""})})
    EXPECT_FALSE(choices.isOpen(at(state))) << "closed at 2 stays closed at 2, 1 and 0";
  EXPECT_TRUE(choices.isOpen(at(S::Lost{"x"}))) << "opens again at 3";

  const auto stored = nlohmann::json::parse(defaults->getData("runningGroupChoices")->bytes);
  EXPECT_EQ(stored, nlohmann::json::parse(R"({"host:A":{"open":false,"urgency":2}})"));
  EXPECT_FALSE(RunningGroupChoices(defaults).isOpen(at(S::Waiting{}))) << "read back after a restart";

  const std::string malformed = R"({"host:A":{"open":false,"urgency":2},"host:B":{"open":true}})";
  defaults->setData("runningGroupChoices", malformed);
  RunningGroupChoices unreadable(defaults);
  EXPECT_TRUE(unreadable.choices().empty()) << "one bad entry spoils the whole value";
  EXPECT_TRUE(unreadable.isOpen(at(S::Waiting{})));
  EXPECT_EQ(defaults->getData("runningGroupChoices")->bytes, malformed) << "kept until the next toggle";
  unreadable.toggle(at(S::Waiting{}));
  EXPECT_NE(defaults->getData("runningGroupChoices")->bytes, malformed);
}

TEST(RunningGroups, ShellsOfAHostEndedKeptAndDesks) {
  using S = RunningShell;
  const auto queue = std::make_shared<platform::ManualMainQueue>();
  auto ssh = [](std::string user, std::string host, std::uint32_t port) {
    cv1::Destination d;
    d.set_user(std::move(user));
    d.set_host(std::move(host));
    d.set_port(port);
    return d;
  };
  std::vector<S> shells = {in("a", S::Running{}), in("b", S::Running{}, "H"), in("c", S::Ended{0, ""}),
                           in("d", S::Running{}), in("e", S::Ended{9, "SIGKILL"}), in("f", S::Running{})};
  shells[0].destination = ssh("me", "h", 0);
  shells[1].destination = ssh("me", "h", 0);
  shells[2].destination = ssh("me", "h", 0);
  shells[2].kept = kept("c");
  shells[4].kept = kept("e");
  shells[4].handle = std::make_shared<TerminalHandle>(1, std::nullopt, queue);
  auto ids = [](const std::vector<S>& list) {
    std::string out;
    for (const auto& s : list) out += s.id;
    return out;
  };
  EXPECT_EQ(ids(RunningShells::shellsOfHost(shells, ssh("me", "h", 22), "")), "a") << "port 0 and 22 alike; no ended";
  EXPECT_EQ(ids(RunningShells::shellsOfHost(shells, ssh("x", "y", 0), "H")), "b");
  EXPECT_EQ(ids(RunningShells::endedKept(shells)), "c") << "an ended one open here is not removed";

  // This computer's desk of three panes: a, d and a shell not open here.
  layout::SharedArrangement desk;
  desk.id = "D1";
  for (std::string keeper : {"a", "zz", "d"}) {
    layout::SavedPane pane;
    pane.keeper = keeper;
    desk.tab.root.tabs.push_back(pane);
  }
  shells[0].handle = std::make_shared<TerminalHandle>(2, std::nullopt, queue);
  auto desks = RunningShells::arrangedDesks(shells, {desk});
  EXPECT_TRUE(desks.empty()) << "only one member open here";
  shells[3].takenFrom = std::make_shared<TerminalHandle>(3, std::nullopt, queue);
  desks = RunningShells::arrangedDesks(shells, {desk});
  ASSERT_EQ(desks.size(), 1u);
  EXPECT_EQ(desks[0].members, (std::vector<std::string>{"a", "d"}));

  // The desk shows under the group of its first member only.
  RunningGroup first{"g1", "", {}, {shells[0]}}, second{"g2", "", {}, {shells[3], shells[5]}};
  EXPECT_EQ(RunningShells::desksOfGroup(desks, first).size(), 1u);
  EXPECT_TRUE(RunningShells::desksOfGroup(desks, second).empty());
  EXPECT_EQ(ids(RunningShells::outsideDesks(second.shells, desks)), "f");
}

TEST(KeptShellRows, NameDetailsAndHolderOfARow) {
  using namespace std::chrono_literals;
  const TimePoint now = TimePoint(1'700'000'300s);
  struct Case {
    std::string what;
    std::function<void(tv1::KeptTerminal&)> set;
    bool heldHere;
    std::string name, details, holder;
  };
  const std::vector<Case> cases = {
      {"no program, no title: the folder's last part", [](auto& k) { k.set_working_directory("/home/me/src"); }, false,
       "src", "~/src", ""},
      {"the home folder itself, with a start",
       [](auto& k) {
         k.set_program("bash");
         k.set_working_directory("/home/me");
         k.set_started(1'700'000'000);
       },
       false, "bash", "~ \u00b7 5 m", "at prompt"},
      {"a start without a folder", [](auto& k) { k.set_title("logs"); k.set_started(1'700'000'000); }, false, "logs",
       "5 m", ""},
      {"killed",
       [](auto& k) {
         k.set_program("vim");
         k.set_exited(true);
         k.set_exit_signal("SIGKILL");
       },
       false, "vim", "", "SIGKILL"},
      {"exit 3",
       [](auto& k) {
         k.set_program("make");
         k.set_exited(true);
         k.set_exit_code(3);
       },
       true, "make", "", "exit 3"},
      {"held here wins over the holder's name",
       [](auto& k) {
         k.set_program("bash");
         k.set_attached(true);
         k.set_held_by("desktop");
       },
       true, "bash", "", "open here"},
      {"held elsewhere",
       [](auto& k) {
         k.set_program("bash");
         k.set_attached(true);
         k.set_held_by("desktop");
       },
       false, "bash", "", "in the holder"},
      {"dash says nothing here", [](auto& k) { k.set_program("dash"); }, false, "dash", "", ""},
  };
  for (const auto& c : cases) {
    tv1::KeptTerminal k;
    c.set(k);
    EXPECT_EQ(keptShellName(k), c.name) << c.what;
    EXPECT_EQ(keptShellDetails(k, "/home/me", now), c.details) << c.what;
    EXPECT_EQ(keptHolderText(k, c.heldHere, "the holder"), c.holder) << c.what;
  }
}

TEST(PaneTexts, StatusTextNamesTheProgramFolderAndBranch) {
  const auto queue = std::make_shared<platform::ManualMainQueue>();
  cv1::Destination box;
  box.set_host("box");
  const std::string home = platform::demoFolder("home").value_or(platform::homeFolder());
  struct Case {
    std::string name;
    bool remote;
    std::string hostHome, program, infoFolder, directory, branch, want;
  } cases[] = {
      {"remote, everything", true, "/home/me", "make", "/home/me/src/app", "/elsewhere", "main",
       "make \u00b7 ~/src/app \u00b7 main"},
      {"here, the home folder alone", false, "", "", "", home, "", "~"},
      {"remote without a home folder", true, "", "", "", "/home/me/src", "", "/home/me/src"},
      {"nothing known", true, "/home/me", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    TerminalHandle h(1, c.remote ? std::optional(box) : std::nullopt, queue);
    h.setHostHome(c.hostHome);
    tv1::TerminalInfo info;
    info.set_program(c.program);
    info.set_directory(c.infoFolder);
    info.set_branch(c.branch);
    h.setInfo(info);
    h.setDirectory(c.directory);
    EXPECT_EQ(h.statusText(), c.want) << c.name;
  }
}

TEST(PaneTexts, TheKeyboardHolderIsToldApartFromThisDevice) {
  const auto queue = std::make_shared<platform::ManualMainQueue>();
  struct Case {
    std::optional<std::pair<std::string, std::string>> holder;  // (client, client id)
    std::optional<std::string> want;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {std::pair<std::string, std::string>{"renamed", "ME"}, "laptop"},
      {std::pair<std::string, std::string>{"", "X"}, "another device"},
      {std::pair<std::string, std::string>{"desktop", "X"}, "desktop"},
      {std::pair<std::string, std::string>{"laptop", "X"}, "another laptop"},
  };
  for (const auto& c : cases) {
    TerminalHandle h(1, std::nullopt, queue);
    EXPECT_EQ(h.keyboardHolder("ME", "laptop"), std::nullopt);
    tv1::TerminalPresent present;
    if (c.holder) {
      present.mutable_holder()->set_client(c.holder->first);
      present.mutable_holder()->set_client_id(c.holder->second);
    }
    h.setPresent(present);
    EXPECT_EQ(h.keyboardHolder("ME", "laptop"), c.want);
  }
}

}  // namespace
}  // namespace norvo::session
