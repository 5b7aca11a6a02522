/*
 * Sends mouse, wheel and key events to a shown TerminalView and checks what goes out to the
 * program, what is selected and what reaches the clipboard. The view's input callback collects
 * messages in `sent`; taken() turns them into text and empties the list, so a check sees what came
 * since the last one. SetUp lays 40 lines of history above four known rows, and the tests rely on
 * their exact columns. Cells and margins have fixed sizes, which lets at() compute a point without
 * asking the view. The paste history and the clipboard are shared by the whole process: SetUp
 * clears the first, and the second keeps its text between tests.
 */
#include <gtest/gtest.h>
#include <google/protobuf/text_format.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QTest>

#include "app/terminal/terminal_view.h"
#include "terminalkit/terminal_find.h"

namespace norvo::app_terminal {
namespace {

namespace tk = terminalkit;
namespace v1 = terminalkit::v1;
using namespace std::chrono_literals;

// Cells of 8 × 17 points, so that one wheel notch is 51 points.
tk::TerminalCellMetrics metrics17(const tk::TerminalTypeface&, double fontSize, double scale) {
  // The typeface is ignored, so positions don't depend on the fonts installed. A scale below 1
  // counts as 1; at scale 2 a pixel is half a point.
  tk::TerminalCellMetrics m;
  m.fontSize = fontSize;
  m.pixel = 1 / std::max(1.0, scale);
  m.cellWidth = 8;
  m.cellHeight = 17;
  m.ascent = 13;
  return m;
}

class TerminalViewMouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The history outlives the fixture, and texts left by an earlier test would break the checks
    // on its contents.
    tk::TerminalPasteHistory::shared().texts.clear();
    // 652 by 420 points: the 6-point margins plus exactly 80 columns and 24 rows.
    view.resize(6 * 2 + 80 * 8, 6 * 2 + 24 * 17);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.attach(
        model, [this](const v1::TerminalInput& input) { sent.push_back(input); }, [](const v1::TerminalResize&) {});
    std::string history;
    for (int i = 0; i < 40; ++i) history += "history_append { runs { text: \"old " + std::to_string(i) + "\" } } ";
    // The link in row 0 spans columns 4 to 24. Rows 1 to 3 hold one finished command: its prompt,
    // the output marked with the command "make", and the next prompt, whose mark ends the command
    // with exit code 0. Tests on output, tool tip and prompts depend on these marks.
    apply(history + R"(changed_rows { index: 0 line { runs { text: "see https://example.com/x and more words" } } }
                      changed_rows { index: 1 line { runs { text: "$ make" } mark { prompt: true } } }
                      changed_rows { index: 2 line { runs { text: "built ok" } mark { output: true command: "make" } } }
                      changed_rows { index: 3 line { runs { text: "$ " } mark { prompt: true end { exit_code: 0 } } } })");
    // Drops whatever was sent while the view was set up, so that a test starts with an empty list.
    sent.clear();
  }

