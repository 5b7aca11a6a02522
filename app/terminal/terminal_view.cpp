/*
 * Connects a Qt widget to the toolkit's terminal core: events are translated into core calls, and
 * the core answers through closures that repaint, beep, fill the clipboard or send messages. Keys
 * run through a fixed order of claims, from menus and input method to view actions, named keys and
 * finally plain text. Mouse events go either to the program, when it tracks the mouse and Shift is
 * up, or to selection, links and menus. Keyboard focus can be asked for while the view is covered
 * or hidden, and is then remembered until it can be granted. The display scale is checked again on
 * show, resize, paint and screen change, because the core is built before a native window exists.
 */
#include "app/terminal/terminal_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/terminal/terminal_menu_widget.h"
#include "terminalkit/terminal_find.h"

namespace norvo::app_terminal {

namespace tk = terminalkit;
namespace v1 = terminalkit::v1;

namespace {

constexpr std::uint32_t kShift = v1::TERMINAL_MODIFIER_SHIFT;
constexpr std::uint32_t kAlt = v1::TERMINAL_MODIFIER_ALT;
constexpr std::uint32_t kControl = v1::TERMINAL_MODIFIER_CONTROL;

// Aborts instead of asserting, so a call from another thread stops the process in release builds
// too, before it can touch widget state.
void checkMainThread(const char* where) {
  if (QThread::currentThread() != qApp->thread()) {
    std::fprintf(stderr, "TerminalView::%s called off the main thread\n", where);
    std::abort();
  }
}

// Usable from the constructor, when the widget has no native window yet: the primary screen's
// ratio then serves as a first guess, which checkScale later corrects.
double screenScale(const QWidget* widget) {
  if (widget->windowHandle()) return widget->windowHandle()->devicePixelRatio();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) return screen->devicePixelRatio();
  return 2;
}

// The characters a key gives without its modifiers, Shift applied when
// `shifted`; empty for keys that type nothing.
QString plainCharacters(const QKeyEvent& event, bool shifted) {
  // The key code is preferred to the event's text because with Ctrl held the text is a control
  // character: Ctrl+C carries code 3, while Key_C gives "c".
  const int key = event.key();
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    const QChar c(key - Qt::Key_A + 'a');
    return shifted ? QString(c.toUpper()) : QString(c);
  }
  // Qt's codes here equal the ASCII characters, so the code is the character. Shift is not applied
  // again, since a shifted digit or sign normally arrives under its own code, such as Key_Exclam.
  if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) return QString(QChar(key));
  // Codes from 0x01000000 up are Qt's special keys, such as Escape; between Latin-1 and that limit
  // a code is the Unicode character itself, for instance a Cyrillic letter.
  if (key > 0xff && key < 0x01000000 && QChar::isPrint(static_cast<char32_t>(key))) {
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(&key), 1).toLower();
  }
  // Whatever is left, such as accented Latin-1 letters, is taken from the event's text, provided
  // it starts with something printable.
  const QString text = event.text();
  if (!text.isEmpty() && text.at(0).isPrint()) return text;
  return {};
}

// The accessible face of the view: a terminal named "Terminal".
class AccessibleTerminal : public QAccessibleWidget {
 public:
  explicit AccessibleTerminal(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Terminal, "Terminal") {}
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? QStringLiteral("Terminal") : QAccessibleWidget::text(t);
  }
};

// Qt offers widgets of other classes here too; a null result lets it go on to other factories. The
// match is on the full meta-object name, so renaming the class or its namespace must change this
// string as well.
QAccessibleInterface* accessibleTerminalFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("norvo::app_terminal::TerminalView") && object && object->isWidgetType()) {
    return new AccessibleTerminal(static_cast<QWidget*>(object));
  }
  return nullptr;
}

}  // namespace

TerminalView::TerminalView(double fontSize, QWidget* parent)
    : TerminalView(fontSize, tk::TerminalViewCore::Options(), parent) {}

