/*
 * Carries panes, stacks and desks by drag and drop within one process. Event filters on the
 * widgets start a drag, show where it would land and take the drop, while one shared object holds
 * the dragged item and tells when the drag begins and ends. A drop does not change the window
 * model at once: the move is captured by value, waits for the end of the drag and then for the
 * next turn of the event loop. Models and desks are held weakly on the way, so a move whose model
 * has gone is dropped.
 */
#include "app/windows/drag_drop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QTimer>

#include "app/kit/colours.h"
#include "app/windows/least_views.h"
#include "app/windows/window_tab_strip.h"
#include "kit/palette.h"

namespace norvo::app_windows {

using desks::PaneDragItem;

// ---- The drag and its flag

PaneDragging& PaneDragging::shared() {
  // Allocated once and not destroyed, so it is still there for views and connections that go late
  // during shutdown.
  static auto* instance = new PaneDragging;
  return *instance;
}

void PaneDragging::setActive(bool active) {
  // Listeners hear changes only; later() and the targets rely on a single false signal per drag.
  if (active_ == active) return;
  active_ = active;
  emit activeChanged(active);
}

void PaneDragging::begin(PaneDragItem item) {
  // Stored before the flag changes, so a listener to activeChanged already finds the new item.
  current_ = std::move(item);
  setActive(true);
}

// The item stays in current_ after the end; dropped() therefore goes by the event's format and
// source, not by whether an item is stored.
void PaneDragging::end() { setActive(false); }

Qt::DropAction PaneDragging::startDrag(QWidget* from, PaneDragItem item) {
  begin(std::move(item));
  // The drag's source is this object, which outlives every view: a drop may
  // rebuild the view the drag started from, and the source must still be set
  // on the drop event for the same-process check.
  auto* drag = new QDrag(this);
  auto* data = new QMimeData;
  // The data is an empty mark that only names the format. The item itself stays in current_, where
  // dropped() reads it.
  data->setData(QString::fromLatin1(kPaneMimeType), QByteArray());
  drag->setMimeData(data);
  if (from != nullptr) {
    QPixmap picture = from->grab();
    if (!picture.isNull()) {
      // Tall pictures shrink to 48 pixels in height with their proportions kept, so 400 x 96
      // becomes 200 x 48; lower ones keep their size.
      drag->setPixmap(picture.scaledToHeight(std::min(picture.height(), 48), Qt::SmoothTransformation));
    }
  }
  // Blocks in an event loop of its own until the drop or the cancel, so the drop handlers run
  // inside this call. The end() below then releases the moves that later() has held back.
  const Qt::DropAction done = drag->exec(Qt::MoveAction);
  drag->deleteLater();
  end();
  return done;
}

std::optional<PaneDragItem> PaneDragging::dropped(const QDropEvent* event) const {
  if (event == nullptr || event->mimeData() == nullptr) return std::nullopt;
  if (!event->mimeData()->hasFormat(QString::fromLatin1(kPaneMimeType))) return std::nullopt;
  // Set only when the drag started in this process.
  if (event->source() == nullptr) return std::nullopt;
  return current_;
}

namespace {

QColor accent() { return app_kit::resolved(kit::palette().accent); }

// Marks a desk pill among the strip's children.
constexpr char kDeskPill[] = "norvoDeskPill";

// Runs a move once the drag is over and its event handlers have returned:
// the move may rebuild the views the drag started from or was dropped on.
// Skipped when the window model has gone meanwhile.
void later(const ModelRef& model, std::function<void(desks::WindowModel&)> move) {
  auto run = [model, move = std::move(move)] {
    QTimer::singleShot(0, qApp, [model, move] {
      if (auto m = model.lock()) move(*m);
    });
  };
  // Without an active drag there is no end to wait for, and the move is posted straight away.
  PaneDragging& dragging = PaneDragging::shared();
  if (!dragging.active()) return run();
  // The handler has to disconnect itself, but its connection is known only once connect() has
  // returned; the shared holder lets it read the value afterwards. Without the disconnect, the
  // same move would run again at the end of the next drag.
  auto once = std::make_shared<QMetaObject::Connection>();
  *once = QObject::connect(&dragging, &PaneDragging::activeChanged, qApp, [once, run](bool active) {
    if (active) return;
    QObject::disconnect(*once);
    run();
  });
}

}  // namespace

// ---- Feedback

DropHighlight::DropHighlight(QWidget* over) : QWidget(over) {
  // The highlight covers its whole parent, so the mouse has to pass through it to the widget
  // below.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  hide();
}

void DropHighlight::present(Look look, QRect area, QString label) {
  look_ = look;
  area_ = area;
  label_ = std::move(label);
  // No layout sizes the highlight, so it takes the parent's present size at each showing. It is
  // raised too, as siblings made since would otherwise cover it.
  setGeometry(parentWidget()->rect());
  raise();
  show();
  // When the highlight is already visible, show() repaints nothing; a changed area or label needs
  // this.
  update();
}

void DropHighlight::showArea(QRect area, QString label) { present(Look::kArea, area, std::move(label)); }
void DropHighlight::showBar(QRect bar) { present(Look::kBar, bar, {}); }
void DropHighlight::showOutline() { present(Look::kOutline, parentWidget()->rect(), {}); }

void DropHighlight::clear() {
  label_.clear();
  hide();
}

void DropHighlight::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour = accent();
  if (look_ == Look::kBar) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // A radius of half the width rounds the ends fully: a bar 3 wide gets 1.5.
    p.drawRoundedRect(QRectF(area_), area_.width() / 2.0, area_.width() / 2.0);
    return;
  }
  if (look_ == Look::kOutline) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour, 2));
    // The pen is 2 wide and centred on its path, so half of it lies outside; moving the path in by
    // 1 keeps the whole line within the area.
    p.drawRoundedRect(QRectF(area_).adjusted(1, 1, -1, -1), 8, 8);
    return;
  }
  // The area, inset by 3, tinted and outlined inside, with its label centred.
  const QRectF box = QRectF(area_).adjusted(3, 3, -3, -3);
  QColor tint = colour;
  tint.setAlphaF(0.16f);
  p.setPen(Qt::NoPen);
  p.setBrush(tint);
  p.drawRoundedRect(box, 6, 6);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(colour, 2));
  p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 6, 6);
  if (label_.isEmpty()) return;
  const QFont font = app_kit::kitFont(13, QFont::DemiBold);
  p.setFont(font);
  const QFontMetricsF metrics(font);
  // Leaves 10 at either side of the text and 5 above and below: a text 80 wide and 16 high gets a
  // capsule of 100 x 26, whose ends are half circles of radius 13.
  const QSizeF size(metrics.horizontalAdvance(label_) + 20, metrics.height() + 10);
  const QRectF capsule(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
  p.setPen(app_kit::resolved(kit::palette().onAccent));
  p.drawText(capsule, Qt::AlignCenter, label_);
}

