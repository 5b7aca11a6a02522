#include "app/terminal/terminal_scroll_bar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace norvo::app_terminal {

namespace tk = terminalkit;

namespace {

// One element for assistive technology: "Scroll bar", its position as a
// percentage, and stepping a page either way.
class AccessibleScrollBar : public QAccessibleWidget {
 public:
  explicit AccessibleScrollBar(QWidget* widget) : QAccessibleWidget(widget, QAccessible::ScrollBar, "Scroll bar") {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return QStringLiteral("Scroll bar");
    // The same text is sent with change events, so a reader hears the same value whether it asks
    // or is told.
    if (t == QAccessible::Value) return TerminalScrollBar::valueText(*bar()->state());
    return QAccessibleWidget::text(t);
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  QStringList actionNames() const override {
    return {QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction()};
  }
  void doAction(const QString& name) override {
    // Increasing means paging down, which raises the spoken percentage.
    if (name == QAccessibleActionInterface::increaseAction()) bar()->increment();
    if (name == QAccessibleActionInterface::decreaseAction()) bar()->decrement();
  }

 private:
  // The cast relies on the factory below, which creates this interface just for widgets of the
  // matching class.
  TerminalScrollBar* bar() const { return static_cast<TerminalScrollBar*>(widget()); }
};

QAccessibleInterface* accessibleScrollBarFactory(const QString& className, QObject* object) {
  // Qt passes the meta-object's class name, namespace included. If the class or namespace is
  // renamed, this string must follow, or the widget falls back to Qt's default interface.
  if (className == QLatin1String("norvo::app_terminal::TerminalScrollBar") && object && object->isWidgetType()) {
    return new AccessibleScrollBar(static_cast<QWidget*>(object));
  }
  return nullptr;
}

// Paging moves a screen less one row, but at least one line (a one-row
// view would otherwise page nothing).
std::int64_t pageLines(const tk::TerminalScrollState& state) { return std::max<std::int64_t>(state.rows() - 1, 1); }

}  // namespace

// ---- Geometry

TerminalScrollBar::Geometry TerminalScrollBar::geometry(const tk::TerminalScrollState& state, double height) {
  // Offsets are measured from the top of the track, which is kInset inside the widget. With a
  // track of 200, 100 rows and liveTop 900, the thumb is 100 * 200 / 1000 = 20 long (if
  // kMinimumThumb allows it), and top 450 puts it at 450 * 180 / 900 = 90.
  Geometry g;
  g.track = std::max(height - 2 * kInset, 0.0);
  const double live = static_cast<double>(state.liveTop());
  const double rows = static_cast<double>(state.rows());
  if (live <= 0 || live + rows <= 0) {
    g.thumb = g.track;
  } else {
    // The track is the outer limit, so on a very short bar the minimum length can't push the thumb
    // past the end.
    g.thumb = std::min(g.track, std::max(kMinimumThumb, rows * g.track / (live + rows)));
  }
  if (live > 0) g.offset = std::clamp(static_cast<double>(state.top()), 0.0, live) * (g.track - g.thumb) / live;
  return g;
}

std::int64_t TerminalScrollBar::lineAt(const tk::TerminalScrollState& state, double y, double height) {
  if (state.liveTop() < 1) return state.liveTop();
  const Geometry g = geometry(state, height);
  const double movable = g.track - g.thumb;
  // A thumb that fills the track has nowhere to go, and dividing by its zero range must be
  // avoided.
  if (movable <= 0) return state.liveTop();
  return static_cast<std::int64_t>(std::round(static_cast<double>(state.liveTop()) * std::clamp(y, 0.0, movable) / movable));
}

QString TerminalScrollBar::valueText(const tk::TerminalScrollState& state) {
  if (state.alternate() || state.liveTop() < 1) return {};
  const auto percent = static_cast<long long>(static_cast<double>(state.top()) * 100.0 /
                                              static_cast<double>(std::max<std::int64_t>(state.liveTop(), 1)));
  return QString::asprintf("%lld %%", percent);
}

// ---- The bar

TerminalScrollBar::TerminalScrollBar(std::shared_ptr<tk::TerminalScrollState> state, double width, QColor ink,
                                     std::optional<QColor> track, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), width_(width), ink_(ink), track_(track),
      widthAnimation_(new QVariantAnimation(this)) {
  // The static initialiser installs the factory once per process, however many bars are created.
  static const bool installed = (QAccessible::installFactory(accessibleScrollBarFactory), true);
  (void)installed;
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
  setFixedWidth(static_cast<int>(std::ceil(width_)));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  setAccessibleName(QStringLiteral("Scroll bar"));
  widthAnimation_->setDuration(120);
  widthAnimation_->setEasingCurve(QEasingCurve::OutCubic);
  connect(widthAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    drawnThumbWidth_ = value.toDouble();
    update();
  });
  // Each of these values affects the thumb's size, place or visibility. The callbacks capture this
  // while the state is shared, so the subscriptions are kept with the bar.
  for (base::Observable* observers : {&state_->topObservers(), &state_->liveTopObservers(), &state_->rowsObservers(),
                                      &state_->alternateObservers()}) {
    subscriptions_.push_back(observers->subscribe([this] { stateChanged(); }));
  }
  // Coarse timers may fire 5 % early; a page press repeats on time.
  repeat_.setTimerType(Qt::PreciseTimer);
  repeat_.setInterval(kRepeatMs);
  connect(&repeat_, &QTimer::timeout, this, [this] {
    // The first tick ends the 0.35 s wait; from then on it repeats quickly.
    if (repeat_.interval() != kRepeatMs) repeat_.setInterval(kRepeatMs);
    // The timer runs until the press ends. Once the thumb has reached the pointer a tick scrolls
    // nothing, but pageTick is still emitted.
    pageStep();
    emit pageTick();
  });
}

