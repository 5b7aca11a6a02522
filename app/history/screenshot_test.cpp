// Pictures of the History page in both appearances (`make screenshots`):
// commands of two days on three hosts, one failed, long ones cut inside
// their rows, and a long one without spaces selected, wrapped whole, with
// Run Again and Copy under it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include "app/history/history_view.h"
#include "app/history/testing/history_records.h"
#include "app/kit/appearance.h"
#include "app/testing/screenshot.h"
#include "base/testing/temp_dir.h"
#include "hosts/testing/sample_book.h"

namespace norvo::app_history {
namespace {

using attention::CommandRecord;
using attention::HistoryTime;
using namespace std::chrono_literals;

// Each test runs once per appearance name, taken from GetParam(). The window lives in the fixture
// and not in the test body, so TearDown can destroy it even when an ASSERT leaves the body early.
class HistoryScreenshot : public ::testing::TestWithParam<const char*> {
 protected:
  // GTEST_SKIP returns from SetUp, so on an ordinary run the appearance is left alone and the test
  // body does not start.
  void SetUp() override {
    if (!app_testing::screenshotsWanted()) GTEST_SKIP() << "make screenshots takes these";
    app_kit::Appearance::instance().follow(GetParam());
  }
  // Runs after a skip too, when window_ is still null and the reset does nothing. The window goes
  // before the appearance is switched back, so the switch has no widgets of this test to restyle.
  void TearDown() override {
    window_.reset();
    app_kit::Appearance::instance().follow("system");
  }

  base::testing::TempDir dir_;
  std::unique_ptr<QWidget> window_;
};

// Puts folder and duration straight after the host and leaves hostID empty, so the hosts in the
// picture are known by name alone.
CommandRecord historyShotRecord(std::string command, std::optional<int> code, HistoryTime finished, std::string host,
                         std::string folder, std::uint64_t ms) {
  return testing::historyRecord(std::move(command), code, finished, std::move(host), std::nullopt, std::move(folder), ms);
}

TEST_P(HistoryScreenshot, TwoDaysWithASelectedRow) {
  const HistoryTime now = attention::HistoryClock::now();
  // Counted from the start of the day and not from now, so that the rows keep to their two days:
  // at 00:10, "20 minutes ago" would already be yesterday.
  const HistoryTime today = attention::startOfDay(now) + 9h;
  const HistoryTime yesterday = today - 24h;
  // Exit codes 0, 1, 2 and 127 and durations from 12 ms to 3'725'000 ms (1 h 2 min 5 s) give the
  // rows different results and times to show. The position matters: records[7] is selected below.
  std::vector<CommandRecord> records = {
      historyShotRecord("ssh-keygen -t ed25519 -C laptop", 0, yesterday + 1h, "this computer", "~", 4'210),
      historyShotRecord("tar czf backup.tgz /srv/www", 0, yesterday + 2h, "web.example", "/srv", 82'400),
      historyShotRecord("systemctl restart nginx", 1, yesterday + 2h + 5min, "web.example", "/srv", 640),
      historyShotRecord("cargo build --release", 0, today, "Build box", "~/src/app", 3'725'000),
      historyShotRecord("make test", 2, today + 20min, "Build box", "~/src/app", 58'300),
      historyShotRecord("git log --oneline --graph --decorate --all -- src/history src/attention src/windows",
                 0, today + 35min, "this computer", "~/src/norvo", 180),
      historyShotRecord("rsync -avz --delete --exclude node_modules --exclude .git ./build/ "
                        "deploy@web.example:/srv/www/releases/current/",
                        0, today + 38min, "web.example", "/srv/www/releases/current", 12'480),
      historyShotRecord("/opt/toolchains/arm-none-eabi/bin/arm-none-eabi-objcopy-with-a-very-long-name-for-the-board-"
                        "revision-c-and-its-bootloader.bin",
                        127, today + 39min, "Build box", "~/src/firmware", 30),
      historyShotRecord("ls -la", 0, today + 40min, "this computer", "~/src/norvo", 12),
  };
  attention::CommandHistory history((dir_.path() / "history.json").string());
  // Passed without a move, since records[7].id is read again further down.
  history.setRecords(records);
  connect::ConnectModel connect;
  window_ = std::make_unique<QWidget>();
  window_->setWindowTitle("History");
  auto* column = new QVBoxLayout(window_.get());
  column->setContentsMargins(0, 0, 0, 0);
  std::string search;
  // Stands in for the current shell that the view asks for. The callback that receives a command
  // and a shell is empty, so nothing would be run.
  auto shell = std::make_shared<session::TerminalHandle>(1, std::nullopt);
  auto* view = new HistoryView({history, connect, [&shell] { return shell.get(); },
                                [](const std::string&, session::TerminalHandle&) {}},
                               {[&search] { return search; }, [&search](std::string s) { search = std::move(s); }},
                               window_.get());
  column->addWidget(view);
  // Index 7 is the objcopy path without spaces; a record added before it shifts the index.
  view->toggle(records[7].id);
  window_->resize(1000, 720);
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  // Handling one event can post others, such as a layout request followed by a repaint, so several
  // rounds run before the picture, then 50 ms for what waits on a timer.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  QTest::qWait(50);
  app_testing::saveScreenshot(*window_, std::string("history-") + GetParam());
}

// The names serve twice, as the appearance to follow and as the end of the picture's name:
// "history-light" and "history-dark".
INSTANTIATE_TEST_SUITE_P(Appearances, HistoryScreenshot, ::testing::Values("light", "dark"));

}  // namespace
}  // namespace norvo::app_history