TerminalView::TerminalView(double fontSize, tk::TerminalViewCore::Options options, QWidget* parent)
    : QWidget(parent), core_(tk::TerminalViewCore::make(fontSize, screenScale(this), std::move(options))) {
  // A function-level static runs once per process, so a second view does not install the factory
  // again.
  static const bool installed = (QAccessible::installFactory(accessibleTerminalFactory), true);
  (void)installed;
  setAttribute(Qt::WA_InputMethodEnabled);
  // Qt no longer clears the background before a paint, so the drawing has to cover the whole
  // damaged rectangle or old pixels stay visible.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName("Terminal");
  setCursor(Qt::IBeamCursor);
  // Hover shows links and command summaries, and programs may ask for motion.
  setMouseTracking(true);
  blinkTimer_.setInterval(kBlinkMilliseconds);
  // The timer just asks for a repaint. updateBlink, called at the end of each paint, decides
  // whether it keeps running.
  connect(&blinkTimer_, &QTimer::timeout, this, [this] { update(); });

  // The core is shared and may outlive the widget. The closures that need the view therefore hold
  // a guarded pointer, which becomes null when the view is destroyed.
  QPointer<TerminalView> self(this);
  core_->invalidate = [self](std::optional<tk::TerminalRect> rect) {
    if (!self) return;
    if (rect) {
      // Rounds outwards to whole units so that no partly covered edge is missed: x 1.5 with width
      // 2 repaints from 1 to 4.
      self->update(QRectF(rect->x, rect->y, rect->width, rect->height).toAlignedRect());
    } else {
      self->update();
    }
  };
  core_->playAlertSound = [] { QApplication::beep(); };
  core_->writeClipboard = [](const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  };
  core_->focusView = [self] {
    // A covered view must not take the keyboard from what covers it, even when the core asks for
    // it.
    if (self && !self->covered_) self->setFocus(Qt::OtherFocusReason);
  };
  core_->hoverChanged = [self] {
    if (self) self->updateCursor();
  };
  // popup returns at once rather than running a nested event loop. The hook is a member, so it can
  // be replaced to catch a menu without showing it.
  popupMenu = [](QMenu* menu, QPoint at) { menu->popup(at); };
  // actions_ is filled in the order of kAllCases, while action() indexes it by the enum's value.
  // The two orders must agree.
  for (std::size_t i = 0; i < actions_.size(); ++i) {
    const tk::TerminalAction which = tk::TerminalActions::kAllCases[i];
    auto* made = new QAction(QString::fromUtf8(tk::TerminalActions::title(which).data()), this);
    made->setObjectName(QString::fromStdString(tk::TerminalActions::name(which)));
    if (const auto shortcut = tk::TerminalActions::shortcut(which)) {
      int mods = 0;
      if (shortcut->modifiers & tk::TerminalShortcut::kControl) mods |= Qt::ControlModifier;
      if (shortcut->modifiers & tk::TerminalShortcut::kShift) mods |= Qt::ShiftModifier;
      if (shortcut->modifiers & tk::TerminalShortcut::kAlt) mods |= Qt::AltModifier;
      // A shortcut's key is taken to be "up", "down" or a lower case letter: "f" becomes Key_A +
      // 5, which is Key_F.
      const int key = shortcut->key == "up"     ? Qt::Key_Up
                      : shortcut->key == "down" ? Qt::Key_Down
                                                : Qt::Key_A + (shortcut->key[0] - 'a');
      made->setShortcut(QKeySequence(mods | key));
      // The view dispatches its own keys (see actionKey); the shortcut is
      // shown by the menus that list the action.
      made->setShortcutContext(Qt::WidgetShortcut);
    }
    connect(made, &QAction::triggered, this, [this, which] { runAction(which); });
    actions_[i] = made;
  }
}

TerminalView::~TerminalView() = default;

void TerminalView::attach(std::shared_ptr<tk::TerminalModel> model,
                          std::function<void(const v1::TerminalInput&)> sendInput,
                          std::function<void(const v1::TerminalResize&)> resize) {
  checkMainThread("attach");
  // The hooks go in before the model, so anything the core sends or reports while it takes the
  // model already uses the new closures.
  setInputHooks(std::move(sendInput), std::move(resize));
  core_->setModel(std::move(model));
}

void TerminalView::setInputHooks(std::function<void(const v1::TerminalInput&)> sendInput,
                                 std::function<void(const v1::TerminalResize&)> resize) {
  checkMainThread("setInputHooks");
  // These closures are stored inside the core itself. A shared pointer here would form a cycle and
  // the core would never be freed.
  std::weak_ptr<tk::TerminalViewCore> weak = core_;
  core_->send = [weak, sendInput = std::move(sendInput)](const v1::TerminalInput& kind) {
    auto core = weak.lock();
    // Input is dropped while no model is attached, since there is no terminal id to address it to.
    if (!core || !core->model() || !sendInput) return;
    v1::TerminalInput input = kind;
    // The id is read at the time of sending, so the same hooks address the new terminal after the
    // model is replaced.
    input.set_terminal_id(core->model()->id().rawValue);
    sendInput(input);
  };
  core_->reportSize = [weak, resize = std::move(resize)](int columns, int rows) {
    auto core = weak.lock();
    // A size reported without a model is dropped in the same way as input.
    if (!core || !core->model() || !resize) return;
    v1::TerminalResize message;
    message.set_terminal_id(core->model()->id().rawValue);
    message.set_columns(static_cast<std::uint32_t>(columns));
    message.set_rows(static_cast<std::uint32_t>(rows));
    resize(message);
  };
}

// ---- Focus

void TerminalView::setCovered(bool covered) {
  checkMainThread("setCovered");
  // Repeating the current state must do nothing: a second covering would find neither focus nor a
  // pending request and so overwrite keyboardOnUncover_ with false.
  if (covered == covered_) return;
  if (covered) {
    if (hasFocus()) {
      keyboardOnUncover_ = true;
      takesKeyboardInWindow_ = false;
      // The flag is set before the focus is given up, so a focus request arriving during
      // clearFocus is already refused. clearFocus also brings focusOutEvent, which sends an
      // unfinished composition.
      covered_ = true;
      setFocusPolicy(Qt::NoFocus);
      clearFocus();
    } else {
      // A request that was waiting for the view to be shown now waits for the uncovering instead;
      // otherwise showEvent could act on it too early.
      keyboardOnUncover_ = takesKeyboardInWindow_;
      takesKeyboardInWindow_ = false;
      covered_ = true;
      setFocusPolicy(Qt::NoFocus);
    }
    return;
  }
  // Cleared before setFocus below, because focusInEvent hands the focus straight back while the
  // view is covered.
  covered_ = false;
  setFocusPolicy(Qt::StrongFocus);
  if (keyboardOnUncover_) {
    keyboardOnUncover_ = false;
    if (isVisible()) {
      setFocus(Qt::OtherFocusReason);
    } else {
      // A hidden widget cannot take the keyboard yet, so the request passes on to showEvent.
      takesKeyboardInWindow_ = true;
    }
  }
}

