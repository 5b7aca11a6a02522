#include "app/terminal/terminal_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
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

namespace norvo::app_terminal {

namespace tk = terminalkit;
namespace v1 = terminalkit::v1;

namespace {

constexpr std::uint32_t kShift = v1::TERMINAL_MODIFIER_SHIFT;
constexpr std::uint32_t kAlt = v1::TERMINAL_MODIFIER_ALT;
constexpr std::uint32_t kControl = v1::TERMINAL_MODIFIER_CONTROL;

void checkMainThread(const char* where) {
  if (QThread::currentThread() != qApp->thread()) {
    std::fprintf(stderr, "TerminalView::%s called off the main thread\n", where);
    std::abort();
  }
}

double screenScale(const QWidget* widget) {
  if (widget->windowHandle()) return widget->windowHandle()->devicePixelRatio();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) return screen->devicePixelRatio();
  return 2;
}

// The characters a key gives without its modifiers, Shift applied when
// `shifted`; empty for keys that type nothing.
QString plainCharacters(const QKeyEvent& event, bool shifted) {
  const int key = event.key();
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    const QChar c(key - Qt::Key_A + 'a');
    return shifted ? QString(c.toUpper()) : QString(c);
  }
  if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) return QString(QChar(key));
  if (key > 0xff && key < 0x01000000 && QChar::isPrint(static_cast<char32_t>(key))) {
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(&key), 1).toLower();
  }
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

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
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
  static const bool installed = (QAccessible::installFactory(accessibleFactory), true);
  (void)installed;
  setAttribute(Qt::WA_InputMethodEnabled);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName("Terminal");
  setCursor(Qt::IBeamCursor);
  setMouseTracking(false);
  blinkTimer_.setInterval(kBlinkMilliseconds);
  connect(&blinkTimer_, &QTimer::timeout, this, [this] { update(); });

  QPointer<TerminalView> self(this);
  core_->invalidate = [self](std::optional<tk::TerminalRect> rect) {
    if (!self) return;
    if (rect) {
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
    if (self && !self->covered_) self->setFocus(Qt::OtherFocusReason);
  };
}

TerminalView::~TerminalView() = default;

void TerminalView::attach(std::shared_ptr<tk::TerminalModel> model,
                          std::function<void(const v1::TerminalInput&)> sendInput,
                          std::function<void(const v1::TerminalResize&)> resize) {
  checkMainThread("attach");
  std::weak_ptr<tk::TerminalViewCore> weak = core_;
  core_->send = [weak, sendInput = std::move(sendInput)](const v1::TerminalInput& kind) {
    auto core = weak.lock();
    if (!core || !core->model() || !sendInput) return;
    v1::TerminalInput input = kind;
    input.set_terminal_id(core->model()->id().rawValue);
    sendInput(input);
  };
  core_->reportSize = [weak, resize = std::move(resize)](int columns, int rows) {
    auto core = weak.lock();
    if (!core || !core->model() || !resize) return;
    v1::TerminalResize message;
    message.set_terminal_id(core->model()->id().rawValue);
    message.set_columns(static_cast<std::uint32_t>(columns));
    message.set_rows(static_cast<std::uint32_t>(rows));
    resize(message);
  };
  core_->setModel(std::move(model));
}

// ---- Focus

void TerminalView::setCovered(bool covered) {
  checkMainThread("setCovered");
  if (covered == covered_) return;
  if (covered) {
    if (hasFocus()) {
      keyboardOnUncover_ = true;
      takesKeyboardInWindow_ = false;
      covered_ = true;
      setFocusPolicy(Qt::NoFocus);
      clearFocus();
    } else {
      keyboardOnUncover_ = takesKeyboardInWindow_;
      takesKeyboardInWindow_ = false;
      covered_ = true;
      setFocusPolicy(Qt::NoFocus);
    }
    return;
  }
  covered_ = false;
  setFocusPolicy(Qt::StrongFocus);
  if (keyboardOnUncover_) {
    keyboardOnUncover_ = false;
    if (isVisible()) {
      setFocus(Qt::OtherFocusReason);
    } else {
      takesKeyboardInWindow_ = true;
    }
  }
}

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
  if (covered_) {
    clearFocus();
    return;
  }
  core_->setFocused(true);
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
  checkMainThread("focusOutEvent");
  QWidget::focusOutEvent(event);
  if (!core_->markedText.empty()) {
    core_->sendText(core_->markedText);
    QGuiApplication::inputMethod()->reset();
  }
  core_->setFocused(false);
}

