// The host editor's building blocks laid out offscreen: where a field's
// text starts with and without an icon, the 34-high rows inset 11, a long
// label that still leaves 8 before its control, and a card's insets.
#include "app/hosts/editor_rows.h"

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <gtest/gtest.h>

#include <memory>

#include "app/kit/colours.h"
#include "app/kit/elided_label.h"

namespace norvo::app_hosts {
namespace {

constexpr int kWidth = 320;

// The widget's geometry in `outer`'s coordinates.
QRect within(const QWidget& widget, const QWidget& outer) {
  return QRect(widget.mapTo(&outer, QPoint(0, 0)), widget.size());
}

void lay(QWidget& widget) {
  widget.resize(kWidth, widget.sizeHint().height());
  widget.show();
  QApplication::processEvents();
}

TEST(EditorRows, AFieldsTextStartsAfterItsIconOrAtTheInset) {
  struct Case {
    const char* icon;
    bool mono;
    int textX;        // 11 of inset, then the 18-wide icon column and 9 of spacing
    double points;    // 12 monospaced, else 13, in the kit's 96-dpi points
  };
  for (const Case& c : {Case{"server.rack", false, 11 + 18 + 9, 13}, Case{"", true, 11, 12}}) {
    EditorField field(c.icon, "prompt", c.mono);
    lay(field);
    const QRect text = within(*field.edit(), field);
    EXPECT_EQ(field.height(), 34) << c.icon;
    EXPECT_EQ(text.left(), c.textX) << c.icon;
    EXPECT_EQ(text.right(), kWidth - 1 - 11) << c.icon;
    EXPECT_DOUBLE_EQ(field.edit()->font().pointSizeF(), c.points * 72.0 / 96.0) << c.icon;
    EXPECT_EQ(field.edit()->font().fixedPitch(), c.mono) << c.icon;
    EXPECT_EQ(QFontInfo(field.edit()->font()).family() == app_kit::monospacedFamily(), c.mono) << c.icon;
    EXPECT_EQ(field.edit()->placeholderText(), "prompt");
  }
}

TEST(EditorRows, ARowKeepsEightBeforeItsControlHoweverLongItsLabel) {
  for (const QString& label : {QString("Speed"), QString("A label far too long to fit beside its control in a row")}) {
    auto* control = new QComboBox;
    control->addItem("115200");
    EditorRow row("speedometer", label, control);
    lay(row);
    const QRect shown = within(*row.label(), row), box = within(*control, row);
    EXPECT_EQ(row.height(), 34);
    EXPECT_EQ(shown.left(), 11 + 18 + 9) << label.toStdString();
    EXPECT_GE(box.left() - shown.right() - 1, 8) << label.toStdString();
    EXPECT_EQ(box.right(), kWidth - 1 - 11) << label.toStdString();
    EXPECT_EQ(box.width(), control->sizeHint().width()) << "the control keeps its own width";
    EXPECT_DOUBLE_EQ(row.label()->font().pointSizeF(), 13 * 72.0 / 96.0);
    // A label that does not fit ends in an ellipsis, not mid-letter.
    const auto* cut = dynamic_cast<app_kit::ElidedLabel*>(row.label());
    ASSERT_NE(cut, nullptr) << "the label cuts its text";
    if (row.label()->fontMetrics().horizontalAdvance(label) <= row.label()->width())
      EXPECT_EQ(cut->shownText(), label);
    else
      EXPECT_TRUE(cut->shownText().endsWith(QChar(0x2026))) << cut->shownText().toStdString();
  }
}

TEST(EditorRows, ACardInsetsItsTitleAndContentByFourteen) {
  EditorCard card("Serial Port");
  auto* field = new EditorField("cable.connector", "device", true);
  card.add(field);
  lay(card);
  const QLabel* title = card.findChild<QLabel*>();
  ASSERT_NE(title, nullptr);
  const QRect heading = within(*title, card), content = within(*field, card);
  EXPECT_EQ(heading.topLeft(), QPoint(14, 14));
  EXPECT_EQ(content.top() - heading.bottom() - 1, 10) << "10 between the title and the content";
  EXPECT_EQ(content.left(), 14);
  EXPECT_EQ(content.right(), kWidth - 1 - 14);
  EXPECT_EQ(card.height() - content.bottom() - 1, 14);
  EXPECT_DOUBLE_EQ(title->font().pointSizeF(), 13 * 72.0 / 96.0);
  EXPECT_EQ(title->font().weight(), QFont::DemiBold);
}

}  // namespace
}  // namespace norvo::app_hosts
