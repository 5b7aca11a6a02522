// The pane end to end on a real bash through the core: a program's mouse
// reports, and a pane with find bar, matches, prompt bars, a selection and
// the scroll bar reached by synthesized input. Under `make screenshots` it
// runs under Xvfb and saves what it shows.
#include <gtest/gtest.h>
#include <google/protobuf/text_format.h>

#include <QApplication>
#include <QLineEdit>
#include <QWheelEvent>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/terminal/terminal_pane_view.h"
#include "app/terminal/terminal_scroll_bar.h"
#include "app/terminal/terminal_view.h"
#include "app/terminal/testing/shell_fixture.h"
#include "app/testing/screenshot.h"
#include "terminalkit/terminal_find.h"

namespace norvo::app_terminal {
namespace {

namespace tk = terminalkit;

class TerminalPaneScreenshot : public testing::ShellFixture {
 protected:
  bool withIntegration() const override { return true; }

  void makePane(tk::TerminalScrollBarSetting setting) {
    find = tk::TerminalFind::make(queue);
    find->terminals = [this] { return std::vector<tk::TerminalModel*>{model.get()}; };
    TerminalPaneView::Inputs in;
    in.model = model;
    in.settings.scrollBar = setting;
    in.find = find;
    in.focusRequest = 1;
    in.hooks.send = [this](const tk::v1::TerminalInput& input) { sendInput(input); };
    in.hooks.resize = [this](const tk::v1::TerminalResize& resize) { sendResize(resize); };
    pane = std::make_unique<TerminalPaneView>(in);
    pane->colorScheme = [] { return TerminalColorScheme::light; };
    pane->update(in);
    const tk::TerminalSize size = tk::TerminalGrid::contentSize(80, 24, view()->core().font().metrics);
    pane->resize(static_cast<int>(std::ceil(size.width)) + 15, static_cast<int>(std::ceil(size.height)));
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    pane->activateWindow();
  }
  void TearDown() override {
    pane.reset();
    ShellFixture::TearDown();
  }
  TerminalView* view() const { return pane->view(); }
  QPoint cellCentre(int column, int row) const {
    const auto& core = pane->view()->core();
    return QPoint(static_cast<int>(6 + (column + 0.5) * core.cellWidth()),
                  static_cast<int>(6 + (row + 0.5) * core.cellHeight()));
  }
  void typeLine(const char* text) {
    QTest::keyClicks(view(), text);
    QTest::keyClick(view(), Qt::Key_Return);
  }

  std::shared_ptr<tk::TerminalFind> find;
  std::unique_ptr<TerminalPaneView> pane;
};

TEST_F(TerminalPaneScreenshot, VimWithMouseGetsTheClickAtTheClickedCell) {
  const std::filesystem::path file = std::filesystem::path(keepers()).parent_path() / "home" / "lines.txt";
  {
    std::ofstream out(file);
    for (int i = 0; i < 12; ++i) out << "line number " << i << " of the file\n";
  }
  makePane(tk::TerminalScrollBarSetting::off);
  startBash();
  view()->setFocus();
  typeLine("cd; vim -u NONE -N -c 'set mouse=a' lines.txt");
  ASSERT_TRUE(waitFor([&] { return model->alternateScreen() && screen().find("lines.txt") != std::string::npos; }))
      << screen();
  ASSERT_TRUE(waitFor([&] { return model->mouseTracking() != tk::TerminalMouseTracking::kNone; }));
  QTest::mouseClick(view(), Qt::LeftButton, {}, cellCentre(7, 5));
  EXPECT_TRUE(waitFor([&] { return model->cursor().row == 5 && model->cursor().column == 7; }))
      << "cursor at " << model->cursor().column << "," << model->cursor().row << "\n" << screen();
  EXPECT_FALSE(view()->core().selection) << "the click went to vim";
  QTest::keyClick(view(), Qt::Key_Escape);
  typeLine(":q!");
  EXPECT_TRUE(waitFor([&] { return !model->alternateScreen(); })) << screen();
}

TEST_F(TerminalPaneScreenshot, FindBarMatchesPromptBarsSelectionAndScrollBar) {
  makePane(tk::TerminalScrollBarSetting::shown);
  startIntegratedShell();
  ASSERT_TRUE(waitFor([&] { return model->promptRows().size() == 1; })) << screen();
  view()->setFocus();
  typeLine("seq 1 40");
  ASSERT_TRUE(waitFor([&] { return model->promptRows().size() == 2; })) << screen();
  typeLine("echo needle in a haystack; echo another needle");
  ASSERT_TRUE(waitFor([&] { return model->promptRows().size() == 3; })) << screen();
  typeLine("sh -c 'echo no needle here; exit 3'");
  ASSERT_TRUE(waitFor([&] { return model->promptRows().size() == 4; })) << screen();

  QTest::keyClick(view(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(find->shown());
  ASSERT_NE(pane->findBar(), nullptr);
  QTest::keyClicks(pane->findBar()->field(), "needle");
  EXPECT_EQ(find->count(), 6) << screen();  // three in the commands typed, three in their output
  // A selection dragged over the first output line.
  const auto rows = model->screen();
  int row = 0;
  while (row < static_cast<int>(rows.size()) && rows[static_cast<std::size_t>(row)].text() != "needle in a haystack") ++row;
  ASSERT_LT(row, static_cast<int>(rows.size())) << screen();
  const int first = row + static_cast<int>(view()->core().historyCount() - view()->core().topLine());
  QTest::mousePress(view(), Qt::LeftButton, {}, cellCentre(0, first));
  QTest::mouseMove(view(), cellCentre(10, first));
  QTest::mouseRelease(view(), Qt::LeftButton, {}, cellCentre(10, first));
  EXPECT_EQ(view()->core().selectedText(), std::optional<std::string>("needle in"));
  pane->repaint();
  app_testing::saveScreenshot(*pane, "terminal-pane-find");
}

}  // namespace
}  // namespace norvo::app_terminal

namespace norvo::app_terminal {
namespace {

// The scroll bar in its three settings over a terminal scrolled back, and a
// file mention underlined under Ctrl and the pointer, from frames alone.
namespace v1 = terminalkit::v1;

class TerminalPaneBarScreenshot : public ::testing::Test {
 protected:
  std::unique_ptr<TerminalPaneView> makePane(tk::TerminalScrollBarSetting setting) {
    TerminalPaneView::Inputs in;
    in.model = model;
    in.settings.scrollBar = setting;
    in.focusRequest = 1;
    // The host has every file asked about, in the prompt's folder.
    in.hooks.askPaths = [](const std::string& folder, const std::vector<std::string>& paths,
                           tk::TerminalHooks::PathsAnswer answer) {
      std::vector<std::string> found;
      for (const auto& path : paths) found.push_back(folder + "/" + path);
      answer(found);
    };
    auto pane = std::make_unique<TerminalPaneView>(
        in, tk::TerminalViewCore::Options{nullptr, [] { return tk::TerminalViewCore::Clock::now(); }, {}});
    pane->colorScheme = [] { return TerminalColorScheme::light; };
    pane->update(in);
    const tk::TerminalSize size = tk::TerminalGrid::contentSize(80, 24, pane->view()->core().font().metrics);
    pane->resize(static_cast<int>(std::ceil(size.width)) + 15, static_cast<int>(std::ceil(size.height)));
    pane->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    return pane;
  }