void TerminalView::showEvent(QShowEvent* event) {
  checkMainThread("showEvent");
  QWidget::showEvent(event);
  watchScreen();
  checkScale();
  if (takesKeyboardInWindow_ && !covered_) {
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
  if ((m & Qt::AltModifier) && core_->optionAsMeta) bits |= kAlt;
  return bits;
}

bool TerminalView::isAppShortcut(const QKeyEvent& event) const {
  const Qt::KeyboardModifiers m = event.modifiers();
  if (!(m & Qt::ControlModifier) || !(m & Qt::ShiftModifier)) return false;
  return core_->isAppShortcut(plainCharacters(event, false).toStdString(), modifierBits(m));
}

bool TerminalView::event(QEvent* event) {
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
  const bool altOnly = (mods & (Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier | Qt::MetaModifier)) ==
                       Qt::AltModifier;
  v1::TerminalKeyCode code = v1::TERMINAL_KEY_CODE_UNSPECIFIED;
  switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: code = v1::TERMINAL_KEY_CODE_ENTER; break;
    case Qt::Key_Tab: code = v1::TERMINAL_KEY_CODE_TAB; break;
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
      if (altOnly) {
        core_->sendKey(v1::TERMINAL_KEY_CODE_CHARACTER, kAlt, event.key() == Qt::Key_Left ? "b" : "f");
        return true;
      }
      code = event.key() == Qt::Key_Left ? v1::TERMINAL_KEY_CODE_LEFT : v1::TERMINAL_KEY_CODE_RIGHT;
      break;
    case Qt::Key_Home: code = v1::TERMINAL_KEY_CODE_HOME; break;
    case Qt::Key_End: code = v1::TERMINAL_KEY_CODE_END; break;
    case Qt::Key_Delete: code = v1::TERMINAL_KEY_CODE_DELETE; break;
    case Qt::Key_Insert:
    case Qt::Key_Help: code = v1::TERMINAL_KEY_CODE_INSERT; break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
      const bool up = event.key() == Qt::Key_PageUp;
      const auto pageCode = up ? v1::TERMINAL_KEY_CODE_PAGE_UP : v1::TERMINAL_KEY_CODE_PAGE_DOWN;
      if (mods & Qt::ShiftModifier) {
        core_->sendKey(pageCode, m & ~kShift, "");
      } else if (core_->model() && core_->model()->alternateScreen()) {
        core_->sendKey(pageCode, m, "");
      } else {
        const std::int64_t n = std::max(core_->gridSize().rows - 1, 1);
        core_->scrollBy(up ? n : -n);
      }
      return true;
    }
    default:
      if (event.key() >= Qt::Key_F1 && event.key() <= Qt::Key_F20) {
        code = static_cast<v1::TerminalKeyCode>(v1::TERMINAL_KEY_CODE_F1 + (event.key() - Qt::Key_F1));
      }
      break;
  }
  if (code == v1::TERMINAL_KEY_CODE_UNSPECIFIED) return false;
  core_->sendKey(code, m, "");
  return true;
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
  checkMainThread("keyPressEvent");
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (mods & Qt::MetaModifier) {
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
    core_->sendText(core_->markedText);
    QGuiApplication::inputMethod()->reset();
  }
  if (control && shift && !isAppShortcut(*event)) {
    if (event->key() == Qt::Key_C) {
      copy();
      return;
    }
    if (event->key() == Qt::Key_V) {
      pasteClipboard();
      return;
    }
  }
  const std::uint32_t m = modifierBits(mods);
  if (terminalKey(*event, m)) return;
  if (control) {
    const QString chars = plainCharacters(*event, false);
    if (!chars.isEmpty()) {
      core_->sendKey(v1::TERMINAL_KEY_CODE_CHARACTER, kControl | (shift ? kShift : 0) | (meta ? kAlt : 0),
                     chars.toLower().toStdString());
      return;
    }
  }
  if (meta) {
    const QString chars = plainCharacters(*event, shift);
    if (!chars.isEmpty()) {
      core_->sendKey(v1::TERMINAL_KEY_CODE_CHARACTER, kAlt, chars.toStdString());
      return;
    }
  }
  // Typed text, as the input method would have committed it.
  const QString text = event->text();
  if (!text.isEmpty() && !text.at(0).isNull() && text.at(0).isPrint()) {
    core_->sendText(text.toStdString());
    return;
  }
  QWidget::keyPressEvent(event);
}

// ---- Input methods

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
  checkMainThread("inputMethodEvent");
  if (!event->commitString().isEmpty()) core_->sendText(event->commitString().toStdString());
  const std::string preedit = event->preeditString().toStdString();
  if (preedit != core_->markedText) {
    core_->markedText = preedit;
    update();
  }
  event->accept();
}

std::pair<int, int> TerminalView::markedRange() const {
  if (core_->markedText.empty()) return {-1, 0};
  return {0, static_cast<int>(QString::fromStdString(core_->markedText).size())};
}

std::pair<int, int> TerminalView::selectedRange() const {
  return {static_cast<int>(QString::fromStdString(core_->markedText).size()), 0};
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
  checkMainThread("inputMethodQuery");
  switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImCursorRectangle: {
      const tk::TerminalRect r = core_->cursorRect();
      return QRectF(r.x, r.y, r.width, r.height).toAlignedRect();
    }
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition: return 0;
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection: return QString();
    case Qt::ImHints: return static_cast<int>(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    default: return QWidget::inputMethodQuery(query);
  }
}

// ---- Copy and paste

void TerminalView::copy() {
  checkMainThread("copy");
  const auto text = core_->selectedText();
  if (!text) return;
  tk::TerminalPasteHistory::shared().record(*text);
  core_->writeClipboard(*text);
}

