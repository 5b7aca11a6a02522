// Moves and shared desks over the real core and real keepers. Shells stay
// attached through every move; a desk published by one device is stored in
// its shells' keepers, and a second device on the same keepers folder finds
// it in its listing and opens it with the published splits, fitted to its
// window.
#include <gtest/gtest.h>

#include "base/private_file.h"
#include "desks/desk_sharing.h"
#include "desks/testing/local_shells_fixture.h"
#include "engine/keeper/state_files.h"

namespace norvo::desks {
namespace {

using session::TerminalHandle;
using testing::T;

class DeskSharingIntegration : public testing::LocalShellsTest {
 protected:
  // A new desk of one shell with its prompt shown.
  std::shared_ptr<TerminalHandle> newDesk() {
    window_->newDesk();
    auto h = newest();
    EXPECT_TRUE(prompted(*h));
    return h;
  }
  std::shared_ptr<TerminalHandle> split() {
    window_->split(SplitAxis::kHorizontal);
    auto h = newest();
    EXPECT_TRUE(prompted(*h));
    return h;
  }
  std::string storedArrangement(const std::string& keeperID) const {
    auto text = base::readFile(keepers() + "/" + keeperID + ".json");
    if (!text) return {};
    auto d = keeper::parseDescription(*text);
    return d ? d->meta.arrangement : std::string();
  }
  // Every given shell's keeper runs with a client attached.
  bool allAttached(const std::vector<std::shared_ptr<TerminalHandle>>& shells) {
    return polled([&] {
      const auto now = listed();
      return std::all_of(shells.begin(), shells.end(), [&](const auto& h) {
        auto it = now.find(h->keeperID());
        return it != now.end() && it->second;
      });
    });
  }
};

TEST_F(DeskSharingIntegration, ShellsStayAttachedThroughMovesBetweenDesksAndWindows) {
  startAs(testing::kThisDevice);
  auto a = newDesk();
  auto b = split();
  auto c = newDesk();
  auto other = WindowModel::make("other", app_);
  app_.windows["window"] = window_.get();
  app_.windows["other"] = other.get();
  sent_->clear();

  WindowTab& first = *window_->tabs()[0];
  WindowTab& second = *window_->tabs()[1];
  window_->merge(second, first);
  ASSERT_EQ(window_->tabs().size(), 1u);
  window_->moveToNewDesk(T(b->id()), first);
  ASSERT_EQ(window_->tabs().size(), 2u);
  other->moveDesk(*window_->tabs()[1], *window_, nullptr);
  other->movePane(T(a->id()), *window_->tabs()[0], *window_, *other->tabs()[0], T(b->id()),
                  MovePlacement::atEdge(PaneEdge::kBottom));
  EXPECT_EQ(window_->tabs().size(), 1u);
  EXPECT_EQ(other->tabs()[0]->handles().size(), 2u);

  EXPECT_TRUE(sent_->of(cv1::AppToCore::kClose).empty());
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kDetach).empty());
  EXPECT_TRUE(allAttached({a, b, c}));
  // Each shell still answers where it now is.
  type(*a, "echo moved-a\r");
  EXPECT_TRUE(until([&] { return screen(*a).find("\nmoved-a") != std::string::npos; })) << screen(*a);
}

TEST_F(DeskSharingIntegration, ADeskPublishedHereOpensOnAnotherDeviceFittedToItsWindow) {
  startAs(testing::kThisDevice);
  auto left = newDesk();
  auto right = split();
  auto alone = newDesk();
  WindowTab& shared = *window_->tabs()[0];
  window_->renamePane(T(right->id()), shared, "logs");
  sent_->clear();

  DeskSharing sharing([this] { return app_.terminalSession.get(); });
  sharing.publish({window_.get()});
  std::map<std::uint64_t, std::string> texts;
  for (const auto& m : sent_->of(cv1::AppToCore::kSetArrangement))
    texts[m.set_arrangement().terminal_id()] = m.set_arrangement().arrangement();
  ASSERT_EQ(texts.size(), 2u) << "the desk of one shell is not published";
  const std::string text = texts[left->id()];
  EXPECT_EQ(texts[right->id()], text);
  EXPECT_TRUE(polled([&] {
    return storedArrangement(left->keeperID()) == text && storedArrangement(right->keeperID()) == text;
  }));
  EXPECT_EQ(storedArrangement(alone->keeperID()), "");

  // The second device: its own id, the same keepers.
  startAs(testing::kOtherDevice);
  std::vector<std::pair<std::string, std::string>> pairs;
  std::map<std::string, session::RunningShell> shells;
  for (const auto& kept : kept_) {
    pairs.emplace_back(kept.keeper_id(), kept.arrangement());
    session::RunningShell s;
    s.id = kept.keeper_id();
    s.kept = kept;
    s.state = session::RunningShell::AtPrompt{};
    shells[s.id] = s;
  }
  ASSERT_EQ(shells.size(), 3u);
  const auto arranged = layout::SharedDesks::desks(pairs);
  ASSERT_EQ(arranged.size(), 1u);
  EXPECT_EQ(arranged[0].members, (std::vector<std::string>{left->keeperID(), right->keeperID()}));

  // A window with room for one pane across: the second joins the first's stack.
  DeskSharing there([this] { return app_.terminalSession.get(); });
  there.openDesk(arranged[0], shells, layout::DeskRoom{300, 400, {200, 100}}, *window_);
  ASSERT_EQ(window_->tabs().size(), 1u);
  const WindowTab& opened = *window_->tabs()[0];
  EXPECT_FALSE(opened.tab().tree().isSplit());
  ASSERT_EQ(opened.handles().size(), 2u);
  std::map<std::string, PaneID> byKeeper;
  for (const auto& [id, h] : opened.handles()) byKeeper[h->keeperID()] = T(id);
  EXPECT_EQ(opened.tab().stack(opened.tab().tree().firstLeaf()),
            (std::vector<PaneID>{byKeeper[left->keeperID()], byKeeper[right->keeperID()]}));
  EXPECT_EQ(opened.tab().tabNames().at(byKeeper[right->keeperID()]), "logs");
  for (const auto& [id, h] : opened.handles()) EXPECT_TRUE(prompted(*h)) << screen(*h);

  // With room enough the published split stands.
  window_->closeDesk(0, false);
  for (auto& [id, s] : shells) s.handle = nullptr;
  there.openDesk(arranged[0], shells, layout::DeskRoom{1200, 800, {200, 100}}, *window_);
  ASSERT_EQ(window_->tabs().size(), 1u);
  const auto* split = window_->tabs()[0]->tab().tree().asSplit();
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(split->fractions, (std::vector<double>{0.5, 0.5}));
}

}  // namespace
}  // namespace norvo::desks