  // A misspelt field or mode name fails the parse, and the message then shows the whole frame
  // text. Mode names are pasted together by the tests, so this is where a wrong one comes to
  // light.
  void apply(const std::string& rest) {
    v1::TerminalFrame f;
    const std::string text = "seq: " + std::to_string(model->lastSeq() + 1) + " columns: 80 rows: 24 " + rest;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &f)) << text;
    ASSERT_TRUE(model->apply(f));
  }

  // The middle of the cell: column 3, row 2 is 6 + 24 + 4 = 34 across and 6 + 34 + 8 = 48 down.
  static QPointF at(int column, int row) { return {6 + column * 8 + 4.0, 6 + row * 17 + 8.0}; }

  // `held` changes before the event is built because Qt's buttons() includes the button on its
  // press and no longer includes it on its release. A move is passed NoButton, and `held` alone
  // makes it a drag.
  void mouse(QEvent::Type type, Qt::MouseButton button, QPointF p, Qt::KeyboardModifiers mods = {}) {
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) held |= button;
    if (type == QEvent::MouseButtonRelease) held &= ~Qt::MouseButtons(button);
    QMouseEvent event(type, p, view.mapToGlobal(p), button, held, mods);
    // Successive events are 10 ms apart, close enough for presses to count as a double or triple
    // click. A test that wants a pause adds to `clock` first.
    event.setTimestamp(clock += 10);
    QApplication::sendEvent(&view, &event);
  }
  // Event times in milliseconds, as the window system stamps them.
  std::uint64_t clock = 1000;
  void click(QPointF p, Qt::KeyboardModifiers mods = {}, Qt::MouseButton button = Qt::LeftButton) {
    mouse(QEvent::MouseButtonPress, button, p, mods);
    mouse(QEvent::MouseButtonRelease, button, p, mods);
  }

  // What went out: "PRESS LEFT 3,2 mods 0", "WHEEL_UP 0 ..." and "paste T".
  std::vector<std::string> taken() {
    // Keeps the order of sending and leaves out inputs that are neither paste nor mouse. The enum
    // names lose their common prefix, so TERMINAL_MOUSE_ACTION_PRESS reads PRESS.
    std::vector<std::string> out;
    for (const auto& input : sent) {
      if (input.has_paste()) out.push_back("paste " + input.paste());
      if (!input.has_mouse()) continue;
      const auto& m = input.mouse();
      std::string action = v1::TerminalMouseAction_Name(m.action()).substr(std::string("TERMINAL_MOUSE_ACTION_").size());
      std::string button = v1::TerminalMouseButton_Name(m.button()).substr(std::string("TERMINAL_MOUSE_BUTTON_").size());
      out.push_back(action + " " + button + " " + std::to_string(m.column()) + "," + std::to_string(m.row()) + " mods " +
                    std::to_string(m.modifiers()));
    }
    sent.clear();
    return out;
  }

  // Turns a menu into plain strings, so that order, dividers and enabled state are compared in one
  // go.
  std::vector<std::string> labels(const std::vector<tk::TerminalMenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
      if (std::holds_alternative<tk::TerminalMenuItem::Divider>(item.kind)) {
        out.push_back("--");
      } else {
        out.push_back(item.label + (item.isEnabled ? "" : " (off)"));
      }
    }
    return out;
  }
  // Runs the first item with this label, whether enabled or not. The item must hold an Action,
  // since std::get throws for another kind. A label that isn't there fails the test without
  // stopping it.
  void choose(const std::vector<tk::TerminalMenuItem>& items, const std::string& label) {
    for (const auto& item : items) {
      if (item.label != label) continue;
      std::get<tk::TerminalMenuItem::Action>(item.kind).run();
      return;
    }
    ADD_FAILURE() << "no item " << label;
  }

  // Comes before the view and the model because members are initialised in order of declaration
  // and both take the queue.
  std::shared_ptr<platform::ManualMainQueue> queue = std::make_shared<platform::ManualMainQueue>();
  TerminalView view{13, tk::TerminalViewCore::Options{
                            queue, [q = queue] { return tk::TerminalViewCore::TimePoint{} + 1h + q->now(); },
                            &metrics17}};
  std::shared_ptr<tk::TerminalModel> model = std::make_shared<tk::TerminalModel>(tk::TerminalID{5}, queue);
  std::vector<v1::TerminalInput> sent;
  Qt::MouseButtons held;
};