// ---- On a place

PlaceDropTarget::PlaceDropTarget(QWidget* widget, ModelRef model, std::weak_ptr<desks::WindowTab> desk,
                                 desks::PaneID shown)
    : QObject(widget), widget_(widget), model_(std::move(model)), desk_(std::move(desk)), shown_(shown) {
  // The target is a child of the widget it filters, so it needs no other owner and goes when the
  // widget goes.
  widget->setAcceptDrops(true);
  widget->installEventFilter(this);
  connect(&PaneDragging::shared(), &PaneDragging::activeChanged, this, [this](bool active) {
    // A drag can end without a leave event reaching this widget; the end signal clears the
    // feedback all the same.
    if (!active) clear();
  });
}

// Handles the widget's drag events entirely: the four kinds return true, so the widget's own
// handlers do not see them. Subclasses supply the test, the feedback and the move through
// accepts(), show(), clear() and landing().
bool PlaceDropTarget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != widget_) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* e = static_cast<QDragMoveEvent*>(event);
      auto item = PaneDragging::shared().dropped(e);
      auto desk = desk_.lock();
      // The desk is locked anew at each event, as it may close while the drag is under way. show()
      // runs only after accepts() has agreed to the same item and position, which
      // PaneDropTarget::show() depends on.
      if (item && desk && accepts(*item, *desk, e->position())) {
        show(*item, *desk, e->position());
        e->setDropAction(Qt::MoveAction);
        e->accept();
        return true;
      }
      clear();
      // Qt sends no move events to a widget that refused the enter. A target whose answer can
      // change with the position accepts the enter here, though it shows nothing, and decides
      // again at each move.
      if (event->type() == QEvent::DragEnter && item && desk && followsRefused()) e->acceptProposedAction();
      else e->ignore();
      return true;
    }
    case QEvent::DragLeave:
      clear();
      return true;
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      auto item = PaneDragging::shared().dropped(e);
      auto desk = desk_.lock();
      clear();
      // Asked again at the drop's own position, which may differ from that of the last move.
      if (!item || !desk || !accepts(*item, *desk, e->position())) {
        e->ignore();
        return true;
      }
      e->setDropAction(Qt::MoveAction);
      e->accept();
      std::weak_ptr<desks::WindowTab> weakDesk = desk;
      // The landing is worked out now, while the widget still has the size the position refers to.
      // Only the desk is looked up later, and a desk closed in between cancels the move.
      later(model_, [weakDesk, land = landing(*item, e->position())](desks::WindowModel& m) {
        if (auto d = weakDesk.lock()) land(m, *d);
      });
      return true;
    }
    default: return false;
  }
}

