// Desk sharing over a recording door to the core: which shells are given a
// desk's arrangement, when its time stamp moves, and how an arranged desk
// of another device opens here.
#include <gtest/gtest.h>

#include <stdio.h>

#include <cctype>
#include <fstream>

#include "base/testing/temp_dir.h"
#include "desks/desk_sharing.h"
#include "desks/testing/desk_shapes.h"

namespace norvo::desks {
namespace {

using namespace testing;
using layout::SavedPane;
using layout::SavedTab;
using layout::SharedArrangement;

class DeskSharingTest : public DeskShapes {
 protected:
  // Gives the shell a keeper named after it, started by `device`.
  void keptBy(char name, std::string_view device) {
    auto h = session().terminal(pane(name).number);
    h->setKeeperID(keeperOf(name));
    h->setKeeperStartedByID(std::string(device));
  }
  static std::string keeperOf(char name) {
    std::string id(15, '0');
    id += static_cast<char>(std::tolower(name));  // g++ 12 sees bounds trouble in string&& + char that is not there
    return id;
  }
  std::vector<const WindowModel*> windows() const { return {window_.get()}; }
  // The arrangement texts sent since the last look, by shell name.
  std::map<char, std::string> sentTexts() {
    std::map<char, std::string> out;
    for (const auto& m : taken())
      if (m.has_set_arrangement())
        out[names_.at(m.set_arrangement().terminal_id())] = m.set_arrangement().arrangement();
    return out;
  }
  static double at(const std::string& text) { return SharedArrangement::fromJson(text).value().at; }

  double now_ = 1765880000123.5;
  DeskSharing sharing_{[this] { return &session(); }, [this] { return now_; }};
};

TEST_F(DeskSharingTest, OnlyHeldShellsThisDeviceStartedAreGivenTheArrangement) {
  auto d = desk('M');  // mine, held
  beside(*d, 'M', 'W', PaneEdge::kRight);   // mine, watched from another client
  beside(*d, 'W', 'T', PaneEdge::kBottom);  // another device's, held here
  beside(*d, 'T', 'J', PaneEdge::kRight);   // mine, joined before any presence record
  beside(*d, 'J', 'N', PaneEdge::kRight);   // no keeper
  for (char name : {'M', 'W', 'J'}) keptBy(name, kThisDevice);
  keptBy('T', kOtherDevice);
  tv1::TerminalPresent watched;
  watched.set_holding(false);
  session().terminal(pane('W').number)->setPresent(watched);
  session().terminal(pane('J').number)->setJoined(true);
  auto single = desk('S');
  keptBy('S', kThisDevice);
  sent_->clear();

  sharing_.publish(windows());
  const auto sent = sentTexts();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent.contains('M'));
  auto arrangement = SharedArrangement::fromJson(sent.at('M'));
  ASSERT_TRUE(arrangement);
  EXPECT_EQ(arrangement->id, d->id().text());
  EXPECT_EQ(arrangement->device, session().deviceName().name());
  EXPECT_EQ(arrangement->at, now_);
  EXPECT_EQ(arrangement->keepers(),
            (std::vector<std::string>{keeperOf('M'), keeperOf('W'), keeperOf('T'), keeperOf('J')}));

  // Listed the same, unstamped; the desk of one pane is neither.
  const auto listed = sharing_.arrangedDesks(windows());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, d->id().text());
  EXPECT_EQ(listed[0].at, 0);
}

TEST_F(DeskSharingTest, TheTimeMovesOnlyWhenTheDeskChanges) {
  auto d = desk('A');
  beside(*d, 'A', 'B', PaneEdge::kRight);
  keptBy('A', kThisDevice);
  keptBy('B', kThisDevice);
  const auto publish = [&] {
    now_ += 1000;
    sharing_.publish(windows());
    return sentTexts();
  };
  const auto first = publish();
  const auto again = publish();
  EXPECT_EQ(first, again) << "an unchanged desk is sent the same text, time and all";
  EXPECT_EQ(at(first.at('A')), now_ - 1000);

  d->tab().setName("renamed");
  const auto renamed = publish();
  EXPECT_EQ(at(renamed.at('A')), now_);
  EXPECT_EQ(SharedArrangement::fromJson(renamed.at('A'))->tab.name, "renamed");

  // Closed, the desk is forgotten: back later, it is new.
  window_->removeDesk(*d);
  EXPECT_TRUE(publish().empty());
  window_->addDesk(d, true);
  EXPECT_EQ(at(publish().at('A')), now_);
}