TerminalScrollBar::~TerminalScrollBar() = default;

QSize TerminalScrollBar::sizeHint() const { return {static_cast<int>(std::ceil(width_)), 100}; }

void TerminalScrollBar::setColors(QColor ink, std::optional<QColor> track) {
  if (ink == ink_ && track == track_) return;
  ink_ = ink;
  track_ = track;
  update();
}

void TerminalScrollBar::stateChanged() {
  ++redrawsAsked_;
  // Several observers may fire for one change. Qt merges the pending updates into one paint,
  // whereas the counter above records each request.
  update();
  QAccessibleValueChangeEvent event(this, valueText(*state_));
  QAccessible::updateAccessibility(&event);
}

bool TerminalScrollBar::inactive() const { return state_->alternate() || state_->liveTop() <= 0; }

// A held press keeps the thumb wide even when the pointer is no longer over the bar.
double TerminalScrollBar::thumbWidth() const { return hovering_ || press_.part ? kWideWidth : kThinWidth; }

void TerminalScrollBar::animateWidth() {
  const double target = thumbWidth();
  // An animation already heading for this width is left alone, as a restart would stretch its
  // duration.
  if (widthAnimation_->endValue().toDouble() == target && widthAnimation_->state() == QAbstractAnimation::Running) {
    return;
  }
  widthAnimation_->stop();
  // Starting from the width now on screen avoids a jump when hovering ends halfway through
  // widening.
  widthAnimation_->setStartValue(drawnThumbWidth_);
  widthAnimation_->setEndValue(target);
  widthAnimation_->start();
}

std::optional<QRectF> TerminalScrollBar::thumbRect() const {
  // geometry() would give a thumb filling the track here; with nothing to scroll, none is drawn.
  if (state_->alternate() || state_->liveTop() < 1) return std::nullopt;
  const Geometry g = geometry(*state_, height());
  return QRectF((width_ - drawnThumbWidth_) / 2, g.offset + kInset, drawnThumbWidth_, g.thumb);
}

void TerminalScrollBar::setOpacity(double opacity) {
  if (opacity == opacity_) return;
  opacity_ = opacity;
  update();
}

void TerminalScrollBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(opacity_);
  painter.setRenderHint(QPainter::Antialiasing);
  if (track_) {
    painter.fillRect(rect(), *track_);
    QColor line = ink_;
    line.setAlphaF(0.12f);
    // The leading edge: the left one, beside the terminal.
    painter.fillRect(QRectF(0, 0, 1, height()), line);
  }
  if (const auto thumb = thumbRect()) {
    QColor fill = ink_;
    // A dragged thumb is strongest, then a hovered one. A page press doesn't count as holding the
    // thumb.
    fill.setAlphaF(press_.part == TerminalScrollPress::Part::slider ? 0.6f : hovering_ ? 0.5f : 0.4f);
    // Half the shorter side rounds the ends fully and stays valid if the thumb is shorter than it
    // is wide.
    const double radius = std::min(thumb->width(), thumb->height()) / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(*thumb, radius, radius);
    painter.fillPath(capsule, fill);
  }
}

void TerminalScrollBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Accepted even when there is nothing to scroll, so the press doesn't travel on to the parent
  // widget.
  event->accept();
  if (inactive()) return;
  const double y = event->position().y() - kInset;
  const Geometry g = geometry(*state_, height());
  // The height is fixed for the whole press, so a resize during a drag doesn't change how pointer
  // distance maps to lines.
  press_.height = height();
  if (y >= g.offset && y <= g.offset + g.thumb) {
    press_.part = TerminalScrollPress::Part::slider;
    // Remembers where the thumb was gripped. Pressing at 97 on a thumb that starts at 90 stores 7,
    // so moving to 107 asks for offset 100 and the thumb doesn't jump to the pointer.
    press_.grab = y - g.offset;
  } else {
    press_.part = g.offset > y ? TerminalScrollPress::Part::pageUp : TerminalScrollPress::Part::pageDown;
    // Set before pageStep(), which compares the pointer with the thumb. The first page moves at
    // once; the timer then waits longer before it starts repeating.
    press_.pointer = event->position().y();
    pageStep();
    repeat_.setInterval(kFirstRepeatMs);
    repeat_.start();
  }
  press_.pointer = event->position().y();
  animateWidth();
  update();
}

void TerminalScrollBar::mouseMoveEvent(QMouseEvent* event) {
  // Mouse tracking delivers moves without a button held, and those must not scroll.
  if (!press_.part) return;
  // Updated for page presses too, so the next tick aims at the pointer's present position.
  press_.pointer = event->position().y();
  if (press_.part == TerminalScrollPress::Part::slider) {
    state_->scrollTo(lineAt(*state_, press_.pointer - kInset - press_.grab, press_.height));
  }
}

void TerminalScrollBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) endPress();
}

void TerminalScrollBar::endPress() {
  if (!press_.part) return;
  // Cleared first, because animateWidth() reads it to choose the resting width.
  press_.part.reset();
  repeat_.stop();
  animateWidth();
  update();
}

void TerminalScrollBar::pageStep() {
  // The state can become inactive during a press, for example by switching to the alternate screen
  // while the timer runs.
  if (!press_.part || inactive()) return;
  const Geometry g = geometry(*state_, press_.height);
  const double y = press_.pointer - kInset;
  // The direction is fixed by the press, and paging stops once the thumb reaches the pointer, so
  // it can't swing back and forth. With track 200, thumb 20, liveTop 900 and 100 rows, a page of
  // 99 lines moves the thumb 19.8: from the bottom at 180 towards a pointer at 50 it stops after
  // seven steps, at 41.4.
  if (press_.part == TerminalScrollPress::Part::pageUp && g.offset > y) {
    state_->scrollBy(pageLines(*state_));
  } else if (press_.part == TerminalScrollPress::Part::pageDown && y > g.offset + g.thumb) {
    state_->scrollBy(-pageLines(*state_));
  }
}

void TerminalScrollBar::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  hovering_ = true;
  animateWidth();
  update();
}

void TerminalScrollBar::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  hovering_ = false;
  animateWidth();
  update();
}

void TerminalScrollBar::increment() { state_->scrollBy(-pageLines(*state_)); }
void TerminalScrollBar::decrement() { state_->scrollBy(pageLines(*state_)); }