// Grants the keyboard now if the view is visible and uncovered; otherwise it records the wish in
// the flag that setCovered or showEvent will consume.
void TerminalView::takeKeyboard() {
  checkMainThread("takeKeyboard");
  if (covered_) {
    keyboardOnUncover_ = true;
  } else if (isVisible()) {
    setFocus(Qt::OtherFocusReason);
  } else {
    takesKeyboardInWindow_ = true;
  }
}

void TerminalView::focusInEvent(QFocusEvent* event) {
  checkMainThread("focusInEvent");
  QWidget::focusInEvent(event);
  // The NoFocus policy stops Tab and clicks but not a direct setFocus call, so focus gained while
  // covered is given back here and the core is not told of it.
  if (covered_) {
    clearFocus();
    return;
  }
  core_->setFocused(true);
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
  checkMainThread("focusOutEvent");
  QWidget::focusOutEvent(event);
  // Text still being composed is sent rather than lost. Resetting the input method afterwards ends
  // its composition, so that it does not carry on with text already sent.
  if (!core_->markedText.empty()) {
    core_->sendText(core_->markedText);
    QGuiApplication::inputMethod()->reset();
  }
  core_->setFocused(false);
}

void TerminalView::showEvent(QShowEvent* event) {
  checkMainThread("showEvent");
  QWidget::showEvent(event);
  // By the time of a show event the native window normally exists, which both the screen
  // connection and the true scale depend on.
  watchScreen();
  checkScale();
  if (takesKeyboardInWindow_ && !covered_) {
    // The request is used up before the focus call, so a later hide and show does not take the
    // keyboard again.
    takesKeyboardInWindow_ = false;
    setFocus(Qt::OtherFocusReason);
    if (QWidget* w = window()) w->activateWindow();
  }
}

// ---- Keys

std::uint32_t TerminalView::modifierBits(Qt::KeyboardModifiers m) const {
  std::uint32_t bits = 0;
  if (m & Qt::ControlModifier) bits |= kControl;
  if (m & Qt::ShiftModifier) bits |= kShift;
  // Alt counts as a modifier for the program only when the core treats it as Meta. Mouse reports
  // use mouseBits, which has no such condition.
  if ((m & Qt::AltModifier) && core_->optionAsMeta) bits |= kAlt;
  return bits;
}

bool TerminalView::isAppShortcut(const QKeyEvent& event) const {
  const Qt::KeyboardModifiers m = event.modifiers();
  if (!(m & Qt::ControlModifier) || !(m & Qt::ShiftModifier)) return false;
  // The character is looked up without Shift, since Shift already travels in the bits:
  // Ctrl+Shift+T asks about "t", not "T".
  return core_->isAppShortcut(plainCharacters(event, false).toStdString(), modifierBits(m));
}

bool TerminalView::event(QEvent* event) {
  // Qt sends this event before it tries shortcuts. Accepting it makes the key arrive as an
  // ordinary press, so Ctrl+W, say, reaches the program instead of closing something; returning
  // false leaves the key to the menus.
  if (event->type() == QEvent::ShortcutOverride) {
    checkMainThread("event");
    auto* key = static_cast<QKeyEvent*>(event);
    // Super keys and the app's own Ctrl+Shift shortcuts go to the menus;
    // every other key is the terminal's.
    if (!(key->modifiers() & Qt::MetaModifier) && !isAppShortcut(*key)) {
      event->accept();
      return true;
    }
    return false;
  }
  return QWidget::event(event);
}

bool TerminalView::terminalKey(const QKeyEvent& event, std::uint32_t m) {
  const Qt::KeyboardModifiers mods = event.modifiers();
  // Other modifier flags, such as the keypad's, are left out of the comparison because some
  // platforms set them on arrow keys.
  const bool altOnly = (mods & (Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier | Qt::MetaModifier)) ==
                       Qt::AltModifier;
  v1::TerminalKeyCode code = v1::TERMINAL_KEY_CODE_UNSPECIFIED;
  switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: code = v1::TERMINAL_KEY_CODE_ENTER; break;
    case Qt::Key_Tab: code = v1::TERMINAL_KEY_CODE_TAB; break;
    // Qt reports Shift+Tab as a key of its own, so it is turned back into Tab with the Shift bit
    // set.
    case Qt::Key_Backtab:
      code = v1::TERMINAL_KEY_CODE_TAB;
      m |= kShift;
      break;
    case Qt::Key_Backspace: code = v1::TERMINAL_KEY_CODE_BACKSPACE; break;
    case Qt::Key_Escape: code = v1::TERMINAL_KEY_CODE_ESCAPE; break;
    case Qt::Key_Up: code = v1::TERMINAL_KEY_CODE_UP; break;
    case Qt::Key_Down: code = v1::TERMINAL_KEY_CODE_DOWN; break;
    case Qt::Key_Left:
    case Qt::Key_Right:
      // Alt with an arrow becomes Alt+b or Alt+f, the usual shell keys for moving by a word. This
      // holds whatever optionAsMeta says, as the Alt bit is given explicitly.
      if (altOnly) {
        core_->sendKey(v1::TERMINAL_KEY_CODE_CHARACTER, kAlt, event.key() == Qt::Key_Left ? "b" : "f");
        return true;
      }
      code = event.key() == Qt::Key_Left ? v1::TERMINAL_KEY_CODE_LEFT : v1::TERMINAL_KEY_CODE_RIGHT;
      break;
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      // On the alternate screen historyKey declines Home and End, which then go to the program
      // with Shift still in m.
      if ((mods & Qt::ShiftModifier) && historyKey(event, m)) return true;
      code = event.key() == Qt::Key_Home  ? v1::TERMINAL_KEY_CODE_HOME
             : event.key() == Qt::Key_End ? v1::TERMINAL_KEY_CODE_END
             : event.key() == Qt::Key_PageUp ? v1::TERMINAL_KEY_CODE_PAGE_UP
                                              : v1::TERMINAL_KEY_CODE_PAGE_DOWN;
      break;
    case Qt::Key_Delete: code = v1::TERMINAL_KEY_CODE_DELETE; break;
    case Qt::Key_Insert:
    case Qt::Key_Help: code = v1::TERMINAL_KEY_CODE_INSERT; break;
    default:
      if (event.key() >= Qt::Key_F1 && event.key() <= Qt::Key_F20) {
        // Relies on the function keys being numbered consecutively in both enums: Key_F5 is four
        // past Key_F1 and so gives the code four past F1.
        code = static_cast<v1::TerminalKeyCode>(v1::TERMINAL_KEY_CODE_F1 + (event.key() - Qt::Key_F1));
      }
      break;
  }
  // False hands the key back to keyPressEvent, which goes on to try it as a character.
  if (code == v1::TERMINAL_KEY_CODE_UNSPECIFIED) return false;
  core_->sendKey(code, m, "");
  return true;
}