TEST_F(DeskSharingTest, TheTextHasItsKeysSortedAsPythonWouldDumpThem) {
  auto d = desk('A');
  beside(*d, 'A', 'B', PaneEdge::kRight);
  stacked(*d, 'B', 'C');
  for (char name : {'A', 'B', 'C'}) keptBy(name, kThisDevice);
  window_->renamePane(pane('C'), *d, "ünïcode \"quoted\"");
  d->tab().setName("dësk");
  sharing_.publish(windows());
  const std::string text = sentTexts().at('A');

  base::testing::TempDir dir{"nv-sharing"};
  const auto file = dir.path() / "arrangement.json";
  std::ofstream(file) << text;
  const std::string command =
      "python3 -c 'import json,sys; t=open(sys.argv[1],encoding=\"utf-8\").read(); "
      "sys.stdout.write(json.dumps(json.loads(t), sort_keys=True, separators=(\",\",\":\"), ensure_ascii=False))' " +
      file.string();
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string redumped;
  char buffer[4096];
  for (std::size_t n; (n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0;) redumped.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(redumped, text);
}

// An arrangement of three kept shells, "one" | ("two" over "three").
SharedArrangement threeShells() {
  const auto pane = [](std::string keeper, std::string name) {
    SavedPane p;
    p.keeper = std::move(keeper);
    p.tabName = std::move(name);
    return p;
  };
  SavedPane column;
  column.axis = SplitAxis::kVertical;
  column.children = {pane("000000000000000b", "two"), pane("000000000000000c", "three")};
  column.fractions = {0.3, 0.7};
  SavedPane root;
  root.axis = SplitAxis::kHorizontal;
  root.children = {pane("000000000000000a", "one"), column};
  root.fractions = {0.6, 0.4};
  return *SharedArrangement::make(SavedTab{root, "000000000000000c", "work"}, "D35C", "laptop");
}

TEST_F(DeskSharingTest, OpeningAnArrangedDeskJoinsTheMembersThatRunAndAreNotOpen) {
  const SharedArrangement arrangement = threeShells();
  const layout::ArrangedDesk arranged{arrangement, arrangement.keepers()};
  const auto listed = [](const std::string& keeper, session::RunningShell::State state) {
    session::RunningShell s;
    s.id = keeper;
    s.state = std::move(state);
    s.kept.emplace().set_keeper_id(keeper);
    return std::pair(keeper, s);
  };
  std::map<std::string, session::RunningShell> shells = {
      listed("000000000000000a", session::RunningShell::Ended{}),
      listed("000000000000000b", session::RunningShell::AtPrompt{}),
      listed("000000000000000c", session::RunningShell::AtPrompt{}),
  };
  shells["000000000000000b"].handle = filedShell();  // already open here

  sharing_.openDesk(arranged, shells, std::nullopt, *window_);
  const auto opens = taken();
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].open_local().adopt(), "000000000000000c");
  EXPECT_FALSE(opens[0].open_local().join());
  ASSERT_EQ(window_->tabs().size(), 1u);
  const WindowTab& opened = *window_->tabs()[0];
  EXPECT_EQ(opened.tab().allPanes().size(), 1u);
  EXPECT_EQ(opened.tab().name(), "work");
  EXPECT_EQ(opened.tab().tabNames().size(), 1u);
  EXPECT_EQ(opened.tab().tabNames().begin()->second, "three");

  // Nothing to open: no desk.
  shells["000000000000000c"].state = session::RunningShell::Ended{};
  sharing_.openDesk(arranged, shells, std::nullopt, *window_);
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(window_->tabs().size(), 1u);

  // Without a room the published splits stand as they were.
  shells["000000000000000a"].state = session::RunningShell::AtPrompt{};
  shells["000000000000000b"].handle = nullptr;
  shells["000000000000000c"].state = session::RunningShell::AtPrompt{};
  sharing_.openDesk(arranged, shells, std::nullopt, *window_);
  ASSERT_EQ(window_->tabs().size(), 2u);
  const TabModel& all = window_->tabs()[1]->tab();
  EXPECT_EQ(window_->selected(), 1);
  const auto* root = all.tree().asSplit();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->fractions, (std::vector<double>{0.6, 0.4}));
  EXPECT_EQ(root->children[1].asSplit()->fractions, (std::vector<double>{0.3, 0.7}));
  EXPECT_EQ(all.tabNames().size(), 3u);
}

}  // namespace
}  // namespace norvo::desks
