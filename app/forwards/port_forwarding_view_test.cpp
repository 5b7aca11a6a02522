// The Port Forwarding page over a forward model whose core the test plays:
// the empty cards, each state of a running row, the saved rows and their
// switch, "New Forward", "Open in Browser" and the elapsed time on a clock the
// test moves, all driven by clicks; and the pages in both appearances.
#include "app/forwards/port_forwarding_view.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/forwards/forward_editor_sheet.h"
#include "app/kit/appearance.h"
#include "app/testing/screenshot.h"
#include "forwards/testing/forwards_fixture.h"

namespace norvo::app_forwards {
namespace {

namespace cv1 = ::norvo::core::v1;

using std::chrono::seconds;

class PortForwardingViewTest : public forwards::testing::ForwardsTest {
 protected:
  void TearDown() override {
    // The page holds references to the model and connect_, so it must go before the base fixture's
    // TearDown.
    view_.reset();
    ForwardsTest::TearDown();
  }
  PortForwardingView& make() {
    // Addresses are recorded in opened_, so a click on Open in Browser starts no browser.
    view_ = std::make_unique<PortForwardingView>(*model_, connect_,
                                                 [this](const QUrl& url) { opened_.push_back(url.toString()); });
    view_->resize(900, 640);
    view_->show();
    QCoreApplication::processEvents();  // the page lays itself out
    return *view_;
  }
  // The texts of a row's labels, in order, the empty ones left out.
  static QStringList texts(QWidget* row) {
    QStringList out;
    // The labels come in the order the row created them. Building a row in another order changes
    // the expected lists even if it looks the same.
    for (auto* label : row->findChildren<QLabel*>())
      if (!label->text().isEmpty()) out << label->text();
    return out;
  }
  static QStringList buttons(QWidget* row) {
    QStringList out;
    for (auto* button : row->findChildren<QPushButton*>()) out << button->text();
    return out;
  }
  static void click(QWidget* row, const QString& title) {
    // Returns straight after the click: it may redraw the card and discard this row together with
    // the buttons the loop is walking through.
    for (auto* button : row->findChildren<QPushButton*>())
      if (button->text() == title) return QTest::mouseClick(button, Qt::LeftButton);
    // FAIL() leaves only this helper, so the calling test is marked as failed but runs on.
    FAIL() << "no button " << title.toStdString();
  }
  QWidget* runningRow(std::size_t i) {
    QCoreApplication::processEvents();
    // Looked up afresh on each call, because a redraw replaces the row widgets. An index past the
    // end gives null.
    const auto rows = view_->runningRows();
    return i < rows.size() ? rows[i] : nullptr;
  }

