#include "app/panes/pane_split_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "app/kit/colours.h"
#include "kit/palette.h"

namespace norvo::app_panes {

using desks::SplitGeometry;
using layout::SplitAxis;

// ---- SplitHandle

SplitHandle::SplitHandle(SplitNode& node, std::size_t index) : QWidget(&node), node_(node), index_(index) {
  setMouseTracking(true);
  setAttribute(Qt::WA_NoSystemBackground);
}

void SplitHandle::setCursorShape() {
  setCursor(node_.axis() == SplitAxis::kHorizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
}

void SplitHandle::enterEvent(QEnterEvent* event) {
  setCursorShape();
  QWidget::enterEvent(event);
}

void SplitHandle::leaveEvent(QEvent* event) {
  setCursor(Qt::ArrowCursor);
  QWidget::leaveEvent(event);
}

// Window coordinates, so the handle moving with its divider does not
// disturb the translation.
double SplitHandle::along(const QMouseEvent& event) const {
  const QPointF at = event.scenePosition();
  return node_.axis() == SplitAxis::kHorizontal ? at.x() : at.y();
}

void SplitHandle::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const double total = SplitGeometry::available(node_.length(), node_.fractions().size());
  drag_.emplace(index_, total);
  origin_ = along(*event);
  last_ = origin_;
  if (clicks_ != 2) clicks_ = 1;
  drag_->change(node_.fractions(), 0);
  event->accept();
}

void SplitHandle::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt sends the second press as a double-click: it starts a drag as a
  // press does, remembered as the second click.
  clicks_ = 2;
  mousePressEvent(event);
}

void SplitHandle::mouseMoveEvent(QMouseEvent* event) {
  setCursorShape();
  if (!drag_) return;
  last_ = along(*event);
  if (auto fractions = drag_->change(node_.fractions(), last_ - origin_)) node_.store(*fractions);
  event->accept();
}

void SplitHandle::mouseReleaseEvent(QMouseEvent* event) {
  if (!drag_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  last_ = along(*event);
  const int clicks = clicks_;
  clicks_ = 1;
  auto ended = drag_->end(node_.fractions(), last_ - origin_, clicks);
  drag_.reset();
  if (ended) node_.store(*ended);
  event->accept();
}

// ---- SplitNode

SplitNode::SplitNode(SplitAxis axis, std::vector<double> fractions, std::vector<QWidget*> children,
                     std::function<void(const std::vector<double>&)> resize, QWidget* parent)
    : QWidget(parent), axis_(axis), fractions_(std::move(fractions)), children_(std::move(children)),
      resize_(std::move(resize)) {
  for (QWidget* child : children_) child->setParent(this);
  for (std::size_t i = 0; i + 1 < children_.size(); ++i) handles_.push_back(new SplitHandle(*this, i));
}

double SplitNode::length() const { return axis_ == SplitAxis::kHorizontal ? width() : height(); }
std::vector<double> SplitNode::sizes() const { return SplitGeometry::sizes(fractions_, length()); }
std::vector<double> SplitNode::dividers() const { return SplitGeometry::dividers(sizes()); }
std::vector<double> SplitNode::handleStarts() const { return SplitGeometry::handles(sizes()); }

void SplitNode::store(const std::vector<double>& fractions) {
  // The owner writes them into the desk's tree; until it rebuilds the view
  // this node shows them itself, so a drag follows the pointer.
  fractions_ = fractions;
  place();
  update();
  if (resize_) resize_(fractions);
}

void SplitNode::display(const std::vector<double>& fractions) {
  if (fractions == fractions_) return;
  fractions_ = fractions;
  place();
  update();
}

void SplitNode::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void SplitNode::place() {
  const auto lengths = sizes();
  const bool across = axis_ == SplitAxis::kHorizontal;
  const int breadth = across ? height() : width();
  double at = 0;
  // Each edge is rounded on its own, so rounding never adds up along the row.
  for (std::size_t i = 0; i < children_.size(); ++i) {
    const double size = i < lengths.size() ? lengths[i] : 0;
    const int from = static_cast<int>(std::lround(at));
    const int to = static_cast<int>(std::lround(at + size));
    children_[i]->setGeometry(across ? QRect(from, 0, to - from, breadth) : QRect(0, from, breadth, to - from));
    at += size + SplitGeometry::kDivider;
  }
  const auto starts = SplitGeometry::handles(lengths);
  for (std::size_t i = 0; i < handles_.size(); ++i) {
    const int from = static_cast<int>(std::lround(starts[i]));
    const int thick = static_cast<int>(SplitGeometry::kHandle);
    handles_[i]->setGeometry(across ? QRect(from, 0, thick, breadth) : QRect(0, from, breadth, thick));
    handles_[i]->raise();
  }
}

void SplitNode::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor line = app_kit::resolved(kit::palette().secondaryText);
  line.setAlphaF(0.35F);
  const bool across = axis_ == SplitAxis::kHorizontal;
  for (double at : dividers()) {
    const QRectF bar = across ? QRectF(at, 0, SplitGeometry::kDivider, height())
                              : QRectF(0, at, width(), SplitGeometry::kDivider);
    p.fillRect(bar, line);
  }
}