// Shift with Page Up, Page Down, Home and End moves through the history, as
// Linux terminals do; the plain keys go to the program. A full-screen
// program has no history here: its page keys reach it without the Shift.
// True when the key was handled.
bool TerminalView::historyKey(const QKeyEvent& event, std::uint32_t m) {
  const int key = event.key();
  if (core_->model() && core_->model()->alternateScreen()) {
    if (key != Qt::Key_PageUp && key != Qt::Key_PageDown) return false;
    // Just Shift is removed, so Ctrl+Shift+Page Up arrives as Ctrl+Page Up.
    core_->sendKey(key == Qt::Key_PageUp ? v1::TERMINAL_KEY_CODE_PAGE_UP : v1::TERMINAL_KEY_CODE_PAGE_DOWN, m & ~kShift,
                   "");
    return true;
  }
  // One line of the old page stays in view for context: 24 rows move by 23. A view one row high
  // still moves by 1.
  const std::int64_t page = std::max(core_->gridSize().rows - 1, 1);
  switch (key) {
    case Qt::Key_PageUp: core_->scrollBy(page); break;
    case Qt::Key_PageDown: core_->scrollBy(-page); break;
    // The full history count reaches the oldest line from whatever offset. With 100 lines and 40
    // already scrolled, it asks for 100, not the remaining 60.
    case Qt::Key_Home: core_->scrollBy(core_->historyCount()); break;
    // End takes back exactly the current offset, which leads to the live screen.
    default: core_->scrollBy(-core_->scrollOffset()); break;
  }
  return true;
}

// The order of the checks matters. Super keys leave first, then a composition holds or flushes its
// text, then the view's own actions and the named keys are tried; what remains goes out as a
// control character, a Meta character or plain text. A key that an earlier step handles must not
// reach a later one, or the program would receive it twice.
void TerminalView::keyPressEvent(QKeyEvent* event) {
  checkMainThread("keyPressEvent");
  const Qt::KeyboardModifiers mods = event->modifiers();
  // The event's own flags may still lack the key itself.
  if (event->key() == Qt::Key_Control) updateHover(mods | Qt::ControlModifier, pointer_);
  if (mods & Qt::MetaModifier) {
    // An ignored key event passes on to the parent widget.
    event->ignore();
    return;
  }
  const bool control = mods & Qt::ControlModifier;
  const bool shift = mods & Qt::ShiftModifier;
  // AltGr picks characters: it is the input method's, never a meta key.
  const bool meta = (mods & Qt::AltModifier) && core_->optionAsMeta && !(mods & Qt::GroupSwitchModifier);
  if (!core_->markedText.empty()) {
    if (!control) {
      event->accept();  // the input method had its turn: nothing goes out mid-composition
      return;
    }
    // With Ctrl the composition is sent first, so the program receives the text ahead of the
    // control key that follows it.
    core_->sendText(core_->markedText);
    QGuiApplication::inputMethod()->reset();
  }
  // The app's own shortcuts are tested first, so a view action with the same keys does not run in
  // their place.
  if (control && shift && !isAppShortcut(*event) && actionKey(*event)) return;
  const std::uint32_t m = modifierBits(mods);
  if (terminalKey(*event, m)) return;
  if (control) {
    const QString chars = plainCharacters(*event, false);
    if (!chars.isEmpty()) {
      // The character goes out in lower case and Shift travels as a bit, so Ctrl+Shift+X is "x"
      // with both modifiers, distinct from Ctrl+X.
      core_->sendKey(v1::TERMINAL_KEY_CODE_CHARACTER, kControl | (shift ? kShift : 0) | (meta ? kAlt : 0),
                     chars.toLower().toStdString());
      return;
    }
  }
  if (meta) {
    // Here Shift is part of the character instead: Alt+Shift+B sends "B" with the Alt bit alone.
    const QString chars = plainCharacters(*event, shift);
    if (!chars.isEmpty()) {
      core_->sendKey(v1::TERMINAL_KEY_CODE_CHARACTER, kAlt, chars.toStdString());
      return;
    }
  }
  // Typed text, as the input method would have committed it.
  const QString text = event->text();
  // Control characters and empty text stop here and fall to the base class, so a bare modifier key
  // sends nothing.
  if (!text.isEmpty() && !text.at(0).isNull() && text.at(0).isPrint()) {
    core_->sendText(text.toStdString());
    return;
  }
  QWidget::keyPressEvent(event);
}