// ---- The slot

TerminalScrollBarSlot::TerminalScrollBarSlot(std::shared_ptr<tk::TerminalScrollState> state,
                                             tk::TerminalScrollBarSetting setting, QColor ink, QColor background,
                                             QWidget* parent)
    : QWidget(parent), state_(std::move(state)), setting_(setting) {
  using S = tk::TerminalScrollBarSetting;
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  // With the setting off no bar or animation is created, so other methods must allow for a null
  // bar_.
  if (setting_ == S::off) {
    setFixedWidth(0);
    hide();
    return;
  }
  setFixedWidth(static_cast<int>(kWidth));
  bar_ = new TerminalScrollBar(state_, kWidth, ink, setting_ == S::shown ? std::optional<QColor>(background)
                                                                         : std::nullopt, this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(bar_);
  // A permanent bar needs neither fade nor timer, and the slot doesn't watch the state; the bar
  // repaints through its own subscriptions.
  if (setting_ == S::shown) {
    barShown_ = true;
    return;
  }
  // While scrolling: the bar floats over the terminal and fades in and out.
  setAttribute(Qt::WA_TranslucentBackground);
  bar_->setOpacity(0);
  fade_ = new QVariantAnimation(this);
  fade_->setDuration(kFadeMs);
  fade_->setEasingCurve(QEasingCurve::OutCubic);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { bar_->setOpacity(v.toDouble()); });
  connect(fade_, &QVariantAnimation::finished, this, [this] {
    // The slot is hidden only after the fade-out has finished, and only if it hasn't been asked to
    // show again.
    if (!barShown_) hide();
  });
  recent_.setSingleShot(true);
  recent_.setTimerType(Qt::PreciseTimer);
  recent_.setInterval(kRecentMs);
  connect(&recent_, &QTimer::timeout, this, [this] {
    recentlyMoved_ = false;
    updateShown();
  });
  for (base::Observable* observers :
       {&state_->topObservers(), &state_->liveTopObservers(), &state_->alternateObservers()}) {
    subscriptions_.push_back(observers->subscribe([this] { updateShown(); }));
  }
  subscriptions_.push_back(state_->movedAtObservers().subscribe([this] { movedAtChanged(); }));
  // Starts hidden, then takes over a movement the state already recorded. This comes last because
  // it may start the timer and the fade set up above.
  hide();
  movedAtChanged();
}

TerminalScrollBarSlot::~TerminalScrollBarSlot() = default;

QSize TerminalScrollBarSlot::sizeHint() const { return {width(), 100}; }

void TerminalScrollBarSlot::setColors(QColor ink, QColor background) {
  if (!bar_) return;
  bar_->setColors(ink, setting_ == tk::TerminalScrollBarSetting::shown ? std::optional<QColor>(background)
                                                                       : std::nullopt);
}

void TerminalScrollBarSlot::movedAtChanged() {
  if (state_->movedAt() == tk::TerminalScrollState::kDistantPast) return;
  recentlyMoved_ = true;
  // Restarting the single-shot timer extends the wait, so the bar stays up throughout continuous
  // scrolling.
  recent_.start();
  updateShown();
}

void TerminalScrollBarSlot::updateShown() {
  // Away from the live end the bar stays visible without a time limit; at the live end it stays
  // only until the recent movement expires. The alternate screen or an empty history hides it in
  // either case.
  const bool wanted = !state_->alternate() && state_->liveTop() > 0 &&
                      (state_->top() < state_->liveTop() || recentlyMoved_);
  // An unchanged wish leaves a running fade undisturbed.
  if (wanted == barShown_) return;
  barShown_ = wanted;
  // Shown before the fade begins, since a hidden widget would not display it. The fade starts from
  // the current opacity, so reversing midway causes no flash.
  if (wanted) show();
  fade_->stop();
  fade_->setStartValue(bar_->opacity());
  fade_->setEndValue(wanted ? 1.0 : 0.0);
  fade_->start();
}


}  // namespace norvo::app_terminal

#include "moc_terminal_scroll_bar.cpp"
