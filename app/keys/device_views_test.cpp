// The removal sheet over a run with a scripted `remove`, and the device row
// and card in windows of their own, driven by synthesized clicks and keys.
// `make screenshots` saves each in the light and the dark appearance.
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/keys/device_removal_sheet.h"
#include "app/keys/device_views.h"
#include "app/kit/colours.h"
#include "app/kit/testing/appearances.h"
#include "app/testing/screenshot.h"
#include "connect/testing/scripted_removal.h"
#include "kit/palette.h"

namespace norvo::app_keys {
namespace cv1 = ::norvo::core::v1;
namespace {

using Outcome = connect::DeviceRemoval::Outcome;

constexpr const char* kViewsLogin =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGRSV+iWnV9D3CIvaF+qD8ICB0aALrraJ1uxpMjUIbPc old laptop";
constexpr const char* kViewsListing =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMGTvkbcEBCZPR0cKykzCd5c8uHM9TLCSrIDsGb+K04u listing";

// Reads the seconds as a day of the month, so Date{4} gives "Dec 4, 10:00". The expected texts
// then depend on neither locale nor time zone.
std::string viewsDate(hosts::Date d) { return "Dec " + std::to_string(static_cast<int>(d.seconds)) + ", 10:00"; }

hosts::UserDevice viewsDevice(std::string name, bool listing = true) {
  hosts::UserDevice d;
  // The ID has to be built before the next line moves the name away.
  d.deviceID = "DEV-" + name;
  d.deviceName = std::move(name);
  d.loginKey = kViewsLogin;
  // Without this the key stays empty, which is the case where a row has no listing line.
  if (listing) d.listingKey = kViewsListing;
  return d;
}

// A page-coloured window holding views one under another.
std::unique_ptr<QWidget> viewsPage(int width) {
  auto page = std::make_unique<QWidget>();
  page->setAutoFillBackground(true);
  app_kit::tint(page.get(), QPalette::Window, kit::palette().pageBackground);
  // Made with the page as parent, the column becomes the page's layout; the tests add their views
  // through page->layout().
  auto* column = new QVBoxLayout(page.get());
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(18);
  // A fixed width makes the texts wrap against the same edge however long they are.
  page->setFixedWidth(width);
  return page;
}

// Runs a real DeviceRemoval and a real sheet against scripted hosts: the run calls
// script_.remove(), and each request stays open until answer() settles it, so a test can look at
// the sheet in mid-pass. The fixture holds one sheet at a time, but done_ goes on counting across
// sheets. sheet_ is declared after script_ and so is destroyed before it.
class RemovalSheetScreenshot : public ::testing::Test {
 protected:
  std::shared_ptr<connect::DeviceRemoval> run(hosts::UserDevice device, int hosts) {
    std::vector<connect::DeviceRemoval::Host> rows;
    for (int i = 1; i <= hosts; ++i) {
      cv1::Destination d;
      d.set_host(fmt::format("h{}", i));
      // The second host has a name that differs from its address: rows and messages show
      // "build.example.org", while script_.asked records "h2". The parameter `hosts` does not get
      // in the way of hosts::Uuid, because a name before :: is looked up only among namespaces and
      // types.
      rows.push_back({hosts::Uuid::random(), i == 2 ? "build.example.org" : fmt::format("Host {}", i), d, {}});
    }
    return connect::DeviceRemoval::make(std::move(device), std::move(rows), script_.remove());
  }
  DeviceRemovalSheet& open(std::shared_ptr<connect::DeviceRemoval> removal) {
    // Assigning here destroys any earlier sheet, so a reference from a previous open() is dead
    // after this line.
    sheet_ = std::make_unique<DeviceRemovalSheet>(std::move(removal), [this] { ++done_; });
    sheet_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet_.get()));
    return *sheet_;
  }
  void answer(const std::string& error, std::uint32_t removed) {
    script_.answer(error, removed);
    // Lets work queued by the answer run before the test looks at the sheet.
    QApplication::processEvents();
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (auto* row : sheet_->rows()) out.push_back(row->outcomeLabel()->text().toStdString());
    return out;
  }

  connect::testing::ScriptedRemoval script_;
  std::unique_ptr<DeviceRemovalSheet> sheet_;
  int done_ = 0;
};

