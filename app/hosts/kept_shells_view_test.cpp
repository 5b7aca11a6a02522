// The kept-shells sheet driven by synthesized clicks: asking, an error with
// "Try Again", an empty host, rows with their texts, and a chosen row.
#include "app/hosts/kept_shells_view.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>

#include "app/kit/appearance.h"
#include "app/kit/child_test.h"
#include "app/kit/testing/appearances.h"
#include "app/testing/screenshot.h"

namespace norvo::app_hosts {
namespace {

using namespace std::chrono_literals;

// Sets only these three fields. The shell is otherwise as the message defaults make it: not ended,
// held by no one, with no start time.
tv1::KeptTerminal kept(std::string id, std::string program, std::string folder) {
  tv1::KeptTerminal k;
  k.set_keeper_id(std::move(id));
  k.set_program(std::move(program));
  k.set_working_directory(std::move(folder));
  return k;
}

// Stands in for the page that owns the sheet. Requests, opened shells and calls to done are
// recorded as they come, and the answer callback is parked in `pending`, so each test decides when
// the host replies and with what.
class KeptShellsViewTest : public ::testing::Test {
 protected:
  std::unique_ptr<KeptShellsView> make(std::string hostName) {
    KeptShellsView::Options options;
    options.destination.set_host("build.local");
    options.destination.set_user("me");
    options.hostName = std::move(hostName);
    options.tile.colour = hosts::TileColour::ofHue(200);
    options.list = [this](const cv1::Destination& d, bool quiet, KeptShellsView::Answer answer) {
      // Host and flags go into one string, so a single comparison checks all of them: plain
      // "build.local" means neither quiet nor marked for a keeper.
      asked.push_back(d.host() + (quiet ? " quietly" : "") + (d.keeper() ? " keeper" : ""));
      pending = std::move(answer);
    };
    options.heldHere = [](const tv1::KeptTerminal& k) { return k.held_by_id() == "ME"; };
    options.holderName = [](const tv1::KeptTerminal& k) { return "the " + k.held_by(); };
    options.open = [this](const cv1::Destination& d, const tv1::KeptTerminal& k, const std::string& boot) {
      opened.push_back(k.keeper_id() + " " + d.host() + (d.keeper() ? " keeper " : " ") + boot);
    };
    options.done = [this] { ++done; };
    // A fixed clock, 120 seconds past the start time the screenshot test gives one shell, so its
    // age always reads "2 m".
    options.now = [] { return session::TimePoint(1'700'000'120s); };
    auto view = std::make_unique<KeptShellsView>(std::move(options));
    view->resize(520, 320);
    view->show();
    // The sheet asks when it is shown, so `pending` is filled by the time this helper returns.
    QApplication::processEvents();
    return view;
  }
  // Answers the latest request, so the sheet must have asked first. Try Again puts a new callback
  // in place of the old one.
  void reply(std::vector<tv1::KeptTerminal> shells, std::string error = "") {
    cv1::KeptOnHost answer;
    answer.set_host_boot("BOOT-7");
    answer.set_host_home("/home/me");
    answer.set_error(std::move(error));
    for (auto& k : shells) *answer.add_kept() = k;
    pending(answer);
    QApplication::processEvents();
  }
  // The row must hold a label of that name; the result is used without a check.
  static QString textOf(QWidget* row, const char* name) { return row->findChild<QLabel*>(name)->text(); }

  std::vector<std::string> asked, opened;
  KeptShellsView::Answer pending;
  int done = 0;
};

TEST_F(KeptShellsViewTest, AsksLoudlyShowsTheErrorAndAsksAgain) {
  auto view = make("");
  EXPECT_EQ(view->titleLabel()->text(), "Shells on build.local") << "no name: the destination's host";
  EXPECT_EQ(asked, std::vector<std::string>{"build.local"}) << "not quiet, keeper flag as given";
  EXPECT_EQ(view->stateLabel()->text(), "Asking build.local for its shells\u2026");
  EXPECT_FALSE(view->noteLabel()->isHidden());

  // The reply carries a shell as well as an error, to show that the error alone is drawn.
  reply({kept("k1", "bash", "/home/me")}, "connection refused");
  EXPECT_EQ(view->stateLabel()->text(), "Could not connect to build.local: connection refused");
  EXPECT_TRUE(view->rows().empty()) << "only the error, not the shells";
  EXPECT_TRUE(view->noteLabel()->isHidden());
  ASSERT_NE(view->tryAgainButton(), nullptr);
  QTest::mouseClick(view->tryAgainButton(), Qt::LeftButton);
  EXPECT_EQ(asked.size(), 2u);
  // Asking again clears the stored answer before the next one comes.
  EXPECT_TRUE(view->answer() == std::nullopt);

  reply({});
  EXPECT_EQ(view->stateLabel()->text(), "No shell is kept running on build.local.");
  EXPECT_FALSE(view->noteLabel()->isHidden());

  QTest::mouseClick(view->doneButton(), Qt::LeftButton);
  // The click on Done only called back, so the sheet is still there to take Escape. Each adds one
  // to the count, which makes 2.
  QTest::keyClick(view.get(), Qt::Key_Escape);
  EXPECT_EQ(done, 2) << "Done and cancel both call done";
  EXPECT_TRUE(opened.empty());
}

TEST_F(KeptShellsViewTest, AnAnswerAfterTheSheetHasGoneIsDropped) {
  auto view = make("Build");
  // A copy of the callback outlives the sheet, as a slow host's answer would.
  auto late = pending;
  QPointer<KeptShellsView> gone(view.get());
  view.reset();
  ASSERT_TRUE(gone.isNull());
  // Counted after the sheet has gone. Rows drawn by the late answer would be new widgets and raise
  // the number.
  const auto widgets = QApplication::allWidgets().size();
  // An answer with a shell in it: drawn, it would make the rows again.
  cv1::KeptOnHost answer;
  *answer.add_kept() = kept("k1", "vim", "/home/me");
  late(answer);
  QApplication::processEvents();
  EXPECT_EQ(QApplication::allWidgets().size(), widgets) << "nothing drawn for a sheet that has gone";
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(done, 0);
}

class KeptShellsScreenshot : public KeptShellsViewTest {};

TEST_F(KeptShellsScreenshot, ThreeRowsAndAChosenOne) {
  auto view = make("Build server");
  auto killed = kept("k1", "make", "/home/me/src/app");
  killed.set_exited(true);
  killed.set_exit_signal("SIGKILL");
  // Together with the fixed clock this gives 120 seconds, shown as 2 m, and the home folder in the
  // reply shortens /home/me/src/app to ~/src/app.
  killed.set_started(1'700'000'000);
  auto here = kept("k2", "vim", "/home/me/notes");
  here.set_attached(true);
  here.set_held_by("desktop");
  here.set_held_by_id("ME");
  auto elsewhere = kept("k3", "bash", "/home/me");
  elsewhere.set_attached(true);
  elsewhere.set_held_by("desktop");
  // Both held shells name the same holder, "desktop". Only the id tells them apart, so one row
  // reads "open here" and the other "in the desktop".
  elsewhere.set_held_by_id("OTHER");
  reply({killed, here, elsewhere});

  ASSERT_EQ(view->rows().size(), 3u);
  EXPECT_EQ(textOf(view->rows()[0], "keptShells.details"), "~/src/app \u00b7 2 m");
  EXPECT_EQ(textOf(view->rows()[0], "keptShells.holder"), "SIGKILL");
  EXPECT_EQ(textOf(view->rows()[1], "keptShells.holder"), "open here");
  EXPECT_EQ(textOf(view->rows()[2], "keptShells.holder"), "in the desktop");
  // This shell has no start time, so the folder stands alone, without a dot or an age.
  EXPECT_EQ(textOf(view->rows()[2], "keptShells.details"), "~");

  app_kit::testing::saveInBothAppearances(*view, "kept-shells");

  QTest::mouseClick(view->rows()[2], Qt::LeftButton, {}, QPoint(200, 20));
  // The destination was built without the keeper flag, so the word "keeper" here shows that the
  // sheet set it. BOOT-7 is the boot marker from the reply.
  EXPECT_EQ(opened, std::vector<std::string>{"k3 build.local keeper BOOT-7"})
      << "the destination goes with the keeper flag set";
  EXPECT_EQ(done, 0) << "the sheet never closes itself";
}

// A row chosen by the X server's own pointer, as a user clicks it: this
// program again under Xvfb, the sheet in a real window, `xdotool` moving and
// clicking.
class KeptShellsOnX11 : public KeptShellsViewTest {};

TEST_F(KeptShellsOnX11, ARealClickChoosesTheRowUnderThePointer) {
  // Both conditions must hold: the variable that the parent test sets, and a real X11 window. An
  // ordinary run of the program skips here.
  if (std::getenv("NORVO_KEPT_SHELLS_CHILD") == nullptr || QGuiApplication::platformName() != "xcb")
    GTEST_SKIP() << "runs inside KeptShellsIntegration.ARowIsChosenByARealClick";
  auto view = make("Build server");
  reply({kept("k1", "make", "/home/me/src/app"), kept("k2", "vim", "/home/me/notes"), kept("k3", "bash", "/home/me")});
  ASSERT_EQ(view->rows().size(), 3u);
  view->activateWindow();
  // The row's place on the screen is only meaningful once the window is really up.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  // The middle row, so that a click landing a row too high or too low would open k1 or k3 and fail
  // the comparison.
  QWidget* row = view->rows()[1];
  const QPoint at = row->mapToGlobal(QPoint(row->width() / 2, row->height() / 2));
  QProcess x;
  // With --sync the tool waits until the pointer has moved before it clicks.
  x.start("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
  ASSERT_TRUE(x.waitForFinished(30000));
  ASSERT_EQ(x.exitCode(), 0) << x.readAllStandardError().toStdString();
  // The click travels through the X server and reaches this process as an event of its own, after
  // the tool may have ended, so the loop has to run until it arrives.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 20000)) << "the click never reached the row";
  EXPECT_EQ(opened, std::vector<std::string>{"k2 build.local keeper BOOT-7"});
}

TEST(KeptShellsIntegration, ARowIsChosenByARealClick) {
  if (QStandardPaths::findExecutable("xvfb-run").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
    GTEST_SKIP() << "needs xvfb-run and xdotool (make deps)";
  // The option -a lets xvfb-run pick a free display number, so runs side by side do not collide;
  // -s passes the screen size and depth on to the server.
  app_kit::testing::expectChildTestPasses("xvfb-run", {"-a", "-s", "-screen 0 1024x768x24"},
                                          "KeptShellsOnX11.ARealClickChoosesTheRowUnderThePointer",
                                          {"NORVO_KEPT_SHELLS_CHILD=1", "QT_QPA_PLATFORM=xcb"});
}

}  // namespace
}  // namespace norvo::app_hosts
