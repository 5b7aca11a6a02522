#include "desks/layout_capture.h"

#include <gtest/gtest.h>

#include "platform/main_queue.h"
#include "desks/testing/pane_ids.h"

namespace norvo::desks {
namespace {

using layout::SavedPane;
using session::TerminalHandle;
namespace tv1 = ::terminal::v1;
using testing::T;

struct CaptureServices : WindowServices {
  ConnectModel connectModel;
  WebPages registry;
  session::TerminalSession* session() override { return nullptr; }
  ConnectModel& connect() override { return connectModel; }
  WebPages& pages() override { return registry; }
  AttentionTracker* attention() override { return nullptr; }
  void scheduleSave() override {}
  WindowModel* model(std::string_view) override { return nullptr; }
  void askBeforeEnding(WindowModel&, std::vector<std::string>, std::function<void()> proceed) override { proceed(); }
};

class LayoutCapture : public ::testing::Test {
 protected:
  // A shell; an empty keeper is a shell no keeper holds.
  std::shared_ptr<TerminalHandle> shell(std::uint64_t id, std::string keeper,
                                        std::optional<cv1::Destination> where = std::nullopt) {
    auto h = std::make_shared<TerminalHandle>(id, std::move(where), queue_);
    h->setKeeperID(std::move(keeper));
    return h;
  }
  // Shells 1 … n side by side, focused on the first.
  std::shared_ptr<WindowTab> desk(std::vector<std::shared_ptr<TerminalHandle>> shells) {
    std::vector<PaneTree> leaves;
    WindowTab::Handles handles;
    for (const auto& h : shells) {
      leaves.emplace_back(T(h->id()));
      handles[h->id()] = h;
    }
    PaneTree tree = leaves.size() == 1 ? leaves.front()
                                       : PaneTree::split(SplitAxis::kHorizontal, leaves,
                                                         std::vector<double>(leaves.size(), 1.0 / leaves.size()));
    return std::make_shared<WindowTab>(hosts::Uuid::random(), TabModel(tree, T(shells.front()->id())), handles);
  }
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  CaptureServices app_;
};

TEST_F(LayoutCapture, AShellWithoutAKeeperIsLeftOutAndItsNeighboursShareItsPlace) {
  auto d = desk({shell(1, "k1"), shell(2, ""), shell(3, "k3")});
  auto saved = savedTabOfDesk(*d);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->root.children.size(), 2u);
  EXPECT_EQ(saved->root.children[0].keeper, "k1");
  EXPECT_EQ(saved->root.children[1].keeper, "k3");
  EXPECT_DOUBLE_EQ(saved->root.fractions[0], 0.5);
  EXPECT_EQ(saved->focus, "k1");

  cv1::Destination plain;
  plain.set_host("box");
  EXPECT_FALSE(savedTabOfDesk(*desk({shell(4, "k4", plain)})));
  EXPECT_FALSE(savedTabOfDesk(*desk({shell(5, "")})));
}

// A stack of three whose shown second tab has no keeper is saved as two with
// the first selected; a stack left with one tab is that pane alone.
TEST_F(LayoutCapture, StacksKeepTheirKeptTabs) {
  auto a = shell(1, "k1");
  auto b = shell(2, "");
  auto c = shell(3, "k3");
  auto d = desk({a});
  auto handles = d->handles();
  handles[2] = b;
  handles[3] = c;
  d->setHandles(handles);
  d->tab().addTab(T(2), T(1));
  d->tab().addTab(T(3), T(2));
  d->tab().show(T(2));
  d->tab().setTabName(T(3), "logs");
  auto saved = savedTabOfDesk(*d);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->root.tabs.size(), 2u);
  EXPECT_EQ(saved->root.tabs[1].tabName, "logs");
  EXPECT_EQ(saved->root.selected, 0);

  auto e = desk({shell(4, "k4")});
  auto more = e->handles();
  more[5] = shell(5, "");
  e->setHandles(more);
  e->tab().addTab(T(5), T(4));
  auto single = savedTabOfDesk(*e);
  ASSERT_TRUE(single);
  EXPECT_TRUE(single->root.tabs.empty());
  EXPECT_EQ(single->root.keeper, "k4");
}