TEST_F(RemovalSheetScreenshot, FollowsAPassAndTriesTheFailedHostAgain) {
  auto removal = run(viewsDevice("Old laptop"), 4);
  DeviceRemovalSheet& sheet = open(removal);
  EXPECT_EQ(sheet.titleLabel()->text(), "Removing Old laptop");
  EXPECT_EQ(sheet.confirmButton()->text(), "Done");
  removal->start();
  // An empty error means success, and the number is the count of lines taken off. This settles the
  // first host, so the second is now the one at work and the last two still wait.
  answer("", 2);
  QApplication::processEvents();
  EXPECT_FALSE(sheet.confirmButton()->isEnabled());
  EXPECT_EQ(sheet.footerLabel()->text(), "Taking its keys off, one host after another.");
  EXPECT_TRUE(sheet.retryButton()->isHidden());
  // Exactly one row spins, the one whose request is out; the rows before and after it show their
  // icons.
  EXPECT_TRUE(sheet.rows()[1]->spins());
  EXPECT_FALSE(sheet.rows()[0]->spins());
  EXPECT_EQ(sheet.rows()[0]->icon()->symbol(), "checkmark.circle.fill");
  EXPECT_EQ(sheet.rows()[2]->icon()->symbol(), "circle");
  EXPECT_EQ(lines(), (std::vector<std::string>{"Taken off: 2 lines", "Logging in and taking its keys off…",
                                               "Waiting", "Waiting"}));
  EXPECT_EQ(sheet.rows()[1]->objectName(), "removal.host.build.example.org");
  EXPECT_EQ(sheet.rows()[1]->accessibleName(), "build.example.org, Logging in and taking its keys off…");
  // Return does nothing while the pass runs.
  QTest::keyClick(&sheet, Qt::Key_Return);
  EXPECT_EQ(done_, 0);
  app_kit::testing::saveInBothAppearances(sheet, "removal-sheet-running");

  // These three answers end the pass with one outcome each: the second host fails, the third had
  // no lines to remove and counts as not there, and the fourth succeeds. Only the first of them
  // counts as a failure, hence "1 Host" on the button.
  answer("connecting to build.example.org: no route to host", 0);
  answer("", 0);
  answer("", 1);
  EXPECT_TRUE(sheet.confirmButton()->isEnabled());
  // The error is shown as a sentence, with a capital and a full stop added.
  EXPECT_EQ(sheet.rows()[1]->outcomeLabel()->text(), "Connecting to build.example.org: no route to host.");
  // The label's palette holds a concrete colour, so the adaptive one must be resolved before the
  // two can be compared.
  EXPECT_EQ(sheet.rows()[1]->outcomeLabel()->palette().color(QPalette::WindowText),
            app_kit::resolved(kit::palette().danger));
  EXPECT_EQ(sheet.rows()[1]->icon()->symbol(), "exclamationmark.triangle.fill");
  EXPECT_EQ(sheet.rows()[2]->icon()->symbol(), "minus.circle");
  EXPECT_EQ(sheet.rows()[2]->outcomeLabel()->text(), "Its keys were not there");
  EXPECT_TRUE(sheet.footerLabel()->text().startsWith("Its keys may still be on the hosts marked so."));
  QPushButton* retry = sheet.retryButton();
  // An assertion that stops the test, since the steps below click this button.
  ASSERT_FALSE(retry->isHidden());
  EXPECT_EQ(retry->text(), "Try Again on 1 Host");
  EXPECT_EQ(retry->objectName(), "removal.retry");
  EXPECT_FALSE(retry->autoDefault());
  app_kit::testing::saveInBothAppearances(sheet, "removal-sheet-one-failed");

  // Forgets the first pass, so that `asked` lists only what the retry requests.
  script_.asked.clear();
  // The click only queues a zero timer; the pass begins when processEvents() fires it. It asks
  // "h2" alone, because the other three hosts did not fail.
  QTest::mouseClick(retry, Qt::LeftButton);
  EXPECT_TRUE(script_.asked.empty()) << "the click returns before the pass starts";
  QApplication::processEvents();
  EXPECT_EQ(script_.asked, std::vector<std::string>{"h2"});
  EXPECT_FALSE(sheet.confirmButton()->isEnabled());
  EXPECT_TRUE(retry->isHidden());
  // With the last failure settled, the count drops to zero: the footer changes and the button
  // stays hidden even though the pass is over.
  answer("", 1);
  EXPECT_EQ(sheet.footerLabel()->text(), "Its keys are on none of these hosts now.");
  EXPECT_TRUE(retry->isHidden());
  QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
  EXPECT_EQ(done_, 1);
  // The sheet's callback was used up by the click on Done, so closing afterwards must not raise
  // the count to 2.
  sheet.close();
  EXPECT_EQ(done_, 1) << "done is called once";
}

