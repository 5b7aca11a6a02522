// The editor panel's place beside a page shown offscreen: a panel moves in
// from the right edge at its own width, another host's panel moves in over
// the first, which goes once it is covered, and a dismissed panel moves out
// before it is deleted. A page not on screen does it all at once.
#include "app/hosts/panel_slot.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace norvo::app_hosts {
namespace {

constexpr int kPanel = 380;

class PanelSlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = std::make_unique<QWidget>();
    auto* row = new QHBoxLayout(page_.get());
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new QWidget, 1);
    slot_ = new PanelSlot(kPanel, page_.get());
    row->addWidget(slot_);
    page_->resize(1000, 600);
  }
  QWidget* panel() {
    auto* made = new QWidget(slot_);
    made->setFixedWidth(kPanel);
    return made;
  }
  bool settled() {
    return QTest::qWaitFor([&] { return !slot_->moving(); }, 10 * PanelSlot::duration() + 5000);
  }
  // The panel's left edge in the page.
  int left(QWidget* w) const { return w->mapTo(page_.get(), QPoint(0, 0)).x(); }

  std::unique_ptr<QWidget> page_;
  PanelSlot* slot_;
};

TEST_F(PanelSlotTest, APanelMovesInFromTheRightEdgeAtItsOwnWidthAndOutAgain) {
  page_->show();
  QPointer<QWidget> first = panel();
  slot_->present(first);
  EXPECT_TRUE(slot_->moving());
  EXPECT_LT(slot_->width(), kPanel) << "it starts at the edge";
  EXPECT_EQ(first->width(), kPanel) << "moved, not squeezed";
  ASSERT_TRUE(settled());
  EXPECT_EQ(slot_->width(), kPanel);
  EXPECT_EQ(left(first), 1000 - kPanel);
  EXPECT_EQ(first->height(), 600);

  slot_->dismiss();
  EXPECT_EQ(slot_->panel(), nullptr);
  ASSERT_FALSE(first.isNull()) << "still moving out";
  EXPECT_FALSE(first->isEnabled());
  ASSERT_TRUE(settled());
  EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }));
  EXPECT_EQ(slot_->width(), 0);
  EXPECT_FALSE(slot_->isVisible());
}

TEST_F(PanelSlotTest, AnotherPanelMovesInOverTheFirstWhichThenGoes) {
  page_->show();
  QPointer<QWidget> first = panel();
  slot_->present(first);
  ASSERT_TRUE(settled());
  QPointer<QWidget> second = panel();
  slot_->present(second);
  EXPECT_EQ(slot_->panel(), second.data());
  EXPECT_EQ(slot_->width(), kPanel) << "the place stays";
  EXPECT_GT(left(second), 1000 - kPanel) << "the new one starts at the edge";
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(left(first), 1000 - kPanel);
  ASSERT_TRUE(settled());
  EXPECT_EQ(left(second), 1000 - kPanel);
  EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }));
  EXPECT_FALSE(second.isNull());
}

TEST_F(PanelSlotTest, OffScreenEverythingHappensAtOnce) {
  QPointer<QWidget> first = panel();
  slot_->present(first);
  EXPECT_FALSE(slot_->moving());
  EXPECT_EQ(slot_->width(), kPanel);
  QPointer<QWidget> second = panel();
  slot_->present(second);
  EXPECT_FALSE(slot_->moving());
  EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }));
  slot_->dismiss();
  EXPECT_EQ(slot_->width(), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }));
}

}  // namespace
}  // namespace norvo::app_hosts
