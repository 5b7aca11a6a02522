/*
 * Runs two animations on one spring curve: the first changes the slot's own width when a panel
 * arrives or leaves, the second slides a new panel over the one it replaces. Before a new move
 * starts, both are stopped and a panel still leaving is dropped, so at most one old panel lies
 * under the current one. Width changes reach the panels through resizeEvent(), slide steps through
 * a direct call, and both end in place().
 */
#include "app/hosts/panel_slot.h"

#include <QEasingCurve>
#include <QVariantAnimation>
#include <cmath>

#include "connect/hosts_page.h"

namespace norvo::app_hosts {
namespace {

const double kSettle = connect::kPanelSpring.settleSeconds();

// Qt's easing takes the share of the duration gone; the spring takes seconds.
qreal springCurve(qreal progress) {
  // The end is pinned to exactly 1, so a move lands on its end value whatever the spring gives
  // there.
  return progress >= 1 ? 1.0 : connect::kPanelSpring.at(progress * kSettle);
}

QVariantAnimation* springAnimation(QObject* parent) {
  auto* animation = new QVariantAnimation(parent);
  QEasingCurve curve;
  // A custom easing is a plain function pointer and can capture nothing, so the curve reads
  // kSettle from file scope.
  curve.setCustomType(&springCurve);
  animation->setEasingCurve(curve);
  animation->setDuration(PanelSlot::duration());
  return animation;
}

}  // namespace

int PanelSlot::duration() { return static_cast<int>(std::lround(kSettle * 1000)); }

PanelSlot::PanelSlot(int panelWidth, QWidget* parent)
    : QWidget(parent), panelWidth_(panelWidth), width_(springAnimation(this)), slide_(springAnimation(this)) {
  setObjectName("hosts.panelSlot");
  setFixedWidth(0);
  hide();
  connect(width_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    // A spring may overshoot; on the way to 0 that would give a negative width.
    setFixedWidth(std::max(0, value.toInt()));
  });
  connect(width_, &QVariantAnimation::finished, this, [this] {
    // A null panel_ means a dismissal has ended; after an arrival the slot stays open.
    if (!panel_) {
      finishLeaving();
      hide();
    }
  });
  connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    offset_ = value.toInt();
    place();
  });
  connect(slide_, &QVariantAnimation::finished, this, [this] { finishLeaving(); });
}

bool PanelSlot::moving() const {
  return width_->state() == QAbstractAnimation::Running || slide_->state() == QAbstractAnimation::Running;
}

void PanelSlot::present(QWidget* panel) {
  width_->stop();
  slide_->stop();
  finishLeaving();
  const bool animate = parentWidget() != nullptr && parentWidget()->isVisible();
  leaving_ = panel_;
  if (leaving_) leaving_->setEnabled(false);  // on its way out: no second Save
  panel_ = panel;
  show();
  panel->show();
  panel->raise();
  if (!animate) {
    finishLeaving();
    offset_ = 0;
    setFixedWidth(panelWidth_);
    place();
    return;
  }
  if (leaving_) {
    // Another host's panel: the slot stays, the new panel moves in over the old.
    setFixedWidth(panelWidth_);
    offset_ = panelWidth_;
    place();
    slide_->setStartValue(panelWidth_);
    slide_->setEndValue(0);
    slide_->start();
    return;
  }
  offset_ = 0;
  place();
  // Starting from the present width lets a panel shown during a dismissal turn the move round
  // midway.
  width_->setStartValue(width());
  width_->setEndValue(panelWidth_);
  width_->start();
}

void PanelSlot::dismiss() {
  if (!panel_) return;
  width_->stop();
  slide_->stop();
  finishLeaving();
  leaving_ = panel_;
  leaving_->setEnabled(false);
  panel_ = nullptr;
  offset_ = 0;
  if (parentWidget() == nullptr || !parentWidget()->isVisible()) {
    finishLeaving();
    setFixedWidth(0);
    hide();
    return;
  }
  width_->setStartValue(width());
  width_->setEndValue(0);
  width_->start();
}

void PanelSlot::finishLeaving() {
  if (!leaving_) return;
  QWidget* old = leaving_.data();
  // Cleared first, so place() no longer moves the old panel. Deletion waits because the call may
  // come from one of its own buttons.
  leaving_ = nullptr;
  old->hide();
  old->deleteLater();
}

void PanelSlot::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void PanelSlot::place() {
  if (leaving_) leaving_->setGeometry(0, 0, panelWidth_, height());
  if (panel_) panel_->setGeometry(offset_, 0, panelWidth_, height());
}

}  // namespace norvo::app_hosts

#include "moc_panel_slot.cpp"