TEST_F(TerminalViewMouseTest, ClicksDragsAndMotionAsTheProgramAsks) {
  using G = tk::TerminalSelection::Granularity;
  const auto S = Qt::ShiftModifier;
  // `reports` is what taken() must return after `act`, and `selection` is the granularity of the
  // selection left behind, or nullopt when there must be none.
  struct Case {
    const char* name;
    const char* tracking;  // the frame's mouse mode
    std::function<void()> act;
    std::vector<std::string> reports;
    std::optional<G> selection;
  };
  const Case cases[] = {
      {"a tracked click reports press and release", "PRESS_RELEASE", [&] { click(at(3, 2)); },
       {"PRESS LEFT 3,2 mods 0", "RELEASE LEFT 3,2 mods 0"}, std::nullopt},
      {"Shift+drag selects while tracked", "PRESS_RELEASE",
       [&] {
         // Shift at the press gives the whole gesture to the selection, so the program hears
         // nothing of it, not even the release.
         mouse(QEvent::MouseButtonPress, Qt::LeftButton, at(3, 2), S);
         mouse(QEvent::MouseMove, Qt::NoButton, at(9, 2), S);
         mouse(QEvent::MouseButtonRelease, Qt::LeftButton, at(9, 2), S);
       },
       {}, G::character},
      {"a reported press is released with Shift held", "DRAG",
       [&] {
         // The opposite of the case above: a press without Shift was reported, so its release is
         // reported as well, although Shift is down by then. Otherwise the program would believe
         // the button still held. In the reports Shift is 1, Alt 2 and Ctrl 4.
         mouse(QEvent::MouseButtonPress, Qt::LeftButton, at(1, 1));
         mouse(QEvent::MouseMove, Qt::NoButton, at(2, 1));
         mouse(QEvent::MouseButtonRelease, Qt::LeftButton, at(2, 1), S);
       },
       {"PRESS LEFT 1,1 mods 0", "MOVE LEFT 2,1 mods 0", "RELEASE LEFT 2,1 mods 1"}, std::nullopt},
      {"Alt+click sends 2 whatever optionAsMeta says", "PRESS", [&] { click(at(0, 0), Qt::AltModifier); },
       {"PRESS LEFT 0,0 mods 2", "RELEASE LEFT 0,0 mods 2"}, std::nullopt},
      {"Ctrl+Shift is 5 in a report of the right button", "PRESS",
       [&] { click(at(4, 4), Qt::ControlModifier, Qt::RightButton); },
       {"PRESS RIGHT 4,4 mods 4", "RELEASE RIGHT 4,4 mods 4"}, std::nullopt},
      {"the middle button", "PRESS", [&] { click(at(4, 5), {}, Qt::MiddleButton); },
       {"PRESS MIDDLE 4,5 mods 0", "RELEASE MIDDLE 4,5 mods 0"}, std::nullopt},
      {"motion mode reports plain moves", "MOTION", [&] { mouse(QEvent::MouseMove, Qt::NoButton, at(7, 3)); },
       {"MOVE UNSPECIFIED 7,3 mods 0"}, std::nullopt},
      {"drag mode ignores plain moves", "DRAG", [&] { mouse(QEvent::MouseMove, Qt::NoButton, at(7, 3)); }, {},
       std::nullopt},
      {"a collapsed click leaves no selection", "UNSPECIFIED", [&] { click(at(5, 0)); }, {}, std::nullopt},
      {"a double click keeps its word", "UNSPECIFIED",
       [&] {
         click(at(6, 0));
         mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, at(6, 0));
         mouse(QEvent::MouseButtonRelease, Qt::LeftButton, at(6, 0));
       },
       {}, G::word},
      // Qt names the second press a double click and the third a press again.
      {"a triple click keeps its line", "UNSPECIFIED",
       [&] {
         click(at(6, 0));
         mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, at(6, 0));
         mouse(QEvent::MouseButtonRelease, Qt::LeftButton, at(6, 0));
         // This press is stamped 20 ms after the double click, so it counts as the third of the
         // series and widens the selection from word to line.
         click(at(6, 0));
       },
       {}, G::line},
      {"a third press long after is a click of its own", "UNSPECIFIED",
       [&] {
         click(at(6, 0));
         mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, at(6, 0));
         mouse(QEvent::MouseButtonRelease, Qt::LeftButton, at(6, 0));
         // The queue's clock stands still here, so the gap can be told from the event stamps
         // alone. The press is left without a release, because a release on the same spot would
         // drop the collapsed selection before its granularity is checked.
         clock += 5000;
         mouse(QEvent::MouseButtonPress, Qt::LeftButton, at(6, 0));
       },
       {}, G::character},
  };
  for (const Case& c : cases) {
    // The cases share one view, and a selection kept by one would be taken for the result of the
    // next.
    view.core().selection.reset();
    apply(std::string("modes { mouse: TERMINAL_MOUSE_TRACKING_") + c.tracking + " }");
    // Cleared after the mode frame, so that the comparison covers what `act` caused.
    sent.clear();
    c.act();
    EXPECT_EQ(taken(), c.reports) << c.name;
    EXPECT_EQ(view.core().selection ? std::optional(view.core().selection->granularity) : std::nullopt, c.selection)
        << c.name;
  }
  // Shift+click extends a selection.
  apply("modes { mouse: TERMINAL_MOUSE_TRACKING_UNSPECIFIED }");
  view.core().selection.reset();
  mouse(QEvent::MouseButtonPress, Qt::LeftButton, at(0, 2));
  mouse(QEvent::MouseMove, Qt::NoButton, at(3, 2));
  mouse(QEvent::MouseButtonRelease, Qt::LeftButton, at(3, 2));
  // The selection keeps its start at column 0, and its end moves from column 3 to column 8, just
  // past the eight characters of "built ok".
  click(at(8, 2), S);
  EXPECT_EQ(view.core().selectedText(), std::optional<std::string>("built ok"));
}

