// PaneSplitView: a desk's panes laid out from its shown tree. Each split is
// a row (side by side) or a column of its children at their exact shares of
// the length left after the 1-point dividers; a 10-point strip over each
// divider takes the pointer, shows the resize cursor and drags the divider.
// Every move of a drag hands the split's path and its new fractions to the
// owner, which stores them in the desk's tree; a double-click on a divider
// evens the two children around it.
//
// Our own layout rather than QSplitter: a splitter's handles are the gaps
// between children (so they push the children apart instead of lying over a
// thin line), it rounds each child to whole pixels as it goes, keeps sizes
// instead of fractions, and gives no double-click or whole-drag-from-start
// reckoning. Main thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "desks/split_geometry.h"
#include "desks/tab_model.h"

namespace norvo::app_panes {

class SplitNode;

class SplitHandle : public QWidget {
  Q_OBJECT

 public:
  SplitHandle(SplitNode& node, std::size_t index);
  std::size_t index() const { return index_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  double along(const QMouseEvent& event) const;
  void setCursorShape();

  SplitNode& node_;
  std::size_t index_;
  std::optional<desks::SplitDrag> drag_;
  double origin_ = 0;
  double last_ = 0;
  int clicks_ = 1;
};

// One split of the tree: its children, dividers and handles.
class SplitNode : public QWidget {
  Q_OBJECT

 public:
  SplitNode(layout::SplitAxis axis, std::vector<double> fractions, std::vector<QWidget*> children,
            std::function<void(const std::vector<double>&)> resize, QWidget* parent = nullptr);

  layout::SplitAxis axis() const { return axis_; }
  const std::vector<double>& fractions() const { return fractions_; }
  // The children's lengths, the dividers' and the handles' starts, along
  // the axis, in points, unrounded.
  std::vector<double> sizes() const;
  std::vector<double> dividers() const;
  std::vector<double> handleStarts() const;
  const std::vector<SplitHandle*>& handles() const { return handles_; }
  const std::vector<QWidget*>& children() const { return children_; }
  double length() const;
  void store(const std::vector<double>& fractions);
  // Shows `fractions` without telling the owner.
  void display(const std::vector<double>& fractions);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void place();

  layout::SplitAxis axis_;
  std::vector<double> fractions_;
  std::vector<QWidget*> children_;
  std::vector<SplitHandle*> handles_;
  std::function<void(const std::vector<double>&)> resize_;
};

class PaneSplitView : public QWidget {
  Q_OBJECT

 public:
  using Resize = std::function<void(const std::vector<std::size_t>&, const std::vector<double>&)>;
  using Leaf = std::function<QWidget*(desks::PaneID)>;
  PaneSplitView(const desks::PaneTree& tree, Leaf leaf, Resize resize, QWidget* parent = nullptr);

  // The split at a path of child indexes; null when there is none.
  SplitNode* nodeAt(const std::vector<std::size_t>& path) const;
  // Takes the fractions of `tree` when it has the shape shown (the same
  // leaves in the same splits), so a drag's own updates keep its handle;
  // false when the shape differs and the view must be built anew.
  bool takeFractions(const desks::PaneTree& tree);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* build(const desks::PaneTree& tree, std::vector<std::size_t> path, QWidget* parent);

  Leaf leaf_;
  Resize resize_;
  desks::PaneTree tree_;
  QWidget* root_ = nullptr;
  std::map<std::vector<std::size_t>, SplitNode*> nodes_;
};

}  // namespace norvo::app_panes
