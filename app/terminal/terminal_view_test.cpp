/*
 * Drives a shown TerminalView without a shell: synthesized key, input-method, resize and focus
 * events go in, and the inputs and resizes the view reports are collected and compared. Program
 * output is played by frames written as protobuf text and applied to the model the view is
 * attached to. The view and the model share a manual queue, which is also the view's clock, so a
 * test decides when time passes. Reading the collected inputs empties them, so each check sees
 * only what was sent since the last one. The focus test builds its own window with a second view
 * inside it.
 */
#include "app/terminal/terminal_view.h"

#include <gtest/gtest.h>
#include <google/protobuf/text_format.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QPainter>
#include <QTest>

namespace norvo::app_terminal {
namespace {

namespace tk = terminalkit;
namespace v1 = terminalkit::v1;
using namespace std::chrono_literals;

class TerminalViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The size is computed from the font's metrics and rounded up, because rounding down could
    // lose the last column or row.
    const tk::TerminalSize size = tk::TerminalGrid::contentSize(80, 24, view.core().font().metrics);
    view.resize(static_cast<int>(std::ceil(size.width)), static_cast<int>(std::ceil(size.height)));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.attach(
        model, [this](const v1::TerminalInput& input) { sent.push_back(input); },
        [this](const v1::TerminalResize& resize) { resizes.emplace_back(resize.columns(), resize.rows()); });
    // A first frame without content gives the model its 80 by 24 screen before a test begins.
    apply("");
  }

  // Applies one frame, with `rest` holding further fields in protobuf text format. The sequence
  // number is one past the model's last, so calls can follow one another without the test
  // counting. A failed ASSERT here leaves only this helper; the test itself goes on.
  void apply(const std::string& rest, int rows = 24) {
    v1::TerminalFrame f;
    const std::string text = "seq: " + std::to_string(model->lastSeq() + 1) + " columns: 80 rows: " +
                             std::to_string(rows) + " " + rest;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &f)) << text;
    ASSERT_TRUE(model->apply(f));
  }

  // What went out, one line per input: "key CODE MODIFIERS TEXT", "text T", ...
  std::vector<std::string> taken() {
    std::vector<std::string> out;
    for (const auto& input : sent) {
      // The id must be the one the model was made with in this fixture.
      EXPECT_EQ(input.terminal_id(), 5u);
      if (input.has_text()) out.push_back("text " + input.text());
      if (input.has_paste()) out.push_back("paste " + input.paste());
      if (input.has_focus()) out.push_back(input.focus() ? "focus on" : "focus off");
      if (input.has_key()) {
        // The text is left out when empty: Escape reads "key 5 0", Ctrl+C "key 1 4 c". In the
        // expected strings the modifiers add up from 1 for Shift, 2 for Alt and 4 for Control, so
        // Ctrl+Shift is 5 and Ctrl+Alt is 6.
        out.push_back("key " + std::to_string(input.key().code()) + " " + std::to_string(input.key().modifiers()) +
                      (input.key().text().empty() ? "" : " " + input.key().text()));
      }
    }
    sent.clear();
    return out;
  }

  // A null `commit`, the default, sends a preedit only. compose("") therefore cancels a
  // composition, while compose("", "x") ends it with text.
  void compose(const QString& preedit, const QString& commit = {}) {
    QInputMethodEvent event(preedit, {});
    if (!commit.isNull()) event.setCommitString(commit);
    QApplication::sendEvent(&view, &event);
  }

  // Declared before the view and the model because both initializers use it; members are built in
  // declaration order.
  std::shared_ptr<platform::ManualMainQueue> queue = std::make_shared<platform::ManualMainQueue>();
  // The clock is the queue's own time plus a fixed hour, so advancing the queue moves the view's
  // timers and its idea of now together.
  TerminalView view{13, tk::TerminalViewCore::Options{
                            queue, [q = queue] { return tk::TerminalViewCore::TimePoint{} + 1h + q->now(); }, {}}};
  std::shared_ptr<tk::TerminalModel> model = std::make_shared<tk::TerminalModel>(tk::TerminalID{5}, queue);
  std::vector<v1::TerminalInput> sent;
  std::vector<std::pair<int, int>> resizes;
};

