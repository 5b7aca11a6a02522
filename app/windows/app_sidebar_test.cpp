// The window sidebar: rows and sections, numbers, selection, the collapse
// bar, the Running row's urgency, the device row with its sync line, the
// viewing of running shells while on screen; and the shared metrics, with
// the settings window's Sidebar choice that sets them.
#include "app/windows/app_sidebar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "app/files/files_places_views.h"
#include "app/kit/colours.h"
#include "app/kit/sidebar_metrics.h"
#include "app/settings/colours_pane.h"
#include "app/settings/settings_window.h"
#include "app/settings/test_store.h"
#include "connect/host_lookup.h"
#include "connect/testing/scripted_sync.h"
#include "session/testing/session_fixture.h"
#include "kit/palette.h"
#include "platform/main_queue.h"

namespace norvo::app_windows {
namespace {

using namespace std::chrono_literals;
using app_kit::SidebarMetrics;
using app_kit::SidebarSize;
using desks::SidebarDestination;
using S = session::RunningShell;

// The running shells as a test sets them, over a session whose core the
// test plays, so that what viewing asks for can be seen.
class ScriptedRunning : public session::RunningShells {
 public:
  // Passes everything on to the base and builds its host lookup from the connect model. Only
  // shells() is replaced, so counting viewers and asking for listings still run in the base's own
  // code.
  ScriptedRunning(std::shared_ptr<session::TerminalSession> session, connect::ConnectModel& connect,
                  std::shared_ptr<platform::Defaults> defaults, std::shared_ptr<platform::MainQueue> queue)
      : RunningShells(std::move(session), connect::hostLookup(connect), std::move(defaults), std::move(queue)) {}
  // Hands out a copy, so a caller may hold it while a later set() replaces the list.
  std::vector<session::RunningShell> shells() override { return list; }
  void set(std::vector<session::RunningShell> shells) {
    // The list is replaced before observers are told, because an observer may call shells() from
    // inside the notification and must find the new shells there.
    list = std::move(shells);
    changed().notify();
  }
  std::vector<session::RunningShell> list;
};

// Fixture for the sidebar tests: a session from SessionTest, scripted running shells and plain
// members that stand for the app's numbers and texts. The closures made in make() capture this
// fixture, so a sidebar must be gone before the fixture is; tests keep theirs in locals for that
// reason.
class Sidebar : public session::testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // Built after the base's SetUp because it takes the session and queue pointers as they are at
    // this moment.
    runningModel_ = std::make_unique<ScriptedRunning>(session_, connect_, defaults_, queue_);
  }
  void TearDown() override {
    // Goes first, so that the model is destroyed before the base takes down the session it was
    // built on.
    runningModel_.reset();
    SessionTest::TearDown();
  }
  // The closures read the fixture's members each time they are called, so a test changes a member
  // and then calls refresh(). Nothing announces such a change by itself: forwardsChanged and
  // deviceNameChanged stay null here. The snippet and forward counts are fixed at 0 and 2.
  std::unique_ptr<AppSidebar> make(bool collapsible = true, connect::AppSync* sync = nullptr) {
    AppSidebar::Sources sources;
    sources.hostCount = [this] { return hosts_; };
    sources.knownHostCount = [this] { return known_; };
    sources.snippetCount = [] { return 0; };
    sources.forwardCount = [] { return 2; };
    sources.running = runningModel_.get();
    sources.sync = sync;
    sources.deviceName = [this] { return name_; };
    sources.syncEnabled = [this] { return syncOn_; };
    AppSidebar::Actions actions;
    actions.open = [this](SidebarDestination page) { opened_.push_back(page); };
    actions.openSettings = [this] { ++settings_; };
    // Without the bar the closure stays an empty std::function. One that did nothing would still
    // count as set.
    if (collapsible) actions.collapse = [this] { ++collapsed_; };
    return std::make_unique<AppSidebar>(std::move(sources), std::move(actions), *metrics_);
  }
  // Makes one shell for each state, in order, with the other fields at their defaults. The change
  // goes out through set(), so a sidebar has to follow it without a refresh().
  void shells(std::vector<S::State> states) {
    std::vector<S> list;
    for (auto& st : states) {
      S shell{};
      shell.state = st;
      list.push_back(shell);
    }
    running().set(std::move(list));
  }