TEST_F(LayoutCapture, TheFolderAndResumeFallBackToWhatTheLastRestoreGave) {
  auto h = shell(1, "k1");
  h->setSavedDirectory("/saved");
  h->setSavedResume("agent --resume 1");
  EXPECT_EQ(savedPaneOfTerminal(*h)->directory, "/saved");
  EXPECT_EQ(savedPaneOfTerminal(*h)->resume, "agent --resume 1");
  tv1::TerminalInfo info;
  info.set_directory("/reported");
  h->setInfo(info);
  EXPECT_EQ(savedPaneOfTerminal(*h)->directory, "/reported");
  h->setDirectory("/live");
  EXPECT_EQ(savedPaneOfTerminal(*h)->directory, "/live");

  cv1::Destination where;
  where.set_host("box");
  where.set_user("me");
  where.set_port(2222);
  where.set_keeper(true);
  auto remote = shell(2, "k2", where);
  remote->setHostBoot("hb");
  auto pane = savedPaneOfTerminal(*remote);
  ASSERT_TRUE(pane && pane->host);
  EXPECT_EQ(pane->host->host, "box");
  EXPECT_EQ(pane->host->port, 2222);
  EXPECT_EQ(pane->hostBoot, "hb");
}

// The selected desk is saved as its place among the kept desks.
TEST_F(LayoutCapture, TheSelectionIsCountedAmongTheKeptDesks) {
  auto window = WindowModel::make("w", app_);
  for (std::uint64_t i = 1; i <= 5; ++i)
    window->addDesk(desk({shell(i, i == 2 || i == 3 ? "" : "k" + std::to_string(i))}), false);
  window->selectDesk(4);
  auto saved = savedWindow(*window);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->tabs.size(), 3u);
  EXPECT_EQ(saved->selected, 2);
  window->selectDesk(2);  // left out: the kept desk before it stands in
  EXPECT_EQ(savedWindow(*window)->selected, 0);

  auto empty = WindowModel::make("e", app_);
  empty->addDesk(desk({shell(9, "")}), true);
  EXPECT_FALSE(savedWindow(*empty));
}

TEST_F(LayoutCapture, SavedPortsOutsideTheRangeGoToTheCoreAsZero) {
  for (auto [port, expected] : std::vector<std::pair<std::int64_t, std::uint32_t>>{
           {0, 0}, {-5, 0}, {22, 22}, {65535, 65535}, {65536, 0}, {std::int64_t{1} << 40, 0}}) {
    layout::SavedDestination saved;
    saved.host = "h";
    saved.port = port;
    const auto d = coreDestination(saved);
    EXPECT_EQ(d.port(), expected) << port;
    EXPECT_TRUE(d.keeper());
    EXPECT_FALSE(d.this_device());
  }
}

// A saved desk comes back over the shells the opener gives, keeping its
// shape, focus, name and tab names; a pane not opened is dropped.
TEST_F(LayoutCapture, RebuildsADeskOverTheOpenedShells) {
  auto original = desk({shell(1, "k1"), shell(2, "k2"), shell(3, "k3")});
  original->tab().setName("work");
  original->tab().focus(T(2));
  auto saved = savedTabOfDesk(*original);
  ASSERT_TRUE(saved);
  std::uint64_t next = 10;
  auto rebuilt = rebuildDesk(*saved, [&](const SavedPane& pane) -> std::shared_ptr<TerminalHandle> {
    if (pane.keeper == "k3") return nullptr;
    return shell(next++, pane.keeper);
  });
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->tab().name(), "work");
  EXPECT_EQ(rebuilt->tab().tree().leaves(), (std::vector<PaneID>{T(10), T(11)}));
  EXPECT_EQ(rebuilt->focusedHandle()->keeperID(), "k2");
  EXPECT_FALSE(rebuildDesk(*saved, [](const SavedPane&) { return nullptr; }));
}

}  // namespace
}  // namespace norvo::desks