TEST_F(TerminalViewTest, KeysBecomeTerminalKeys) {
  // Each key with the text X11 gives it.
  struct Case {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // With Control held this is a control character, such as \x03 for Ctrl+C, yet the expected
    // input names the letter c, so the view cannot simply pass the text on.
    const char* text;
    // The expected line from taken() with optionAsMeta off and on. Alt+x is plain text x when off
    // and key x with the Alt modifier when on; cases that don't depend on the setting repeat the
    // same string.
    std::string withoutMeta, withMeta;
  } cases[] = {
      {"Ctrl+C", Qt::Key_C, Qt::ControlModifier, "\x03", "key 1 4 c", "key 1 4 c"},
      {"Ctrl+Shift+X", Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier, "\x18", "key 1 5 x", "key 1 5 x"},
      {"Alt+x", Qt::Key_X, Qt::AltModifier, "x", "text x", "key 1 2 x"},
      {"Alt+Shift+x", Qt::Key_X, Qt::AltModifier | Qt::ShiftModifier, "X", "text X", "key 1 2 X"},
      {"Ctrl+Alt+x", Qt::Key_X, Qt::ControlModifier | Qt::AltModifier, "\x18", "key 1 4 x", "key 1 6 x"},
      {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, "", "key 3 1", "key 3 1"},
      {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, "\r", "key 2 1", "key 2 1"},
      {"Control+Up", Qt::Key_Up, Qt::ControlModifier, "", "key 6 4", "key 6 4"},
      {"Alt+Left", Qt::Key_Left, Qt::AltModifier, "", "key 1 2 b", "key 1 2 b"},
      {"Alt+Right", Qt::Key_Right, Qt::AltModifier, "", "key 1 2 f", "key 1 2 f"},
      {"Alt+Shift+Left", Qt::Key_Left, Qt::AltModifier | Qt::ShiftModifier, "", "key 8 1", "key 8 3"},
      {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", "key 2 0", "key 2 0"},
      {"keypad 5", Qt::Key_5, Qt::KeypadModifier, "5", "text 5", "text 5"},
      {"Help", Qt::Key_Insert, Qt::NoModifier, "", "key 14 0", "key 14 0"},
      {"Forward Delete", Qt::Key_Delete, Qt::NoModifier, "\x7f", "key 15 0", "key 15 0"},
      {"F13", Qt::Key_F13, Qt::NoModifier, "", "key 113 0", "key 113 0"},
      {"Escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", "key 5 0", "key 5 0"},
      {"Backspace", Qt::Key_Backspace, Qt::NoModifier, "\b", "key 4 0", "key 4 0"},
      {"a", Qt::Key_A, Qt::NoModifier, "a", "text a", "text a"},
      {"AltGr+q", Qt::Key_At, Qt::AltModifier | Qt::GroupSwitchModifier, "@", "text @", "text @"},
  };
  for (const bool meta : {false, true}) {
    view.core().optionAsMeta = meta;
    for (const Case& c : cases) {
      // sendKeyEvent lets the test state the key's text itself. Click is a press and a release, so
      // the single expected entry also shows that the release sends nothing.
      QTest::sendKeyEvent(QTest::Click, &view, c.key, QString::fromUtf8(c.text), c.modifiers);
      const std::string& want = meta ? c.withMeta : c.withoutMeta;
      EXPECT_EQ(taken(), std::vector<std::string>{want}) << c.name << (meta ? " as meta" : "");
    }
  }
  // Super keys and F21 are not the terminal's.
  QTest::keyClick(&view, Qt::Key_K, Qt::MetaModifier);
  QTest::keyClick(&view, Qt::Key_F21);
  EXPECT_TRUE(taken().empty());
  EXPECT_FALSE(view.core().unechoed());  // plain typing predicts nothing
}

TEST_F(TerminalViewTest, AppShortcutsGoToTheMenusAndEverythingElseToTheTerminal) {
  view.core().isAppShortcut = [](std::string_view chars, std::uint32_t) { return chars == "t"; };
  // Tells whether the view claims a key for itself. Qt sends ShortcutOverride before it tries
  // shortcuts; accepting it makes the key arrive as an ordinary press. The event is set to ignored
  // first, so true can only come from an accept during delivery.
  const auto overridden = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent event(QEvent::ShortcutOverride, key, modifiers);
    event.ignore();
    QApplication::sendEvent(&view, &event);
    return event.isAccepted();
  };
  // Only Ctrl+Shift+T is left to the menus as an app shortcut. Ctrl+T without Shift stays with the
  // terminal, although its character matches the callback too.
  EXPECT_FALSE(overridden(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier));
  EXPECT_TRUE(overridden(Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier));
  EXPECT_TRUE(overridden(Qt::Key_T, Qt::ControlModifier));
  EXPECT_FALSE(overridden(Qt::Key_Q, Qt::MetaModifier));
  // Ctrl+Shift+C copies the selection instead of typing.
  apply("changed_rows { index: 0 line { runs { text: \"copy me\" } } }");
  // The end column is exclusive: 0 to 4 of "copy me" is "copy".
  view.core().selection = tk::TerminalSelection{{0, 0}, {0, 4}, tk::TerminalSelection::Granularity::character};
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "copy");
  EXPECT_TRUE(taken().empty());
  // Pastes what the step above put on the clipboard, so the order matters. It goes out as a paste,
  // not as typed text.
  QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(taken(), std::vector<std::string>{"paste copy"});
}