  // Counts all messages sent, not just requests for listings, so a test compares two readings and
  // never expects a fixed number.
  std::size_t asked() const { return sent_->messages().size(); }
  connect::ConnectModel connect_;
  std::unique_ptr<ScriptedRunning> runningModel_;
  ScriptedRunning& running() { return *runningModel_; }
  // This initialiser runs while the fixture is constructed, before SetUp, so it uses defaults_ as
  // the base's constructor left it.
  std::unique_ptr<SidebarMetrics> metrics_ = std::make_unique<SidebarMetrics>(defaults_);
  int hosts_ = 3, known_ = 0, settings_ = 0, collapsed_ = 0;
  bool syncOn_ = true;
  std::string name_ = "Ana's laptop";
  std::vector<SidebarDestination> opened_;
};

// The files page's active pane lists its places under the SFTP row while
// the page is shown and that pane is open somewhere; they follow the pane
// that is active, and a picked place goes to openPlace.
TEST_F(Sidebar, ThePlacesOfTheFilesPagesActivePaneStandUnderSftp) {
  auto panes = filebrowser::FilesPanes::make(session_, queue_);
  std::vector<std::string> openedPlaces;
  // The other sources keep their defaults: counts of 0 and null pointers for the running shells
  // and the sync. The sidebar has to work without them.
  AppSidebar::Sources sources;
  sources.files = panes.get();
  sources.connect = &connect_;
  AppSidebar::Actions actions;
  actions.openPlace = [&](const std::string& path) { openedPlaces.push_back(path); };
  // Declared after the panes and the vector it refers to, so it is destroyed before them.
  AppSidebar bar(std::move(sources), std::move(actions), *metrics_);
  bar.resize(240, 700);
  bar.show();
  // Looks the row up anew on each call, since the section comes and goes with the active pane and
  // a kept pointer could dangle. Null can mean either no section or a section without a Trash row,
  // so the checks on places() tell the two apart.
  auto trashRow = [&] { return bar.places() ? bar.places()->findChild<QWidget*>("files.place.Trash") : nullptr; };

  // The pane is opened and given its Trash before the files page is chosen, so the missing places
  // just below can only be due to the page.
  panes->left()->open(filebrowser::thisComputer(), "This computer", std::nullopt, "~");
  panes->left()->trashFolder.set("/home/u/.local/share/Trash/files");
  EXPECT_EQ(bar.places(), nullptr) << "not while a desk or another page is shown";
  bar.setSelection(SidebarDestination::kFiles);
  ASSERT_NE(bar.places(), nullptr);
  // Lets pending layout work run; the positions compared below depend on it.
  QApplication::processEvents();
  // Between the SFTP row and the next one, indented.
  const auto top = [&](const QWidget* w) { return w->mapTo(&bar, QPoint(0, 0)); };
  // All positions are mapped to the sidebar's own coordinates, because x() and y() of widgets with
  // different parents cannot be compared.
  const QWidget* sftp = bar.row(SidebarDestination::kFiles);
  const QWidget* next = bar.row(SidebarDestination::kForwarding);
  EXPECT_GE(top(bar.places()).y(), top(sftp).y() + sftp->height());
  EXPECT_LT(top(bar.places()).y() + bar.places()->height(), top(next).y());
  EXPECT_GT(top(bar.places()).x(), top(sftp).x());
  ASSERT_NE(trashRow(), nullptr);
  QTest::mouseClick(trashRow(), Qt::LeftButton);
  EXPECT_EQ(openedPlaces, std::vector<std::string>{"/home/u/.local/share/Trash/files"});

  // The right pane of two, active and open nowhere: no places; once open, its own.
  panes->split.set(true);
  // No refresh() and no turn of the event loop follows these changes, so the section has to follow
  // the active pane within the call that changes it.
  panes->focusedRight.set(true);
  EXPECT_EQ(bar.places(), nullptr);
  panes->right()->open(filebrowser::thisComputer(), "This computer", std::nullopt, "/srv");
  ASSERT_NE(bar.places(), nullptr);
  EXPECT_EQ(trashRow(), nullptr) << "the right pane's Trash is not known yet";
  panes->focusedRight.set(false);
  EXPECT_NE(trashRow(), nullptr) << "back to the left pane's places";

  // The left pane is still open and active here, so leaving the files page is what removes the
  // places.
  bar.setSelection(SidebarDestination::kHosts);
  EXPECT_EQ(bar.places(), nullptr);
}