void TerminalView::keyReleaseEvent(QKeyEvent* event) {
  checkMainThread("keyReleaseEvent");
  // The event's flags may still include the key being released, so Ctrl is masked out before the
  // hover is worked out again.
  if (event->key() == Qt::Key_Control) updateHover(event->modifiers() & ~Qt::ControlModifier, pointer_);
  QWidget::keyReleaseEvent(event);
}

// Ctrl+Shift keys of the view: Copy, Paste, Select All and the terminal
// actions' shortcuts. True when the key was one of them.
bool TerminalView::actionKey(const QKeyEvent& event) {
  const bool alt = event.modifiers() & Qt::AltModifier;
  // With Alt held, these letters are not the editing keys, but they can still match an action's
  // shortcut below.
  if (!alt) {
    switch (event.key()) {
      case Qt::Key_C: copy(); return true;
      case Qt::Key_V: pasteClipboard(); return true;
      case Qt::Key_A: selectAll(); return true;
      default: break;
    }
  }
  // Keeps just the three modifiers a shortcut can contain; a keypad flag, for example, would make
  // the comparison fail.
  const QKeySequence pressed(QKeyCombination(event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier),
                                             Qt::Key(event.key())));
  for (std::size_t i = 0; i < actions_.size(); ++i) {
    if (actions_[i]->shortcut().isEmpty() || actions_[i]->shortcut() != pressed) continue;
    const tk::TerminalAction which = tk::TerminalActions::kAllCases[i];
    // A disabled action still uses up its key, so the shortcut does not reach the program as a
    // control character.
    if (tk::TerminalActions::isEnabled(which, *core_)) runAction(which);
    return true;
  }
  return false;
}

// ---- Input methods

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
  checkMainThread("inputMethodEvent");
  // One event can finish a word and start the next, so the committed text goes out before the new
  // composition is stored.
  if (!event->commitString().isEmpty()) core_->sendText(event->commitString().toStdString());
  const std::string preedit = event->preeditString().toStdString();
  // Input methods may repeat an unchanged composition, which needs no repaint.
  if (preedit != core_->markedText) {
    core_->markedText = preedit;
    update();
  }
  event->accept();
}

std::pair<int, int> TerminalView::markedRange() const {
  if (core_->markedText.empty()) return {-1, 0};
  // Counted in UTF-16 units, as Qt does, not in the bytes of the stored UTF-8: "é" is two bytes
  // but one unit. A start of -1 means that nothing is being composed.
  return {0, static_cast<int>(QString::fromStdString(core_->markedText).size())};
}

std::pair<int, int> TerminalView::selectedRange() const {
  // An empty range at the end of the composition, which becomes 0 when there is none.
  return {static_cast<int>(QString::fromStdString(core_->markedText).size()), 0};
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
  checkMainThread("inputMethodQuery");
  switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImCursorRectangle: {
      // Input methods place their candidate window by this rectangle, so it follows the terminal's
      // cursor.
      const tk::TerminalRect r = core_->cursorRect();
      return QRectF(r.x, r.y, r.width, r.height).toAlignedRect();
    }
    case Qt::ImCursorPosition:
    // The view offers no surrounding text, so the cursor and the anchor both stand at 0 in an
    // empty string.
    case Qt::ImAnchorPosition: return 0;
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection: return QString();
    case Qt::ImHints: return static_cast<int>(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    default: return QWidget::inputMethodQuery(query);
  }
}

// ---- Copy, paste, select all and the context menu

void TerminalView::copyText(const std::string& text) {
  // Copies made through here also enter the shared paste history. The primary selection set in
  // mouseReleaseEvent does not pass this way.
  tk::TerminalPasteHistory::shared().record(text);
  core_->writeClipboard(text);
}

void TerminalView::copy() {
  checkMainThread("copy");
  // Without a selection the clipboard keeps what it holds.
  if (const auto text = core_->selectedText()) copyText(*text);
}

void TerminalView::pasteClipboard() {
  checkMainThread("pasteClipboard");
  pasteFrom(QClipboard::Clipboard);
}

void TerminalView::pastePrimarySelection() {
  checkMainThread("pastePrimarySelection");
  // Platforms without a primary selection report no support, and a middle click then pastes
  // nothing.
  if (QGuiApplication::clipboard()->supportsSelection()) pasteFrom(QClipboard::Selection);
}

void TerminalView::pasteFrom(QClipboard::Mode mode) {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode);
  if (!data || !data->hasText()) return;
  const QString text = data->text();
  if (text.isEmpty()) return;
  // Password managers mark what they copy; it is pasted but never kept.
  const bool secret = data->data(QStringLiteral("x-kde-passwordManagerHint")) == "secret";
  // Pending composed text goes ahead of the paste, in the order the user entered them.
  if (!core_->markedText.empty()) core_->sendText(core_->markedText);
  core_->paste(text.toStdString(), !secret);
}

void TerminalView::selectAll() {
  checkMainThread("selectAll");
  core_->selectAll();
}

bool TerminalView::canCopy() const { return core_->selectedText().has_value() || tracking(); }

bool TerminalView::canPaste() const {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return core_->model() && data && data->hasText();
}

