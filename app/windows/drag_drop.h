// Pane, stack and desk drags on Qt, and the three kinds of drop target.
//
// A drag carries the private type "application/x-norvo-pane" with no data:
// the item itself stays in this process, in PaneDragging's slot. The flag
// `active` turns on before QDrag::exec and off when it returns, so nothing
// polls the mouse. A drop is taken only when it carries the private type and
// QDropEvent::source() is set, which Qt does only for a drag started in this
// process: another program's drag of the same type changes nothing.
//
// The targets are event filters that any widget can carry: the filter turns
// on the widget's drops, follows the drag over it, draws its feedback in an
// overlay that takes no clicks, and on a drop hands the move to the window
// model on the next turn of the event loop, after the drop event is done
// with the widgets the move may rebuild. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/panes/pane_stack.h"
#include "desks/drag_drop.h"
#include "desks/window_model.h"

class QDropEvent;

namespace norvo::app_windows {

inline constexpr char kPaneMimeType[] = "application/x-norvo-pane";

class PaneDragging : public QObject {
  Q_OBJECT

 public:
  static PaneDragging& shared();

  bool active() const { return active_; }
  // The latest drag's item; set when a drag starts and kept afterwards.
  const std::optional<desks::PaneDragItem>& current() const { return current_; }
  // Runs a drag of `item` from `from` until it is dropped or cancelled.
  Qt::DropAction startDrag(QWidget* from, desks::PaneDragItem item);
  // The slot's item, when the event carries the private type and comes
  // from a drag of this process; none otherwise.
  std::optional<desks::PaneDragItem> dropped(const QDropEvent* event) const;

  // Tests only: what startDrag would set, without running a drag.
  void begin(desks::PaneDragItem item);
  void end();

 signals:
  void activeChanged(bool active);

 private:
  void setActive(bool active);
  bool active_ = false;
  std::optional<desks::PaneDragItem> current_;
};

// The feedback a target draws over its widget: a tinted rounded rectangle
// with a label, or a thin insertion bar, or an outline.
class DropHighlight : public QWidget {
  Q_OBJECT

 public:
  enum class Look { kArea, kBar, kOutline };
  explicit DropHighlight(QWidget* over);
  void showArea(QRect area, QString label);
  void showBar(QRect bar);
  void showOutline();
  void clear();
  Look look() const { return look_; }
  const QString& label() const { return label_; }
  QRect area() const { return area_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void present(Look look, QRect area, QString label);
  Look look_ = Look::kArea;
  QRect area_;
  QString label_;
};

// Where the window model is found when a drop arrives: held weakly, since a
// drop may come after the window has gone.
using ModelRef = std::weak_ptr<desks::WindowModel>;

// What the targets on a place of a desk share: they follow a drag of this
// process over their widget, show where it would land, and hand the drop to
// the window model once the drag is over.
class PlaceDropTarget : public QObject {
  Q_OBJECT

 protected:
  PlaceDropTarget(QWidget* widget, ModelRef model, std::weak_ptr<desks::WindowTab> desk, desks::PaneID shown);
  bool eventFilter(QObject* watched, QEvent* event) override;

  // Whether `item` dropped at `at` would be taken.
  virtual bool accepts(const desks::PaneDragItem& item, const desks::WindowTab& desk, QPointF at) const = 0;
  // Shows where an accepted item would land; `clear` takes that away.
  virtual void show(const desks::PaneDragItem& item, const desks::WindowTab& desk, QPointF at) = 0;
  virtual void clear() = 0;
  // The move a drop makes, run after the drag; it holds all it needs, as
  // the target itself may be gone by then.
  using Landing = std::function<void(desks::WindowModel&, desks::WindowTab&)>;
  virtual Landing landing(const desks::PaneDragItem& item, QPointF at) const = 0;
  // Whether an entering drag is followed even where it cannot land, for
  // targets whose answer changes with the position.
  virtual bool followsRefused() const { return false; }

