/*
 * Lays out equal cells in rows and keeps widgets just for the rows inside the visible region.
 * setCells swaps in the caller's functions and parks the old widgets by key; updateVisible then
 * drops cells out of view and fills the gaps from the parked widgets before making new ones.
 * Showing or resizing the grid runs the same pass, while scrolling needs a call from outside.
 */
#include "app/hosts/card_grid.h"

#include <algorithm>
#include <cmath>

namespace norvo::app_hosts {

CardGrid::CardGrid(double cellHeight, QWidget* parent, int spacing)
    : QWidget(parent), cellHeight_(cellHeight), spacing_(spacing) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void CardGrid::setCells(int count, int columns, Make make, Key key, Rebind rebind) {
  // Old widgets are filed under the old key_, so this must run before key_ is replaced. A widget
  // whose key is already filed is deleted, as emplace refuses it.
  for (auto& [index, widget] : cells_) {
    if (!key || !key_ || !reusable_.emplace(key_(index), widget).second) delete widget;
  }
  cells_.clear();
  count_ = std::max(0, count);
  columns_ = std::max(1, columns);
  make_ = std::move(make);
  key_ = std::move(key);
  rebind_ = std::move(rebind);
  // A change of height can send a resize event at once, and so run updateVisible; the count,
  // columns and functions are therefore already the new ones.
  setFixedHeight(height(count_));
  updateGeometry();
  updateVisible();
  for (auto& [k, widget] : reusable_) delete widget;
  reusable_.clear();
}

int CardGrid::height(int count) const {
  // Rounds up: 7 cells in 3 columns give (7 + 2) / 3 = 3 rows.
  const int rows = (count + columns_ - 1) / columns_;
  if (rows == 0) return 0;
  return static_cast<int>(std::ceil(rows * cellHeight_ + (rows - 1) * spacing_));
}

QSize CardGrid::sizeHint() const { return QSize(width(), height(count_)); }

QRect CardGrid::cellRect(int index) const {
  const double cellWidth = (width() - (columns_ - 1) * spacing_) / static_cast<double>(columns_);
  const int row = index / columns_;
  const int column = index % columns_;
  const double x = column * (cellWidth + spacing_);
  const double y = row * (cellHeight_ + spacing_);
  // Both edges are rounded, not the width, so the columns end exactly at the grid's edge: at width
  // 100 with 3 columns and spacing 10 the widths are 27, 26 and 27.
  return QRect(static_cast<int>(std::round(x)), static_cast<int>(std::round(y)),
               static_cast<int>(std::round(x + cellWidth) - std::round(x)), static_cast<int>(cellHeight_));
}

QWidget* CardGrid::cell(int index) const {
  const auto it = cells_.find(index);
  return it == cells_.end() ? nullptr : it->second;
}

std::vector<QWidget*> CardGrid::madeCells() const {
  std::vector<QWidget*> out;
  for (const auto& [index, widget] : cells_) out.push_back(widget);
  return out;
}

void CardGrid::updateVisible() {
  const QRect seen = isVisible() ? visibleRegion().boundingRect() : QRect();
  // The empty range 0 to -1 stands for nothing in view: the loop below then deletes every cell.
  int first = 0;
  int last = -1;
  if (!seen.isEmpty() && count_ > 0) {
    const double rowStep = cellHeight_ + spacing_;
    const int firstRow = std::max(0, static_cast<int>(std::floor(seen.top() / rowStep)));
    const int lastRow = static_cast<int>(std::floor(seen.bottom() / rowStep));
    first = firstRow * columns_;
    last = std::min(count_ - 1, (lastRow + 1) * columns_ - 1);
  }
  for (auto it = cells_.begin(); it != cells_.end();) {
    if (it->first < first || it->first > last) {
      delete it->second;
      it = cells_.erase(it);
    } else {
      ++it;
    }
  }
  // Cells whose key is still wanted first, so that none is taken to show
  // another cell before its own place comes.
  if (!reusable_.empty()) {
    // key_ can be called here, because setCells parks widgets only when the new set has keys.
    for (int i = first; i <= last; ++i) {
      if (cells_.contains(i)) continue;
      const auto kept = reusable_.find(key_(i));
      if (kept == reusable_.end()) continue;
      cells_[i] = kept->second;
      reusable_.erase(kept);
    }
  }
  for (int i = first; i <= last && make_; ++i) {
    auto& widget = cells_[i];
    // Tries parked widgets until one accepts the new content; each that refuses is deleted.
    while (!widget && !reusable_.empty() && rebind_) {
      QWidget* old = reusable_.begin()->second;
      reusable_.erase(reusable_.begin());
      if (rebind_(old, i)) widget = old;
      else delete old;
    }
    if (!widget) widget = make_(i, this);
    widget->setGeometry(cellRect(i));
    widget->show();
  }
}

void CardGrid::resizeEvent(QResizeEvent*) { updateVisible(); }

void CardGrid::showEvent(QShowEvent*) { updateVisible(); }

}  // namespace norvo::app_hosts

#include "moc_card_grid.cpp"
