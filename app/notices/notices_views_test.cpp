// The bell and the notices popover on a real X server, driven by synthesized
// clicks; and the pictures `make screenshots` keeps of them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <cstdlib>

#include "app/kit/appearance.h"
#include "app/kit/colours.h"
#include "app/kit/testing/under_x.h"
#include "app/notices/notices_views.h"
#include "app/testing/screenshot.h"
#include "kit/palette.h"

namespace norvo::app_notices {
namespace {

using attention::Notice;
using Kind = attention::Notice::Kind;

// The variable splits the run in two: with it unset the fixture's tests skip, and with it set
// RunUnderX skips, so a run already under X never starts another.
constexpr char kNoticesUnderX[] = "NORVO_NOTICES_UNDER_X";

class NoticesViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tracker_ = std::make_unique<attention::Attention>(attention::Attention::Options{});
    // Stands in for bringing a terminal to the front: the tests only count how often the tracker
    // asks for it. The same goes for the refresh below.
    tracker_->show = [this](session::TerminalHandle&) { ++shown_; };
    tracker_->refreshShells = [this] { ++refreshed_; };
    host_ = std::make_unique<QWidget>();
    auto* row = new QHBoxLayout(host_.get());
    row->setContentsMargins(30, 20, 30, 20);
    bell_ = new NoticesButton(*tracker_, 28, 13, host_.get());
    row->addWidget(bell_);
    host_->show();
    QApplication::processEvents();
  }
  // Terminal 0 means "take the next number", so notices added without one each come from a
  // terminal of their own, starting at 1. lastTerminal_ then names the newest of them, which
  // ThePopoverByClicks relies on.
  void add(Kind kind, const std::string& title, const std::string& body = "", const std::string& place = "web-1",
           std::uint64_t terminal = 0) {
    tracker_->notices().add(kind, title, body, place, terminal == 0 ? ++lastTerminal_ : terminal, "",
                            attention::Clock::now() - std::chrono::minutes(5));
  }
  void clickBell() {
    // Aims at the bell's frame, not the widget's middle, because the widget also holds the room
    // for the badge. For size 28 the frame is 32 wide and 28 high.
    QTest::mouseClick(bell_, Qt::LeftButton, {}, bell_->frame().center().toPoint());
    QApplication::processEvents();
  }
  // Palette entries are adaptive, so they are resolved for the current appearance before being
  // compared with the plain QColor the bell reports.
  static QColor colourOf(const kit::AdaptiveColour& c) { return app_kit::resolved(c); }

  // Members are destroyed in reverse order, so the host and the bell inside it go before the
  // tracker. The bell keeps a reference to the tracker; declaring the tracker later would leave
  // that reference dangling during teardown.
  std::unique_ptr<attention::Attention> tracker_;
  std::unique_ptr<QWidget> host_;
  NoticesButton* bell_ = nullptr;
  std::uint64_t lastTerminal_ = 0;
  int shown_ = 0;
  int refreshed_ = 0;
};

// Runs the popover tests again under their own Xvfb.
TEST(NoticesViews, RunUnderX) {
  if (std::getenv(kNoticesUnderX) != nullptr) GTEST_SKIP() << "already under X";
  // The filter names the fixture's suite only, which leaves this test and the screenshot test out
  // of the second run.
  app_kit::testing::rerunUnderX(kNoticesUnderX, "1280x900x24", "NoticesViewsTest.*", true);
}

