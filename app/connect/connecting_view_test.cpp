// The connecting view and the connection log sheet, offscreen: the delay,
// the track's nodes and bars per step, the address line, the log's attempt
// headers and red lines, and what "Copy" leaves on the clipboard.
#include "app/connect/connect_log_view.h"
#include "app/connect/connecting_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QTest>
#include <gtest/gtest.h>

#include "app/kit/copy_button.h"
#include "app/kit/elided_label.h"

namespace norvo::app_connect {
namespace cv1 = ::norvo::core::v1;
namespace {

std::shared_ptr<session::TerminalHandle> terminal(std::optional<cv1::Destination> d = std::nullopt) {
  return std::make_shared<session::TerminalHandle>(1, std::move(d));
}

// The delay is checked without waiting for it: the timer's state and interval are read, then
// delayElapsed is called by hand in the timer's place.
TEST(ConnectingView, ShowsOnlyOnceItsDelayRunsOut) {
  auto handle = terminal();
  {
    ConnectingView quick(handle, "box", {}, std::chrono::milliseconds(400), {});
    quick.show();
    // show() makes the widget visible to Qt, while shown() stays false until the delay has run
    // out.
    EXPECT_FALSE(quick.shown()) << "a connection that opens within the delay never shows it";
  }
  ConnectingView slow(handle, "box", {}, std::chrono::milliseconds(400), {});
  slow.show();
  EXPECT_TRUE(slow.delayTimer()->isActive());
  EXPECT_EQ(slow.delayTimer()->interval(), 400);
  slow.delayElapsed();
  EXPECT_TRUE(slow.shown());
  ConnectingView now(handle, "box", {}, std::chrono::milliseconds(0), {});
  EXPECT_TRUE(now.shown()) << "a delay of zero shows it at once";
  EXPECT_EQ(now.lastLine(), QString::fromUtf8("Reaching the host\u2026"));
}

// Starts in the middle, at login, then moves back to the first step, so bars are seen being
// filled, emptied and drained part of the way.
TEST(ConnectingView, TrackFollowsTheStage) {
  auto handle = terminal();
  handle->setConnectStage(cv1::ConnectProgress::STAGE_LOGIN);
  ConnectingView view(handle, "box", {}, std::chrono::milliseconds(0), {});
  auto* track = view.track();
  QStringList values;
  for (int i = 0; i < 4; ++i) values << track->node(i)->accessibleName() + "=" + track->node(i)->accessibleDescription();
  EXPECT_EQ(values.join("|").toStdString(),
            "Reaching the host=done|Checking its key=done|Logging in=in progress|Starting the shell=to come");
  // New bars start at 0 and animate even to a finished state, so each is run to its end before its
  // fill is compared.
  for (int i = 0; i < 3; ++i) track->bar(i)->finishAnimation();
  EXPECT_EQ(track->bar(0)->fill(), 1);
  EXPECT_EQ(track->bar(1)->fill(), 1);
  EXPECT_EQ(track->bar(2)->fill(), 0.85);

  handle->setConnectStage(static_cast<session::ConnectStage>(17));
  EXPECT_EQ(track->step(), connect::ConnectStep::kReaching) << "a stage not known here";
  // Bar 2 goes from active to pending and needs no finishAnimation; bar 0 goes from done to active
  // and has to run from 1 down to 0.85.
  EXPECT_EQ(track->bar(2)->fill(), 0) << "a pending bar empties at once";
  track->bar(0)->finishAnimation();
  EXPECT_EQ(track->bar(0)->fill(), 0.85);
  handle->setConnectLog({{1, 1, {}, 10, cv1::ConnectProgress::STAGE_REACHING, "Resolving box"}});
  // The label is read straight after the setter, with no event loop in between: the handle's
  // notice has to reach refresh within the call.
  EXPECT_EQ(view.lastLine(), "Resolving box");

  // A line longer than the pane is cut in the middle, its start and end kept.
  const std::string asking = "No key is trusted for [127.0.0.1]:2222 yet: asking whether to trust this one";
  handle->setConnectLog({{2, 1, {}, 20, cv1::ConnectProgress::STAGE_HOST_KEY, asking}});
  view.resize(260, 300);
  view.show();
  // Lets the layout give the label its final width, on which the cut depends.
  QCoreApplication::processEvents();
  auto* line = view.findChild<app_kit::ElidedLabel*>("pane.connect.line");
  ASSERT_NE(line, nullptr);
  // Makes sure the text really does not fit; without that, the checks on the cut would prove
  // nothing.
  ASSERT_LT(line->width(), line->fontMetrics().horizontalAdvance(QString::fromStdString(asking)));
  const QString shown = line->shownText();
  EXPECT_TRUE(shown.startsWith("No key") && shown.endsWith("this one") && shown.contains(QChar(0x2026)))
      << shown.toStdString();
}

TEST(ConnectingView, AddressLine) {
  cv1::Destination d;
  d.set_host("box");
  d.set_user("ann");
  d.set_jump("j@hop");
  // No port is set, yet the line shows 22. The view's shared pointer keeps the temporary handle
  // alive.
  ConnectingView view(terminal(d), "box", {}, std::chrono::milliseconds(0), {});
  EXPECT_EQ(view.addressText(), QString::fromUtf8("SSH ann@box:22 \u00b7 via j@hop"));
}

// Two lines of attempt 1 and one of attempt 2 make 2 headers and 3 lines, the 5 rows expected
// below. The values are fixed, so a second call gives an equal log to compare the clipboard with.
std::vector<session::ConnectLine> twoAttempts() {
  const auto t0 = session::TimePoint{} + std::chrono::hours(500000);
  return {{1, 1, t0, 0, cv1::ConnectProgress::STAGE_REACHING, "Reaching box"},
          {2, 1, t0, 250, cv1::ConnectProgress::STAGE_REACHING, "Could not reach box: refused"},
          {3, 2, t0 + std::chrono::seconds(9), 4, cv1::ConnectProgress::STAGE_LOGIN, "Logging in as ann"}};
}

TEST(ConnectLogView, AttemptsRedLinesAndCopy) {
  auto handle = terminal();
  handle->setConnectLog(twoAttempts());
  // A constant time text keeps the expected rows free of the clock and the time zone.
  auto time = [](session::TimePoint) { return std::string("T"); };
  int done = 0;
  ConnectLogView view(handle, "box", [&] { ++done; }, nullptr, time);
  auto* model = view.model();
  ASSERT_EQ(model->rowCount(), 5);
  QStringList rows;
  for (int r = 0; r < model->rowCount(); ++r) {
    auto i = model->index(r);
    rows << (i.data(ConnectLogModel::kHeaderRole).toBool() ? "# " : i.data(ConnectLogModel::kElapsedRole).toString() + " ") +
                i.data().toString() + (i.data(ConnectLogModel::kRedRole).toBool() ? " (red)" : "");
  }
  EXPECT_EQ(rows.join("|").toStdString(),
            "# Connecting at T|+0 ms Reaching box|+250 ms Could not reach box: refused (red)|# Connecting at T|+4 ms "
            "Logging in as ann");
  // Asserted first because a disabled button would ignore the click and leave the clipboard as it
  // was.
  ASSERT_TRUE(view.copyButton()->isEnabled());
  QTest::mouseClick(view.copyButton(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), connect::connectLogText(twoAttempts(), time));
  QTest::mouseClick(view.doneButton(), Qt::LeftButton);
  EXPECT_EQ(done, 1);
}

TEST(ConnectLogView, AnEmptyLog) {
  ConnectLogView view(terminal(), "box", {});
  EXPECT_FALSE(view.copyButton()->isEnabled());
  ASSERT_NE(view.emptyText(), nullptr);
  EXPECT_EQ(view.emptyText()->text(), "Nothing was logged: this shell did not connect to a host.");
  // The constructor returns before building the list, so callers must expect null here and from
  // model().
  EXPECT_EQ(view.list(), nullptr);
}

}  // namespace
}  // namespace norvo::app_connect