TEST_F(RemovalSheetScreenshot, AKeylessDeviceFailsEveryHostAndAnEmptyBookIsDoneAtOnce) {
  auto keyless = viewsDevice("Tablet");
  // With both keys empty there is nothing to look for on a host, so each one fails without a
  // request going out.
  keyless.loginKey.clear();
  keyless.listingKey.clear();
  auto removal = run(keyless, 3);
  DeviceRemovalSheet& sheet = open(removal);
  removal->start();
  QApplication::processEvents();
  EXPECT_TRUE(script_.asked.empty());
  EXPECT_EQ(lines(), std::vector<std::string>(3, connect::kNoKeyKnown));
  for (auto* row : sheet.rows()) EXPECT_EQ(row->icon()->symbol(), "exclamationmark.triangle.fill");
  // All three failed, so the title counts three and takes the plural.
  EXPECT_EQ(sheet.retryButton()->text(), "Try Again on 3 Hosts");
  app_kit::testing::saveInBothAppearances(sheet, "removal-sheet-no-key");
  QTest::keyClick(&sheet, Qt::Key_Escape);
  EXPECT_EQ(done_, 1) << "cancelling ends the sheet too";

  auto empty = run(viewsDevice("Phone"), 0);
  // Replaces the first sheet, so `sheet` must not be used from here on.
  DeviceRemovalSheet& emptySheet = open(empty);
  // With no hosts the pass ends without any request, which leaves Done enabled and lets Return
  // close the sheet, unlike during a pass.
  empty->start();
  QApplication::processEvents();
  EXPECT_TRUE(emptySheet.rows().empty());
  EXPECT_EQ(emptySheet.footerLabel()->text(), "Its keys are on none of these hosts now.");
  EXPECT_TRUE(emptySheet.confirmButton()->isEnabled());
  QTest::keyClick(&emptySheet, Qt::Key_Return);
  // The count goes on from the first sheet: one for Escape there, one for Return here.
  EXPECT_EQ(done_, 2);
}

TEST(DeviceViewsScreenshot, OtherDeviceRowsInEveryStanding) {
  const hosts::DeviceStanding approvedBy{hosts::DeviceApproval{"DEV-x", "L", "Studio", "DEV-1", hosts::Date{4}}};
  const hosts::DeviceStanding revoked{hosts::RevokedKey{"K", "DEV-x", "x", "Studio", "DEV-1", hosts::Date{9}}};
  const hosts::DeviceStanding waiting{hosts::DeviceStanding::Waiting{}};
  // Each entry pairs the input of a row with what it should show, so a new case needs only a new
  // entry.
  struct Row {
    hosts::UserDevice device;
    hosts::DeviceStanding standing;
    bool mayApprove;
    bool approve;
    std::string remove;  // empty: no remove button
    std::string standingText;
  } rows[] = {
      {viewsDevice("Studio Mac"), approvedBy, true, false, "Remove from Every Host…", "Approved from Studio on Dec 4, 10:00"},
      {viewsDevice("Work laptop", false), waiting, true, true, "Remove from Every Host…", "Waiting for your approval"},
      {viewsDevice("Old phone"), revoked, true, false, "Remove Again…", "Taken off your hosts on Dec 9, 10:00 from Studio."},
      {viewsDevice("", false), waiting, false, false, "", "Waiting for your approval"},
      {viewsDevice("Lent laptop"), revoked, false, false, "", "Taken off your hosts on Dec 9, 10:00 from Studio."},
  };
  // The fourth entry now has neither name nor keys, which covers the fallback name and the text
  // for an unpublished login key.
  rows[3].device.loginKey.clear();
  auto page = viewsPage(880);
  std::vector<std::string> calls;
  for (auto& row : rows) {
    SCOPED_TRACE(row.device.deviceName + " " + row.remove);
    // The closures copy the name, because the clicks come after the loop, when this variable is
    // gone.
    const std::string name = row.device.deviceName;
    auto* view = new OtherDeviceRow(
        row.device, row.standing, row.mayApprove, [&calls, name] { calls.push_back("approve " + name); },
        [&calls, name] { calls.push_back("remove " + name); }, viewsDate, page.get());
    page->layout()->addWidget(view);
    EXPECT_EQ(view->nameLabel()->text().toStdString(), name.empty() ? "A device" : name);
    EXPECT_EQ(view->listingLine() != nullptr, !row.device.listingKey.empty());
    EXPECT_EQ(view->standingLabel()->text().toStdString(), row.standingText);
    if (row.device.loginKey.empty()) {
      EXPECT_EQ(view->loginLine()->text(), "Login key not published: the device has not run this version yet");
    }
    EXPECT_EQ(view->approveButton() != nullptr, row.approve);
    if (view->approveButton()) {
      EXPECT_EQ(view->approveButton()->text(), "Approve…");
      EXPECT_EQ(view->approveButton()->objectName().toStdString(), "keys.device.approve." + name);
    }
    // Must stop the test on a mismatch, or a missing button would go unnoticed by the checks
    // below.
    ASSERT_EQ(view->removeButton() != nullptr, !row.remove.empty());
    if (view->removeButton()) {
      EXPECT_EQ(view->removeButton()->text().toStdString(), row.remove);
      EXPECT_EQ(view->removeButton()->objectName().toStdString(), "keys.device.remove." + name);
      EXPECT_FALSE(view->removeButton()->autoDefault());
    }
  }
  page->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
  // Clicks every button on the page in one sweep. The two rows that may not act add none, so four
  // calls come back: two from "Work laptop" and one each from "Studio Mac" and "Old phone".
  for (auto* button : page->findChildren<QPushButton*>()) QTest::mouseClick(button, Qt::LeftButton);
  // Sorting makes the comparison independent of the order in which findChildren() returns the
  // buttons.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"approve Work laptop", "remove Old phone", "remove Studio Mac",
                                             "remove Work laptop"}));
  app_kit::testing::saveInBothAppearances(*page, "keys-device-rows");
}