  void SetUp() override {
    std::string frame = "seq: 1 columns: 80 rows: 24 ";
    for (int i = 0; i < 200; ++i) {
      frame += "history_append { runs { text: \"history line " + std::to_string(i) + " of the build log\" } } ";
    }
    frame += R"(changed_rows { index: 0 line { runs { text: "$ make" } mark { prompt: true directory: "/proj" } } }
      changed_rows { index: 1 line { runs { text: "src/main.c:3:1: error: expected ';' before '}' token" } mark { output: true command: "make" } } }
      changed_rows { index: 2 line { runs { text: "$ " } mark { prompt: true directory: "/proj" end { exit_code: 2 } } } })";
    v1::TerminalFrame f;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(frame, &f));
    ASSERT_TRUE(model->apply(f));
  }

  std::shared_ptr<tk::TerminalModel> model = std::make_shared<tk::TerminalModel>(tk::TerminalID{3}, nullptr);
};

TEST_F(TerminalPaneBarScreenshot, TheThreeSettingsAndAHoveredMention) {
  using S = tk::TerminalScrollBarSetting;
  const std::pair<S, const char*> settings[] = {
      {S::shown, "terminal-pane-bar-shown"}, {S::whileScrolling, "terminal-pane-bar-while-scrolling"},
      {S::off, "terminal-pane-bar-off"}};
  for (const auto& [setting, name] : settings) {
    auto pane = makePane(setting);
    // Back into the history by the wheel, as a user would.
    const QPoint middle(200, 150);
    QWheelEvent wheel(middle, pane->view()->mapToGlobal(middle), QPoint(), QPoint(0, 120 * 20), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(pane->view(), &wheel);
    EXPECT_GT(pane->view()->core().scrollOffset(), 0);
    if (setting == S::whileScrolling) {
      EXPECT_TRUE(pane->scrollBarSlot()->barShown());
      // Faded in fully for the picture.
      QTRY_COMPARE_WITH_TIMEOUT(pane->scrollBarSlot()->bar()->opacity(), 1.0, 5000);
    }
    pane->repaint();
    app_testing::saveScreenshot(*pane, name);
  }

  auto pane = makePane(S::shown);
  TerminalView* view = pane->view();
  const auto& core = view->core();
  const QPoint onMention(static_cast<int>(6 + 4.5 * core.cellWidth()), static_cast<int>(6 + 1.5 * core.cellHeight()));
  // Sent, not moved: an X server would deliver a real move later.
  QMouseEvent move(QEvent::MouseMove, onMention, view->mapToGlobal(onMention), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(view, &move);
  QTest::keyPress(view, Qt::Key_Control, Qt::ControlModifier);
  ASSERT_TRUE(core.hoveredLink());
  EXPECT_EQ(core.hoveredLink()->file, std::optional<std::string>("/proj/src/main.c"));
  EXPECT_EQ(view->cursor().shape(), Qt::PointingHandCursor);
  pane->repaint();
  app_testing::saveScreenshot(*pane, "terminal-pane-mention");
  QTest::keyRelease(view, Qt::Key_Control, Qt::NoModifier);
  EXPECT_FALSE(core.hoveredLink());
}

}  // namespace
}  // namespace norvo::app_terminal
