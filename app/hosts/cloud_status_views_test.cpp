// A cloud group's status line and Refresh button over the real model, the
// real keyring and the DigitalOcean fake: each state a group can be in,
// a press of Refresh that lists, an error kept while a new listing runs;
// and the group page in each state for `make screenshots`.
#include "app/hosts/cloud_status_views.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "app/hosts/hosts_view.h"
#include "app/kit/appearance.h"
#include "app/testing/screenshot.h"
#include "connect/testing/cloud_fixture.h"
#include "session/testing/fixed_running_shells.h"

namespace norvo::app_hosts {
namespace {

using connect::CloudStatusText;
using Kind = CloudStatusText::Kind;
using Status = connect::CloudInventories::Status;
using connect::testing::kBadToken;
using connect::testing::kGoodToken;

// Builds the two views on a bare page, without the hosts view around them, so a test can set an
// inventory's status directly and read what they show.
class CloudStatusViewsTest : public connect::testing::CloudModelTest {
 protected:
  // The page owns both widgets as their parent; the plain pointers are valid as long as this
  // struct keeps the page.
  struct Views {
    std::unique_ptr<QWidget> page = std::make_unique<QWidget>();
    CloudStatusLine* line;
    CloudRefreshButton* button;
  };
  Views views(const hosts::CloudInventory& cloud) {
    Views v;
    v.line = new CloudStatusLine(clouds(), cloud, v.page.get());
    v.button = new CloudRefreshButton(clouds(), cloud, v.page.get());
    // Shown after both views are built, so each gets its show event, which is where their timers
    // can start.
    v.page->show();
    return v;
  }
  // Gives an empty string for a hidden line, whose label may still hold the text of an earlier
  // state.
  static std::string lineText(const Views& v) { return v.line->isHidden() ? "" : v.line->text()->text().toStdString(); }
};

TEST_F(CloudStatusViewsTest, EachStateShowsItsLineAndButton) {
  struct Case {
    const char* what;
    bool stored;
    std::optional<Status> entry;
    std::optional<CloudStatusText> line;
    bool spinner;
    bool enabled;
  };
  const hosts::Date now = clock_;
  // 150 seconds is two and a half minutes; the line counts whole minutes, so it reads "2 minutes
  // ago".
  const hosts::Date twoMinutesAgo{now.seconds - 150};
  const std::string notHere =
      "DigitalOcean's credentials are not on this device: it shows what your other devices listed. Edit Production "
      "to give them here.";
  // A Status holds, in order, whether a listing runs, when the last one succeeded, when one was
  // last tried, and the error. The cases fix which state wins: missing credentials hide even an
  // earlier listing, and an error stays in the line while a new listing spins the button. An error
  // that is present but empty still counts as one.
  const Case cases[] = {
      {"never listed", true, std::nullopt, std::nullopt, false, true},
      {"tried, never listed", true, Status{false, std::nullopt, now, std::nullopt}, std::nullopt, false, true},
      {"listing", true, Status{true, std::nullopt, now, std::nullopt},
       CloudStatusText{Kind::kListing, "Listing your droplets\u2026", ""}, true, false},
      {"listed", true, Status{false, twoMinutesAgo, twoMinutesAgo, std::nullopt},
       CloudStatusText{Kind::kListed, "Listed from DigitalOcean 2 minutes ago", ""}, false, true},
      {"failed", true, Status{false, twoMinutesAgo, now, "DigitalOcean answered: HTTP 500"},
       CloudStatusText{Kind::kError, "DigitalOcean answered: HTTP 500", "exclamationmark.triangle"}, false, true},
      {"failed, listing again", true, Status{true, twoMinutesAgo, now, "DigitalOcean answered: HTTP 500"},
       CloudStatusText{Kind::kError, "DigitalOcean answered: HTTP 500", "exclamationmark.triangle"}, true, false},
      {"empty error", true, Status{false, std::nullopt, now, ""}, CloudStatusText{Kind::kError, "", "exclamationmark.triangle"},
       false, true},
      {"not on this device", false, std::nullopt, CloudStatusText{Kind::kNotHere, notHere, "key.slash"}, false, false},
      {"not on this device, listed before", false, Status{false, twoMinutesAgo, now, std::nullopt},
       CloudStatusText{Kind::kNotHere, notHere, "key.slash"}, false, false},
  };
  for (const auto& c : cases) {
    // Each case gets its own inventory, so a token or status from an earlier case does not reach
    // the next; the last two cases depend on having no stored token.
    const auto cloud = addInventory("Production", "Production");
    if (c.stored) storeToken(cloud.id, kGoodToken);
    // Set before the views exist, so this covers what they compute when built. The tests below
    // cover changes that arrive later.
    if (c.entry) clouds().setStatus(cloud.id, *c.entry);
    auto v = views(cloud);
    // Compares the kind, text and symbol together, or that both are empty.
    EXPECT_EQ(v.line->shown(), c.line) << c.what;
    EXPECT_EQ(v.line->isHidden(), !c.line.has_value()) << c.what;
    EXPECT_EQ(lineText(v), c.line ? c.line->text : "") << c.what;
    EXPECT_EQ(v.button->state().listing, c.spinner) << c.what;
    EXPECT_EQ(v.button->isEnabled(), c.enabled) << c.what;
    EXPECT_EQ(v.button->text(), "Refresh");
    EXPECT_FALSE(v.button->icon().isNull()) << c.what;
  }
}

TEST_F(CloudStatusViewsTest, RefreshPressedListsAndTheLineFollows) {
  const auto cloud = addInventory("Production", "Production");
  storeToken(cloud.id, kGoodToken);
  auto v = views(cloud);
  // Credentials are stored but nothing has been listed, so there is nothing to say and the line is
  // hidden.
  EXPECT_TRUE(v.line->isHidden());

  // The click only queues the refresh. Until events are processed the entry has not changed, and
  // the checks below would see the old state.
  QTest::mouseClick(v.button, Qt::LeftButton);
  QApplication::processEvents();  // the press's task
  EXPECT_EQ(lineText(v), "Listing your droplets\u2026");
  EXPECT_FALSE(v.button->isEnabled());
  EXPECT_TRUE(v.button->state().listing);

  // The entry exists by now, because starting the listing created it; that makes the dereference
  // valid.
  runUntil([&] { return !clouds().entry(cloud.id)->listing; });
  // The model's clock is clock_, which moves only when a test moves it, so no time has passed
  // since the listing.
  EXPECT_EQ(lineText(v), "Listed from DigitalOcean 0 seconds ago");
  EXPECT_TRUE(v.button->isEnabled());
  EXPECT_EQ(model_->book().hostsInGroup(cloud.groupID).size(), 2u);

  // The time since the listing moves on while the line shows.
  v.line->hide();
  // 10805 seconds is three hours and five seconds; the line names the largest whole unit and drops
  // the rest.
  clock_.seconds += 3 * 3600 + 5;
  // Showing the line runs its showEvent(), which updates the text at once, so the test need not
  // wait for the ticker's second.
  v.line->show();
  EXPECT_EQ(lineText(v), "Listed from DigitalOcean 3 hours ago");
}

TEST_F(CloudStatusViewsTest, AnErrorStaysWhileANewListingRunsAndTheNextErrorReplacesIt) {
  const auto cloud = addInventory("Production", "Production");
  storeToken(cloud.id, kBadToken);
  // Deliberately not the error the fake gives for kBadToken, so the old message and the new one
  // can be told apart below.
  clouds().setStatus(cloud.id, Status{false, std::nullopt, clock_, "could not reach api.digitalocean.com"});
  auto v = views(cloud);
  QTest::mouseClick(v.button, Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_TRUE(clouds().entry(cloud.id)->listing);
  // The listing is running, yet the line keeps the last error; the button alone shows that
  // something is under way.
  EXPECT_EQ(lineText(v), "could not reach api.digitalocean.com");
  EXPECT_EQ(v.line->shown()->symbol, "exclamationmark.triangle");
  runUntil([&] { return !clouds().entry(cloud.id)->listing; });
  EXPECT_EQ(lineText(v), "The credentials were turned down: Unable to authenticate you");
}

// The page of a cloud group in each state, Refresh pressed by a click.
class CloudGroupScreenshot : public connect::testing::CloudModelTest {};

// Walks one inventory through its states in order, each built on the one before: the listed state
// needs the first press, the failure needs a token swapped after it, and the last needs the
// credentials removed.
TEST_F(CloudGroupScreenshot, NeverListedListingListedFailedAndNotHere) {
  auto running = session::testing::FixedRunningShells::make(queue_);
  // Captured by reference in the search binding, so it is declared before the view and outlives
  // it.
  std::string search;
  const auto cloud = addInventory("Production", "Production");
  storeToken(cloud.id, kGoodToken);
  // The page's first look lists what is due; this one waits for the click.
  clouds().setStatus(cloud.id, Status{false, std::nullopt, clock_, std::nullopt});
  HostsView view(*model_, *running, connect::HostsActions{},
                 SearchBinding{[&] { return search; }, [&](std::string s) { search = std::move(s); }});
  view.resize(980, 560);
  view.show();
  view.page().setOpenGroup(cloud.groupID);
  QApplication::processEvents();
  // Saves the whole view in both appearances, so shot("listed") gives cloud-group-listed-light and
  // cloud-group-listed-dark, then returns to light for the next step.
  auto shot = [&](const char* name) {
    QApplication::processEvents();
    for (const char* appearance : {"light", "dark"}) {
      app_kit::Appearance::instance().follow(appearance);
      QApplication::processEvents();
      app_testing::saveScreenshot(view, std::string("cloud-group-") + name + "-" + appearance);
    }
    app_kit::Appearance::instance().follow("light");
  };
  // The page is built anew when the book changes: the views of the page in sight.
  auto button = [&] {
    // processEvents() does not carry out deferred deletions. Without this, widgets of a replaced
    // page could still be children of the view, and findChild() could return one of them. For the
    // same reason the result is looked up afresh at each use and not kept.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return view.findChild<CloudRefreshButton*>("cloud.refresh");
  };
  auto line = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return view.findChild<CloudStatusLine*>("cloud.status");
  };
  ASSERT_NE(button(), nullptr);
  ASSERT_NE(line(), nullptr);
  EXPECT_TRUE(line()->isHidden());
  shot("never-listed");

  QTest::mouseClick(button(), Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_TRUE(clouds().entry(cloud.id)->listing);
  EXPECT_FALSE(button()->isEnabled());
  shot("listing");

  runUntil([&] { return !clouds().entry(cloud.id)->listing; });
  // Exactly 120 seconds, which reads as "2 minutes ago".
  clock_.seconds += 120;
  QApplication::processEvents();
  // Hiding and showing runs showEvent(), which takes in the moved clock without waiting for a
  // tick.
  line()->hide();
  line()->show();
  EXPECT_EQ(line()->text()->text().toStdString(), "Listed from DigitalOcean 2 minutes ago");
  shot("listed");

  // Replaces the working token, so the next press is turned down although the group already holds
  // listed hosts.
  storeToken(cloud.id, kBadToken);
  QTest::mouseClick(button(), Qt::LeftButton);
  QApplication::processEvents();
  runUntil([&] { return !clouds().entry(cloud.id)->listing; });
  QApplication::processEvents();
  ASSERT_EQ(line()->shown()->kind, Kind::kError);
  // The group's subtitle tells of the failure too, in short form, while the status line carries
  // the full error.
  EXPECT_EQ(view.groupSubtitleLabel()->text().toStdString(), "DigitalOcean \u00B7 could not list");
  shot("failed");

  // With the credentials gone the line turns from the error to kNotHere, and Refresh is disabled
  // because there is nothing to list with.
  clouds().removeCredentials(cloud.id);
  QApplication::processEvents();
  ASSERT_EQ(line()->shown()->kind, Kind::kNotHere);
  EXPECT_FALSE(button()->isEnabled());
  shot("not-here");
}

}  // namespace
}  // namespace norvo::app_hosts
