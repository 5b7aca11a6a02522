// The History page under Xvfb over a history file and a host book that the
// test writes, driven by synthesized clicks and typing, with the clock, the
// time zone and the locale fixed.
#include "app/history/history_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/dialog_sheet.h"
#include "app/kit/dialog_view.h"
#include "app/history/testing/history_records.h"
#include "app/kit/testing/under_x.h"
#include "base/testing/temp_dir.h"
#include "hosts/host_book_store.h"
#include "hosts/testing/sample_book.h"
#include "kit/palette.h"
#include "platform/main_queue.h"

namespace norvo::app_history {
namespace {

using attention::CommandRecord;
using attention::HistoryClock;
using attention::HistoryTime;
using namespace std::chrono_literals;

// The variable's presence, whatever its value, tells two kinds of run apart. Without it the page
// tests skip themselves and HistoryPage hands them to a run under Xvfb; with it HistoryPage skips,
// so that run doesn't start another.
constexpr char kHistoryUnderX[] = "NORVO_HISTORY_UNDER_X";
bool historyUnderX() { return std::getenv(kHistoryUnderX) != nullptr; }

TEST(HistoryPage, RunsUnderXvfb) {
  if (historyUnderX()) GTEST_SKIP();
  // The pattern names the fixture class below; renaming that class means changing it here too, or
  // the second run selects none of its tests.
  app_kit::testing::rerunUnderX(kHistoryUnderX, "1280x800x24", "HistoryPageX.*", true);
}

// 2026-12-16 00:30 in the test's zone (five hours behind UTC, no summer time).
const HistoryTime kHistoryNow = HistoryClock::from_time_t(1'797'399'000);

// A test calls page() first: it writes the records, loads them and shows the window, and until
// then view_ is null and the helpers that read the page can't be used. After that the tests act
// through click() and type() and look widgets up by object name.
class HistoryPageX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!historyUnderX()) GTEST_SKIP() << "runs under Xvfb through HistoryPage";
    const char* zone = std::getenv("TZ");
    // An unset TZ is kept as null and not as an empty string, because an empty TZ is a setting of
    // its own; TearDown unsets the variable in that case.
    oldZone_ = zone ? std::optional<std::string>(zone) : std::nullopt;
    setenv("TZ", "EST5", 1);
    // setenv changes just the environment; tzset makes the C library read the zone from it again.
    tzset();
    // Taken before setDefault, since QLocale() copies whichever default is current.
    oldLocale_ = QLocale();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    box_.id = hosts::testing::idOf(1, 1);
    box_.label = "Build box";
    box_.address = "build.example";
    web_.id = hosts::testing::idOf(2, 1);
    web_.label = "Web";
    web_.address = "web.example";
    hosts::HostBook book;
    book.hosts = {box_, web_};
    // The book goes to disk through one store and the model gets another over the same path, so
    // the hosts come from the file and not from this object.
    ASSERT_TRUE(hosts::HostBookStore(path("hosts.json")).save(book));
    connect::ConnectModel::Options options;
    options.store = std::make_shared<hosts::HostBookStore>(path("hosts.json"));
    connect_ = std::make_unique<connect::ConnectModel>(std::move(options));
  }
  void TearDown() override {
    // The window deletes the page, its child, and the page holds a reference to the history, so
    // the window goes first. Both are gone before the locale and the zone are put back.
    window_.reset();
    history_.reset();
    QLocale::setDefault(oldLocale_);
    if (oldZone_)
      setenv("TZ", oldZone_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  std::string path(const char* name) const { return (dir_.path() / name).string(); }
  // A file that can't be opened reads as an empty string, which differs from the "[]" a cleared
  // history leaves.
  std::string fileBytes() const {
    std::ifstream in(path("history.json"), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // The defaults describe a quick command run here: 250 ms, in "~", on "this computer", with no
  // host id. A null code means no exit code is known, and a null `ms` no duration.
  static CommandRecord record(std::string command, std::optional<int> code, HistoryTime finished,
                              std::string host = "this computer", std::optional<hosts::Uuid> hostID = std::nullopt,
                              std::string folder = "~", std::optional<std::uint64_t> ms = 250) {
    return testing::historyRecord(std::move(command), code, finished, std::move(host), hostID, std::move(folder), ms);
  }
  // The page over a history loaded from the file `records` are written to.
  HistoryView& page(const std::vector<CommandRecord>& records) {
    // With no records no file is written, so the empty case starts from a missing file in a fresh
    // directory.
    if (!records.empty()) {
      std::ofstream(path("history.json"), std::ios::binary) << attention::encodeHistory(records);
    }
    attention::CommandHistory::Options options;
    options.queue = queue_;
    // The history and the page below get the same fixed moment, so neither depends on the day the
    // tests run.
    options.now = [] { return kHistoryNow; };
    history_ = std::make_unique<attention::CommandHistory>(path("history.json"), std::move(options));
    // A record dropped between writing and loading shows here, at its cause, and not later as a
    // missing row.
    EXPECT_EQ(history_->records().size(), records.size());
    window_ = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window_.get());
    // Without margins the page gets the window's full width, which the tests of long commands set.
    column->setContentsMargins(0, 0, 0, 0);
    // The pane is read from inUse_ at the time of asking, so a test can set it after the page is
    // built. Null stands for no pane in use.
    HistoryView::Sources sources{*history_, *connect_, [this] { return inUse_.get(); },
                                 [this](const std::string& command, session::TerminalHandle& shell) {
                                   ran_.emplace_back(command, shell.id());
                                 }};
    // Replaces the default, which reads the real clock; with that one "Today" would move with the
    // date of the run.
    sources.now = [] { return kHistoryNow; };
    HistoryView::Search search;
    search.get = [this] { return search_; };
    search.set = [this](std::string text) {
      // The text is stored before the notice goes out, because whoever hears it reads the text
      // back through `get`. The other way round, the list would be drawn for the previous search.
      search_ = std::move(text);
      searchChanged_.notify();
    };
    search.changed = &searchChanged_;
    // The window owns the page as its parent; view_ is a plain pointer that ends with window_.
    view_ = new HistoryView(std::move(sources), std::move(search), window_.get());
    column->addWidget(view_);
    window_->resize(1000, 700);
    window_->show();
    // The tests ask isVisible() and measure laid-out labels, which mean something only once the
    // window is on screen.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    settle();
    return *view_;
  }
  std::vector<std::string> chipTitles() const {
    std::vector<std::string> out;
    for (QAbstractButton* chip : view_->chips()) out.push_back(chip->text().toStdString());
    return out;
  }
  QAbstractButton* chip(const std::string& title) const {
    // The first chip with this title wins. A missing one is reported here and comes back null,
    // which click() then refuses.
    for (QAbstractButton* c : view_->chips())
      if (c->text().toStdString() == title) return c;
    ADD_FAILURE() << "no chip " << title;
    return nullptr;
  }
  // Events handled and the widgets a redraw let go deleted.
  static void settle() {
    // processEvents alone leaves widgets given to deleteLater in place when no event loop is
    // running, so their deletion is sent separately. Otherwise a search by name could find an old
    // row beside its replacement. It also means a row or button pointer may be dead after a click,
    // so look it up again.
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void click(QWidget* widget) {
    // This assertion leaves click() but not the calling test, which goes on after recording the
    // failure.
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
  }
  // The question on screen, once its sheet is up.
  app_kit::NVDialog* shownCard() const {
    // The card may exist before it can be seen, so both are awaited. The 20 seconds are a limit
    // and not a delay: the wait ends as soon as the card shows, and a timeout gives null for the
    // caller to assert on.
    const auto shown = [this] { return view_->sheet()->card() != nullptr && view_->sheet()->card()->isVisible(); };
    return QTest::qWaitFor(shown, 20000) ? view_->sheet()->card() : nullptr;
  }
  // The commands the list shows, top to bottom.
  std::vector<std::string> listed() const {
    std::vector<std::string> out;
    QWidget* list = view_->listScroll()->widget();
    // Rows count only while the list is the body on show; behind the empty state the answer is an
    // empty list.
    if (list == nullptr || view_->shownBody() != view_->listScroll()) return out;
    // findChildren follows the order of the widget tree, so "top to bottom" holds as long as
    // sections and rows are created in the order they are shown.
    for (QWidget* w : list->findChildren<QWidget*>(QRegularExpression("^history\\.row\\.")))
      out.push_back(w->objectName().mid(12).toStdString());
    return out;
  }
  QWidget* row(const std::string& command) const {
    // The name must match exactly and the first match wins, so a test's commands should differ
    // from one another.
    return view_->listScroll()->findChild<QWidget*>(QString::fromStdString("history.row." + command));
  }
  QAbstractButton* rowButton(const std::string& command) const {
    // Row buttons share the "history." prefix with the buttons action() finds, so a test command
    // named "copy" or "runAgain" would be ambiguous.
    return view_->listScroll()->findChild<QAbstractButton*>(QString::fromStdString("history." + command));
  }
  QPushButton* action(const char* name) const {
    // Null when no row is selected, since the actions belong to the selected row.
    return view_->listScroll()->findChild<QPushButton*>(QString("history.") + name);
  }
  void type(const QString& text) {
    QLineEdit* field = view_->searchField()->field();
    // Selecting and erasing first makes the new text replace the old one; typing alone would add
    // to it.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    settle();
  }

  // Declared first and so destroyed last: the files stay until the history and the model that use
  // them are gone.
  base::testing::TempDir dir_;
  std::optional<std::string> oldZone_;
  QLocale oldLocale_;
  hosts::SavedHost box_, web_;
  std::unique_ptr<connect::ConnectModel> connect_;
  // The fixture hands this queue to the history and doesn't touch it again, so no test here runs
  // work left on it.
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::unique_ptr<attention::CommandHistory> history_;
  std::string search_;
  // The page keeps a plain pointer to this, so it stands before window_ and outlives it.
  base::Observable searchChanged_;
  std::shared_ptr<session::TerminalHandle> inUse_;
  std::vector<std::pair<std::string, std::uint64_t>> ran_;
  std::unique_ptr<QWidget> window_;
  HistoryView* view_ = nullptr;
};

TEST_F(HistoryPageX, AnEmptyHistoryShowsTheEmptyStateWithTheFilterBar) {
  HistoryView& view = page({});
  EXPECT_EQ(view.shownBody()->objectName(), "history.empty");
  EXPECT_TRUE(view.shownBody()->isVisible());
  EXPECT_FALSE(view.listScroll()->isVisible());
  EXPECT_FALSE(view.clearButton()->isEnabled());
  EXPECT_EQ(view.clearButton()->text(), QString::fromUtf8("Clear History…"));
  // The book holds two hosts, yet neither has a chip: host chips come from the records, and there
  // are none.
  EXPECT_EQ(chipTitles(), (std::vector<std::string>{"All hosts", "Failed"}));
  ASSERT_NE(view.findChild<QWidget*>("history.divider"), nullptr);
  EXPECT_TRUE(view.findChild<QWidget*>("history.divider")->isVisible());
  click(view.clearButton());
  // Many times what the question takes to come up when it is asked for.
  EXPECT_FALSE(QTest::qWaitFor([&] { return view.sheet()->card() != nullptr && view.sheet()->card()->isVisible(); }, 2000));
}

TEST_F(HistoryPageX, ChipsSearchAndFailedNarrowTheList) {
  // That is 00:10, so the five records finish between 00:05 and 00:09 and share one day.
  const HistoryTime t = kHistoryNow - 20min;
  // Oldest first, as the file keeps them.
  HistoryView& view = page({
      record("ls -la", std::nullopt, t - 5min),
      record("make test", 2, t - 4min, "Build box", box_.id, "~/src/app"),
      record("git status", 0, t - 3min, "Old box", hosts::testing::idOf(9, 1)),  // its host was removed
      record("curl localhost", 0, t - 2min, "Web", web_.id),
      record("false", 1, t - 1min, "Build box", box_.id),
  });
  EXPECT_EQ(view.shownBody(), view.listScroll());
  EXPECT_TRUE(view.clearButton()->isEnabled());
  // Each host once, by its newest record; a removed host under its text.
  EXPECT_EQ(chipTitles(), (std::vector<std::string>{"All hosts", "Build box", "Web", "Old box", "this computer", "Failed"}));
  // The file's order reversed, newest first.
  EXPECT_EQ(listed(), (std::vector<std::string>{"false", "curl localhost", "git status", "make test", "ls -la"}));

  click(chip("Failed"));
  EXPECT_EQ(view.filter().kind, attention::HistoryFilter::Kind::kFailed);
  EXPECT_EQ(listed(), (std::vector<std::string>{"false", "make test"})) << "exit 0 and no exit code are no failures";
  // The host takes the place of "Failed" and isn't combined with it: "git status" ended with 0 and
  // would be hidden if both applied.
  click(chip("Old box"));
  // The record has an id, but the book has no host for it, so the key falls back to the host's
  // text. A host in the book is keyed by its id, as "Build box" is below.
  EXPECT_EQ(view.filter().hostKey, "place:Old box");
  EXPECT_EQ(listed(), (std::vector<std::string>{"git status"}));
  click(chip("Build box"));
  EXPECT_EQ(view.filter().hostKey, "id:" + box_.id.text());
  EXPECT_EQ(listed(), (std::vector<std::string>{"false", "make test"}));
  // Lifts the host filter so that the searches cover the five records; under "Build box", "curl"
  // would find nothing.
  click(chip("All hosts"));

  type("   ");
  // The search text keeps its spaces; they are disregarded only in matching.
  EXPECT_EQ(search_, "   ");
  EXPECT_EQ(listed().size(), 5u) << "a search of spaces filters nothing";
  type("SRC");
  EXPECT_EQ(listed(), (std::vector<std::string>{"make test"})) << "the folder ~/src/app, any case";
  type("zzz");
  EXPECT_TRUE(listed().empty());
  ASSERT_NE(view.noMatch(), nullptr);
  EXPECT_TRUE(view.noMatch()->isVisible());
  EXPECT_EQ(view.noMatch()->text(), "No command matches.");
  EXPECT_TRUE(view.dayHeadings().isEmpty());
  // The window's search text, set elsewhere, reaches the field and the list.
  search_ = "curl";
  // Writing search_ directly tells nobody, so the notice is sent by hand, as `set` would do.
  searchChanged_.notify();
  settle();
  EXPECT_EQ(view.searchField()->text(), "curl");
  EXPECT_EQ(listed(), (std::vector<std::string>{"curl localhost"}));
  EXPECT_EQ(view.noMatch(), nullptr);
}

TEST_F(HistoryPageX, RowsShowDurationsHostsAndDaysAroundMidnight) {
  const HistoryTime midnight = kHistoryNow - 30min;  // 2026-12-16 00:00 here
  // The values sit at the changes of unit. The unit is chosen before rounding: 59'999 ms is still
  // under a minute, so it shows as 60.0 s, and one millisecond more turns it into 1 m 0 s.
  const std::vector<std::pair<std::uint64_t, std::string>> durations = {
      {999, "999 ms"}, {1000, "1.0 s"}, {59'999, "60.0 s"}, {60'000, "1 m 0 s"}, {3'600'000, "1 h 0 m"}};
  std::vector<CommandRecord> records;
  // 23:59:59 on December 14, one second too early for "Yesterday".
  records.push_back(record("two days ago", 0, midnight - 24h - 1s));
  // Finished 30 minutes and a second before now but on December 15, so the calendar day and not
  // the age decides its heading. With no folder the detail is the host alone, without a separator.
  records.push_back(record("just before midnight", 0, midnight - 1s, "Build box", box_.id, ""));
  for (std::size_t i = 0; i < durations.size(); ++i)
    records.push_back(record("took " + durations[i].second, 0, midnight + 1s + std::chrono::seconds(i), "", {}, "~/w",
                             durations[i].first));
  // No exit code either: the mark is still the tick, and the duration label is there but empty.
  records.push_back(record("no duration", std::nullopt, midnight + 1min, "", {}, "", std::nullopt));
  HistoryView& view = page(records);
  EXPECT_EQ(view.dayHeadings(), (QStringList{"Today", "Yesterday", "Dec 14, 2026"}));
  for (const auto& [ms, text] : durations) {
    QWidget* r = row("took " + text);
    ASSERT_NE(r, nullptr) << text;
    EXPECT_EQ(r->findChild<QLabel*>("history.duration")->text().toStdString(), text);
    EXPECT_EQ(r->findChild<QLabel*>("history.detail")->text(), "~/w") << "no host text: the folder alone";
  }
  EXPECT_EQ(row("no duration")->findChild<QLabel*>("history.duration")->text(), "");
  EXPECT_EQ(row("no duration")->findChild<QLabel*>("history.mark")->text(), QString::fromUtf8("✓"));
  EXPECT_EQ(row("just before midnight")->findChild<QLabel*>("history.detail")->text(), "Build box");
  EXPECT_EQ(row("two days ago")->findChild<QLabel*>("history.detail")->text(), QString::fromUtf8("this computer · ~"));
  EXPECT_EQ(abbreviatedDate(QDate(2026, 3, 5), QLocale(QLocale::English, QLocale::UnitedKingdom)), "5 Mar 2026")
      << "the locale's own order, the month short";
}

// Commands of about 120 characters, with spaces or without (a long path),
// are cut inside their rows, and every row keeps its duration and time in
// sight; selected, the whole command wraps within the row.
TEST_F(HistoryPageX, LongCommandsAreCutInsideTheirRowsAndTheTimesStayInSight) {
  const std::string spaced =
      "rsync -avz --delete --exclude node_modules --exclude .git ./build/ deploy@web.example:/srv/www/releases/current/";
  const std::string unbroken = "/opt/toolchains/arm-none-eabi/bin/arm-none-eabi-objcopy-with-a-very-long-name-for-"
                               "the-board-revision-c-and-its-bootloader.bin";
  // Guards the samples: shortened, they could fit their rows uncut and the test would prove
  // nothing.
  ASSERT_GE(spaced.size(), 110u);
  ASSERT_GE(unbroken.size(), 110u);
  HistoryView& view = page({record(spaced, 0, kHistoryNow - 3min, "Web", web_.id, "/srv/www/releases/current"),
                            record(unbroken, 1, kHistoryNow - 2min), record("ls", 0, kHistoryNow - 1min)});
  const auto fits = [&](const std::string& command) {
    // Measured against the viewport and not the window, since a vertical scroll bar takes part of
    // the width.
    QWidget* viewport = view.listScroll()->viewport();
    QWidget* r = row(command);
    if (r == nullptr) return ::testing::AssertionFailure() << "no row " << command;
    for (const char* name : {"history.command", "history.duration", "history.time"}) {
      auto* part = r->findChild<QLabel*>(name);
      if (part == nullptr) return ::testing::AssertionFailure() << "no " << name;
      const QRect at(part->mapTo(viewport, QPoint(0, 0)), part->size());
      if (at.right() > viewport->width())
        return ::testing::AssertionFailure() << name << " of " << command << " ends at " << at.right()
                                             << ", past the page's " << viewport->width();
    }
    return ::testing::AssertionSuccess();
  };
  for (int width : {1000, 640}) {
    window_->resize(width, 700);
    settle();
    for (const std::string& command : {spaced, unbroken, std::string("ls")}) EXPECT_TRUE(fits(command)) << width;
    // A maximum of 0 means the list can't scroll sideways, which also catches a part too wide that
    // isn't among the three labels.
    EXPECT_EQ(view.listScroll()->horizontalScrollBar()->maximum(), 0);
  }
  // Selected, the command wraps whole inside the row.
  click(rowButton(unbroken));
  EXPECT_TRUE(fits(unbroken));
  auto* command = row(unbroken)->findChild<QLabel*>("history.command");
  EXPECT_GT(command->height(), command->fontMetrics().height() * 2);
}

TEST_F(HistoryPageX, ARowTogglesItsSelectionAndRunsAgainOrCopies) {
  HistoryView& view = page({record("make", 0, kHistoryNow - 2min), record("make install", 1, kHistoryNow - 1min)});
  // The colours the labels are drawn in, which a button's roles would override.
  auto drawn = [](QLabel* label) { return label->palette().color(label->foregroundRole()); };
  EXPECT_EQ(row("make install")->findChild<QLabel*>("history.mark")->text(), QString::fromUtf8("✗"));
  EXPECT_EQ(drawn(row("make install")->findChild<QLabel*>("history.mark")), app_kit::resolved(kit::palette().danger));
  EXPECT_EQ(drawn(row("make")->findChild<QLabel*>("history.mark")), app_kit::resolved(kit::palette().success));
  EXPECT_EQ(drawn(row("make")->findChild<QLabel*>("history.time")), app_kit::resolved(kit::palette().tertiaryText));
  click(rowButton("make"));
  ASSERT_TRUE(view.selected().has_value());
  // records() is oldest first, so "make" is at 0 although it is the lower row.
  EXPECT_EQ(view.selected(), history_->records()[0].id);
  QPushButton* again = action("runAgain");
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->isVisible());
  EXPECT_FALSE(again->isEnabled());
  EXPECT_EQ(again->toolTip(), "Open a shell to run it in");
  // A click on the disabled button must not reach runAgain, or ran_ would hold an entry.
  click(again);
  EXPECT_TRUE(ran_.empty());

  click(action("copy"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "make");

  // Another row takes the selection; clicking it again lets go.
  click(rowButton("make install"));
  EXPECT_EQ(view.selected(), history_->records()[1].id);
  // The actions sit directly in the selected row, so their parent shows which row that is.
  EXPECT_EQ(action("runAgain")->parentWidget()->objectName(), "history.row.make install");
  click(rowButton("make install"));
  EXPECT_FALSE(view.selected().has_value());
  EXPECT_EQ(action("runAgain"), nullptr);
  EXPECT_EQ(action("copy"), nullptr);

  // With a pane in use, the command goes to it.
  inUse_ = std::make_shared<session::TerminalHandle>(7, std::nullopt);
  click(rowButton("make install"));
  ASSERT_NE(action("runAgain"), nullptr);
  EXPECT_TRUE(action("runAgain")->isEnabled());
  EXPECT_EQ(action("runAgain")->toolTip(), "Run it in the pane in use");
  click(action("runAgain"));
  EXPECT_EQ(ran_, (std::vector<std::pair<std::string, std::uint64_t>>{{"make install", 7}}));

  // The selection stays while a filter hides its row.
  click(chip("Failed"));
  click(chip("All hosts"));
  EXPECT_EQ(view.selected(), history_->records()[1].id);
}

TEST_F(HistoryPageX, ClearHistoryAsksThenEmptiesThePageAndTheFileAtOnce) {
  HistoryView& view = page({record("make", 0, kHistoryNow - 2min), record("ls", 0, kHistoryNow - 1min)});
  // A selection is made so that the test can see it go with the records.
  click(rowButton("ls"));
  click(view.clearButton());
  app_kit::NVDialog* card = shownCard();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->content().title, "Clear History?");
  EXPECT_EQ(card->content().paragraphs,
            std::vector<std::string>{"Every command recorded on this device is forgotten. Other devices keep their own."});
  // Cancelling leaves everything.
  ASSERT_EQ(card->buttons().size(), 2u);
  click(card->buttons()[0]);
  EXPECT_EQ(history_->records().size(), 2u);

  // The cancelled sheet must be gone before the question is asked again, or shownCard() could
  // return the old card while it is still closing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.sheet()->sheet() == nullptr || !view.sheet()->sheet()->isVisible(); }, 20000));
  click(view.clearButton());
  card = shownCard();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->buttons()[1]->text(), "Clear History");
  click(card->buttons()[1]);
  EXPECT_TRUE(history_->records().empty());
  EXPECT_FALSE(view.selected().has_value());
  EXPECT_EQ(view.shownBody()->objectName(), "history.empty");
  EXPECT_FALSE(view.clearButton()->isEnabled());
  // Nothing is waited for between the click and these checks, so a write put off until later would
  // still be pending and the file would hold the two records.
  EXPECT_FALSE(history_->savePending());
  EXPECT_EQ(fileBytes(), "[]") << "saved at once, not a second later";
}

}  // namespace
}  // namespace norvo::app_history