std::vector<tk::TerminalMenuItem> TerminalView::contextMenuItems(tk::TerminalPoint point) {
  QPointer<TerminalView> self(this);
  // A menu item can be triggered after the view is gone, so its closure checks the guarded pointer
  // before calling the method.
  const auto weakly = [self](void (TerminalView::*fn)()) {
    return [self, fn] {
      if (self) (self.data()->*fn)();
    };
  };
  using Item = tk::TerminalMenuItem;
  return tk::TerminalMenu::build([&](tk::TerminalMenuBuilder& menu) {
    menu.add(core_->linkMenuItems(point, [self](const std::string& text) {
      if (self) self->copyText(text);
    }));
    menu.add(Item::divider());
    menu.add(Item::action("Copy", weakly(&TerminalView::copy), core_->selectedText().has_value()));
    menu.add(Item::action("Paste", weakly(&TerminalView::pasteClipboard), canPaste()));
    menu.add(Item::divider());
    menu.add(Item::action("Select All", weakly(&TerminalView::selectAll), core_->model() != nullptr));
    // The remaining items read the model. Returning from the builder here still leaves the items
    // added so far.
    if (!core_->model()) return;
    const auto command = core_->command(point, false);
    const auto output = command ? core_->model()->outputText(*command) : std::nullopt;
    if (!output) return;
    menu.add(Item::divider());
    menu.add(Item::action("Select Output", [self, point] {
      if (self) self->core_->selectOutput(point, false);
    }));
    // The output's text is captured while the menu is built, so this item copies what was there at
    // that moment even if the program prints more. Select Output looks its point up again when it
    // is chosen.
    menu.add(Item::action("Copy Output", [self, text = *output] {
      if (self) self->copyText(text);
    }));
  });
}

void TerminalView::showMenu(const std::vector<tk::TerminalMenuItem>& items, QPoint at) {
  QMenu* menu = makeTerminalMenu(items, this);
  // popupMenu may return while the menu is still open, so the menu deletes itself on closing
  // instead of being deleted here.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  popupMenu(menu, at);
}

void TerminalView::contextMenuEvent(QContextMenuEvent* event) {
  checkMainThread("contextMenuEvent");
  // A right press the program tracks was reported to it instead.
  if (event->reason() == QContextMenuEvent::Mouse && reportsMouse(event->modifiers())) return;
  showMenu(contextMenuItems({static_cast<double>(event->pos().x()), static_cast<double>(event->pos().y())}),
           event->globalPos());
}

// ---- Terminal actions

QAction* TerminalView::action(tk::TerminalAction which) const {
  return actions_[static_cast<std::size_t>(which)];
}

void TerminalView::updateActions() {
  checkMainThread("updateActions");
  for (std::size_t i = 0; i < actions_.size(); ++i) {
    // Refreshes the state that menus show. The key path in actionKey does not depend on it and
    // asks isEnabled itself.
    actions_[i]->setEnabled(tk::TerminalActions::isEnabled(tk::TerminalActions::kAllCases[i], *core_));
  }
}

void TerminalView::runAction(tk::TerminalAction which) {
  checkMainThread("runAction");
  using A = tk::TerminalAction;
  // The view does not own the find object; once that is gone, the find actions do nothing.
  const auto find = core_->find.lock();
  switch (which) {
    case A::find:
      if (find) find->show(*core_);
      break;
    case A::findNext:
    case A::findPrevious:
      if (!find) break;
      // Stepping while the find is closed opens it first, so Find Next works as a starting point
      // too.
      if (!find->shown()) find->show(*core_);
      find->step(which == A::findNext);
      break;
    case A::previousPrompt:
    case A::nextPrompt: core_->jumpToPrompt(which == A::previousPrompt); break;
    case A::selectOutput: core_->selectOutput({}, true); break;
    case A::copyOutput:
      if (const auto text = tk::TerminalActions::outputToCopy(*core_)) copyText(*text);
      break;
    case A::pasteHistory: {
      // The menu's top left corner at the cursor cell's bottom left one.
      const tk::TerminalRect cell = core_->cursorRect();
      showMenu(core_->pasteHistoryMenu(),
               mapToGlobal(QPointF(cell.x, cell.maxY())).toPoint());
      break;
    }
  }
}

// ---- Drawing, size and scale

void TerminalView::paintEvent(QPaintEvent* event) {
  checkMainThread("paintEvent");
  // Runs before the painter is made, so the frame is drawn with a font that matches the screen it
  // appears on.
  checkScale();
  QPainter painter(this);
  drawing_.draw(painter, *core_, event->rect());
  // Blinking depends on focus, model and cursor state. Reading them after each paint saves a
  // notification for every such change.
  updateBlink();
}

void TerminalView::updateBlink() {
  const auto& model = core_->model();
  const bool wanted = core_->focused() && model && model->cursor().blink;
  if (wanted && !blinkTimer_.isActive()) blinkTimer_.start();
  if (!wanted && blinkTimer_.isActive()) blinkTimer_.stop();
}

void TerminalView::resizeEvent(QResizeEvent* event) {
  checkMainThread("resizeEvent");
  QWidget::resizeEvent(event);
  // The scale comes first because it can change the font from which the columns and rows are
  // derived.
  checkScale();
  const tk::TerminalSize size{static_cast<double>(width()), static_cast<double>(height())};
  // A resize event that leaves the size unchanged must not report to the program again. The new
  // bounds are stored before the two calls below, which work from them.
  if (size == core_->bounds) return;
  core_->bounds = size;
  core_->reportSizeIfChanged();
  core_->updateScrollState();
  update();
}

void TerminalView::scaleChanged(double scale) {
  checkMainThread("scaleChanged");
  core_->apply(std::nullopt, core_->font().fontSize, scale);
}

