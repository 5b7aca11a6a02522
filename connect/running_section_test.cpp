// The running section's plain rules: cells of the shell grid, desk columns,
// a desk card's texts and its miniature's split and tabs.
#include "connect/running_section.h"

#include <gtest/gtest.h>

namespace norvo::connect {
namespace {

using session::RunningShell;

RunningShell shell(std::string id, bool tall = false, std::string name = "", std::string folder = "") {
  RunningShell s;
  s.id = std::move(id);
  s.name = name.empty() ? s.id : std::move(name);
  s.folder = std::move(folder);
  s.state = RunningShell::Running{};
  if (tall) s.preview = {"$ make"};
  return s;
}

std::string cells(const std::vector<RunningShell>& shells) {
  std::string out;
  for (const auto& cell : shellCells(shells)) {
    out += "[";
    for (const auto& s : cell) out += s.id;
    out += "]";
  }
  return out;
}

TEST(RunningSection, ShortShellsPairUpAndTallOnesTakeACellAtOnce) {
  EXPECT_EQ(cells({shell("A"), shell("B", true), shell("C"), shell("D"), shell("E")}), "[B][AC][DE]");
  EXPECT_EQ(cells({shell("A")}), "[A]") << "a lone short shell";
  EXPECT_EQ(cells({}), "");
  auto open = shell("O");
  open.handle = std::make_shared<session::TerminalHandle>(1, std::nullopt,
                                                          std::make_shared<platform::ManualMainQueue>());
  EXPECT_TRUE(isTall(open)) << "open here without preview lines";
  EXPECT_EQ(cells({shell("A"), open, shell("C")}), "[O][AC]");
}

TEST(RunningSection, DeskColumnsSpanTwoShellColumns) {
  struct Case {
    int n;
    double width;
    DeskColumns want;
  } cases[] = {
      {1, 500, {1, 0}},
      {2, 644, {1, 2 * 294 + 12}},
      {3, 656, {1, 2 * 196 + 12}},
      {4, 880, {2, 2 * 200 + 12}},
      {5, 592, {2, 2 * 100 + 12}},
      {6, 980, {3, 2 * 146 + 12}},
      {7, 816, {3, 2 * 100 + 12}},
  };
  for (const auto& c : cases) EXPECT_EQ(deskColumns(c.n, c.width), c.want) << c.n;
}

layout::ArrangedDesk desk(std::string name, std::string device = "studio") {
  layout::ArrangedDesk d;
  d.arrangement.tab.name = std::move(name);
  d.arrangement.device = std::move(device);
  return d;
}

TEST(RunningSection, DeskCardTextsInTheirThreeCases) {
  const auto queue = std::make_shared<platform::ManualMainQueue>();
  std::vector<RunningShell> shells = {shell("1", false, "a", "/src/app"), shell("2", false, "b"),
                                      shell("3", false, "c")};
  EXPECT_EQ(deskTitle(desk("Build"), shells), "Build");
  EXPECT_EQ(deskTitle(desk(""), {}), "Desk");
  EXPECT_EQ(deskTitle(desk(""), shells), "app");
  EXPECT_EQ(deskTitle(desk(""), {shell("x", false, "vim")}), "vim");
  EXPECT_EQ(deskSubtitle(shells), "3 shells \u00b7 a, b, c");

  EXPECT_EQ(deskActionTitle(desk(""), shells), "Open as on studio");
  EXPECT_EQ(deskHint(desk(""), shells), "Opens the desk as on studio");
  EXPECT_EQ(deskActionTitle(desk(""), {}), "Open as on studio") << "no shells";
  for (auto& s : shells) s.handle = std::make_shared<session::TerminalHandle>(1, std::nullopt, queue);
  EXPECT_EQ(deskActionTitle(desk(""), shells), "Show Desk");
  EXPECT_EQ(deskHint(desk(""), shells), "Shows the desk");
  shells[1].handle.reset();
  shells[1].takenFrom = std::make_shared<session::TerminalHandle>(2, std::nullopt, queue);
  EXPECT_EQ(deskActionTitle(desk(""), shells), "Take Back");
  EXPECT_EQ(deskHint(desk(""), shells), "Takes the desk's shells back");

  EXPECT_FALSE(deskWaiting(shells));
  shells[2].state = RunningShell::Waiting{};
  EXPECT_TRUE(deskWaiting(shells));
}

TEST(RunningSection, TheMiniatureSplitsTabsAndFindsItsShells) {
  const auto lengths = splitLengths(301, {0.5, 0.25, 0.25});
  EXPECT_EQ(lengths, (std::vector<double>{149.5, 74.75, 74.75}));
  EXPECT_EQ(splitLengths(1, {0.5, 0.5}), (std::vector<double>{0, 0})) << "no room left after the gap";

  layout::SavedPane stack;
  for (std::string keeper : {"k1", "k2", "k3"}) {
    layout::SavedPane tab;
    tab.keeper = keeper;
    stack.tabs.push_back(tab);
  }
  struct Case {
    std::int64_t selected;
    std::string keeper;
  } cases[] = {{9, "k3"}, {-2, "k1"}, {1, "k2"}};
  for (const auto& c : cases) {
    stack.selected = c.selected;
    EXPECT_EQ(shownPane(stack).keeper, c.keeper) << c.selected;
  }
  EXPECT_EQ(tabsBadge(stack), "3 tabs");
  EXPECT_EQ(tabsBadge(stack.tabs[0]), "");

  stack.selected = 0;
  std::vector<RunningShell> shells = {shell("k1", false, "first"), shell("k1", false, "second")};
  EXPECT_EQ(paneShell(stack, shells)->name, "first") << "two members with one id: the first";
  stack.selected = 2;
  EXPECT_FALSE(paneShell(stack, shells)) << "a keeper that is not listed";

  layout::SavedPane empty;
  EXPECT_FALSE(empty.tree()) << "a root that gives no tree";
}

}  // namespace
}  // namespace norvo::connect