TEST_F(TerminalViewMouseTest, DraggingAtTheEdgesScrollsALinePerEvent) {
  mouse(QEvent::MouseButtonPress, Qt::LeftButton, at(2, 5));
  // Both points lie in the 6-point margins, above the first row and below the last.
  const double top = 3, bottom = view.height() - 3;
  // The second move repeats the same point: an event at the edge scrolls by one line even if the
  // pointer hasn't moved. The offset counts lines back from the live screen, so two events at the
  // top give 2 and one at the bottom takes it back to 1.
  mouse(QEvent::MouseMove, Qt::NoButton, {40, top});
  mouse(QEvent::MouseMove, Qt::NoButton, {40, top});
  EXPECT_EQ(view.core().scrollOffset(), 2);
  mouse(QEvent::MouseMove, Qt::NoButton, {40, bottom});
  EXPECT_EQ(view.core().scrollOffset(), 1);
  mouse(QEvent::MouseMove, Qt::NoButton, {40, 200});
  EXPECT_EQ(view.core().scrollOffset(), 1) << "away from the edges nothing scrolls";
  mouse(QEvent::MouseButtonRelease, Qt::LeftButton, {40, 200});
  EXPECT_TRUE(view.core().selectionRange());
}

TEST_F(TerminalViewMouseTest, OneWheelNotchIsThreeLines) {
  // Qt gives a wheel's turn as an angle, 120 to the usual notch, and the null pixel delta marks a
  // wheel without pixel precision.
  const auto notch = [&](int angle = 120) {
    QWheelEvent wheel(at(2, 3), view.mapToGlobal(at(2, 3)), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
  };
  notch();
  EXPECT_EQ(view.core().scrollOffset(), 3) << "51 points of history at 17 points a line";
  EXPECT_EQ(view.core().scrollFraction(), 0);
  EXPECT_TRUE(taken().empty());
  // A high-resolution wheel's eighths of a notch make one notch together.
  view.core().scrollTo(view.core().liveTop());
  // Eight events of 15 add up to 120. One alone is worth 51 / 8, about 6.4 points, which is less
  // than a line, so the remainder has to be carried from event to event.
  for (int i = 0; i < 8; ++i) notch(15);
  EXPECT_EQ(view.core().scrollOffset(), 3);
  apply("modes { alternate_screen: true }");
  // On the alternate screen the notch goes to the program as three wheel reports instead of
  // scrolling the view, although no mouse tracking was asked for.
  notch();
  EXPECT_EQ(taken(), std::vector<std::string>(3, "WHEEL_UP UNSPECIFIED 2,3 mods 0"));
  // Four events of 30 make one notch, so parts of a notch are summed for reports too.
  for (int i = 0; i < 4; ++i) notch(30);
  EXPECT_EQ(taken(), std::vector<std::string>(3, "WHEEL_UP UNSPECIFIED 2,3 mods 0"));
  // A trackpad's pixels go as they are.
  apply("modes { alternate_screen: false }");
  view.core().scrollTo(view.core().liveTop());
  // The pixel delta wins over the angle: 34 points are two lines of 17, where the angle of 120
  // would have given three.
  QWheelEvent pixels(at(2, 3), view.mapToGlobal(at(2, 3)), QPoint(0, 34), QPoint(0, 120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&view, &pixels);
  EXPECT_EQ(view.core().scrollOffset(), 2);
}

TEST_F(TerminalViewMouseTest, CtrlShowsAndOpensLinks) {
  std::vector<std::string> opened;
  // Replaces the opener, so the test records the address instead of handing it on.
  view.core().openLink = [&](const tk::TerminalLinkTarget& target) { opened.push_back(target.url); };
  mouse(QEvent::MouseMove, Qt::NoButton, at(8, 0));
  EXPECT_FALSE(view.core().hoveredLink()) << "no Ctrl, no link";
  EXPECT_EQ(view.cursor().shape(), Qt::IBeamCursor);
  // The pointer still rests on column 8, inside the link. The view has to look up the link again
  // on the key press itself, using the position of the last move.
  QTest::keyPress(&view, Qt::Key_Control, Qt::ControlModifier);
  ASSERT_TRUE(view.core().hoveredLink()) << "pressing Ctrl shows it without a move";
  EXPECT_EQ(view.core().hoveredLink()->url, "https://example.com/x");
  EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);
  QTest::keyRelease(&view, Qt::Key_Control, Qt::NoModifier);
  EXPECT_FALSE(view.core().hoveredLink());
  EXPECT_EQ(view.cursor().shape(), Qt::IBeamCursor);

  click(at(8, 0), Qt::ControlModifier);
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/x"});
  EXPECT_FALSE(view.core().selection) << "the link took the click";
  // Column 30 is the "m" of "more", past the link's end at column 24.
  click(at(30, 0), Qt::ControlModifier);
  EXPECT_EQ(opened.size(), 1u) << "Ctrl+click on plain words is an ordinary click";

  // The tool tip sums up the command whose prompt is under the pointer.
  mouse(QEvent::MouseMove, Qt::NoButton, {3, at(0, 1).y()});
  // "make" comes from the mark on row 2 and "Succeeded" from the exit code on row 3, while the
  // pointer is in the left margin beside the prompt on row 1.
  EXPECT_EQ(view.toolTip(), "make\nSucceeded");
}

TEST_F(TerminalViewMouseTest, ContextMenuItemsAndClipboard) {
  // Sets the text here, so that the state of Paste doesn't hang on what an earlier test left on
  // the clipboard.
  QGuiApplication::clipboard()->setText("one\ntwo");
  EXPECT_EQ(labels(view.contextMenuItems({at(8, 0).x(), at(8, 0).y()})),
            (std::vector<std::string>{"Open Link", "Copy Link", "--", "Copy (off)", "Paste", "--", "Select All"}));
  EXPECT_EQ(labels(view.contextMenuItems({at(60, 10).x(), at(60, 10).y()})),
            (std::vector<std::string>{"Copy (off)", "Paste", "--", "Select All"}));
  // The items are built once and run later, so their actions must work on the state at that
  // moment: Paste below sends text that is put on the clipboard long after this call.
  const auto onCommand = view.contextMenuItems({at(2, 2).x(), at(2, 2).y()});
  EXPECT_EQ(labels(onCommand), (std::vector<std::string>{"Copy (off)", "Paste", "--", "Select All", "--",
                                                         "Select Output", "Copy Output"}));

  choose(onCommand, "Copy Output");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "built ok");
  EXPECT_EQ(tk::TerminalPasteHistory::shared().texts, std::vector<std::string>{"built ok"});
  // The copy offers plain text and no other format.
  EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->formats(), QStringList{"text/plain"});

  choose(onCommand, "Select All");
  // Row 10 has neither link nor command, so Copy comes first in its menu. It is enabled now
  // because Select All left a selection.
  EXPECT_EQ(labels(view.contextMenuItems({at(60, 10).x(), at(60, 10).y()}))[0], "Copy");
  view.core().selection.reset();
  choose(onCommand, "Select Output");
  EXPECT_EQ(view.core().selectedText(), std::optional<std::string>("built ok"));
  view.copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "built ok");

  QGuiApplication::clipboard()->setText("one\ntwo\n");
  sent.clear();
  choose(onCommand, "Paste");
  EXPECT_EQ(taken(), std::vector<std::string>{"paste one\ntwo\n"}) << "several lines are one paste";
  // The front of the history is the newest text, and pasting records a text just as copying does.
  EXPECT_EQ(tk::TerminalPasteHistory::shared().texts.front(), "one\ntwo\n");

  // Nothing selected: Copy is offered only while a program tracks the mouse.
  view.core().selection.reset();
  EXPECT_FALSE(view.canCopy());
  apply("modes { mouse: TERMINAL_MOUSE_TRACKING_PRESS }");
  EXPECT_TRUE(view.canCopy());
  view.copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "one\ntwo\n") << "copying nothing changes nothing";

  // Without a model: Paste and Select All are off.
  view.attach(nullptr, {}, {});
  // The clipboard still holds text, so it is the lack of a model that turns Paste off.
  EXPECT_EQ(labels(view.contextMenuItems({at(60, 10).x(), at(60, 10).y()})),
            (std::vector<std::string>{"Copy (off)", "Paste (off)", "--", "Select All (off)"}));
}

