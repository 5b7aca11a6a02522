// A grid of equal cards that makes widgets only for the rows in view: the
// grid takes the height of all its rows, and the cells of rows scrolled into
// view are made by the caller's function as they appear and dropped as they
// leave. With thousands of hosts a keystroke builds a screenful of cards.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace norvo::app_hosts {

class CardGrid : public QWidget {
  Q_OBJECT

 public:
  using Make = std::function<QWidget*(int index, QWidget* parent)>;
  // What a cell shows, unique within one set of cells.
  using Key = std::function<std::string(int index)>;
  static constexpr int kSpacing = 10;

  CardGrid(double cellHeight, QWidget* parent = nullptr, int spacing = kSpacing);

  // Shows another cell's content in a cell made earlier; false when it cannot.
  using Rebind = std::function<bool(QWidget* cell, int index)>;

  // Replaces every cell. With keys on both the old and the new cells, a cell
  // in view whose key is still wanted moves to its new place instead of being
  // made again, and with `rebind` the old cells left over show new ones; the
  // caller gives keys only while equal keys mean equal cells.
  void setCells(int count, int columns, Make make, Key key = {}, Rebind rebind = {});
  int count() const { return count_; }
  int columns() const { return columns_; }
  // The cell's widget while it is in view, else null.
  QWidget* cell(int index) const;
  // The cells made now, by index.
  std::vector<QWidget*> madeCells() const;
  // Makes the cells that came into view and drops those that left; the
  // page calls it when it scrolls.
  void updateVisible();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return QSize(0, height(count_)); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  int height(int count) const;
  QRect cellRect(int index) const;

  double cellHeight_;
  int spacing_;
  int count_ = 0;
  int columns_ = 1;
  Make make_;
  Key key_;
  Rebind rebind_;
  std::map<int, QWidget*> cells_;
  // Cells of the last set waiting to be taken by key.
  std::map<std::string, QWidget*> reusable_;
};

}  // namespace norvo::app_hosts