// The bell: plain and muted with nothing unread; the badge counts up to
// "99" and says "99+" beyond; urgent notices colour it as waiting until the
// wait passes.
TEST_F(NoticesViewsTest, TheBellsBadgeAndColours) {
  if (std::getenv(kNoticesUnderX) == nullptr) GTEST_SKIP() << "runs under X (NoticesViews.RunUnderX)";
  EXPECT_EQ(bell_->objectName(), "tab.notices");
  EXPECT_EQ(bell_->toolTip(), "Notifications");
  EXPECT_EQ(bell_->accessibleName(), "Notifications");
  EXPECT_EQ(bell_->firstColour(), colourOf(kit::palette().mutedText));
  EXPECT_FALSE(bell_->badgeColour());
  // Numbers 0 to 98 make 99 unread notices, the last count shown as it is; the one added after the
  // loop is the hundredth and turns the badge into "99+". The accessible name carries the exact
  // count.
  for (int i = 0; i < 99; ++i) add(Kind::finished, "Done " + std::to_string(i));
  EXPECT_EQ(badgeText(tracker_->notices().unreadCount()), "99");
  EXPECT_EQ(bell_->accessibleName(), "Notifications, 99 unread");
  EXPECT_EQ(*bell_->badgeColour(), colourOf(kit::palette().accent));
  add(Kind::finished, "Done 99");
  EXPECT_EQ(badgeText(tracker_->notices().unreadCount()), "99+");
  // Reading removes the badge although all hundred notices are still listed: it follows the unread
  // count, not the length of the list.
  tracker_->notices().markAllRead();
  EXPECT_FALSE(bell_->badgeColour());

  add(Kind::connection, "The connection to web-1 ended");
  EXPECT_EQ(bell_->firstColour(), colourOf(kit::palette().warning));
  EXPECT_EQ(*bell_->badgeColour(), colourOf(kit::palette().warning));
  tracker_->notices().markAllRead();
  // Added directly because the helper always passes an empty key, and markPassed below finds the
  // wait by its key "k-1".
  tracker_->notices().add(Kind::waiting, "Waiting", "", "web-1", 7, "k-1", attention::Clock::now());
  EXPECT_EQ(*bell_->badgeColour(), colourOf(kit::palette().warning));
  tracker_->notices().markPassed("k-1");
  // The notice is passed but still unread, so the bell falls back from the warning colour to the
  // accent, not all the way to the muted colour of a bell with nothing unread.
  EXPECT_EQ(bell_->firstColour(), colourOf(kit::palette().accent));
}

// Empty: both buttons disabled and the empty words. "Mark All Read" and
// "Clear" leave the popover open; a row's click goes to its notice and
// closes it.
TEST_F(NoticesViewsTest, ThePopoverByClicks) {
  if (std::getenv(kNoticesUnderX) == nullptr) GTEST_SKIP() << "runs under X (NoticesViews.RunUnderX)";
  clickBell();
  ASSERT_TRUE(bell_->open());
  // This pointer is used again after the popover has been closed and reopened, so the test also
  // depends on the button keeping one list for its whole life.
  NoticesList* list = bell_->list();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->objectName(), "notices");
  EXPECT_EQ(list->width(), NoticesList::kWidth);
  EXPECT_EQ(refreshed_, 1);
  EXPECT_FALSE(list->markAllRead()->isEnabled());
  EXPECT_FALSE(list->clear()->isEnabled());
  EXPECT_TRUE(list->emptyState()->isVisible());
  clickBell();
  EXPECT_FALSE(bell_->open());

  add(Kind::finished, "make");
  clickBell();
  EXPECT_EQ(refreshed_, 2);
  EXPECT_FALSE(list->emptyState()->isVisible());
  // A single row needs less than the minimum, so the area stays at 72 instead of shrinking around
  // it.
  EXPECT_EQ(list->rowsArea()->height(), NoticesList::kLeastRows);
  QTest::mouseClick(list->markAllRead(), Qt::LeftButton);
  EXPECT_TRUE(bell_->open());
  EXPECT_FALSE(list->markAllRead()->isEnabled());
  // Marking as read leaves the notice in the list, so there is still something to clear.
  EXPECT_TRUE(list->clear()->isEnabled());
  QTest::mouseClick(list->clear(), Qt::LeftButton);
  EXPECT_TRUE(bell_->open());
  EXPECT_TRUE(tracker_->notices().items().empty());

  // These arrive while the popover is open, so the list has to rebuild itself. Events are
  // processed before measuring, and twelve rows want more than the 420 limit, where the area stops
  // growing.
  for (int i = 0; i < 12; ++i) add(Kind::finished, "Build " + std::to_string(i), "All targets are up to date.");
  QApplication::processEvents();
  EXPECT_EQ(list->rowsArea()->height(), NoticesList::kMostRows);
  // The id is 13 here: "make" took 1 and the twelve builds took 2 to 13. It is the only terminal
  // the tracker can find, so the clicked first row has to be the last build for shown_ to reach 1.
  auto handle = std::make_shared<session::TerminalHandle>(lastTerminal_, std::nullopt, nullptr);
  tracker_->handles = [handle] { return std::vector<std::shared_ptr<session::TerminalHandle>>{handle}; };
  QAbstractButton* first = list->rows().front();
  QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(40, 20));
  QApplication::processEvents();
  EXPECT_EQ(shown_, 1);
  EXPECT_FALSE(bell_->open());
  EXPECT_TRUE(tracker_->notices().items().front().read);
}