  QWidget* widget_;
  ModelRef model_;
  std::weak_ptr<desks::WindowTab> desk_;
  desks::PaneID shown_;
};

// Over the content of one place of a desk.
class PaneDropTarget : public PlaceDropTarget {
  Q_OBJECT

 public:
  PaneDropTarget(QWidget* place, ModelRef model, std::weak_ptr<desks::WindowTab> desk, desks::PaneID shown);
  const std::optional<desks::PaneDropZone>& zone() const { return zone_; }
  const std::optional<desks::PaneDropResult>& result() const { return result_; }
  DropHighlight* highlight() const { return highlight_; }

 protected:
  bool accepts(const desks::PaneDragItem& item, const desks::WindowTab& desk, QPointF at) const override;
  void show(const desks::PaneDragItem& item, const desks::WindowTab& desk, QPointF at) override;
  void clear() override;
  Landing landing(const desks::PaneDragItem& item, QPointF at) const override;
  bool followsRefused() const override { return true; }

 private:
  desks::PaneDropZone zoneAt(QPointF at) const;
  std::optional<desks::PaneDropZone> zone_;
  std::optional<desks::PaneDropResult> result_;
  DropHighlight* highlight_;
};

// On a pane tab, for a drop in front of it, or on the free room after the
// tabs (`before` none), for a drop at the end of the stack. While a drag it
// takes hovers, a thin bar marks the tab's leading or the room's trailing edge.
class PaneTabDropTarget : public PlaceDropTarget {
  Q_OBJECT

 public:
  PaneTabDropTarget(QWidget* widget, ModelRef model, std::weak_ptr<desks::WindowTab> desk, desks::PaneID shown,
                    std::optional<desks::PaneID> before);
  bool targeted() const { return targeted_; }

 protected:
  bool accepts(const desks::PaneDragItem& item, const desks::WindowTab& desk, QPointF at) const override;
  void show(const desks::PaneDragItem& item, const desks::WindowTab& desk, QPointF at) override;
  void clear() override;
  Landing landing(const desks::PaneDragItem& item, QPointF at) const override;

 private:
  std::optional<desks::PaneID> before_;
  bool targeted_ = false;
  DropHighlight* marker_;
};

// On a desk pill or on the strip itself, for its end. The pill's desk is
// looked up when the drag arrives, since pills may be reused for other desks.
class DeskDropTarget : public QObject {
  Q_OBJECT

 public:
  using DeskOf = std::function<std::shared_ptr<desks::WindowTab>()>;
  // An empty `deskOf` makes the target the end of the strip.
  DeskDropTarget(QWidget* widget, ModelRef model, DeskOf deskOf);
  const std::optional<desks::PaneDragItem::Kind>& targeted() const { return targeted_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* widget_;
  ModelRef model_;
  DeskOf deskOf_;
  std::optional<desks::PaneDragItem::Kind> targeted_;
  DropHighlight* marker_;
};

// Starts a drag from a widget once the pressed mouse has moved the system's
// drag distance; `item` names what a press at a point drags (none: nothing).
class DragStarter : public QObject {
  Q_OBJECT

 public:
  using Item = std::function<std::optional<desks::PaneDragItem>(QPoint)>;
  DragStarter(QWidget* source, Item item);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* source_;
  Item item_;
  std::optional<QPoint> pressed_;
};

class WindowTabStrip;

// The drop targets and drag sources of one place of a desk: a tab drags its
// pane, the grip and the free room after the tabs the whole stack.
app_panes::PaneDrags placeDrags(ModelRef model, const std::shared_ptr<desks::WindowTab>& desk, desks::PaneID shown);
// The strip's: each pill drags and takes drops for its desk, the strip's
// free room is its end. Pills made since the last call are fitted out.
void carryStripDrags(WindowTabStrip& strip, ModelRef model);

}  // namespace norvo::app_windows