void TerminalView::checkScale() {
  // devicePixelRatioF is used once this widget or its window has a native handle; before that,
  // screenScale supplies the estimate.
  const double scale = windowHandle() || window()->windowHandle() ? devicePixelRatioF() : screenScale(this);
  // The tolerance ignores rounding noise, so the font is not rebuilt on paint after paint; a real
  // step such as 1.25 to 1.5 is far above it.
  if (std::abs(scale - core_->font().scale) > 0.01) scaleChanged(scale);
}

void TerminalView::watchScreen() {
  QWindow* handle = window() ? window()->windowHandle() : nullptr;
  // showEvent runs each time the view is shown, so the flag keeps a second connection from being
  // made. Without a native window the flag stays clear and a later show tries again.
  if (!handle || screenWatched_) return;
  screenWatched_ = true;
  connect(handle, &QWindow::screenChanged, this, [this] { checkScale(); });
}

// ---- Mouse and wheel

bool TerminalView::tracking() const {
  const auto& model = core_->model();
  return model && model->mouseTracking() != tk::TerminalMouseTracking::kNone;
}

bool TerminalView::reportsMouse(Qt::KeyboardModifiers modifiers) const {
  // Holding Shift gives the mouse back to the view, so text can be selected while a program is
  // tracking.
  return tracking() && !(modifiers & Qt::ShiftModifier);
}

namespace {

// Mouse reports carry Alt whatever optionAsMeta says.
std::uint32_t mouseBits(Qt::KeyboardModifiers m) {
  std::uint32_t bits = 0;
  if (m & Qt::ShiftModifier) bits |= kShift;
  if (m & Qt::AltModifier) bits |= kAlt;
  if (m & Qt::ControlModifier) bits |= kControl;
  return bits;
}

}  // namespace

void TerminalView::sendMouse(v1::TerminalMouseAction action, v1::TerminalMouseButton button, QPointF at,
                             Qt::KeyboardModifiers modifiers) {
  const auto cell = core_->cell({at.x(), at.y()});
  // A point that falls on no cell produces no report.
  if (!cell) return;
  v1::TerminalInput input;
  auto* mouse = input.mutable_mouse();
  mouse->set_action(action);
  mouse->set_button(button);
  mouse->set_column(static_cast<std::uint32_t>(cell->first));
  mouse->set_row(static_cast<std::uint32_t>(cell->second));
  mouse->set_modifiers(mouseBits(modifiers));
  core_->send(input);
}

