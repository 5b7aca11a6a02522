// The running-shells rules: one listing per kept shell, names, preview
// lines, order and numbering, the shells' own small values, and the two
// pane texts of a handle.
#include "session/running_shells.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/app_folders.h"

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
