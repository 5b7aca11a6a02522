// The widget end to end: a real bash through the bridge and the model, keys
// and input-method text synthesized on the widget. Under `make screenshots`
// it runs under Xvfb and saves what it shows.
#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/terminal/terminal_view.h"
#include "app/terminal/testing/view_shell_fixture.h"
#include "app/testing/screenshot.h"

namespace norvo::app_terminal {
namespace {

namespace tk = terminalkit;

// The helpers go through the widget's own event handling, so what these tests type passes the same
// key and input-method code as real input.
class TerminalViewScreenshot : public testing::ViewShellFixture {
 protected:
  void typeKeys(const char* text) { QTest::keyClicks(view.get(), text); }
  void enter() { QTest::keyClick(view.get(), Qt::Key_Return); }
  // Plays a whole composition: the first event shows the text as preedit, the second has an empty
  // preedit, which ends the composition, and carries the commit string. sendEvent delivers before
  // it returns, so both events can live on the stack.
  void commit(const QString& text) {
    QInputMethodEvent preedit(text, {});
    QApplication::sendEvent(view.get(), &preedit);
    QInputMethodEvent done;
    done.setCommitString(text);
    QApplication::sendEvent(view.get(), &done);
  }
};

TEST_F(TerminalViewScreenshot, TypingReachesBash) {
  typeKeys("echo hi");
  enter();
  // lineIs compares whole rows, so the echoed "$ echo hi" cannot satisfy it; only the command's
  // output can.
  EXPECT_TRUE(lineIs("hi")) << screen();
  ASSERT_TRUE(waitForPrompt());

  typeKeys("sleep 4242");
  enter();
  // Ctrl+C must wait until sleep is running, or the interrupt could reach bash at its prompt
  // instead.
  ASSERT_TRUE(processRuns({"sleep", "4242"}));
  QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(waitForText("^C")) << screen();
  EXPECT_TRUE(waitForPrompt()) << screen();

  // Alt+b moves back a word in bash's line editor.
  view->core().optionAsMeta = true;
  // Alt+b goes from the end of the line to the start of "def", so X lands there and bash runs
  // "echo abc Xdef".
  typeKeys("echo abc def");
  QTest::keyClick(view.get(), Qt::Key_B, Qt::AltModifier);
  typeKeys("X");
  enter();
  EXPECT_TRUE(lineIs("abc Xdef")) << screen();
  ASSERT_TRUE(waitForPrompt());

  // Composed text reaches cat and takes five columns.
  typeKeys("cat");
  enter();
  ASSERT_TRUE(lineIs("$ cat"));
  commit(QString::fromUtf8("é漢🚀"));
  ASSERT_TRUE(lineIs("é漢🚀")) << screen();
  // é takes one column, 漢 and 🚀 two each: 1 + 2 + 2 = 5, counted from column 0 because cat prints
  // no prompt.
  EXPECT_EQ(model->cursor().column, 5);
  QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(waitForPrompt());
}

TEST_F(TerminalViewScreenshot, VimAndAScreenOfEverything) {
  // The typed "cd" goes to the shell's HOME, so the relative name works only while that is this
  // directory.
  const std::filesystem::path file = std::filesystem::path(keepers()).parent_path() / "home" / "sample.txt";
  {
    // The scope closes the stream, so the text is on disk before the shell reads it.
    std::ofstream out(file);
    out << "Box ┌──┬──┐ ╔══╗ ▁▂▃▄▅▆▇█ ░▒▓\n"
        << "    │ab│cd│ ║漢║ 日本語のテキスト 한국어\n"
        << "    └──┴──┘ ╚══╝ emoji 🚀 😀 ✨ café\n";
  }
  typeKeys("cd; ls --color=always /; cat sample.txt");
  enter();
  ASSERT_TRUE(lineIs("    └──┴──┘ ╚══╝ emoji 🚀 😀 ✨ café")) << screen();
  ASSERT_TRUE(waitForPrompt());

  typeKeys("vim -u NONE -N sample.txt");
  enter();
  // The alternate screen can switch on before vim has drawn anything, so the file name must show
  // too.
  ASSERT_TRUE(waitFor([&] { return model->alternateScreen() && screen().find("sample.txt") != std::string::npos; }))
      << screen();
  const int row = model->cursor().row;
  QTest::keyClick(view.get(), Qt::Key_Down);
  QTest::keyClick(view.get(), Qt::Key_Down);
  // Two steps down reach the last of the file's three lines. Each move makes a round trip through
  // vim, hence the wait.
  EXPECT_TRUE(waitFor([&] { return model->cursor().row == row + 2; })) << screen();
  QTest::keyClick(view.get(), Qt::Key_Right);
  EXPECT_TRUE(waitFor([&] { return model->cursor().column == 1; }));
  // A selection drag and a composition on top, for the picture.
  QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(8, 10));
  QTest::mouseMove(view.get(), QPoint(200, 40));
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(200, 40));
  QInputMethodEvent preedit(QString::fromUtf8("にほん"), {});
  QApplication::sendEvent(view.get(), &preedit);
  view->repaint();
  app_testing::saveScreenshot(*view, "terminal-view-vim");
  // An empty preedit ends the composition. While one is open the view keeps back keys without
  // Control, so the Escape below would not reach vim.
  QInputMethodEvent cancel(QString(), {});
  QApplication::sendEvent(view.get(), &cancel);

  QTest::keyClick(view.get(), Qt::Key_Escape);
  typeKeys(":q");
  enter();
  EXPECT_TRUE(waitFor([&] { return !model->alternateScreen(); })) << screen();
  EXPECT_TRUE(waitForPrompt());
  view->repaint();
  app_testing::saveScreenshot(*view, "terminal-view-shell");
}

}  // namespace
}  // namespace norvo::app_terminal