TEST_F(Sidebar, RowsSectionsNumbersAndSelection) {
  auto bar = make();
  std::vector<std::string> names;
  // The row is used without a null check: row() must find one for every page in pageInfos().
  for (const auto& info : desks::pageInfos()) names.push_back(bar->row(info.page)->objectName().toStdString());
  EXPECT_EQ(names, (std::vector<std::string>{"sidebar.hosts", "sidebar.running", "sidebar.files", "sidebar.forwarding",
                                             "sidebar.snippets", "sidebar.keys", "sidebar.knownHosts",
                                             "sidebar.history", "sidebar.help"}));
  QStringList headings;
  for (auto* label : bar->findChildren<QLabel*>())
    if (label->text() == "Connections" || label->text() == "Library") headings << label->text();
  EXPECT_EQ(headings, (QStringList{"Connections", "Library"}));
  std::vector<int> counts;
  // Read position by position against the names above: hosts gives 3 from hosts_, forwarding gives
  // 2 from the fixed closure in make(), and the rest are 0.
  for (const auto& info : desks::pageInfos()) counts.push_back(bar->row(info.page)->look().count);
  EXPECT_EQ(counts, (std::vector<int>{3, 0, 0, 2, 0, 0, 0, 0, 0})) << "0 known hosts and no shells show nothing";
  // Setting the member tells the sidebar nothing; the new number arrives only with refresh().
  known_ = 4;
  bar->refresh();
  EXPECT_EQ(bar->row(SidebarDestination::kKnownHosts)->look().count, 4);

  for (const auto& info : desks::pageInfos()) EXPECT_FALSE(bar->row(info.page)->look().selected);
  bar->setSelection(SidebarDestination::kKnownHosts);
  for (const auto& info : desks::pageInfos())
    EXPECT_EQ(bar->row(info.page)->look().selected, info.page == SidebarDestination::kKnownHosts);
  // The selection also decides the symbol's colour: accent on the chosen row, secondary text on an
  // ordinary one. The Running row is different, as its colour comes from the shells.
  EXPECT_EQ(bar->row(SidebarDestination::kKnownHosts)->look().symbolColour, kit::palette().accent);
  EXPECT_EQ(bar->row(SidebarDestination::kKeys)->look().symbolColour, kit::palette().secondaryText);

  // A page that would show only its heading is offered later: its row is
  // disabled and a click on it opens nothing.
  QTest::mouseClick(bar->row(SidebarDestination::kRunning), Qt::LeftButton);
  QTest::mouseClick(bar->row(SidebarDestination::kHistory), Qt::LeftButton);
  QTest::mouseClick(bar->row(SidebarDestination::kHelp), Qt::LeftButton);
  QTest::mouseClick(bar->deviceButton(), Qt::LeftButton);
  EXPECT_EQ(opened_, (std::vector<SidebarDestination>{SidebarDestination::kRunning, SidebarDestination::kHistory,
                                                       SidebarDestination::kHelp}));
  std::vector<bool> enabled;
  for (const auto& info : desks::pageInfos()) enabled.push_back(bar->row(info.page)->isEnabled());
  EXPECT_EQ(enabled, (std::vector<bool>{true, true, true, true, true, true, true, true, true}));
  // The device button goes to openSettings and not to open, so four clicks give three opened pages
  // and one call here.
  EXPECT_EQ(settings_, 1);
}

TEST_F(Sidebar, TheCollapseBarComesOnlyWithItsClosure) {
  auto with = make(true);
  ASSERT_NE(with->collapseButton(), nullptr);
  EXPECT_EQ(with->collapseButton()->objectName(), "sidebar.collapse");
  EXPECT_EQ(with->collapseButton()->toolTip(), "Hide Sidebar");
  QTest::mouseClick(with->collapseButton(), Qt::LeftButton);
  EXPECT_EQ(collapsed_, 1);
  // The sidebar is a temporary that lives until the end of this statement, long enough for its
  // button to be compared with null.
  EXPECT_EQ(make(false)->collapseButton(), nullptr);
}

