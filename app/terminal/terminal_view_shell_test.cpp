// The controller over a real bash: frames from the core through its C entry
// points, applied to the model as the app does.
#include <gtest/gtest.h>

#include <QProcess>
#include <set>

#include "app/terminal/testing/shell_fixture.h"
#include "terminalkit/terminal_view_core.h"

namespace norvo::app_terminal {
namespace {

namespace tk = terminalkit;

class ControllerShell : public testing::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    core->bounds = tk::TerminalGrid::contentSize(80, 24, core->font().metrics);
    core->invalidate = [this](std::optional<tk::TerminalRect> rect) {
      if (rect) {
        rows.insert(static_cast<int>(std::lround((rect->y - 6) / core->cellHeight())));
      } else {
        whole = true;
      }
    };
    core->setModel(model);
    startBash();
  }

  std::shared_ptr<tk::TerminalViewCore> core = tk::TerminalViewCore::make(13, 2);
  std::set<int> rows;
  bool whole = false;
};

TEST_F(ControllerShell, AFrameRedrawsItsRowsAndTheCursorRowsOnly) {
  ASSERT_TRUE(waitForPrompt());
  // Until the keeper's replay is in, the shell is shown from its drawing, and
  // the frames that take the replay over redraw more than their rows: let a
  // first command's round trip pass before watching.
  type("true\r");
  ASSERT_TRUE(waitFor([&] { return model->cursor().row > 0; })) << screen();
  ASSERT_TRUE(waitForPrompt());
  // Each frame's redraw must be exactly its rows plus the cursor rows before and after.
  int partial = 0;
  int lastCursor = model->cursor().row;
  auto check = model->observe([&](const tk::TerminalChange& change) {
    const int cursorBefore = std::exchange(lastCursor, model->cursor().row);
    if (whole || change.all || change.scrolled > 0) {
      rows.clear();
      whole = false;
      return;
    }
    std::set<int> want = change.rows;
    want.insert(cursorBefore);
    want.insert(model->cursor().row);
    EXPECT_EQ(rows, want);
    ++partial;
    rows.clear();
  });
  // The observer above runs after the controller's: clear what attaching and
  // the first command drew.
  rows.clear();
  whole = false;
  type("printf 'one\\ntwo\\n'\r");
  ASSERT_TRUE(waitForText("two")) << screen();
  ASSERT_TRUE(waitForPrompt());
  EXPECT_GT(partial, 0);
}

TEST_F(ControllerShell, ScrolledBackTheSameLinesStayOnViewWhileOutputArrives) {
  type("seq 100\r");
  ASSERT_TRUE(waitForText("100")) << screen();
  ASSERT_TRUE(waitForPrompt());
  core->scrollBy(10);
  ASSERT_EQ(core->scrollOffset(), 10);
  const std::int64_t top = core->topLine() + model->historyBase();
  const std::string shown = model->line(core->topLine()).text();
  const std::int64_t historyBefore = core->historyCount();
  type("seq 3\r");
  ASSERT_TRUE(waitFor([&] { return core->historyCount() >= historyBefore + 4; }));
  ASSERT_TRUE(waitForPrompt());
  EXPECT_EQ(core->topLine() + model->historyBase(), top);
  EXPECT_EQ(model->line(core->topLine()).text(), shown);
  EXPECT_EQ(core->scrollOffset(), 10 + (core->historyCount() - historyBefore));
}

TEST_F(ControllerShell, LessReturnsToTheLiveScreenAndScrollingWaitsForItsEnd) {
  type("seq 100\r");
  ASSERT_TRUE(waitForPrompt());
  core->scrollBy(10);
  type("seq 200 | less\r");
  ASSERT_TRUE(waitFor([&] { return model->alternateScreen(); }));
  EXPECT_EQ(core->scrollOffset(), 0);
  core->scrollBy(5);
  core->scrollPixels(100);
  EXPECT_EQ(core->scrollOffset(), 0);
  type("q");
  ASSERT_TRUE(waitFor([&] { return !model->alternateScreen(); }));
  ASSERT_TRUE(waitForPrompt());
  core->scrollBy(5);
  EXPECT_EQ(core->scrollOffset(), 5);
}

// tmux runs the same command on a screen of the same size; its joined capture
// of the output, trailing spaces cut, is what a line selection copies.
std::string tmuxCapture(const std::string& command, int columns) {
  const QString socket = QString("nv-viewcore-%1").arg(QCoreApplication::applicationPid());
  const auto run = [&](QStringList args) {
    QProcess p;
    p.start("tmux", QStringList{"-L", socket, "-f", "/dev/null"} + args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).toStdString();
  };
  run({"new-session", "-d", "-x", QString::number(columns), "-y", "24", "/bin/sh", "-c",
       QString::fromStdString(command) + "; echo END; sleep 30"});
  std::string out;
  for (int i = 0; i < 300 && out.find("END") == std::string::npos; ++i) {
    QTest::qWait(100);
    out = run({"capture-pane", "-p", "-J", "-t", "0"});
  }
  run({"kill-server"});
  std::string cut, line;
  std::istringstream lines(out.substr(0, out.find("END")));
  while (std::getline(lines, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    cut += line + "\n";
  }
  while (!cut.empty() && cut.back() == '\n') cut.pop_back();
  return cut;
}

TEST_F(ControllerShell, ALineSelectionCopiesWhatTmuxCapturesJoined) {
  const std::string command =
      "printf 'alpha   \\nhello world abc def ghi jkl mno pqr stu vwx yz hello world abc def ghi jkl mno pqr stu\\n"
      "\\033[31mred\\033[0m and plain  \\n\\t tab\\nwide \\346\\274\\242\\345\\255\\227 end\\n'";
  type("clear; " + command + "; echo END\r");
  ASSERT_TRUE(lineIs("END")) << screen();
  std::int64_t first = -1, last = -1;
  for (std::int64_t i = 0; i < model->lineCount(); ++i) {
    const std::string text = model->line(i).text();
    if (first < 0 && text == "alpha") first = i;
    if (text == "END") last = i - 1;
  }
  ASSERT_GE(first, 0) << screen();
  const std::int64_t base = model->historyBase();
  core->selection = tk::TerminalSelection{{base + first, 3}, {base + last, 1}, tk::TerminalSelection::Granularity::line};
  const auto copied = core->selectedText();
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, tmuxCapture(command, 80));
}

}  // namespace
}  // namespace norvo::app_terminal
