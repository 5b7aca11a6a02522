/*
 * Runs one table of cases through FlowLayout's row breaking, sizes and placement. Each case lays
 * fixed-size widgets in a fresh host and compares the item indices per row, the total size and,
 * where places are given, the final positions and sizes. The host is never shown: the layout is
 * called directly.
 */
#include "app/snippets/flow_layout.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace norvo::app_snippets {
namespace {

class Fixed : public QWidget {
 public:
  explicit Fixed(QSize size) : size_(size) {}
  QSize sizeHint() const override { return size_; }

 private:
  QSize size_;
};

using Rows = std::vector<std::vector<int>>;

// Spacing 6 throughout, as the editor's chips use it.
TEST(FlowLayout, RowsSizesAndPlacesAsItsEdgesAsk) {
  // Expected sizes count the spacing of 6: 40 + 50 + 30 and two gaps make 132 wide, and three rows
  // of 20 with two gaps make 72 high.
  struct Row {
    std::string what;
    std::vector<QSize> items;
    std::optional<int> width;
    Rows rows;
    QSize size;
    std::vector<QPoint> places;  // checked when given, in bounds of `width`
  } rows[] = {
      {"no items with a width", {}, 100, {}, {100, 0}, {}},
      {"no items without a width", {}, std::nullopt, {}, {0, 0}, {}},
      {"one row without a width", {{40, 20}, {50, 20}, {30, 20}}, std::nullopt, {{0, 1, 2}}, {132, 20}, {}},
      {"an over-wide item alone on its row",
       {{30, 20}, {150, 20}, {30, 20}},
       100,
       {{0}, {1}, {2}},
       {100, 72},
       {{0, 0}, {0, 26}, {0, 52}}},
      {"a candidate exactly the width stays", {{47, 20}, {47, 20}, {10, 20}}, 100, {{0, 1}, {2}}, {100, 46},
       {{0, 0}, {53, 0}, {0, 26}}},
      {"width 0: a row each", {{10, 10}, {10, 12}}, 0, {{0}, {1}}, {0, 28}, {{0, 0}, {0, 16}}},
      {"mixed heights centred in the row", {{20, 26}, {20, 10}, {20, 20}}, 100, {{0, 1, 2}}, {100, 26},
       {{0, 0}, {26, 8}, {52, 3}}},
      {"the full proposed width reported", {{20, 20}}, 400, {{0}}, {400, 20}, {{0, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    QWidget host;
    // The layout belongs to host, and addWidget gives host the widgets too, so each pass frees its
    // own.
    auto* layout = new FlowLayout(6, &host);
    std::vector<QWidget*> widgets;
    for (QSize size : row.items) {
      widgets.push_back(new Fixed(size));
      layout->addWidget(widgets.back());
    }
    Rows got;
    for (const auto& r : layout->rows(row.width)) got.push_back(r.indices);
    EXPECT_EQ(got, row.rows);
    EXPECT_EQ(layout->sizeFor(row.width), row.size);
    if (row.width) {
      // Equal without correction because the margins are zero.
      EXPECT_EQ(layout->heightForWidth(*row.width), row.size.height());
    }
    if (!row.width || row.places.empty()) continue;
    layout->setGeometry(QRect(0, 0, *row.width, row.size.height()));
    for (std::size_t i = 0; i < widgets.size(); ++i) {
      EXPECT_EQ(widgets[i]->geometry().topLeft(), row.places[i]) << "item " << i;
      EXPECT_EQ(widgets[i]->size(), row.items[i]) << "never shrunk: item " << i;
    }
  }
}

}  // namespace
}  // namespace norvo::app_snippets