TEST(DeviceViewsScreenshot, ThisDeviceCardWaitingAndTakenOff) {
  auto page = viewsPage(640);
  std::vector<std::string> calls;
  // The page is the parent and owns each card; the returned pointer is valid as long as the page
  // is.
  auto card = [&](const hosts::DeviceStanding& standing) {
    auto* c = new ThisDeviceStandingCard(
        standing, [&calls] { calls.push_back("start over"); }, [&calls] { calls.push_back("new keys"); }, "Desk",
        viewsDate, page.get());
    page->layout()->addWidget(c);
    return c;
  };
  auto* waiting = card({hosts::DeviceStanding::Waiting{}});
  auto* revoked = card({hosts::RevokedKey{"K", "DEV-1", "Desk", "Studio", "DEV-2", hosts::Date{9}}});
  auto* approved = card({hosts::DeviceApproval{"DEV-1", "L", "", "DEV-1", hosts::Date{4}}});
  page->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
  EXPECT_TRUE(approved->isHidden()) << "an approved device has no card";
  // No children at all shows that the constructor returned before building anything, not merely
  // that the card is hidden.
  EXPECT_TRUE(approved->findChildren<QWidget*>().empty());
  EXPECT_EQ(waiting->heading()->text(), "This device waits for your approval");
  EXPECT_TRUE(waiting->text()->text().contains("approve Desk."));
  EXPECT_EQ(waiting->button()->text(), "Start Over…");
  EXPECT_EQ(waiting->button()->objectName(), "keys.thisDevice.startOver");
  EXPECT_EQ(revoked->heading()->text(), "This device was taken off your hosts");
  EXPECT_TRUE(revoked->text()->text().startsWith("Taken off your hosts on Dec 9, 10:00 from Studio. Its keys"));
  EXPECT_EQ(revoked->button()->text(), "Make New Keys…");
  EXPECT_EQ(revoked->button()->objectName(), "keys.thisDevice.newKeys");
  QTest::mouseClick(waiting->button(), Qt::LeftButton);
  QTest::mouseClick(revoked->button(), Qt::LeftButton);
  // One entry per click shows that each card kept the closure that belongs to its standing.
  EXPECT_EQ(calls, (std::vector<std::string>{"start over", "new keys"}));
  app_kit::testing::saveInBothAppearances(*page, "keys-this-device-cards");
}

// The book's dates count from 2001: the day shown is the one they name.
TEST(DeviceViews, LocalDatesFollowTheLocale) {
  // A default-constructed QLocale copies the current default, which is set for the whole process
  // and has to be put back at the end.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const hosts::Date noonUTC = hosts::Date::fromUnix(1766059200);  // 2025-12-18 12:00 UTC
  // The expected day goes through local time as well, so the test holds in any time zone: at
  // twelve hours ahead of UTC both sides say the 19th.
  const QDateTime local = QDateTime::fromSecsSinceEpoch(1766059200).toLocalTime();
  // Only the date part is searched for, so the way the locale writes the time does not matter. A
  // failed EXPECT also lets the test go on to restore the locale.
  EXPECT_NE(localDateText(noonUTC).find(local.date().toString("M/d/yy").toStdString()), std::string::npos)
      << localDateText(noonUTC);
  QLocale::setDefault(before);
}

}  // namespace
}  // namespace norvo::app_keys
