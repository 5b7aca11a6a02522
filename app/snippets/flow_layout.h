// Lays its widgets side by side in rows, left to right, starting a new row
// when the next would not fit the width given; each keeps its own size
// hint and is centred in its row's height. The snippet editor's host chips
// flow through it.
#pragma once

#include <QLayout>
#include <optional>
#include <vector>

namespace norvo::app_snippets {

class FlowLayout : public QLayout {
 public:
  struct Row {
    std::vector<int> indices;  // of the layout's items, in order
    int width = 0;             // the items' widths and the spacing between them
    int height = 0;            // the tallest item's
  };

  explicit FlowLayout(int spacing, QWidget* parent = nullptr);
  ~FlowLayout() override;

  // The rows for this width; none means no limit (one row).
  std::vector<Row> rows(std::optional<int> width) const;
  // The size for a proposed width: that width, or without one the widest
  // row's; the rows' heights and the spacing between them.
  QSize sizeFor(std::optional<int> width) const;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;

 private:
  int gap_;
  std::vector<QLayoutItem*> items_;
};

}  // namespace norvo::app_snippets
