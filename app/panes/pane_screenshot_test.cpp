// Pictures of the pane views for `make screenshots`: a desk of nested splits
// over real shells with stacked tabs and their marks, the open pane menu, a pane per tone of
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
#include "desks/testing/local_shells_fixture.h"

namespace norvo::app_panes {
namespace {

using namespace desks::testing;
using desks::PaneEdge;
using desks::PaneID;
using session::TerminalHandle;
namespace tv1 = ::terminal::v1;

// A pane as a window shows it, on this device.
PaneContent* paneContent(const std::shared_ptr<TerminalHandle>& h, const std::shared_ptr<session::TerminalSession>& session,
                         QWidget* parent) {
  PaneContent::Options options;
  options.hostName = h->isRemote() ? "build-box" : "";
  options.facts.deviceID = std::string(kThisDevice);
  options.facts.home = "/home/ann";
  return new PaneContent(h, session, PaneContent::Hooks{}, options, parent);
}

class PaneScreenshot : public DeskShapes {
 protected:
  void TearDown() override {
    shown_.clear();
    DeskShapes::TearDown();
  }
  PaneContent* content(const std::shared_ptr<TerminalHandle>& h, QWidget* parent) {
    return paneContent(h, app_.terminalSession, parent);
  }
  QWidget* window(QSize size) {
    shown_.push_back(std::make_unique<QWidget>());
    shown_.back()->resize(size);
    return shown_.back().get();
  }
  static void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  // The pane alone in a shown window of the given size, laid out and painted.
  PaneContent* shownPane(const std::shared_ptr<TerminalHandle>& h, QSize size) {
    QWidget* top = window(size);
    auto* column = new QVBoxLayout(top);
    column->setContentsMargins(0, 0, 0, 0);
    PaneContent* p = content(h, top);
    column->addWidget(p);
    top->show();
    settle();
    return p;
  }
  std::vector<std::unique_ptr<QWidget>> shown_;
};

// The nested desk over real shells, each showing the command typed into it.
class PaneShellsScreenshot : public desks::testing::LocalShellsTest {
 protected:
  void TearDown() override {
    shown_.reset();
    LocalShellsTest::TearDown();
  }
  bool settled(const std::function<bool()>& done) {
    return until([&] {
      QApplication::processEvents();
      return done();
    });
  }
  // A new shell made by `make` in the desk, at its prompt, after `command` ran in it.
  std::shared_ptr<TerminalHandle> shellAfter(const std::function<void()>& make, const std::string& command,
                                             const std::string& answer) {
    make();
    auto h = newest();
    EXPECT_TRUE(prompted(*h)) << screen(*h);
    type(*h, command + "\r");
    EXPECT_TRUE(settled([&] { return screen(*h).find("\n" + answer) != std::string::npos; })) << screen(*h);
    return h;
  }
  std::unique_ptr<QWidget> shown_;
};

TEST_F(PaneShellsScreenshot, NestedSplitsWithStackedTabsMarksAndThePaneMenu) {
  // H(A+E stacked | V(B+D stacked / C))
  startAs(kThisDevice);
  auto a = shellAfter([&] { window_->newDesk(); }, "echo \"shell A: $((6*7))\"", "shell A: 42");
  desks::WindowTab& d = *window_->tabs()[0];
  auto b = shellAfter([&] { window_->split(desks::SplitAxis::kHorizontal); }, "printf '%s\\n' 'shell B' build test",
                      "shell B");
  auto c = shellAfter([&] { window_->split(desks::SplitAxis::kVertical); }, "echo \"shell C in $(basename \"$PWD\")\"",
                      "shell C in");
  window_->focusPane(T(b->id()), d);
  auto dd = shellAfter([&] { window_->newTabInPane(); }, "echo 'shell D'", "shell D");
  window_->focusPane(T(a->id()), d);
  auto e = shellAfter([&] { window_->newTabInPane(); }, "echo 'shell E'", "shell E");
  d.tab().show(T(a->id()));
  d.tab().show(T(b->id()));
  for (auto [h, name] : {std::pair{a, "A"}, {b, "B"}, {c, "C"}, {dd, "D"}, {e, "E"}})
    d.tab().setTabName(T(h->id()), std::string("shell ") + name);
  session::PaneAttention waiting;
  waiting.unread = true;
  dd->setAttention(waiting);
  e->setState(TerminalHandle::Failed{"Connection refused"});
  session::PaneAttention busy;
  busy.status.set_state("working");
  busy.status.set_progress(40);
  c->setAttention(busy);

  shown_ = std::make_unique<QWidget>();
  QWidget* top = shown_.get();
  top->resize(1000, 620);
  auto* column = new QVBoxLayout(top);
  column->setContentsMargins(0, 0, 0, 0);
  std::vector<PaneStack*> stacks;
  std::vector<PaneContent*> contents;
  auto* split = new PaneSplitView(
      d.tab().shownTree(),
      [&](PaneID shown) -> QWidget* {
        auto it = d.handles().find(shown.number);
        QWidget* inside = new QWidget;
        if (it != d.handles().end()) {
          contents.push_back(paneContent(it->second, app_.terminalSession, nullptr));
          inside = contents.back();
        }
        auto* stack = new PaneStack(window_, window_->tabs()[0], shown, inside);
        stacks.push_back(stack);
        return stack;
      },
      [](const auto&, const auto&) {}, top);
  column->addWidget(split);
  top->show();
  ASSERT_EQ(stacks.size(), 3u);
  std::size_t tabs = 0;
  for (PaneStack* s : stacks) tabs += s->tabBar()->tabs().size();
  EXPECT_EQ(tabs, 5u);
  // Each shown pane draws what its shell printed.
  for (auto [h, text] : {std::pair{a, "shell A: 42"}, {b, "shell B"}, {c, "shell C in"}}) {
    PaneContent* p = nullptr;
    for (PaneContent* each : contents)
      if (&each->handle() == h.get()) p = each;
    ASSERT_NE(p, nullptr) << text;
    EXPECT_TRUE(settled([&] { return p->screenText().contains(QString::fromUtf8(text)); })) << text;
  }
  app_testing::saveScreenshot(*top, "pane-tree-nested-splits");

  PaneMenu menu;
  menu.model = window_;
  menu.rename = [](desks::WindowTab&) {};
  menu.sendFile = [] {};
  menu.find = [] {};
  QMenu* shownMenu = menu.make(top);
  shownMenu->popup(top->mapToGlobal(QPoint(top->width() - 260, 30)));
  settled([] { return true; });
  EXPECT_TRUE(shownMenu->isVisible());
  EXPECT_GT(shownMenu->actions().size(), 5);
  // The window's pixels with the menu open over the desk it acts on.
  app_testing::saveScreenshot(*top, "pane-menu-open");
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
    PaneContent* p = shownPane(h, QSize(720, 260));
    ASSERT_NE(p->stateLine(), nullptr);
    app_testing::saveScreenshot(*p->window(), row.name);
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
  PaneContent* p = shownPane(h, QSize(720, 300));
  EXPECT_NE(p->statusLine(), nullptr);
  EXPECT_NE(p->transfersLine(), nullptr);
  EXPECT_NE(p->koreanLine(), nullptr);
  app_testing::saveScreenshot(*p->window(), "pane-status-ports-transfer-korean");
}

}  // namespace
}  // namespace norvo::app_panes