TEST_F(TerminalViewMouseTest, APasswordManagersSecretIsPastedButNotRecorded) {
  auto* data = new QMimeData;
  data->setText("hunter2");
  // The hint is a clipboard format of its own beside the text. It keeps the text out of the
  // history but must not stop the paste.
  data->setData("x-kde-passwordManagerHint", "secret");
  // The clipboard takes ownership of `data`, so the test doesn't delete it.
  QGuiApplication::clipboard()->setMimeData(data);
  view.pasteClipboard();
  EXPECT_EQ(taken(), std::vector<std::string>{"paste hunter2"});
  EXPECT_TRUE(tk::TerminalPasteHistory::shared().texts.empty());
  bool listed = false;
  // Looks for the text anywhere in a label, so an entry that adds words around it would be found
  // too.
  for (const auto& item : view.core().pasteHistoryMenu()) listed |= item.label.find("hunter2") != std::string::npos;
  EXPECT_FALSE(listed);
}

TEST_F(TerminalViewMouseTest, SelectionIsThePrimarySelectionAndTheMiddleButtonPastesIt) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Platforms differ here: X11 has a primary selection, many others don't, and there the test is
  // skipped rather than failed.
  if (!clipboard->supportsSelection()) GTEST_SKIP() << "this platform has no primary selection";
  mouse(QEvent::MouseButtonPress, Qt::LeftButton, at(0, 2));
  mouse(QEvent::MouseMove, Qt::NoButton, at(5, 2));
  // The drag ends on column 5, the space after "built", and the end is exclusive, so the space
  // isn't copied.
  mouse(QEvent::MouseButtonRelease, Qt::LeftButton, at(5, 2));
  EXPECT_EQ(clipboard->text(QClipboard::Selection), "built");
  sent.clear();
  // No program tracks the mouse here, so the middle button pastes; while one does, the click is
  // reported to it instead. The paste doesn't depend on the clicked cell, which is empty.
  click(at(10, 10), {}, Qt::MiddleButton);
  EXPECT_EQ(taken(), std::vector<std::string>{"paste built"});
}

