// Pictures of the pane views for `make screenshots`: a desk of nested splits
// with stacked tabs and their marks, the open pane menu, a pane per tone of
// the state line, a status line with ports, a failed transfer and the
// Korean-input line. Under plain ctest they are drawn offscreen and the
// checks still run; nothing is written.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QVBoxLayout>

#include "app/panes/pane_content.h"
#include "app/panes/pane_lines.h"
#include "app/panes/pane_menu.h"
#include "app/panes/pane_split_view.h"
#include "app/panes/pane_stack.h"
#include "app/testing/screenshot.h"
#include "desks/testing/desk_shapes.h"

namespace norvo::app_panes {
namespace {

using namespace desks::testing;
using desks::PaneEdge;
using desks::PaneID;
using session::TerminalHandle;
namespace tv1 = ::terminal::v1;

class PaneScreenshot : public DeskShapes {
 protected:
  void TearDown() override {
    shown_.clear();
    DeskShapes::TearDown();
  }
  PaneContent* content(const std::shared_ptr<TerminalHandle>& h, QWidget* parent) {
    PaneContent::Options options;
    options.hostName = h->isRemote() ? "build-box" : "";
    options.facts.deviceID = std::string(kThisDevice);
    options.facts.home = "/home/ann";
    auto* p = new PaneContent(h, app_.terminalSession, PaneContent::Hooks{}, options, parent);
    return p;
  }
  QWidget* window(QSize size) {
    shown_.push_back(std::make_unique<QWidget>());
    shown_.back()->resize(size);
    return shown_.back().get();
  }
  static void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  std::vector<std::unique_ptr<QWidget>> shown_;
};

TEST_F(PaneScreenshot, NestedSplitsWithStackedTabsMarksAndThePaneMenu) {
  // H(A+E stacked | V(B+D stacked / C))
  auto d = desk('A');
  beside(*d, 'A', 'B', PaneEdge::kRight);
  beside(*d, 'B', 'C', PaneEdge::kBottom);
  stacked(*d, 'B', 'D');
  stacked(*d, 'A', 'E');
  for (char p : {'A', 'B', 'C', 'D', 'E'}) d->tab().setTabName(pane(p), std::string("shell ") + p);
  session::PaneAttention waiting;
  waiting.unread = true;
  d->handle(pane('D').number)->setAttention(waiting);
  d->handle(pane('E').number)->setState(TerminalHandle::Failed{"Connection refused"});
  session::PaneAttention busy;
  busy.status.set_state("working");
  busy.status.set_progress(40);
  d->handle(pane('C').number)->setAttention(busy);

  QWidget* top = window(QSize(1000, 620));
  auto* column = new QVBoxLayout(top);
  column->setContentsMargins(0, 0, 0, 0);
  std::vector<PaneStack*> stacks;
  auto* split = new PaneSplitView(
      d->tab().shownTree(),
      [&](PaneID shown) -> QWidget* {
        auto it = d->handles().find(shown.number);
        QWidget* inside = it != d->handles().end() ? static_cast<QWidget*>(content(it->second, nullptr)) : new QWidget;
        auto* stack = new PaneStack(window_, d, shown, inside);
        stacks.push_back(stack);
        return stack;
      },
      [](const auto&, const auto&) {}, top);
  column->addWidget(split);
  top->show();
  settle();
  ASSERT_EQ(stacks.size(), 3u);
  std::size_t tabs = 0;
  for (PaneStack* s : stacks) tabs += s->tabBar()->tabs().size();
  EXPECT_EQ(tabs, 5u);
  app_testing::saveScreenshot(*top, "pane-tree-nested-splits");

  PaneMenu menu;
  menu.model = window_;
  menu.rename = [](desks::WindowTab&) {};
  menu.sendFile = [] {};
  menu.find = [] {};
  QMenu* shownMenu = menu.make(top);
  shownMenu->popup(top->mapToGlobal(QPoint(top->width() - 260, 30)));
  settle();
  EXPECT_TRUE(shownMenu->isVisible());
  EXPECT_GT(shownMenu->actions().size(), 5);
  app_testing::saveScreenshot(*shownMenu, "pane-menu-open");
  shownMenu->close();
}

TEST_F(PaneScreenshot, StateLineTonesStatusPortsAFailedTransferAndTheKoreanLine) {
  struct Row {
    const char* name;
    std::function<void(TerminalHandle&)> set;
  };
  const std::vector<Row> rows = {
      {"pane-state-taken-over", [](TerminalHandle& h) { h.setState(TerminalHandle::Lost{true, ""}); }},
      {"pane-state-failed", [](TerminalHandle& h) { h.setState(TerminalHandle::Failed{"Connection refused"}); }},
      {"pane-state-host-restarted",
       [](TerminalHandle& h) {
         h.setState(TerminalHandle::Running{});
         h.setGone(TerminalHandle::HostRestarted{});
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto h = filedShell();
    h->setKeeperID("0123456789abcdef");
    row.set(*h);
    QWidget* top = window(QSize(720, 260));
    auto* column = new QVBoxLayout(top);
    column->setContentsMargins(0, 0, 0, 0);
    PaneContent* p = content(h, top);
    column->addWidget(p);
    top->show();
    settle();
    ASSERT_NE(p->stateLine(), nullptr);
    app_testing::saveScreenshot(*top, row.name);
  }

  // A running shell listening on two ports, a failed upload and a command
  // typed with the Korean input on.
  auto h = filedShell();
  h->setDirectory("/home/ann/web");
  tv1::TerminalInfo info;
  info.set_program("node");
  for (auto [port, process] : {std::pair{3000u, "node"}, {8080u, ""}}) {
    auto* p = info.add_ports();
    p->set_port(port);
    p->set_process(process);
  }
  h->setInfo(info);
  h->setTypedInKorean(session::TypedInKorean{"햣", "git"});
  auto failed = std::make_shared<session::FileTransfer>(42, "report.pdf", true);
  failed->setState(session::FileTransfer::Failed{"Permission denied"});
  h->setTransfers({failed});
  QWidget* top = window(QSize(720, 300));
  auto* column = new QVBoxLayout(top);
  column->setContentsMargins(0, 0, 0, 0);
  PaneContent* p = content(h, top);
  column->addWidget(p);
  top->show();
  settle();
  EXPECT_NE(p->statusLine(), nullptr);
  EXPECT_NE(p->transfersLine(), nullptr);
  EXPECT_NE(p->koreanLine(), nullptr);
  app_testing::saveScreenshot(*top, "pane-status-ports-transfer-korean");
}

}  // namespace
}  // namespace norvo::app_panes
