/*
 * Breaks a list of layout items into rows and answers Qt's size and placement calls from that one
 * computation. rows() decides the breaks, sizeFor() adds the rows up, and setGeometry() walks the
 * same rows, so the height promised by heightForWidth() is the height used. Both helpers work
 * inside the margins, which the overrides add or take off. The layout owns its items until
 * takeAt() hands one over.
 */
#include "app/snippets/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace norvo::app_snippets {

FlowLayout::FlowLayout(int spacing, QWidget* parent) : QLayout(parent), gap_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  for (QLayoutItem* item : items_) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
  items_.push_back(item);
  invalidate();
}

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

// The caller owns the returned item from here on; an index out of range gives null and changes
// nothing.
QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  invalidate();
  return item;
}

std::vector<FlowLayout::Row> FlowLayout::rows(std::optional<int> width) const {
  std::vector<Row> rows;
  Row current;
  for (int i = 0; i < count(); ++i) {
    QLayoutItem* item = items_[static_cast<std::size_t>(i)];
    if (item->isEmpty()) continue;  // a hidden widget takes no room
    const QSize ideal = item->sizeHint();
    // With gap 6 and width 100, items 47, 47 and 10 wide give 47, then 47 + 6 + 47 = 100, which
    // stays, then 116, which breaks.
    const int candidate = current.indices.empty() ? ideal.width() : current.width + gap_ + ideal.width();
    // Only a strictly wider row breaks; an item wider than the whole width
    // that meets an empty row stays there, alone.
    if (width && candidate > *width && !current.indices.empty()) {
      rows.push_back(std::move(current));
      current = Row{};
      current.width = ideal.width();
    } else {
      current.width = candidate;
    }
    current.height = std::max(current.height, ideal.height());
    current.indices.push_back(i);
  }
  if (!current.indices.empty()) rows.push_back(std::move(current));
  return rows;
}

QSize FlowLayout::sizeFor(std::optional<int> width) const {
  const std::vector<Row> laid = rows(width);
  int widest = 0, height = 0;
  for (const Row& row : laid) {
    widest = std::max(widest, row.width);
    height += row.height;
  }
  // The guard matters: size() is unsigned, so 0 - 1 would wrap.
  if (!laid.empty()) height += gap_ * static_cast<int>(laid.size() - 1);
  return {width.value_or(widest), height};
}

QSize FlowLayout::sizeHint() const {
  const QMargins m = contentsMargins();
  return sizeFor(std::nullopt).grownBy(m);
}

QSize FlowLayout::minimumSize() const {
  // As narrow as asked: what does not fit flows onto the next row.
  const QMargins m = contentsMargins();
  return {m.left() + m.right(), m.top() + m.bottom()};
}

int FlowLayout::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  return sizeFor(std::max(0, width - m.left() - m.right())).height() + m.top() + m.bottom();
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRect bounds = rect.marginsRemoved(contentsMargins());
  int y = bounds.top();
  for (const Row& row : rows(bounds.width())) {
    int x = bounds.left();
    for (int index : row.indices) {
      QLayoutItem* item = items_[static_cast<std::size_t>(index)];
      const QSize ideal = item->sizeHint();
      // A 10-high item in a 26-high row sits (26 - 10) / 2 = 8 below the row's top.
      item->setGeometry(QRect(QPoint(x, y + (row.height - ideal.height()) / 2), ideal));
      x += ideal.width() + gap_;
    }
    y += row.height + gap_;
  }
}

}  // namespace norvo::app_snippets