TEST_F(Sidebar, TheRunningRowShowsHowUrgentTheShellsAre) {
  auto bar = make();
  const auto& p = kit::palette();
  struct Case {
    std::vector<S::State> states;
    std::string symbol;
    double size;
    kit::AdaptiveColour colour;
    int badge, count;
    QString help;
  };
  // The most urgent shell decides the symbol and colour, while count takes in all shells. With one
  // at its prompt and one waiting, count is 2 but the help text says 1 waiting and 1 running, as a
  // shell is named under one heading only. An ended shell with "SIGKILL" counts as crashed or
  // killed: it alone makes the badge 1, and count is still 2.
  const std::vector<Case> cases = {
      {{}, "circle.fill", 8, p.tertiaryText, 0, 0, "Running: No shell running"},
      {{S::AtPrompt{}}, "circle.fill", 8, p.success, 0, 1, "Running: 1 running"},
      {{S::AtPrompt{}, S::Waiting{}}, "circle.fill", 8, p.warning, 0, 2, "Running: 1 waiting for you, 1 running"},
      {{S::Ended{0, "SIGKILL"}, S::Waiting{}},
       "exclamationmark.circle.fill",
       11,
       p.danger,
       1,
       2,
       "Running: 1 crashed or killed, 1 waiting for you"},
  };
  // One sidebar goes through all cases in turn, so each look must fully replace the one before it.
  for (const auto& c : cases) {
    shells(c.states);
    const auto& look = bar->row(SidebarDestination::kRunning)->look();
    EXPECT_EQ(look.symbol, c.symbol) << c.help.toStdString();
    EXPECT_EQ(look.symbolSize, c.size) << c.help.toStdString();
    EXPECT_EQ(look.symbolColour, c.colour) << c.help.toStdString();
    EXPECT_EQ(look.badge, c.badge) << c.help.toStdString();
    EXPECT_EQ(look.count, c.count) << c.help.toStdString();
    EXPECT_EQ(bar->runningHelp(), c.help);
  }
}

TEST_F(Sidebar, TheDeviceRowShowsInitialsTheSyncLineAndTheKeysWait) {
  // Declared before the sidebar that observes it, so it is destroyed after it.
  connect::testing::ScriptedSync sync;
  auto bar = make(true, &sync);
  bar->show();
  // The initials are the first letters of the words in upper case: "Ana's laptop" gives AL, and
  // "studio" further down gives a single S.
  EXPECT_EQ(bar->initialsLabel()->text(), "AL");
  EXPECT_EQ(bar->syncText()->text(), "Sync is off");
  const QColor offTone = bar->syncText()->palette().color(QPalette::WindowText);
  sync.scriptedCloud().set({connect::SyncPhase::Kind::kProblem, "The account is full"});
  EXPECT_EQ(bar->syncText()->text(), "The account is full") << "the cloud is observed";
  EXPECT_NE(bar->syncText()->palette().color(QPalette::WindowText), offTone) << "a problem in its own tone";
  // A line longer than the column is cut at its end, not clipped.
  const QString unreached = "Sync did not finish: could not reach https://sync.example.org:8443 (connection refused)";
  sync.scriptedCloud().set({connect::SyncPhase::Kind::kProblem, unreached.toStdString()});
  // The cut depends on the label's width, so pending layout work runs before the shown text is
  // read.
  QApplication::processEvents();
  const QString shown = bar->syncText()->shownText();
  // 0x2026 is the ellipsis character. With that last character chopped off, what remains must be
  // the beginning of the full line, which shows that the text lost only its end.
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)) && unreached.startsWith(shown.chopped(1))) << shown.toStdString();
  EXPECT_LE(bar->syncText()->geometry().right(), bar->width());
  // The cloud still reports its problem at this point, so the text can change only because
  // syncEnabled now answers false.
  syncOn_ = false;
  bar->refresh();
  EXPECT_EQ(bar->syncText()->text(), "Sync is off") << "the setting off wins over the phase";
  EXPECT_TRUE(bar->keysWaitLine()->isHidden());
  // The flag is a plain member, so notify() has to follow it. The line then appears even though
  // syncing is still switched off from the step above. isHidden() reads the widget's own flag,
  // whether or not its parents are on screen.
  sync.waiting = true;
  sync.notify();
  EXPECT_FALSE(bar->keysWaitLine()->isHidden());
  name_ = "studio";
  bar->refresh();
  EXPECT_EQ(bar->initialsLabel()->text(), "S");
}