TEST_F(TerminalViewMouseTest, ActionsByNameShortcutAndThePasteHistoryAtTheCursor) {
  auto find = tk::TerminalFind::make(queue);
  find->terminals = [this] { return std::vector<tk::TerminalModel*>{model.get()}; };
  view.core().find = find;
  // The finder was put on the controller directly, so the actions are refreshed before their state
  // is checked.
  view.updateActions();
  for (auto action : tk::TerminalActions::kAllCases) {
    // findChild matches the object name, so this proves that an action can be found by its name
    // among the view's children and is the same object that action() returns.
    QAction* made = view.findChild<QAction*>(QString::fromStdString(tk::TerminalActions::name(action)));
    ASSERT_EQ(made, view.action(action));
    EXPECT_EQ(made->text().toStdString(), tk::TerminalActions::title(action));
  }
  // Rows 1 and 3 carry prompt marks, so there is a prompt to go to.
  EXPECT_TRUE(view.action(tk::TerminalAction::previousPrompt)->isEnabled());
  EXPECT_TRUE(view.action(tk::TerminalAction::find)->isEnabled());
  EXPECT_EQ(view.action(tk::TerminalAction::findPrevious)->shortcut(),
            QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::Key_G));

  // Qt takes the focus widget into account when it matches shortcuts, so the view gets the focus
  // before keys are pressed.
  view.setFocus();
  QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(find->shown());
  EXPECT_EQ(find->active(), std::optional(model->id()));

  // Copy Output: the last command, or the one whose prompt was jumped to.
  view.action(tk::TerminalAction::copyOutput)->trigger();
  // The copied text also enters the paste history, and the menu opened below lists it.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "built ok");

  std::vector<QPoint> shown;
  std::vector<QStringList> titles;
  // Stands in for showing the menu, which would wait for a choice. The titles are copied out
  // during the call, so nothing here needs the menu afterwards.
  view.popupMenu = [&](QMenu* menu, QPoint p) {
    shown.push_back(p);
    QStringList t;
    for (QAction* a : menu->actions()) t << (a->isSeparator() ? "--" : a->text());
    titles.push_back(t);
  };
  QTest::keyClick(&view, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_EQ(shown.size(), 1u);
  const tk::TerminalRect cell = view.core().cursorRect();
  // The menu opens at the bottom left corner of the cursor's cell, given in screen coordinates, so
  // it doesn't cover the cursor's line.
  EXPECT_EQ(shown[0], view.mapToGlobal(QPointF(cell.x, cell.maxY())).toPoint());
  EXPECT_EQ(titles[0], (QStringList{"built ok", "--", "Clear History"}));
}

}  // namespace
}  // namespace norvo::app_terminal