  std::unique_ptr<PortForwardingView> view_;
  std::vector<QString> opened_;
};

TEST_F(PortForwardingViewTest, EmptyCardsAndNoNewForwardWithoutHosts) {
  auto& view = make();
  ASSERT_NE(view.runningEmpty(), nullptr);
  EXPECT_EQ(view.runningEmpty()->text(),
            "No port is open here. Forward one from a pane's Info panel, its status line, or New Forward.");
  ASSERT_NE(view.savedEmpty(), nullptr);
  EXPECT_EQ(view.savedEmpty()->text(),
            "Save a forward to open it whenever you connect to its host, on each of your devices.");
  EXPECT_FALSE(view.newForwardButton()->isEnabled());
  addHost("box", "box");
  // The page was built before the host was added, so this also checks that it follows the book
  // without being told to redraw.
  EXPECT_TRUE(view.newForwardButton()->isEnabled());

  // Two short sections scroll nothing: no scroll bar beside them.
  view.resize(900, 640);
  view.show();
  QCoreApplication::processEvents();
  auto* scroll = view.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
}

TEST_F(PortForwardingViewTest, EachStateOfARunningRow) {
  auto& view = make();
  // The three forwards are left in three states: this one gets no event and stays starting, the
  // next runs, the last fails.
  const auto starting = model_->start(to("box"), 3000, 0, "node", std::nullopt);
  const auto running = model_->start(to("box"), 8080, 0, "", std::nullopt);
  const auto failing = model_->start(to("db"), 5432, 0, "", std::nullopt);
  // The forward wanted 8080 and the core reports 8081, which is what brings up the "8080 was in
  // use here" line. The core's message is expected back with a capital and a full stop.
  event(running.id, cv1::Forward::STATE_RUNNING, 8081, "nothing on the host took the connection to port 8080");
  event(failing.id, cv1::Forward::STATE_FAILED, 0, "the login was cancelled");
  ASSERT_EQ(view.runningRows().size(), 3u);
  EXPECT_EQ(view.runningEmpty(), nullptr);

  QWidget* row = runningRow(0);
  EXPECT_EQ(texts(row), (QStringList{"me@box :3000", "node", "connecting\u2026"}));
  EXPECT_EQ(buttons(row), QStringList{"Stop"});
  EXPECT_NE(row->findChild<QWidget*>("forward.tile.live"), nullptr) << "a starting forward is green";

  row = runningRow(1);
  // The process name is empty, so no line stands for it. The time reads 0 s because the test's
  // clock has not moved.
  EXPECT_EQ(texts(row), (QStringList{"me@box :8080", "\u2192 localhost:8081", "8080 was in use here",
                                     "Nothing on the host took the connection to port 8080.", "0 s"}));
  EXPECT_EQ(buttons(row), (QStringList{"Open in Browser", "Stop"}));
  click(row, "Open in Browser");
  // The address has the port on this device, 8081, and not the host's 8080.
  EXPECT_EQ(opened_, std::vector<QString>{"http://localhost:8081"});

  row = runningRow(2);
  // A failed row has no elapsed time, and its one button reads Dismiss.
  EXPECT_EQ(texts(row), (QStringList{"me@db :5432", "The login was cancelled."}));
  EXPECT_EQ(buttons(row), QStringList{"Dismiss"});
  EXPECT_NE(row->findChild<QWidget*>("forward.tile.failed"), nullptr);
  click(row, "Dismiss");
  EXPECT_EQ(view.runningRows().size(), 2u) << "a failed forward leaves at once";

  // "Stop" asks the core; the row stays until the core reports it stopped.
  click(runningRow(1), "Stop");
  // The list holds one id, so dismissing the failed forward above sent the core no stop.
  EXPECT_EQ(stops(), std::vector<std::uint64_t>{running.id});
  EXPECT_EQ(view.runningRows().size(), 2u);
  event(running.id, cv1::Forward::STATE_STOPPED);
  ASSERT_EQ(view.runningRows().size(), 1u);
  // The id shows that the starting forward is the one left; a count alone could not tell.
  EXPECT_EQ(runningRow(0)->property("forwardID").toULongLong(), starting.id);
}

TEST_F(PortForwardingViewTest, TheElapsedTimeCountsSecondsThenMinutes) {
  auto& view = make();
  const auto f = model_->start(to("box"), 3000, 0, "", std::nullopt);
  event(f.id, cv1::Forward::STATE_RUNNING, 3000);
  // Finds the label again on each call, so a redraw between checks leaves no stale pointer.
  auto elapsed = [&] { return runningRow(0)->findChild<QLabel*>("forward.elapsed")->text(); };
  // now_ is the clock the model reads. The row's own timer runs on real time and does not follow
  // it, so tick() is called by hand.
  now_ += seconds(59);
  view.tick();
  EXPECT_EQ(elapsed(), "59 s");
  // 59 + 2 = 61 seconds, which reads "1 m": past a minute the seconds are left out.
  now_ += seconds(2);
  view.tick();
  EXPECT_EQ(elapsed(), "1 m");
}

TEST_F(PortForwardingViewTest, SavedRowsTheirStartAndTheirSwitch) {
  auto& view = make();
  const auto db = addHost("db", "db.internal");
  const auto web = addHost("web", "web.internal");
  const auto postgres = addForward(db, 5432);
  // Every optional value is given here: started by hand, local port 18188 and a label. The forward
  // above keeps the defaults, so the two rows differ in each part of the text.
  addForward(web, 8188, false, 18188, "ComfyUI");
  ASSERT_EQ(view.savedRows().size(), 2u);
  // No local port was given for this one, so the row shows the host's port, 5432, on both sides.
  EXPECT_EQ(texts(view.savedRows()[0]),
            (QStringList{"db :5432 \u2192 localhost:5432", "opens at localhost:5432 \u00b7 starts with the first connection"}));
  EXPECT_EQ(texts(view.savedRows()[1]), (QStringList{"web :8188 \u2192 localhost:18188",
                                                      "ComfyUI \u00b7 opens at localhost:18188 \u00b7 started by hand"}));
  EXPECT_EQ(buttons(view.savedRows()[0]), (QStringList{"Start", "Edit"}));

  // Started, its Start goes; failed, it comes back though the failed forward is listed.
  click(view.savedRows()[0], "Start");
  // Stops the test here if nothing was started, as the next line indexes the list.
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(starts()[0].destination().host(), "db.internal");
  QCoreApplication::processEvents();
  EXPECT_EQ(buttons(view.savedRows()[0]), QStringList{"Edit"});
  // Id 1 is the first forward started in this test, the one from the click above.
  event(1, cv1::Forward::STATE_FAILED, 0, "refused");
  QCoreApplication::processEvents();
  EXPECT_EQ(buttons(view.savedRows()[0]), (QStringList{"Start", "Edit"}));
  EXPECT_EQ(view.runningRows().size(), 1u);

  // The switch stores the forward and saves the book.
  auto* toggle = view.savedRows()[0]->findChild<QCheckBox*>("forward.switch");
  // Read before the click, because saving the book redraws the card and discards the row this
  // switch belongs to.
  EXPECT_EQ(toggle->toolTip(), "Start it with the host's first connection");
  QTest::mouseClick(toggle, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(texts(view.savedRows()[0]).at(1), "opens at localhost:5432 \u00b7 started by hand");
  EXPECT_FALSE(stored().forwards.at(0).startsWithConnection);
  // The same id at the same place shows the forward was replaced, not added a second time.
  EXPECT_EQ(stored().forwards.at(0).id, postgres.id);

  // A forward of a host that left the book.
  connect_.removeHost(web);
  hosts::SavedForward orphan = postgres;
  // A new id makes this a further entry; with the copied one it would replace the first forward.
  orphan.id = hosts::Uuid::random();
  orphan.hostID = web.id;
  connect_.saveForward(orphan);
  QCoreApplication::processEvents();
  // The host is looked up when the row is drawn. None has this id any more, so the text says so
  // instead of naming one.
  EXPECT_EQ(texts(view.savedRows().back()).at(0), "a removed host :5432 \u2192 localhost:5432");
}

TEST_F(PortForwardingViewTest, NewForwardOpensTheEditorOnTheFirstHostAndCancelLeavesTheBook) {
  auto& view = make();
  const auto first = addHost("first", "one");
  addHost("second", "two");
  // Compared after the cancel to show that opening the editor stores nothing by itself.
  const auto before = connect_.book().forwards.size();
  QTest::mouseClick(view.newForwardButton(), Qt::LeftButton);
  ASSERT_NE(view.editor(), nullptr);
  ASSERT_TRUE(view.editing());
  EXPECT_TRUE(view.editing()->isNew);
  const auto& f = view.editor()->editor().forward();
  // The new forward starts out on the first host in the book, with both ports 0 and the switch on.
  EXPECT_EQ(f.hostID, first.id);
  EXPECT_EQ(f.remotePort, 0);
  EXPECT_EQ(f.localPort, 0);
  EXPECT_TRUE(f.label.empty());
  EXPECT_TRUE(f.startsWithConnection);
  EXPECT_EQ(view.editor()->hostPicker()->currentText(), "first");
  EXPECT_EQ(view.editor()->windowTitle(), "New Forward");
  // Escape has to end in editorDone(), the only place that resets editing(). A sheet that merely
  // closed would leave the item set.
  QTest::keyClick(view.editor(), Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_EQ(view.editor(), nullptr);
  EXPECT_FALSE(view.editing());
  EXPECT_EQ(connect_.book().forwards.size(), before);
  EXPECT_TRUE(starts().empty());
}

TEST_F(PortForwardingViewTest, EditOpensTheSavedForwardAsDrawn) {
  auto& view = make();
  const auto box = addHost("box", "box");
  const auto f = addForward(box, 8080, true, 0, "web");
  click(view.savedRows()[0], "Edit");
  ASSERT_NE(view.editor(), nullptr);
  EXPECT_FALSE(view.editing()->isNew);
  // The sheet edits under the stored id, so saving would change this forward and not add one.
  EXPECT_EQ(view.editor()->editor().forward().id, f.id);
  EXPECT_EQ(view.editor()->remotePortField()->text(), "8080");
  // Only a forward that is already saved offers deletion; for a new one deleteRow() is null.
  EXPECT_NE(view.editor()->deleteRow(), nullptr);
}

// An empty subclass gives the pictures a suite name of their own, which a test filter can pick or
// leave out.
class PortForwardingScreenshot : public PortForwardingViewTest {};

TEST_F(PortForwardingScreenshot, ThePageAndTheEditorInBothAppearances) {
  auto& view = make();
  const auto box = addHost("build-box", "build.internal");
  const auto db = addHost("db", "db.internal");
  addForward(db, 5432, true, 0, "Postgres");
  addForward(box, 8188, false, 18188, "ComfyUI");
  // Gets no event and so stays starting, which puts all three states into one picture.
  model_->start(to("build.internal"), 3000, 0, "node", std::nullopt);
  const auto running = model_->start(to("build.internal"), 8080, 0, "python3", std::nullopt);
  const auto failed = model_->start(to("db.internal"), 6379, 0, "", std::nullopt);
  event(running.id, cv1::Forward::STATE_RUNNING, 8081, "nothing on the host took the connection to port 8080");
  event(failed.id, cv1::Forward::STATE_FAILED, 0, "could not reach the host: connection refused");
  // 75 seconds make the running row read "1 m" in the picture, once tick() has redrawn it.
  now_ += seconds(75);
  view.tick();
  ASSERT_EQ(view.runningRows().size(), 3u);
  ASSERT_EQ(view.savedRows().size(), 2u);
  for (const char* appearance : {"light", "dark"}) {
    app_kit::Appearance::instance().follow(appearance);
    // Runs the event loop for 100 ms so that the new colours are painted before the picture is
    // taken.
    QTest::qWait(100);
    app_testing::saveScreenshot(view, std::string("port-forwarding-") + appearance);
  }
  click(view.savedRows()[0], "Edit");
  ASSERT_NE(view.editor(), nullptr);
  // The sheet is a window of its own, so the test waits until it is on screen before taking its
  // picture.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.editor()));
  for (const char* appearance : {"light", "dark"}) {
    app_kit::Appearance::instance().follow(appearance);
    QTest::qWait(100);
    app_testing::saveScreenshot(*view.editor(), std::string("forward-editor-") + appearance);
  }
  // The appearance is shared by the whole process, so it goes back to light for the tests that run
  // after this one.
  app_kit::Appearance::instance().follow("light");
}

}  // namespace
}  // namespace norvo::app_forwards