void TerminalView::mousePress(QMouseEvent* event, int clicks) {
  // Takes focus before the button is looked at, so right and middle clicks focus the view too.
  if (!covered_) setFocus(Qt::MouseFocusReason);
  const QPointF at = event->position();
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (event->button() == Qt::RightButton) {
    // Otherwise the context menu event that follows shows the menu.
    if (reportsMouse(mods)) sendMouse(v1::TERMINAL_MOUSE_ACTION_PRESS, v1::TERMINAL_MOUSE_BUTTON_RIGHT, at, mods);
    return;
  }
  if (event->button() == Qt::MiddleButton) {
    if (reportsMouse(mods)) {
      sendMouse(v1::TERMINAL_MOUSE_ACTION_PRESS, v1::TERMINAL_MOUSE_BUTTON_MIDDLE, at, mods);
    } else if (!tracking()) {
      pastePrimarySelection();
    }
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  const tk::TerminalPoint point{at.x(), at.y()};
  // Returns before mouseDown_ is set, so the moves and the release after a Ctrl click on a link
  // neither select text nor report to the program.
  if ((mods & Qt::ControlModifier) && core_->activateLink(point)) return;
  mouseDown_ = true;
  if (reportsMouse(mods)) {
    // Remembers that the program saw this press, so that mouseReleaseEvent can send the matching
    // release even if Shift has gone down since.
    reportedButton_ = v1::TERMINAL_MOUSE_BUTTON_LEFT;
    sendMouse(v1::TERMINAL_MOUSE_ACTION_PRESS, v1::TERMINAL_MOUSE_BUTTON_LEFT, at, mods);
    return;
  }
  using G = tk::TerminalSelection::Granularity;
  // Shift with a single click moves the end of an existing selection; without one, the click
  // starts a new selection as usual.
  if (clicks == 1 && (mods & Qt::ShiftModifier) && core_->selection) {
    core_->extendSelection(point);
    return;
  }
  const auto position = core_->position(point);
  // Both ends start at the same position, and later moves extend from there by character, word or
  // line. A character selection that is not dragged stays empty and is dropped on release.
  core_->selection =
      tk::TerminalSelection{position, position, clicks == 2 ? G::word : clicks >= 3 ? G::line : G::character};
  update();
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
  checkMainThread("mousePressEvent");
  // Other buttons leave the click count and the remembered double click untouched.
  if (event->button() != Qt::LeftButton) {
    mousePress(event, 1);
    return;
  }
  // Qt counts up to two: a press soon after a double click, near it, is the
  // third click.
  const bool third = lastDoubleClick_ && event->timestamp() - lastDoubleClick_->first <=
                                              static_cast<quint64>(QApplication::doubleClickInterval()) &&
                     (event->position() - lastDoubleClick_->second).manhattanLength() <= QApplication::startDragDistance();
  // The remembered double click is used up by this press, whether or not it counted, so one double
  // click yields at most one triple.
  lastDoubleClick_.reset();
  clickCount_ = third ? 3 : 1;
  mousePress(event, clickCount_);
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
  checkMainThread("mouseDoubleClickEvent");
  if (event->button() != Qt::LeftButton) {
    mousePress(event, 1);
    return;
  }
  clickCount_ = 2;
  // Keeps the time and place of the double click, which the next left press compares with Qt's own
  // interval and drag distance.
  lastDoubleClick_ = std::pair(event->timestamp(), event->position());
  mousePress(event, clickCount_);
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
  checkMainThread("mouseMoveEvent");
  const QPointF at = event->position();
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (mouseDown_) {
    // Decided anew for each move of a drag, so pressing Shift part way turns the movement into
    // selection.
    if (reportsMouse(mods)) {
      sendMouse(v1::TERMINAL_MOUSE_ACTION_MOVE, v1::TERMINAL_MOUSE_BUTTON_LEFT, at, mods);
    } else {
      core_->extendSelection({at.x(), at.y()});
    }
    return;
  }
  updateHover(mods, at);
  const auto& model = core_->model();
  // Movement with no button held interests only programs that asked for full motion; it carries
  // the unspecified button.
  if (model && model->mouseTracking() == tk::TerminalMouseTracking::kMotion && event->buttons() == Qt::NoButton) {
    sendMouse(v1::TERMINAL_MOUSE_ACTION_MOVE, v1::TERMINAL_MOUSE_BUTTON_UNSPECIFIED, at, mods);
  }
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
  checkMainThread("mouseReleaseEvent");
  const QPointF at = event->position();
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
    if (reportsMouse(mods)) {
      sendMouse(v1::TERMINAL_MOUSE_ACTION_RELEASE,
                event->button() == Qt::RightButton ? v1::TERMINAL_MOUSE_BUTTON_RIGHT : v1::TERMINAL_MOUSE_BUTTON_MIDDLE,
                at, mods);
    }
    return;
  }
  // mouseDown_ is false after a click that opened a link, whose release is then ignored.
  if (event->button() != Qt::LeftButton || !mouseDown_) return;
  mouseDown_ = false;
  // A reported press is released to the program, Shift or not.
  if (reportedButton_ != v1::TERMINAL_MOUSE_BUTTON_UNSPECIFIED && tracking()) {
    reportedButton_ = v1::TERMINAL_MOUSE_BUTTON_UNSPECIFIED;
    sendMouse(v1::TERMINAL_MOUSE_ACTION_RELEASE, v1::TERMINAL_MOUSE_BUTTON_LEFT, at, mods);
    return;
  }
  // Also reached when the program stopped tracking during the press: the mark is cleared so it
  // cannot affect the next release.
  reportedButton_ = v1::TERMINAL_MOUSE_BUTTON_UNSPECIFIED;
  // A click without a drag leaves a selection that covers nothing; removing it is what makes a
  // plain click clear the old selection.
  if (core_->selection && !core_->selectionRange()) {
    core_->selection.reset();
    update();
    return;
  }
  // Linux's convention: what is selected is the primary selection.
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard->supportsSelection()) return;
  if (const auto text = core_->selectedText()) clipboard->setText(QString::fromStdString(*text), QClipboard::Selection);
}

void TerminalView::updateHover(Qt::KeyboardModifiers modifiers, std::optional<QPointF> at) {
  // Stored even when the point lies outside, because a later press or release of Ctrl works the
  // hover out again from it.
  pointer_ = at;
  const bool over = at && rect().contains(at->toPoint());
  // Links need Ctrl as well as the pointer, whereas the command summary below needs just the
  // pointer inside the view.
  if (over && (modifiers & Qt::ControlModifier)) {
    core_->setHoverPoint(tk::TerminalPoint{at->x(), at->y()});
  } else {
    core_->setHoverPoint(std::nullopt);
  }
  updateCursor();
  const auto summary = over ? core_->commandSummary({at->x(), at->y()}) : std::nullopt;
  const QString tip = summary ? QString::fromStdString(*summary) : QString();
  // Setting a tool tip sends a change event to the widget, so it is skipped while the text stays
  // the same.
  if (tip != toolTip()) setToolTip(tip);
}

void TerminalView::updateCursor() {
  setCursor(core_->hoveredLink() ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

void TerminalView::leaveEvent(QEvent* event) {
  checkMainThread("leaveEvent");
  QWidget::leaveEvent(event);
  // Forgets the position, so that pressing Ctrl with the pointer elsewhere does not light up a
  // link here.
  pointer_.reset();
  core_->setHoverPoint(std::nullopt);
  updateCursor();
}

void TerminalView::wheelEvent(QWheelEvent* event) {
  checkMainThread("wheelEvent");
  const std::uint32_t bits = mouseBits(event->modifiers());
  double delta = 0;
  // Touchpads usually give distances in pixels, which are used as they are; a plain wheel gives
  // angles, which are converted below.
  if (!event->pixelDelta().isNull()) {
    delta = event->pixelDelta().y();
  } else {
    // A high-resolution wheel sends fractions of a notch: each scrolls its
    // own share of the notch's three lines.
    const double notches = event->angleDelta().y() / 120.0;
    // A purely sideways wheel has no vertical part and ends here.
    if (notches == 0) return;
    delta = notches * 3 * core_->cellHeight();
  }
  // The position and modifiers go along with the distance, so the core has what it needs to place
  // the wheel on a cell.
  core_->scrollWheel(bits, delta, {event->position().x(), event->position().y()});
  event->accept();
}

}  // namespace norvo::app_terminal

#include "moc_terminal_view.cpp"