// A passed wait is drawn at half opacity and says so; a title that begins
// with its place shows no detail line.
TEST_F(NoticesViewsTest, RowsDetailAndOpacity) {
  if (std::getenv(kNoticesUnderX) == nullptr) GTEST_SKIP() << "runs under X (NoticesViews.RunUnderX)";
  Notice passed;
  passed.kind = Kind::waiting;
  passed.title = "Claude is waiting";
  passed.place = "web-1";
  passed.passed = true;
  NoticeRow row(passed);
  ASSERT_NE(row.detail(), nullptr);
  // The notice has a place but no body; the words about the passed wait win over the place
  // "web-1".
  EXPECT_EQ(row.detail()->text(), "No longer waiting");
  EXPECT_EQ(row.opacity(), 0.5);
  EXPECT_EQ(app_kit::resolved(kindColour(passed)), colourOf(kit::palette().mutedText));
  Notice placed;
  // The title already starts with the place, so a detail line would only say it twice. With the
  // plain title "build" below, the place is shown.
  placed.title = "web-1 \u00B7 build";
  placed.place = "web-1";
  EXPECT_EQ(NoticeRow(placed).detail(), nullptr);
  placed.title = "build";
  EXPECT_EQ(NoticeRow(placed).detail()->text(), "web-1");
}

// The bell with its badge and the open popover with a row of each kind, in
// the light and the dark appearance.
TEST(NoticesScreenshot, BellAndPopover) {
  if (!app_testing::screenshotsWanted()) GTEST_SKIP() << "make screenshots";
  for (const char* side : {"light", "dark"}) {
    // Set before the widgets are built and painted, so both the tint and the bell take this side's
    // colours.
    app_kit::Appearance::instance().follow(side);
    // Declared before the strip, so the bell is destroyed while the tracker it refers to still
    // exists.
    attention::Attention tracker(attention::Attention::Options{});
    auto& n = tracker.notices();
    const auto now = attention::Clock::now();
    n.add(Kind::message, "Backup", "Nightly backup of /srv finished without errors.", "nas", 1, "", now - std::chrono::hours(3));
    n.add(Kind::trigger, "Error in log", "ERROR: disk quota exceeded for /var/log", "web-1", 2, "", now - std::chrono::minutes(52));
    n.add(Kind::waiting, "Claude is waiting", "Allow this command? rm -rf build/", "web-1", 3, "k-3", now - std::chrono::minutes(40));
    n.markPassed("k-3");
    n.add(Kind::failed, "make test", "Failed with exit code 2 \u2014 1 min 12 s", "This computer", 4, "", now - std::chrono::minutes(12));
    n.add(Kind::finished, "cargo build --release", "Finished \u2014 4 min 3 s", "build-box", 5, "", now - std::chrono::minutes(5));
    n.add(Kind::connection, "The connection to db-2 ended", "The host closed it.", "db-2", 6, "", now - std::chrono::seconds(20));
    // Marks the backup notice from terminal 1 as read, so the picture shows a read row beside
    // unread ones.
    n.markRead(1, "");
    QWidget strip;
    strip.setAutoFillBackground(true);
    app_kit::tint(&strip, QPalette::Window, kit::palette().barBackground);
    auto* row = new QHBoxLayout(&strip);
    row->setContentsMargins(24, 14, 24, 10);
    auto* bell = new NoticesButton(tracker, 28, 13, &strip);
    row->addWidget(bell);
    strip.show();
    QApplication::processEvents();
    app_testing::saveScreenshot(strip, std::string("notices-bell-") + side);
    bell->setOpen(true);
    QApplication::processEvents();
    // processEvents handles only what is already queued; the wait keeps the event loop turning
    // while the popover's window is mapped and painted.
    QTest::qWait(100);
    app_testing::saveScreenshot(*bell->popover(), std::string("notices-popover-") + side);
    bell->setOpen(false);
    n.clear();
    bell->setOpen(true);
    QApplication::processEvents();
    QTest::qWait(50);
    app_testing::saveScreenshot(*bell->popover(), std::string("notices-empty-") + side);
    bell->setOpen(false);
  }
  // The appearance is one shared instance that outlives this test, so the dark side must not carry
  // over into tests that run later in the process.
  app_kit::Appearance::instance().follow("light");
}

}  // namespace
}  // namespace norvo::app_notices
