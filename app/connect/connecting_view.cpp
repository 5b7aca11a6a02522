/*
 * Shows connection progress as a row of nodes and bars driven by one terminal handle. A change the
 * handle reports runs refresh, which turns the stage into a step and passes it to the track; the
 * track then hands its nodes and bars their own states, and these animate themselves. Visibility
 * is separate from that flow: the view is laid out and updated while its opacity is 0, and the
 * delay timer or a zero delay turns it opaque. The widgets are built before the subscription,
 * because refresh writes to the track, the line and the address.
 */
#include "app/connect/connecting_view.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/elided_label.h"
#include "app/kit/tiles.h"
#include "kit/palette.h"

namespace norvo::app_connect {

namespace {

constexpr int kNodeSide = 30;

// Passes the length along because a string_view need not end in a null byte.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// ---- TrackBar

TrackBar::TrackBar(connect::BarState state, QWidget* parent) : QWidget(parent), state_(state) {
  setMinimumWidth(24);
  setFixedHeight(4);
  setContentsMargins(6, 0, 6, 0);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    fill_ = v.toDouble();
    QWidget::update();
  });
  animate();
}

void TrackBar::setState(connect::BarState state) {
  if (state == state_) return;
  state_ = state;
  animate();
}

void TrackBar::animate() {
  // Stopped first, or a running animation would go on writing `fill_` over the value set for
  // pending.
  animation_.stop();
  const double target = connect::barTarget(state_);
  if (state_ == connect::BarState::kPending) {
    fill_ = target;
    QWidget::update();
    return;
  }
  animation_.setStartValue(fill_);
  animation_.setEndValue(target);
  animation_.setEasingCurve(QEasingCurve::OutCubic);
  animation_.setDuration(state_ == connect::BarState::kActive ? 4000 : 250);
  animation_.start();
}

void TrackBar::finishAnimation() {
  // With no animation running, the fill is already at its target.
  if (animation_.state() != QAbstractAnimation::Running) return;
  animation_.setCurrentTime(animation_.duration());
  animation_.stop();
  // Set from the target itself, so that the fill is exact and not an interpolated value.
  fill_ = connect::barTarget(state_);
}

void TrackBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(contentsRect());
  const double r = track.height() / 2;
  p.setPen(Qt::NoPen);
  p.setBrush(app_kit::resolved(kit::palette().controlFill));
  p.drawRoundedRect(track, r, r);
  QRectF filled = track;
  filled.setWidth(track.width() * fill_);
  p.setBrush(app_kit::resolved(kit::palette().accent));
  p.drawRoundedRect(filled, r, r);
}

// ---- TrackNode

TrackNode::TrackNode(connect::ConnectStep step, QWidget* parent) : QWidget(parent), step_(step) {
  setFixedSize(kNodeSide, kNodeSide);
  setAccessibleName(text(connect::stepTitle(step)));
  pulse_.setStartValue(0.0);
  pulse_.setEndValue(1.0);
  pulse_.setDuration(1100);
  pulse_.setEasingCurve(QEasingCurve::OutCubic);
  // -1 loops until stopped, so setCurrent has to stop the pulse when the node is no longer
  // current.
  pulse_.setLoopCount(-1);
  connect(&pulse_, &QVariantAnimation::valueChanged, this, [this] { QWidget::update(); });
}

void TrackNode::setCurrent(connect::ConnectStep current) {
  state_ = connect::stepState(step_, current);
  setAccessibleDescription(text(connect::stepValue(state_)));
  if (state_ == connect::StepState::kCurrent) {
    if (pulse_.state() != QAbstractAnimation::Running) pulse_.start();
  } else {
    pulse_.stop();
  }
  QWidget::update();
}

void TrackNode::paintEvent(QPaintEvent*) {
  const auto& palette = kit::palette();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // One pixel in on each side leaves a 28-pixel circle in the 30-pixel widget, and room for the
  // outer half of the ring's 2-pixel pen.
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  const bool ahead = state_ == connect::StepState::kToCome;
  p.setPen(Qt::NoPen);
  p.setBrush(app_kit::resolved(ahead ? palette.controlFill : palette.accent));
  p.drawEllipse(box);
  const QColor ink = app_kit::resolved(ahead ? palette.tertiaryText : palette.onAccent);
  app_kit::drawSymbol(p, box.adjusted(8, 8, -8, -8), connect::stepSymbol(step_), ink);
  if (state_ == connect::StepState::kCurrent) {
    // The ring grows out of the node and fades, over and over.
    const double phase = pulse_.currentValue().toDouble();
    const double scale = 1 + 0.6 * phase;
    QColor ring = app_kit::resolved(palette.accent);
    // Opacity falls from 0.7 to 0 in each loop; at phase 0.5 it is 0.35.
    ring.setAlphaF(0.7 * (1 - phase));
    p.setPen(QPen(ring, 2));
    p.setBrush(Qt::NoBrush);
    const QPointF c = box.center();
    const double side = box.width() * std::min(scale, 1.0);  // the widget clips what grows past it
    p.drawEllipse(c, side / 2, side / 2);
  }
}

// ---- ConnectTrack