// ---- Over a place's content

PaneDropTarget::PaneDropTarget(QWidget* place, ModelRef model, std::weak_ptr<desks::WindowTab> desk,
                               desks::PaneID shown)
    : PlaceDropTarget(place, std::move(model), std::move(desk), shown), highlight_(new DropHighlight(place)) {}

desks::PaneDropZone PaneDropTarget::zoneAt(QPointF at) const {
  return desks::PaneDropZone::at(at.x(), at.y(), widget_->width(), widget_->height());
}

bool PaneDropTarget::accepts(const PaneDragItem& item, const desks::WindowTab& desk, QPointF at) const {
  return desks::paneDropResult(item, zoneAt(at), desk, shown_).has_value();
}

void PaneDropTarget::show(const PaneDragItem& item, const desks::WindowTab& desk, QPointF at) {
  const auto zone = zoneAt(at);
  zone_ = zone;
  // Set for certain, because the caller has had accepts() compute the same result; the label below
  // reads it unchecked.
  result_ = desks::paneDropResult(item, zone, desk, shown_);
  QRect area = widget_->rect();
  if (zone.edge) {
    const int w = area.width(), h = area.height();
    // An edge covers its half of the place, and no edge the whole. The halves meet without
    // overlap: at a width of 801, left spans 0 to 399 and right 400 to 800.
    switch (*zone.edge) {
      case desks::PaneEdge::kLeft: area.setWidth(w / 2); break;
      case desks::PaneEdge::kRight: area.setLeft(w / 2); break;
      case desks::PaneEdge::kTop: area.setHeight(h / 2); break;
      case desks::PaneEdge::kBottom: area.setTop(h / 2); break;
    }
  }
  highlight_->showArea(area, QString::fromUtf8(desks::dropLabel(*result_)));
}

void PaneDropTarget::clear() {
  zone_.reset();
  result_.reset();
  highlight_->clear();
}

PlaceDropTarget::Landing PaneDropTarget::landing(const PaneDragItem& item, QPointF at) const {
  // Captures values and not the target, which may be deleted with its widget before the move runs.
  return [item, zone = zoneAt(at), shown = shown_](desks::WindowModel& m, desks::WindowTab& d) {
    desks::performPaneDrop(m, item, zone, d, shown);
  };
}

// ---- On a pane tab bar

PaneTabDropTarget::PaneTabDropTarget(QWidget* widget, ModelRef model, std::weak_ptr<desks::WindowTab> desk,
                                     desks::PaneID shown, std::optional<desks::PaneID> before)
    : PlaceDropTarget(widget, std::move(model), std::move(desk), shown), before_(before),
      marker_(new DropHighlight(widget)) {}

bool PaneTabDropTarget::accepts(const PaneDragItem& item, const desks::WindowTab& desk, QPointF) const {
  return desks::tabDropAccepts(item, desk, shown_);
}

void PaneTabDropTarget::show(const PaneDragItem&, const desks::WindowTab&, QPointF) {
  targeted_ = true;
  // With a tab to go before, the bar stands at the left edge; without one it stands at the right,
  // so a room 120 wide has it at 117. The height leaves 3 free above and below but stays at least
  // 1.
  const int x = before_ ? 0 : widget_->width() - 3;
  marker_->showBar(QRect(x, 3, 3, std::max(widget_->height() - 6, 1)));
}