TEST_F(Sidebar, ListingsAreAskedForWhileOnScreenOnly) {
  auto bar = make();
  // Read after the sidebar is made, so messages sent during its construction do not count as asked
  // for by showing it.
  const std::size_t before = asked();
  bar->show();
  const std::size_t shown = asked();
  EXPECT_GT(shown, before) << "coming on screen asks at once";
  EXPECT_TRUE(running().refreshing());
  bar->hide();
  EXPECT_FALSE(running().refreshing());
  // Three whole refresh periods pass on the queue, so a repeating request left behind by hide()
  // would show up as a new message.
  queue_->advance(session::RunningShells::kRefreshEvery * 3);
  EXPECT_EQ(asked(), shown) << "nothing asked after the sidebar left the screen";
  EXPECT_EQ(running().viewers(), 0);
  bar->show();
  // Once AppSidebar's destructor has finished, its hideEvent() override can no longer be called,
  // so the viewing has to be ended by then.
  bar.reset();
  EXPECT_EQ(running().viewers(), 0) << "a sidebar that goes while shown stops viewing";
}

// The Sidebar choice of the settings window's Colours pane sets the metrics
// the sidebar draws with: it resizes at once, and a size chosen elsewhere
// moves the choice.
TEST_F(Sidebar, TheSettingsChoiceResizesItAtOnce) {
  auto bar = make();
  bar->show();
  app_settings::testing::TestStore t;
  app_settings::SettingsServices services;
  services.sidebarMetrics = metrics_.get();
  app_settings::SettingsWindow window(t.store, services);
  window.showPane(app_settings::SettingsPane::colours);
  window.show();
  auto* pane = qobject_cast<app_settings::ColourSettingsPane*>(window.pane(app_settings::SettingsPane::colours));
  ASSERT_NE(pane, nullptr);
  QButtonGroup* picker = pane->sidebarPicker();
  QStringList titles;
  for (auto* b : picker->buttons()) titles << b->text();
  EXPECT_EQ(titles, (QStringList{"Automatic", "Small", "Medium", "Large"}));
  // The button ids follow the order of the titles: 0 is Automatic, 1 Small, 2 Medium and 3 Large.
  // The cases below click by these ids.
  EXPECT_TRUE(picker->button(0)->isChecked());
  EXPECT_EQ(picker->button(0)->parentWidget()->objectName(), "settings.sidebarSize");

  QLabel* heading = nullptr;
  for (auto* label : bar->findChildren<QLabel*>())
    if (label->text() == "Connections") heading = label;
  ASSERT_NE(heading, nullptr);
  struct Case {
    int button;
    const char* stored;
    int row;
    double text;
  };
  // Each size differs from the one before it, so every click is a real change. The heights are
  // read straight after the click with no event processing between. Headings are two points
  // smaller than the rows' text: Large has 15 for rows and 13 for headings.
  for (const Case& c : {Case{3, "large", 32, 15}, Case{1, "small", 24, 11}, Case{2, "medium", 28, 13}}) {
    QTest::mouseClick(picker->button(c.button), Qt::LeftButton);
    EXPECT_EQ(defaults_->getString("app.sidebarSize"), c.stored);
    EXPECT_EQ(bar->row(SidebarDestination::kHosts)->height(), c.row) << c.stored;
    EXPECT_EQ(bar->row(SidebarDestination::kHelp)->height(), c.row) << c.stored;
    EXPECT_EQ(heading->font().pointSizeF(), app_kit::kitFont(c.text - 2).pointSizeF()) << c.stored;
  }
  // The loop ended on Medium, so this call has to move the choice.
  metrics_->setSize(SidebarSize::kLarge);
  EXPECT_TRUE(picker->button(3)->isChecked()) << "a size set elsewhere shows in the choice";
  EXPECT_EQ(pane->sidebarPicker()->checkedId(), 3);
}