ConnectTrack::ConnectTrack(connect::ConnectStep step, QWidget* parent) : QWidget(parent), step_(step) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // A bar follows each node but the last, so bar i lies between steps i and i + 1 and there is one
  // bar fewer than nodes. setStep relies on this when it looks up a bar's step by its index.
  for (auto s : connect::kConnectSteps) {
    auto* node = new TrackNode(s, this);
    node->setCurrent(step);
    nodes_.push_back(node);
    row->addWidget(node, 0, Qt::AlignVCenter);
    if (s == connect::ConnectStep::kShell) break;
    auto* bar = new TrackBar(connect::barState(s, step), this);
    bars_.push_back(bar);
    row->addWidget(bar, 1, Qt::AlignVCenter);
  }
}

void ConnectTrack::setStep(connect::ConnectStep step) {
  if (step == step_) return;
  step_ = step;
  for (std::size_t i = 0; i < nodes_.size(); ++i) nodes_[i]->setCurrent(step);
  for (std::size_t i = 0; i < bars_.size(); ++i) bars_[i]->setState(connect::barState(connect::kConnectSteps[i], step));
}

// ---- ConnectingView

ConnectingView::ConnectingView(std::shared_ptr<session::TerminalHandle> handle, QString hostName, kit::TileLook look,
                               std::chrono::milliseconds delay, std::function<void()> showLog, QWidget* parent)
    : QWidget(parent), handle_(std::move(handle)), showLog_(std::move(showLog)) {
  setObjectName("pane.connecting");
  setAccessibleName("pane.connecting");
  setMaximumWidth(460);
  const auto& palette = kit::palette();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(22);

  auto* head = new QHBoxLayout();
  head->setSpacing(14);
  head->addWidget(new app_kit::HostTile(look, 44, 12, false, this), 0, Qt::AlignVCenter);
  auto* names = new QVBoxLayout();
  names->setSpacing(3);
  auto* name = new QLabel(hostName, this);
  name->setFont(app_kit::kitFont(16, QFont::DemiBold));
  address_ = new QLabel(text(connect::addressLine(handle_->destination())), this);
  address_->setFont(app_kit::kitFont(12, QFont::Normal, true));
  app_kit::tint(address_, QPalette::WindowText, palette.secondaryText);
  names->addWidget(name);
  names->addWidget(address_);
  head->addLayout(names);
  head->addSpacing(24);
  head->addStretch(1);
  auto* logs = new QPushButton("Show Logs", this);
  logs->setObjectName("pane.connect.logs");
  app_kit::NVButtonStyle::apply(logs, app_kit::NVButtonStyle::Kind::kSecondary, 30);
  connect(logs, &QPushButton::clicked, this, [this] {
    if (showLog_) showLog_();
  });
  head->addWidget(logs, 0, Qt::AlignVCenter);
  column->addLayout(head);

  track_ = new ConnectTrack(connect::stepOf(handle_->connectStage()), this);
  column->addWidget(track_);
  // One line, cut in the middle: a long line keeps its start and its end.
  line_ = new app_kit::ElidedLabel(Qt::ElideMiddle, {}, this);
  line_->setObjectName("pane.connect.line");
  line_->setFont(app_kit::kitFont(12));
  app_kit::tint(line_, QPalette::WindowText, palette.secondaryText);
  column->addWidget(line_);

  opacity_ = new QGraphicsOpacityEffect(this);
  setGraphicsEffect(opacity_);
  // Without a delay the view starts opaque, and showEvent then never starts the timer.
  shown_ = delay.count() <= 0;
  opacity_->setOpacity(shown_ ? 1 : 0);
  delay_.setSingleShot(true);
  delay_.setInterval(static_cast<int>(delay.count()));
  connect(&delay_, &QTimer::timeout, this, [this] { delayElapsed(); });
  watch_ = handle_->subscribe([this] { refresh(); });
  // Fills the log line, which was created empty, without waiting for a first change.
  refresh();
}

void ConnectingView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Being hidden and shown again does not restart a delay that is already running.
  if (!shown_ && !delay_.isActive()) delay_.start();
}

void ConnectingView::delayElapsed() {
  // Guards against a second fade when this is called directly as well as by the timer.
  if (shown_) return;
  shown_ = true;
  auto* fade = new QVariantAnimation(this);
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  fade->setDuration(250);
  fade->setEasingCurve(QEasingCurve::OutCubic);
  connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { opacity_->setOpacity(v.toDouble()); });
  // The animation deletes itself at its end; as a child of the view it also goes if the view is
  // destroyed first.
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void ConnectingView::refresh() {
  track_->setStep(connect::stepOf(handle_->connectStage()));
  const auto& log = handle_->connectLog();
  // Only the newest line is shown; the placeholder stands in until the log has one.
  line_->setText(log.empty() ? QString::fromUtf8("Reaching the host\u2026") : QString::fromStdString(log.back().text));
  address_->setText(text(connect::addressLine(handle_->destination())));
}

QString ConnectingView::lastLine() const { return line_->text(); }
QString ConnectingView::addressText() const { return address_->text(); }

}  // namespace norvo::app_connect

#include "moc_connecting_view.cpp"