// ---- PaneSplitView

PaneSplitView::PaneSplitView(const desks::PaneTree& tree, Leaf leaf, Resize resize, QWidget* parent)
    : QWidget(parent), leaf_(std::move(leaf)), resize_(std::move(resize)), tree_(tree) {
  root_ = build(tree, {}, this);
}

namespace {

bool sameShape(const desks::PaneTree& a, const desks::PaneTree& b) {
  if (a.leaf() || b.leaf()) return a.leaf() && b.leaf() && *a.leaf() == *b.leaf();
  const auto& x = *a.asSplit();
  const auto& y = *b.asSplit();
  if (x.axis != y.axis || x.children.size() != y.children.size() || x.fractions.size() != y.fractions.size())
    return false;
  for (std::size_t i = 0; i < x.children.size(); ++i)
    if (!sameShape(x.children[i], y.children[i])) return false;
  return true;
}

void showFractions(const desks::PaneTree& tree, std::vector<std::size_t> path,
                   const std::function<SplitNode*(const std::vector<std::size_t>&)>& node) {
  const auto* split = tree.asSplit();
  if (split == nullptr) return;
  if (SplitNode* n = node(path)) n->display(split->fractions);
  for (std::size_t i = 0; i < split->children.size(); ++i) {
    auto child = path;
    child.push_back(i);
    showFractions(split->children[i], child, node);
  }
}

}  // namespace

bool PaneSplitView::takeFractions(const desks::PaneTree& tree) {
  if (!sameShape(tree, tree_)) return false;
  tree_ = tree;
  showFractions(tree, {}, [this](const std::vector<std::size_t>& path) { return nodeAt(path); });
  return true;
}

QWidget* PaneSplitView::build(const desks::PaneTree& tree, std::vector<std::size_t> path, QWidget* parent) {
  if (const desks::PaneID* id = tree.leaf()) {
    QWidget* view = leaf_ ? leaf_(*id) : nullptr;
    if (view == nullptr) view = new QWidget(parent);
    view->setParent(parent);
    return view;
  }
  const auto& split = *tree.asSplit();
  std::vector<QWidget*> children;
  for (std::size_t i = 0; i < split.children.size(); ++i) {
    auto childPath = path;
    childPath.push_back(i);
    children.push_back(build(split.children[i], childPath, nullptr));
  }
  auto* node = new SplitNode(split.axis, split.fractions, std::move(children),
                             [this, path](const std::vector<double>& fractions) {
                               if (resize_) resize_(path, fractions);
                             },
                             parent);
  nodes_[path] = node;
  return node;
}

SplitNode* PaneSplitView::nodeAt(const std::vector<std::size_t>& path) const {
  auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : it->second;
}

void PaneSplitView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (root_) root_->setGeometry(rect());
}

}  // namespace norvo::app_panes

#include "moc_pane_split_view.cpp"