void PaneTabDropTarget::clear() {
  targeted_ = false;
  marker_->clear();
}

PlaceDropTarget::Landing PaneTabDropTarget::landing(const PaneDragItem& item, QPointF) const {
  return [item, shown = shown_, before = before_](desks::WindowModel& m, desks::WindowTab& d) {
    desks::performTabDrop(m, item, d, shown, before);
  };
}

// ---- On the desk strip

DeskDropTarget::DeskDropTarget(QWidget* widget, ModelRef model, DeskOf deskOf)
    : QObject(widget), widget_(widget), model_(std::move(model)), deskOf_(std::move(deskOf)),
      marker_(new DropHighlight(widget)) {
  widget->setAcceptDrops(true);
  widget->installEventFilter(this);
}

bool DeskDropTarget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != widget_) return false;
  // Without a desk lookup this target is the strip's free end; with one it is a pill and refuses
  // items while its lookup finds no desk.
  const bool end = !deskOf_;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* e = static_cast<QDragMoveEvent*>(event);
      auto item = PaneDragging::shared().dropped(e);
      if (!item || (!end && !deskOf_())) {
        targeted_.reset();
        marker_->clear();
        e->ignore();
        return true;
      }
      targeted_ = item->kind;
      const QRect r = widget_->rect();
      if (end) {
        // The strip's end: after the last pill, where the free room starts.
        // The pills sit in the strip's scrolling row, not on the strip itself.
        int x = 0;
        // Takes the rightmost edge among the visible pills, in the strip's coordinates: pills
        // ending at 120 and 240 put the bar at 241. With no visible pill it stays at 0.
        for (QWidget* w : widget_->findChildren<QWidget*>()) {
          if (w->isVisible() && w->property(kDeskPill).toBool())
            x = std::max(x, w->mapTo(widget_, QPoint(w->width(), 0)).x() + 1);
        }
        marker_->showBar(QRect(x, 6, 3, std::max(r.height() - 12, 1)));
      } else if (item->kind == PaneDragItem::Kind::kDesk) {
        // A dragged desk marks the pill's left edge, while any other kind outlines the whole pill.
        marker_->showBar(QRect(0, 6, 3, std::max(r.height() - 12, 1)));
      } else {
        marker_->showOutline();
      }
      e->setDropAction(Qt::MoveAction);
      e->accept();
      return true;
    }
    case QEvent::DragLeave:
      targeted_.reset();
      marker_->clear();
      return true;
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      targeted_.reset();
      marker_->clear();
      auto item = PaneDragging::shared().dropped(e);
      std::shared_ptr<desks::WindowTab> desk = end ? nullptr : deskOf_();
      if (!item || (!end && !desk)) {
        e->ignore();
        return true;
      }
      e->setDropAction(Qt::MoveAction);
      e->accept();
      std::weak_ptr<desks::WindowTab> weakDesk = desk;
      later(model_, [item = *item, weakDesk, end](desks::WindowModel& m) {
        auto d = weakDesk.lock();
        // At the end there is no desk to find, so a null one is passed on purpose. For a pill, a
        // desk that has gone cancels the move; otherwise it would be taken for a drop at the end.
        if (end || d) desks::performDeskDrop(m, item, end ? nullptr : d.get());
      });
      return true;
    }
    default: return false;
  }
}

// ---- Starting drags

DragStarter::DragStarter(QWidget* source, Item item) : QObject(source), source_(source), item_(std::move(item)) {
  source->installEventFilter(this);
}

