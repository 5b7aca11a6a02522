// TerminalView: the widget of one terminal. It shows the terminal through
// its controller (TerminalViewCore) and turns keys, input-method text,
// mouse, wheel, focus and size changes into calls of it; the controller
// answers through the closures the view installs (redraw, beep, clipboard,
// focus).
//
// Keys on Linux: a key with Super is left to the app and the desktop; a
// Ctrl+Shift key that `isAppShortcut` names goes to the app's menus; every
// other key reaches the terminal. Ctrl+Shift+C and Ctrl+Shift+V are the
// view's own copy and paste unless the app claims them. Alt is Option
// (a meta key only with `optionAsMeta`); AltGr stays with the input method.
// Shift with Page Up, Page Down, Home and End scrolls the history; the plain
// keys go to the program.
//
// Mouse: while the program tracks the mouse, presses, releases and drags of
// every button (and moves, when it asks for motion) are reported to it;
// Shift selects instead. Ctrl+click opens a link, Ctrl+hover shows it. A
// finished selection also becomes the primary selection, and the middle
// button pastes that when the program does not track the mouse.
//
// To show a terminal: `attach` its model with the pane's two hooks, which
// get every input and size change with the model's terminal identifier
// filled in. Main thread only: every entry point checks it.
#pragma once

#include <QClipboard>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/terminal/terminal_view_drawing.h"
#include "terminalkit/terminal_actions.h"
#include "terminalkit/terminal_view_core.h"

class QAction;
class QMenu;

namespace norvo::app_terminal {

class TerminalView : public QWidget {
  Q_OBJECT

 public:
  // The blink timer's interval.
  static constexpr int kBlinkMilliseconds = 600;

  // A view at `fontSize` points (the pane clamps it to 9…36) and its controller.
  explicit TerminalView(double fontSize = 13, QWidget* parent = nullptr);
  // With the controller's queue, clock and measuring chosen by the caller.
  TerminalView(double fontSize, terminalkit::TerminalViewCore::Options options, QWidget* parent = nullptr);
  ~TerminalView() override;

  terminalkit::TerminalViewCore& core() { return *core_; }
  const std::shared_ptr<terminalkit::TerminalViewCore>& controller() const { return core_; }
  TerminalViewDrawing& drawing() { return drawing_; }

  // Shows `model` (none: nothing); inputs and sizes go to the two hooks
  // with the model's terminal identifier, and nowhere without a model.
  void attach(std::shared_ptr<terminalkit::TerminalModel> model,
              std::function<void(const terminalkit::v1::TerminalInput&)> sendInput,
              std::function<void(const terminalkit::v1::TerminalResize&)> resize);
  // Only the two hooks: what `attach` does before it sets the model.
  void setInputHooks(std::function<void(const terminalkit::v1::TerminalInput&)> sendInput,
                     std::function<void(const terminalkit::v1::TerminalResize&)> resize);

  // Something covers the terminal: it gives up the keyboard until uncovered.
  void setCovered(bool covered);
  bool covered() const { return covered_; }
  // The pane asks for the keyboard: at once, on uncovering, or once shown.
  void takeKeyboard();

  // The view's copy and paste actions. A paste whose data carries the
  // password managers' hint "secret" is not recorded in the paste history.
  void copy();
  void pasteClipboard();
  void pastePrimarySelection();
  void selectAll();
  // Records the text in the paste history and puts it on the clipboard.
  void copyText(const std::string& text);
  // Whether Copy and Paste are offered now.
  bool canCopy() const;
  bool canPaste() const;

  // The context menu's entries for a point in the view.
  std::vector<terminalkit::TerminalMenuItem> contextMenuItems(terminalkit::TerminalPoint point);

  // The terminal actions, named by TerminalActions::name; the app's menus
  // trigger them. Their enabled states are brought up to date by
  // updateActions(), which the view calls before it uses them.
  QAction* action(terminalkit::TerminalAction action) const;
  void updateActions();
  void runAction(terminalkit::TerminalAction action);

  // Shows a menu at a global position (QMenu::popup); tests replace it.
  std::function<void(QMenu* menu, QPoint at)> popupMenu;

  // The backing scale changed (found at paint, resize and screen changes).
  void scaleChanged(double scale);
  bool blinking() const { return blinkTimer_.isActive(); }

  // The input method's composition as a UTF-16 range: (0, length), or
  // (-1, 0) when nothing is composed; and the insertion point within it.
  std::pair<int, int> markedRange() const;
  std::pair<int, int> selectedRange() const;

  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::uint32_t modifierBits(Qt::KeyboardModifiers modifiers) const;
  bool terminalKey(const QKeyEvent& event, std::uint32_t bits);
  bool isAppShortcut(const QKeyEvent& event) const;
  bool historyKey(const QKeyEvent& event, std::uint32_t modifiers);
  void mousePress(QMouseEvent* event, int clicks);
  bool tracking() const;
  bool reportsMouse(Qt::KeyboardModifiers modifiers) const;
  void sendMouse(terminalkit::v1::TerminalMouseAction action, terminalkit::v1::TerminalMouseButton button,
                 QPointF at, Qt::KeyboardModifiers modifiers);
  void updateHover(Qt::KeyboardModifiers modifiers, std::optional<QPointF> at);
  void updateCursor();
  void pasteFrom(QClipboard::Mode mode);
  void showMenu(const std::vector<terminalkit::TerminalMenuItem>& items, QPoint at);
  bool actionKey(const QKeyEvent& event);
  void checkScale();
  void updateBlink();
  void watchScreen();

  std::shared_ptr<terminalkit::TerminalViewCore> core_;
  TerminalViewDrawing drawing_;
  QTimer blinkTimer_;
  bool covered_ = false;
  bool keyboardOnUncover_ = false;
  bool takesKeyboardInWindow_ = false;
  bool mouseDown_ = false;
  terminalkit::v1::TerminalMouseButton reportedButton_ = terminalkit::v1::TERMINAL_MOUSE_BUTTON_UNSPECIFIED;
  int clickCount_ = 1;
  // When and where the last double click was, until the next press.
  std::optional<std::pair<quint64, QPointF>> lastDoubleClick_;
  std::optional<QPointF> pointer_;  // where the pointer hovers, none once it left
  std::array<QAction*, terminalkit::TerminalActions::kAllCases.size()> actions_{};
  bool screenWatched_ = false;
};

}  // namespace norvo::app_terminal