// As Linux terminals have it: Shift with the page keys, Home and End moves
// through the history, and the plain keys go to the program.
TEST_F(TerminalViewTest, ShiftPageKeysScrollTheHistoryAndPlainOnesGoToTheProgram) {
  std::string history;
  for (int i = 0; i < 50; ++i) history += "history_append { runs { text: \"h\" } } ";
  apply("scrolled: 50 " + history);
  ASSERT_EQ(view.core().gridSize().rows, 24);
  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    // The scroll offset expected after the key, in lines above the live screen. A page is the 24
    // rows less one, so two pages up give 23 and 46, and Home stops at the 50 lines of history.
    std::int64_t offset;
    std::vector<std::string> sent;
  } steps[] = {
      {Qt::Key_PageUp, Qt::ShiftModifier, 23, {}},
      {Qt::Key_PageUp, Qt::ShiftModifier, 46, {}},
      {Qt::Key_PageDown, Qt::ShiftModifier, 23, {}},
      {Qt::Key_Home, Qt::ShiftModifier, 50, {}},
      {Qt::Key_End, Qt::ShiftModifier, 0, {}},
      // Sending brings the view back to the live screen.
      {Qt::Key_Home, Qt::ShiftModifier, 50, {}},
      {Qt::Key_PageUp, Qt::NoModifier, 0, {"key 12 0"}},
      {Qt::Key_PageDown, Qt::ControlModifier, 0, {"key 13 4"}},
      {Qt::Key_Home, Qt::NoModifier, 0, {"key 10 0"}},
      {Qt::Key_End, Qt::NoModifier, 0, {"key 11 0"}},
  };
  // The steps build on each other: each starts from the offset the one before it left.
  for (const Step& s : steps) {
    QTest::keyClick(&view, s.key, s.mods);
    EXPECT_EQ(view.core().scrollOffset(), s.offset) << s.key << " " << s.mods;
    EXPECT_EQ(taken(), s.sent) << s.key << " " << s.mods;
  }
  // A full-screen program has no history here: it gets its page keys.
  apply("modes { alternate_screen: true }");
  QTest::keyClick(&view, Qt::Key_PageDown, Qt::ShiftModifier);
  QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier);
  // The scrolling Shift is dropped from the page key, giving "key 13 0", while End keeps it as
  // "key 11 1".
  EXPECT_EQ(taken(), (std::vector<std::string>{"key 13 0", "key 11 1"}));
  apply("modes { alternate_screen: false }");
  // Leaves room for a single row; the 2 spare pixels make up for the fraction the cast cuts off.
  view.resize(660, 12 + static_cast<int>(view.core().cellHeight()) + 2);
  ASSERT_EQ(view.core().gridSize().rows, 1);
  QTest::keyClick(&view, Qt::Key_PageUp, Qt::ShiftModifier);
  // With one row, a page of rows less one would be 0 and the key would do nothing, so a page is at
  // least one line.
  EXPECT_EQ(view.core().scrollOffset(), 1);
}