bool DragStarter::eventFilter(QObject* watched, QEvent* event) {
  if (watched != source_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      // Only noted and passed on, so a plain click still works on the source.
      if (e->button() == Qt::LeftButton) pressed_ = e->position().toPoint();
      return false;
    }
    case QEvent::MouseButtonRelease: pressed_.reset(); return false;
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (!pressed_ || !(e->buttons() & Qt::LeftButton)) return false;
      // Horizontal and vertical travel are added up: with a start distance of 10, a move of 6
      // across and 4 down begins the drag.
      if ((e->position().toPoint() - *pressed_).manhattanLength() < QApplication::startDragDistance()) return false;
      auto item = item_(*pressed_);
      // Forgotten before the drag runs, so one press starts at most one drag, even when there
      // turns out to be no item.
      pressed_.reset();
      if (!item) return false;
      // The drag runs an event loop in which the source, and this starter as its child, may be
      // deleted. After startDrag() only this local pointer is used, and it is null if the source
      // went.
      QPointer<QWidget> source = source_;
      PaneDragging::shared().startDrag(source_, std::move(*item));
      // The release went to the drag; a button must not stay pressed.
      if (auto* button = qobject_cast<QAbstractButton*>(source.data())) button->setDown(false);
      return true;
    }
    default: return false;
  }
}

// ---- Fitting out the least views

app_panes::PaneDrags placeDrags(ModelRef model, const std::shared_ptr<desks::WindowTab>& desk, desks::PaneID shown) {
  std::weak_ptr<desks::WindowTab> weakDesk = desk;
  // What a press drags: the one pane, or the whole stack.
  auto dragging = [model, weakDesk](std::optional<desks::PaneID> pane, desks::PaneID shown) {
    // The item is made when the drag starts, from the model and desk as they are then; if either
    // has gone, no drag begins.
    return [model, weakDesk, pane, shown](QPoint) -> std::optional<PaneDragItem> {
      auto m = model.lock();
      auto d = weakDesk.lock();
      if (!m || !d) return std::nullopt;
      if (pane) return PaneDragItem::ofPane(m->id(), d->id(), *pane);
      return PaneDragItem::ofStack(m->id(), d->id(), shown);
    };
  };
  app_panes::PaneDrags drags;
  // A tab is both a target, for drops before its pane, and the start of a drag of that pane alone.
  // The objects made here belong to the widgets they are given.
  drags.tab = [=](QWidget* tab, desks::PaneID pane) {
    new PaneTabDropTarget(tab, model, weakDesk, shown, pane);
    new DragStarter(tab, dragging(pane, shown));
  };
  drags.room = [=](QWidget* room) {
    new PaneTabDropTarget(room, model, weakDesk, shown, std::nullopt);
    new DragStarter(room, dragging(std::nullopt, shown));
    room->setToolTip(QStringLiteral("Drag to Move the Pane"));
  };
  // The grip starts a drag of the whole stack but takes no drops itself.
  drags.grip = [=](QWidget* grip) { new DragStarter(grip, dragging(std::nullopt, shown)); };
  drags.content = [=](QWidget* place) { new PaneDropTarget(place, model, weakDesk, shown); };
  return drags;
}

void carryStripDrags(WindowTabStrip& strip, ModelRef model) {
  // Can be called again whenever the pills change: the property records what is already fitted
  // out, so nothing gets a second filter. The strip's own value is false, which is enough to mark
  // it as done without marking it as a pill.
  if (strip.property(kDeskPill).isNull()) {
    strip.setProperty(kDeskPill, false);
    new DeskDropTarget(&strip, model, {});
  }
  QPointer<WindowTabStrip> guard = &strip;
  for (DeskPill* pill : strip.pills()) {
    if (pill->property(kDeskPill).toBool()) continue;
    pill->setProperty(kDeskPill, true);
    // Finds the desk by the pill's present place in the strip, so pills and tabs have to be in the
    // same order. A pill no longer listed, or a fourth one beside three tabs, gives none. The
    // pill's pointer is compared, not followed.
    auto deskOf = [guard, pill, model]() -> std::shared_ptr<desks::WindowTab> {
      auto m = model.lock();
      if (!guard || !m) return nullptr;
      const auto& pills = guard->pills();
      const auto at = std::find(pills.begin(), pills.end(), pill);
      const auto index = static_cast<std::size_t>(at - pills.begin());
      return at == pills.end() || index >= m->tabs().size() ? nullptr : m->tabs()[index];
    };
    new DeskDropTarget(pill, model, deskOf);
    new DragStarter(pill, [model, deskOf](QPoint) -> std::optional<PaneDragItem> {
      auto m = model.lock();
      auto d = deskOf();
      if (!m || !d) return std::nullopt;
      return PaneDragItem::ofDesk(m->id(), d->id());
    });
  }
}

}  // namespace norvo::app_windows

#include "moc_drag_drop.cpp"
