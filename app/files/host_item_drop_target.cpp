/*
 * Watches a widget's drag events and turns them into a frame, a proposed action and, on a drop,
 * one call of the perform callback. Enter, move and drop each filter the payload again through
 * kept, so no item list is stored between events, and a changed host or Alt key counts from the
 * next event. Handled drag events are consumed, so the widget's own handlers do not see them; all
 * others pass through.
 */
#include "app/files/host_item_drop_target.h"

#include <QDropEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/files/file_drags.h"
#include "app/kit/colours.h"
#include "kit/palette.h"

namespace norvo::app_files {

namespace {

constexpr qreal kDropFrameRadius = 7;
constexpr qreal kDropFrameWidth = 2;

// The accent outline over the target; it takes no clicks.
class HostDropFrame : public QWidget {
 public:
  explicit HostDropFrame(QWidget* over) : QWidget(over) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(app_kit::resolved(kit::palette().accent), kDropFrameWidth);
    painter.setPen(pen);
    // A pen is centred on its path, so half its width would fall outside the widget. With width 2
    // the inset is 1, and a 100 × 24 widget gets a 98 × 22 outline.
    const qreal inset = kDropFrameWidth / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kDropFrameRadius, kDropFrameRadius);
  }
};

bool altHeld(const QDropEvent* event) { return event->modifiers().testFlag(Qt::AltModifier); }

}  // namespace

HostItemDropTarget::HostItemDropTarget(QWidget* widget, std::string host, Perform perform, Origin origin)
    : QObject(widget), widget_(widget), host_(std::move(host)), perform_(std::move(perform)),
      origin_(origin ? std::move(origin) : Origin([](const QDropEvent* event) { return event->source() != nullptr; })),
      frame_(new HostDropFrame(widget)) {
  widget_->setAcceptDrops(true);
  widget_->installEventFilter(this);
}

std::vector<filebrowser::HostItem> HostItemDropTarget::kept(const QDropEvent* event) const {
  if (event->mimeData() == nullptr) return {};
  return draggedHostItems(*event->mimeData(), origin_(event), host_);
}

void HostItemDropTarget::setTargeted(bool targeted) {
  targeted_ = targeted;
  // The frame is in no layout, so it takes the widget's current size here, and is raised above
  // children added after it.
  frame_->setGeometry(widget_->rect());
  frame_->setVisible(targeted);
  if (targeted) frame_->raise();
}

bool HostItemDropTarget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != widget_) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      const auto items = kept(drag);
      setTargeted(!items.empty());
      if (items.empty()) {
        drag->ignore();
        return true;
      }
      drag->setDropAction(proposedDrop(items, host_, altHeld(drag)));
      drag->accept();
      return true;
    }
    case QEvent::DragLeave:
      setTargeted(false);
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      // No leave event follows a drop, so the frame is hidden here, before the items are checked
      // or performed.
      setTargeted(false);
      const auto items = kept(drop);
      if (items.empty()) {
        drop->ignore();
        return true;
      }
      drop->setDropAction(proposedDrop(items, host_, altHeld(drop)));
      drop->accept();
      if (perform_) perform_(items, altHeld(drop));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace norvo::app_files

#include "moc_host_item_drop_target.cpp"