TEST_F(TerminalViewTest, InputMethods) {
  view.core().setFocused(true);
  apply("cursor { column: 4 row: 2 }");
  // Drops whatever the setup above sent, so the checks below start from an empty list.
  taken();
  // A preedit is marked text after any pending echo; the candidate window sits after it.
  compose("にほ");
  EXPECT_EQ(view.core().markedText, "にほ");
  // Pairs are start and length: にほ is marked from 0 for 2 units, and the caret stands at 2 with
  // nothing selected. A start of -1, as after the commit below, means that no text is marked.
  EXPECT_EQ(view.markedRange(), (std::pair{0, 2}));
  EXPECT_EQ(view.selectedRange(), (std::pair{2, 0}));
  EXPECT_TRUE(taken().empty());
  compose("", "日本");
  EXPECT_EQ(taken(), std::vector<std::string>{"text 日本"});
  EXPECT_EQ(view.markedRange(), (std::pair{-1, 0}));
  ASSERT_TRUE(view.core().unechoed());
  // Committed text is kept as a local echo until the program's output shows it.
  EXPECT_EQ(view.core().unechoed()->text, "日本");
  const QRect rect = view.inputMethodQuery(Qt::ImCursorRectangle).toRect();
  // The cursor is at column 4 and the pending 日本 takes four more, so the rectangle starts at
  // column 8, after a 6 pixel margin. The tolerance of 1 allows for rounding to whole pixels.
  EXPECT_NEAR(rect.x(), 6 + 8 * view.core().cellWidth(), 1);
  compose("語");
  // The open composition does not push the rectangle along: it stays at column 8, where 語 begins.
  EXPECT_NEAR(view.inputMethodQuery(Qt::ImCursorRectangle).toRect().x(), 6 + 8 * view.core().cellWidth(), 1);
  compose("");  // an empty preedit ends the composition silently
  EXPECT_TRUE(view.core().markedText.empty());
  EXPECT_TRUE(taken().empty());
  // Output covers the echo: it goes.
  apply("changed_rows { index: 2 line { runs { text: \"    日本\" wide: false } } } cursor { column: 8 row: 2 }");
  EXPECT_FALSE(view.core().unechoed());
  // Or a second passes on the controller's clock.
  compose("漢");
  compose("", "漢");
  EXPECT_TRUE(view.core().unechoed());
  // Tests both sides of the limit: the echo is still there at 999 ms and gone at exactly 1000 ms.
  queue->advance(999ms);
  EXPECT_TRUE(view.core().unechoed());
  queue->advance(1ms);
  EXPECT_FALSE(view.core().unechoed());
  taken();

  compose("", "a\r\nb");
  // Line breaks in committed text become Return keys, and \r\n counts as one, not two.
  EXPECT_EQ(taken(), (std::vector<std::string>{"text a", "key 2 0", "text b"}));
  compose("", "\n");
  EXPECT_EQ(taken(), (std::vector<std::string>{"key 2 0"}));
  // Ctrl+C while composing sends the composition first; keys without Control stay with the method.
  compose("か");
  QTest::keyClick(&view, Qt::Key_Return);
  EXPECT_TRUE(taken().empty());
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  // The order matters: the program must get か before the interrupt.
  EXPECT_EQ(taken(), (std::vector<std::string>{"text か", "key 1 4 c"}));
  // A surrogate pair is two units of marked range.
  compose("🚀");
  EXPECT_EQ(view.markedRange(), (std::pair{0, 2}));
  // Losing focus commits.
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(&view, &out);
  // The text has to go out before the focus report, while the terminal still counts as focused.
  EXPECT_EQ(taken(), (std::vector<std::string>{"text 🚀", "focus off"}));
  EXPECT_TRUE(view.inputMethodQuery(Qt::ImEnabled).toBool());
}