void TerminalView::pasteClipboard() {
  checkMainThread("pasteClipboard");
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) return;
  if (!core_->markedText.empty()) core_->sendText(core_->markedText);
  core_->paste(text.toStdString());
}

// ---- Drawing, size and scale

void TerminalView::paintEvent(QPaintEvent* event) {
  checkMainThread("paintEvent");
  checkScale();
  QPainter painter(this);
  drawing_.draw(painter, *core_, event->rect());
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
  checkScale();
  const tk::TerminalSize size{static_cast<double>(width()), static_cast<double>(height())};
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
  const double scale = windowHandle() || window()->windowHandle() ? devicePixelRatioF() : screenScale(this);
  if (std::abs(scale - core_->font().scale) > 0.01) scaleChanged(scale);
}

void TerminalView::watchScreen() {
  QWindow* handle = window() ? window()->windowHandle() : nullptr;
  if (!handle || screenWatched_) return;
  screenWatched_ = true;
  connect(handle, &QWindow::screenChanged, this, [this] { checkScale(); });
}

// ---- Mouse and wheel

bool TerminalView::reportsMouse(Qt::KeyboardModifiers modifiers) const {
  const auto& model = core_->model();
  return model && model->mouseTracking() != tk::TerminalMouseTracking::kNone && !(modifiers & Qt::ShiftModifier);
}

void TerminalView::sendMouse(v1::TerminalMouseAction action, QMouseEvent* event) {
  const auto cell = core_->cell({event->position().x(), event->position().y()});
  if (!cell) return;
  v1::TerminalInput input;
  auto* mouse = input.mutable_mouse();
  mouse->set_action(action);
  mouse->set_button(v1::TERMINAL_MOUSE_BUTTON_LEFT);
  mouse->set_column(static_cast<std::uint32_t>(cell->first));
  mouse->set_row(static_cast<std::uint32_t>(cell->second));
  std::uint32_t bits = 0;
  if (event->modifiers() & Qt::ShiftModifier) bits |= kShift;
  if (event->modifiers() & Qt::AltModifier) bits |= kAlt;
  if (event->modifiers() & Qt::ControlModifier) bits |= kControl;
  mouse->set_modifiers(bits);
  core_->send(input);
}

void TerminalView::mousePress(QMouseEvent* event, int clicks) {
  if (event->button() != Qt::LeftButton) return;
  if (!covered_) setFocus(Qt::MouseFocusReason);
  mouseDown_ = true;
  if (reportsMouse(event->modifiers())) {
    reportingDrag_ = true;
    sendMouse(v1::TERMINAL_MOUSE_ACTION_PRESS, event);
    return;
  }
  reportingDrag_ = false;
  const tk::TerminalPoint point{event->position().x(), event->position().y()};
  using G = tk::TerminalSelection::Granularity;
  if (clicks == 1 && (event->modifiers() & Qt::ShiftModifier) && core_->selection) {
    core_->extendSelection(point);
    return;
  }
  const auto at = core_->position(point);
  core_->selection = tk::TerminalSelection{at, at, clicks == 2 ? G::word : clicks >= 3 ? G::line : G::character};
  update();
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
  checkMainThread("mousePressEvent");
  clickCount_ = 1;
  mousePress(event, 1);
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
  checkMainThread("mouseDoubleClickEvent");
  // Qt counts up to two; a third press soon after counts as a triple click.
  clickCount_ = clickCount_ >= 2 ? 3 : 2;
  mousePress(event, clickCount_);
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
  checkMainThread("mouseMoveEvent");
  if (!mouseDown_) return;
  if (reportingDrag_) {
    sendMouse(v1::TERMINAL_MOUSE_ACTION_MOVE, event);
    return;
  }
  core_->extendSelection({event->position().x(), event->position().y()});
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
  checkMainThread("mouseReleaseEvent");
  if (event->button() != Qt::LeftButton || !mouseDown_) return;
  mouseDown_ = false;
  if (reportingDrag_) {
    reportingDrag_ = false;
    sendMouse(v1::TERMINAL_MOUSE_ACTION_RELEASE, event);
    return;
  }
  if (core_->selection && !core_->selectionRange()) {
    core_->selection.reset();
    update();
  }
}

void TerminalView::wheelEvent(QWheelEvent* event) {
  checkMainThread("wheelEvent");
  std::uint32_t bits = 0;
  if (event->modifiers() & Qt::ShiftModifier) bits |= kShift;
  if (event->modifiers() & Qt::AltModifier) bits |= kAlt;
  if (event->modifiers() & Qt::ControlModifier) bits |= kControl;
  double delta = 0;
  if (!event->pixelDelta().isNull()) {
    delta = event->pixelDelta().y();
  } else {
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0) return;
    delta = (notches > 0 ? 1 : -1) * std::max(std::abs(notches), 1.0) * 3 * core_->cellHeight();
  }
  core_->scrollWheel(bits, delta, {event->position().x(), event->position().y()});
  event->accept();
}

}  // namespace norvo::app_terminal