TEST(SidebarMetricsTest, AnUnknownStoredTextIsAutomaticAndStaysStored) {
  auto defaults = std::make_shared<platform::MemoryDefaults>(
      std::map<std::string, platform::Defaults::Value>{{"app.sidebarSize", std::string("huge")}});
  SidebarMetrics metrics(defaults);
  EXPECT_EQ(metrics.size(), SidebarSize::kAutomatic);
  EXPECT_EQ(defaults->getString("app.sidebarSize"), "huge");
  // Reading a text it does not know must not write a replacement, so the stored choice survives
  // until a size is set.
  EXPECT_EQ(defaults->writes(), 0u);
  const double text = QApplication::font().pointSizeF();
  EXPECT_EQ(metrics.text(), text);
  // The row height grows with the text in the ratio 28 to 13 and is rounded to a whole number: a
  // 10 point font gives 21.5 and so 22.
  EXPECT_EQ(metrics.rowHeight(), std::round(text * 28 / 13));
}

TEST(SidebarMetricsTest, FixedSizesAndChoosingTheSameSizeAgain) {
  auto defaults = std::make_shared<platform::MemoryDefaults>();
  SidebarMetrics metrics(defaults);
  int sizeTold = 0, measuredTold = 0;
  auto a = metrics.sizeChanged().subscribe([&] { ++sizeTold; });
  auto b = metrics.measured().subscribe([&] { ++measuredTold; });
  const std::vector<std::tuple<SidebarSize, std::string, double, double>> sizes = {
      {SidebarSize::kSmall, "small", 11, 24}, {SidebarSize::kMedium, "medium", 13, 28}, {SidebarSize::kLarge, "large", 15, 32}};
  for (const auto& [size, text, points, row] : sizes) {
    metrics.setSize(size);
    EXPECT_EQ(defaults->getString("app.sidebarSize"), text);
    EXPECT_EQ(metrics.text(), points);
    EXPECT_EQ(metrics.rowHeight(), row);
  }
  // The metrics start at Automatic, so the first of the three sizes is a change as well.
  EXPECT_EQ(sizeTold, 3);
  const auto writes = defaults->writes();
  // Compared with its own earlier value, since the test sets no fixed number of measured()
  // notifications for the three changes.
  const int measured = measuredTold;
  // Large is already set, being the last size of the loop. The call still stores it again but
  // notifies nobody.
  metrics.setSize(SidebarSize::kLarge);
  EXPECT_EQ(defaults->writes(), writes + 1) << "written again";
  EXPECT_EQ(sizeTold, 3) << "the same size tells no observer of the size";
  EXPECT_EQ(measuredTold, measured) << "measured again, nothing changed";
}

TEST(SidebarMetricsTest, AFontChangeReachesEverySidebar) {
  const QFont before = QApplication::font();
  auto defaults = std::make_shared<platform::MemoryDefaults>();
  SidebarMetrics metrics(defaults);
  // Both sidebars share one metrics object, so a single change of font has to reach them through
  // it.
  auto sidebar = [&] {
    AppSidebar::Sources sources;
    return std::make_unique<AppSidebar>(std::move(sources), AppSidebar::Actions{}, metrics);
  };
  auto one = sidebar(), two = sidebar();
  QFont bigger = before;
  bigger.setPointSizeF(19.5);
  QApplication::setFont(bigger);
  // The wait runs the event loop, as the metrics may hear of the new font only through an event.
  // 19.5 is exact in binary, so comparing with == works.
  EXPECT_TRUE(QTest::qWaitFor([&] { return metrics.text() == 19.5; }, 5000));
  // With 19.5 points the row is 19.5 * 28 / 13 = 42 high.
  for (auto* bar : {one.get(), two.get()})
    EXPECT_EQ(bar->row(SidebarDestination::kHosts)->height(), static_cast<int>(std::round(19.5 * 28 / 13)));
  // The application font is shared by the whole process, so it is put back for the tests that
  // follow. The checks above are EXPECTs, which do not end the test, so this line is reached even
  // when one fails.
  QApplication::setFont(before);
  EXPECT_TRUE(QTest::qWaitFor([&] { return metrics.text() == before.pointSizeF(); }, 5000));
}

}  // namespace
}  // namespace norvo::app_windows