TEST_F(TerminalViewTest, ResizesReportWholeCellsAndScaleChangesRebuildTheRendererOnce) {
  // Forgets the sizes reported while the fixture set up the view.
  resizes.clear();
  const double cw = view.core().cellWidth();
  const QSize base = view.size();
  // One more pixel does not complete another column, so nothing is reported; the resize below adds
  // more than a full cell and gives one report.
  view.resize(base.width() + 1, base.height());
  EXPECT_TRUE(resizes.empty());
  view.resize(base.width() + static_cast<int>(std::ceil(cw)) + 1, base.height());
  EXPECT_EQ(resizes.size(), 1u);

  QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
  // With a ratio of 2 the painter works in the view's own coordinates on an image of twice the
  // pixels.
  image.setDevicePixelRatio(2);
  const auto paint = [&] {
    QPainter painter(&image);
    view.drawing().draw(painter, view.core(), QRectF(0, 0, view.width(), view.height()));
  };
  paint();
  // Read after a first paint, so the renderer that painting needs is already counted.
  const auto made = view.drawing().renderersMade();
  view.scaleChanged(view.core().font().scale);
  paint();
  EXPECT_EQ(view.drawing().renderersMade(), made);
  // Picks whichever of 1 and 2 is not the current scale, so the change is real on any display. Of
  // the two paints that follow, only one may make a renderer; the other must reuse it.
  view.scaleChanged(view.core().font().scale == 1 ? 2 : 1);
  paint();
  paint();
  EXPECT_EQ(view.drawing().renderersMade(), made + 1);
}

TEST_F(TerminalViewTest, TheBlinkTimerRunsOnlyWhileFocusedWithABlinkingCursor) {
  // Repaints and runs pending events, so the view has acted on the state just set before
  // blinking() is read.
  const auto paint = [&] {
    view.repaint();
    QApplication::processEvents();
  };
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  apply("cursor { blink: true }");
  // The cursor blinks throughout this step, so only the missing focus can keep the timer off. The
  // last step turns it round: focused, but with a steady cursor.
  view.core().setFocused(false);
  paint();
  EXPECT_FALSE(view.blinking());
  view.core().setFocused(true);
  paint();
  EXPECT_TRUE(view.blinking());
  apply("cursor { blink: false }");
  paint();
  EXPECT_FALSE(view.blinking());
  view.hide();
}

TEST_F(TerminalViewTest, FocusFollowsCovering) {
  QWidget window;
  auto* inner = new TerminalView(13, &window);
  inner->takeKeyboard();  // made while the pane wanted the keyboard: taken once shown
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // A widget has focus only in an active window, and the activation may arrive as an event, hence
  // the processEvents below.
  window.activateWindow();
  QApplication::processEvents();
  EXPECT_TRUE(inner->hasFocus());
  EXPECT_TRUE(inner->core().focused());
  inner->setCovered(true);
  EXPECT_FALSE(inner->hasFocus());
  EXPECT_FALSE(inner->core().focused());
  // Asking for the keyboard while covered gives no focus at that moment; the view has it once it
  // is uncovered.
  inner->takeKeyboard();
  EXPECT_FALSE(inner->hasFocus());
  inner->setCovered(false);
  EXPECT_TRUE(inner->hasFocus());
}

}  // namespace
}  // namespace norvo::app_terminal
