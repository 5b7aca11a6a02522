#include "app/files/files_collection.h"
#include "app/windows/app_controller.h"
#include "app/hosts/team_views.h"

#include <gtest/gtest.h>

#include "app/files/files_pasteboard.h"
#include "app/files/qt_thumbnail_images.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <nlohmann/json.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QClipboard>
#include <google/protobuf/text_format.h>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include "app/defaults/qt_defaults.h"
#include "app/kit/dialog_view.h"
#include "app/settings/settings_window.h"
#include "app/settings/sync_section.h"
#include "app/terminal/terminal_view.h"
#include "app/windows/app_push_channel.h"
#include "app/windows/dialog_panel.h"
#include "app/windows/main_menu.h"
#include "app/windows/window_content.h"
#include "app/windows/window_controller.h"
#include "app/testing/screenshot.h"
#include "base/hooks.h"
#include "base/set_aside.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "cloud/transport.h"
#include "filebrowser/files_places.h"
#include "hosts/host_book_store.h"
#include "app/snippets/snippets_menu.h"
#include "snippets/snippet_book_store.h"
#include "platform/testing/loopback_http.h"
#include "platform/defaults.h"
#include "base/private_file.h"
#include "platform/owner_check.h"
#include "platform/push_channel.h"
#include "platform/secret_store.h"
#include "session/testing/recording_link.h"
#include "settings/terminal_settings_store.h"
#include "terminalkit/terminal_find.h"
#include "terminalkit/terminal_paste_history.h"
#include "terminalkit/testing/resource_folder.h"

namespace norvo::app_windows {
namespace {

using namespace std::chrono_literals;

class AppControllerTest : public ::testing::Test {
 protected:
  std::unique_ptr<AppController> make() {
    AppController::Options options;
    options.supportFolder = folder_.path().string();
    options.defaults = fileDefaults_ ? fileDefaults_ : std::static_pointer_cast<platform::Defaults>(defaults_);
    options.session.keys = keys_;
    options.session.queue = queue_;
    if (keeperCandidates_) options.session.bundle.keeperCandidates = *keeperCandidates_;
    options.session.makeLink = [this](session::CoreLink::Handler handler) {
      handler_ = handler;
      return std::make_unique<session::testing::RecordingLink>(handler, sent_, running_);
    };
    options.windows.queue = queue_;
    options.windows.bootID = [] { return std::string("boot"); };
    options.askQuit = [this] {
      ++questions_;
      return quitAnswer_;
    };
    options.showUnavailable = [this](const std::string& text) { unavailable_.push_back(text); };
    options.watchKernelNetwork = watchKernelNetwork_;
    // The machine's own buses and X server say nothing of these tests.
    options.presence.systemBus = "unix:path=/nonexistent/system";
    options.presence.sessionBus = "unix:path=/nonexistent/session";
    options.presence.x11 = false;
    options.program = folder_.write("bin/norvo", kOldBuild);
    options.relaunch = [this](const std::string& program) { relaunched_.push_back(program); };
    options.tellUpdate = [this](const std::string& title, const std::string& text) { updateTold_.push_back(title + ": " + text); };
    return std::make_unique<AppController>(std::move(options));
  }
  // `saved` added to the book, and a terminal of the session to its address and user.
  static std::shared_ptr<session::TerminalHandle> terminalOnSavedHost(AppController& app, const hosts::SavedHost& saved) {
    hosts::HostBook book = app.context().connect.book();
    book.hosts.push_back(saved);
    app.context().connect.replaceBook(std::move(book));
    cv1::Destination destination;
    destination.set_host(saved.address);
    if (!saved.user.empty()) destination.set_user(saved.user);
    auto handle = app.session().makeHandle(app.session().takeTerminalID(), destination);
    app.session().terminals()[handle->id()] = handle;
    return handle;
  }
  void ready(const std::string& unavailable = {}) {
    cv1::CoreToApp m;
    m.mutable_ready()->set_local_unavailable(unavailable);
    handler_(m);
    queue_->runPending();
  }

  base::testing::TempDir folder_{"nv-app"};
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::MemoryDefaults> defaults_ = std::make_shared<platform::MemoryDefaults>();
  std::shared_ptr<session::testing::Sent> sent_ = std::make_shared<session::testing::Sent>();
  std::shared_ptr<bool> running_ = std::make_shared<bool>(false);
  session::CoreLink::Handler handler_;
  int questions_ = 0;
  std::pair<bool, bool> quitAnswer_{true, false};
  bool watchKernelNetwork_ = true;
  std::vector<std::string> unavailable_;
  std::optional<std::vector<std::string>> keeperCandidates_;
  std::shared_ptr<platform::Defaults> fileDefaults_;  // in place of defaults_
  std::optional<identity::KeychainIdentityStore::Backing> keys_;
  std::vector<std::string> relaunched_;
  std::vector<std::string> updateTold_;
  static constexpr const char* kOldBuild = "#!/bin/sh\necho old\n";
};

TEST_F(AppControllerTest, StartsTheCoreAndRestoresWhenItIsReady) {
  auto app = make();
  app->launch();
  EXPECT_EQ(sent_->of(cv1::AppToCore::kStart).size(), 1u);
  // The theme's colours in force reach the core at start.
  EXPECT_EQ(sent_->of(cv1::AppToCore::kColors).size(), 1u);
  EXPECT_FALSE(app->windows().restored());
  ready();
  EXPECT_TRUE(app->windows().restored());
  ASSERT_EQ(app->windows().controllers().size(), 1u);
  // A first start shows the hosts page and starts no shell.
  EXPECT_TRUE(app->windows().controllers().front()->model().tabs().empty());
  EXPECT_TRUE(app->windows().controllers().front()->model().showsHosts());
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kOpenLocal).empty());
  EXPECT_FALSE(app->windows().controllers().front()->menuBar()->actions().isEmpty());
}

// Every hook the app's models list for themselves (the session, the
// attention tracker, the window context with the models it holds, the
// snippets and triggers) is wired once the app has started, but for those
// that may stay unset, named here with the reason; a hook added to a model's
// list and left unwired fails this. Then the app's other wiring.
TEST_F(AppControllerTest, EveryHookIsWiredAtStartUp) {
  // Notifications on with a relay nobody answers at, and a turn of the push
  // channel nobody else takes.
  defaults_->setBool("push.enabled", true);
  defaults_->setString("push.relayURL", "https://127.0.0.1:9/relay");
  // The device's relay requests come back through the main queue, as in the app.
  struct MainQueue {
    std::shared_ptr<platform::MainQueue> previous;
    ~MainQueue() { platform::setMainQueue(previous); }
  } main{platform::setMainQueue(queue_)};
  const std::string runtime = folder_.path().string() + "/run";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  base::testing::ScopedEnv runtimeFolder("XDG_RUNTIME_DIR", runtime);
  auto app = make();
  app->launch();
  ready();
  const auto holdsChannel = [&] {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(10ms))
      if (app->pushChannel() && app->pushChannel()->holding()) return true;
    return false;
  };
  const std::map<std::string, std::string> mayStay = {
      {"attention.deliver", "the tracker's own post, toward the app's notification centre (below)"},
      {"attention.nameOf", "the tracker's own: the pane's title"},
      {"context.connect.ownerCheckName", "named from the owner check, which this test's app runs without"},
      {"context.pages.downloadsFolder", "the Downloads folder; tests name their own"},
  };
  session::TerminalSession& s = app->session();
  MacContext& x = app->context();
  attention::Attention& a = app->attention();
  // The holders as made, before anything is filled: their defaults.
  MacContext fresh(app->context().session, nullptr);
  attention::Attention freshTracker(attention::Attention::Options{});
  std::vector<std::string> unwired;
  const auto gather = [&](const std::string& holder, const base::Hooks& wired, const base::Hooks& made) {
    for (const std::string& name : base::unwired(wired, made)) unwired.push_back(holder + "." + name);
  };
  gather("session", s.hooks(), {});
  gather("attention", a.hooks(), freshTracker.hooks());
  gather("context", x.hooks(), fresh.hooks());
  gather("snippets", app->snippets().hooks(), {});
  gather("triggers", app->triggers().hooks(), {});
  std::sort(unwired.begin(), unwired.end());
  std::vector<std::string> allowed;
  for (const auto& [name, why] : mayStay) allowed.push_back(name);
  EXPECT_EQ(unwired, allowed) << "a hook left at its default, or one listed as staying that is wired now";

  // What is not a model's hook: the app's objects in their places.
  const std::vector<std::pair<std::string, bool>> wiring = {
      {"session.attention is the app's", s.attention.get() == &a},
      {"attention.notificationCentre", a.notificationCentre() != nullptr},
      {"pickedFolders.defaults", filebrowser::PickedFolders::shared().defaults() == s.defaults()},
      {"windows.attention", app->windows().attentionModel() == &a && app->windows().attention() != nullptr},
      // The bell of the notices in the window's tab strip.
      {"strip.notices", app->windows().controllers().front()->findChild<QAbstractButton*>("tab.notices") != nullptr},
      {"appsync.signedIn", bool(app->appSync().options().signedIn)},
      {"context.keysPush", x.keysPush && x.keysPush->withdrawLost && x.keysPush->removeDevice},
      {"context.pages.makeView", bool(x.pages.makeView)},
      {"appsync.teams", bool(app->appSync().options().teams)},
      {"context.teams", x.teams == &app->teamSharing()},
      {"context.history.app", x.history && &x.history() == &app->history()},
      {"context.records.file", x.records.path() == folder_.path().string() + "/key-records.json"},
      {"owner.windowOf", bool(app->ownerWindows().windowOf)},
      {"files.pasteboard",
       dynamic_cast<app_files::QtFilesPasteboard*>(filebrowser::FilesPasteboard::shared().get()) != nullptr},
      {"files.thumbnailImages",
       dynamic_cast<app_files::QtThumbnailImages*>(filebrowser::FileThumbnails::platformImages().get()) != nullptr},
      {"push.channel", holdsChannel()},
      {"push.pushArrived", bool(app->pushArrived)},
      {"push.model", app->pushModel() != nullptr},
      {"settings.notifications", app->settingsServices().notifications.model == app->pushModel() &&
                                     app->pushModel() != nullptr &&
                                     app->settingsServices().notifications.relays == app->relayChoice() &&
                                     app->relayChoice() != nullptr},
      // The service finds the relay while the app is closed.
      {"push.sharedRelay", std::filesystem::exists(folder_.path() / std::string(platform::kRelaySettingsFile))},
  };
  for (const auto& [name, wired] : wiring) EXPECT_TRUE(wired) << name << " is not in place";
  // The keys left the app: the listing keys and the revoked ones.
  EXPECT_EQ(sent_->of(cv1::AppToCore::kSetListingKeys).size(), 1u);
  EXPECT_EQ(sent_->of(cv1::AppToCore::kSetRevokedKeys).size(), 1u);
  // The count runs from the start.
  EXPECT_EQ(a.badgeShown(), 0);
}

// What the core reports of a terminal reaches the book, the clipboard and the
// key records: an opened shell fills in the saved host's login user and what
// it runs, and clears that destination's refused key; a program's copy lands
// on the clipboard; a failed key install is told.
TEST_F(AppControllerTest, TerminalReportsReachTheBookTheClipboardAndTheKeyRecords) {
  auto app = make();
  app->launch();
  ready();
  connect::ConnectModel& book = app->context().connect;
  hosts::SavedHost saved;
  saved.id = hosts::Uuid::random();
  saved.address = "build.example";
  auto handle = terminalOnSavedHost(*app, saved);
  cv1::CoreToApp refused;
  refused.mutable_host_key_changed()->set_terminal_id(handle->id());
  refused.mutable_host_key_changed()->set_host("build.example");
  handler_(refused);
  queue_->runPending();
  ASSERT_EQ(app->context().records.refused().size(), 1u);

  cv1::CoreToApp opened;
  opened.mutable_opened()->set_terminal_id(handle->id());
  // A host without a user logs in as this computer's user.
  const std::string me = ::getpwuid(::getuid())->pw_name;
  opened.mutable_opened()->set_login_user(me);
  opened.mutable_opened()->set_host_system("Linux");
  opened.mutable_opened()->set_host_os("debian");
  handler_(opened);
  queue_->runPending();
  const auto host = book.savedHostByID(saved.id);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->user, me);
  EXPECT_EQ(host->system, "Linux");
  EXPECT_TRUE(app->context().records.refused().empty());

  cv1::CoreToApp copied;
  copied.mutable_clipboard()->set_text("copied by a program");
  handler_(copied);
  queue_->runPending();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "copied by a program");

  cv1::CoreToApp failed;
  failed.mutable_device_key_installed()->set_host("ada@build.example");
  failed.mutable_device_key_installed()->set_error("authorized_keys is not writable");
  handler_(failed);
  queue_->runPending();
  ASSERT_TRUE(app->context().records.installFailure());
  bool told = false;
  for (QWidget* w : QApplication::allWidgets())
    if (auto* card = qobject_cast<app_kit::NVDialog*>(w); card != nullptr && !card->answered())
      told = told || card->content().title == "This device's key is not on ada@build.example";
  EXPECT_TRUE(told);
}

// About opens the settings window on its About pane; the window's panes get
// the app's triggers, this device's name and the keeper the app starts.
TEST_F(AppControllerTest, AboutShowsTheSettingsAboutPaneAndEveryPaneHasItsServices) {
  auto app = make();
  app->launch();
  ready();
  QAction* about = nullptr;
  for (QAction* menu : app->windows().controllers().front()->menuBar()->actions()) {
    for (QAction* item : menu->menu()->actions()) {
      if (item->text().startsWith("About ")) about = item;
    }
  }
  ASSERT_NE(about, nullptr);
  about->trigger();
  app_settings::SettingsWindow* settings = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* w = qobject_cast<app_settings::SettingsWindow*>(top)) settings = w;
  }
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(settings->isVisible());
  EXPECT_EQ(settings->currentPane(), app_settings::SettingsPane::about);
  EXPECT_NE(settings->pane(app_settings::SettingsPane::triggers)->findChild<QWidget*>("trigger.new"), nullptr);
  EXPECT_NE(settings->pane(app_settings::SettingsPane::iCloud)->findChild<QWidget*>("settings.deviceName"), nullptr);
  settings->close();
}

// The Edit menu works on whatever has the keyboard; what that view cannot do
// is disabled while the menu is open.
TEST_F(AppControllerTest, EditItemsGoToTheFocusedFieldAndAreDisabledWhereTheyCannotRun) {
  auto app = make();
  app->launch();
  ready();
  MacWindowController& window = *app->windows().controllers().front();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QMenu* edit = nullptr;
  for (QAction* menu : window.menuBar()->actions()) {
    if (menu->text() == "Edit") edit = menu->menu();
  }
  ASSERT_NE(edit, nullptr);
  auto item = [&](const QString& title) {
    for (QAction* a : edit->actions()) {
      if (a->text() == title) return a;
    }
    ADD_FAILURE() << title.toStdString();
    return static_cast<QAction*>(nullptr);
  };
  EXPECT_EQ(item("Copy")->shortcut(), QKeySequence("Ctrl+Shift+C"));
  EXPECT_EQ(item("Redo")->shortcut(), QKeySequence("Ctrl+Alt+Shift+Z"));

  auto* field = new QLineEdit(&window);
  field->show();
  field->setFocus();
  QCoreApplication::processEvents();  // the states follow the focus on the next turn
  QTest::keyClicks(field, "uname -a");
  item("Select All")->trigger();
  item("Cut")->trigger();
  EXPECT_EQ(field->text(), "");
  item("Paste")->trigger();
  item("Paste")->trigger();
  EXPECT_EQ(field->text(), "uname -auname -a");
  item("Undo")->trigger();
  EXPECT_EQ(field->text(), "uname -a");

  // The states follow the focus without the menu opening.
  auto* button = new QPushButton("x", &window);
  button->show();
  button->setFocus();
  QCoreApplication::processEvents();
  EXPECT_FALSE(item("Copy")->isEnabled());
  field->setFocus();
  QCoreApplication::processEvents();
  EXPECT_TRUE(item("Copy")->isEnabled());

  // A files list takes the plain Ctrl keys of a Linux file manager: the
  // items show those while it has the keyboard, and the app's keys again after.
  auto* list = new QListWidget(&window);
  app_files::FilesCollection::Source files;
  files.actions = [] { return filebrowser::FilesCollectionActions{}; };
  new app_files::FilesCollection(list, std::move(files));
  list->show();
  list->setFocus();
  QCoreApplication::processEvents();
  EXPECT_EQ(item("Copy")->shortcut(), QKeySequence("Ctrl+C"));
  EXPECT_EQ(item("Paste")->shortcut(), QKeySequence("Ctrl+V"));
  EXPECT_EQ(item("Undo")->shortcut(), QKeySequence("Ctrl+Z"));
  EXPECT_EQ(item("Redo")->shortcut(), QKeySequence("Ctrl+Shift+Z"));
  field->setFocus();
  QCoreApplication::processEvents();
  EXPECT_EQ(item("Copy")->shortcut(), QKeySequence("Ctrl+Shift+C"));
  EXPECT_EQ(item("Redo")->shortcut(), QKeySequence("Ctrl+Alt+Shift+Z"));
}

TEST(MenuKeys, CommandKeysTakeTheirLinuxForms) {
  using K = MenuKey;
  struct Case {
    MenuKey key;
    const char* linux;
  };
  const Case cases[] = {
      {{K::kCommand, Qt::Key_T}, "Ctrl+Shift+T"},
      {{K::kCommand | K::kShift, Qt::Key_T}, "Ctrl+Alt+Shift+T"},
      {{K::kCommand | K::kOption, Qt::Key_W}, "Ctrl+Alt+W"},
      {{K::kCommand | K::kControl, Qt::Key_Equal}, "Ctrl+Alt+="},
      {{K::kCommand | K::kShift, Qt::Key_PageUp}, "Ctrl+PgUp"},
      {{K::kControl, Qt::Key_Tab}, "Ctrl+Tab"},
      {{K::kControl | K::kShift, Qt::Key_Tab}, "Ctrl+Shift+Tab"},
      {{K::kCommand, 0}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(linuxShortcut(c.key).toString(), c.linux) << c.linux;
}

class MenuTest : public AppControllerTest {
 protected:
  void SetUp() override {
    app_ = make();
    app_->launch();
    ready();
    window_ = app_->windows().controllers().front();
  }
  // The item of `menu` titled `title`, made current as the menu opens.
  QAction* item(const QString& menu, const QString& title) {
    for (QAction* m : window_->menuBar()->actions()) {
      if (m->text() != menu) continue;
      emit m->menu()->aboutToShow();
      for (QAction* a : m->menu()->actions()) {
        if (a->text() == title) return a;
      }
    }
    ADD_FAILURE() << title.toStdString();
    return nullptr;
  }

  std::unique_ptr<AppController> app_;
  MacWindowController* window_ = nullptr;
};

// The menus in their order; "Open Location…" opens a page beside, and "Show
// Side Panel" opens the window's panel.
TEST_F(MenuTest, MenusInTheirOrderWithTheirItemsEnabled) {
  QStringList menus;
  for (QAction* m : window_->menuBar()->actions()) menus << m->text();
  EXPECT_EQ(menus, (QStringList{"Norvo", "Shell", "Edit", "Snippets", "View", "Window", "Help"}));
  QAction* open = item("Shell", QString::fromUtf8("Open Location…"));
  EXPECT_EQ(open->shortcut(), QKeySequence("Ctrl+Shift+L"));
  // Shown as the keys read; X11's Backtab finds it as Shift+Tab.
  EXPECT_EQ(item("Window", "Select Previous Tab")->shortcut(), QKeySequence("Ctrl+Shift+Tab"));
  window_->openNewDesk();
  ASSERT_TRUE(window_->canShowDesk());
  EXPECT_TRUE(item("Shell", "Split Left and Right")->isEnabled());
  // "End Shell" is on only for a shell that closing would let go.
  EXPECT_FALSE(item("Shell", "End Shell")->isEnabled());
  session::TerminalHandle* front = window_->model().frontHandle();
  ASSERT_NE(front, nullptr);
  front->setKeeperID("0123456789abcdef");
  front->setKeeperStartedByID("OTHER-DEVICE");
  EXPECT_TRUE(item("Shell", "End Shell")->isEnabled());
  ASSERT_TRUE(item("View", "Show Side Panel")->isEnabled());
  item("View", "Show Side Panel")->trigger();
  EXPECT_TRUE(window_->model().panelOpen());
  EXPECT_TRUE(item("Shell", QString::fromUtf8("Open Location…"))->isEnabled());

  // Norvo Help only switches the window to its help page.
  const auto serial = window_->model().help.serial();
  ASSERT_TRUE(item("Help", "Norvo Help")->isEnabled());
  item("Help", "Norvo Help")->trigger();
  EXPECT_EQ(window_->model().page(), desks::SidebarDestination::kHelp);
  EXPECT_TRUE(window_->model().showsHosts());
  EXPECT_EQ(window_->model().help.serial(), serial);

  window_->show();
  window_->showMinimized();
  item("Window", "Bring All to Front")->trigger();
  EXPECT_FALSE(window_->isMinimized());
}

// "Go to Next Waiting" is on while a pane needs the user and shows the one
// that began waiting last; a wait the user has seen no longer counts.
TEST_F(MenuTest, GoToNextWaitingShowsThePaneThatNeedsTheUser) {
  EXPECT_FALSE(item("View", "Go to Next Waiting")->isEnabled());
  EXPECT_EQ(item("View", "Go to Next Waiting")->shortcut(), QKeySequence("Ctrl+Alt+Shift+U"));
  window_->openNewDesk();
  window_->openNewDesk();
  ASSERT_EQ(window_->model().tabs().size(), 2u);
  session::TerminalHandle& first = *window_->model().tabs()[0]->handles().begin()->second;
  app_->attention().bell(first);
  ASSERT_TRUE(item("View", "Go to Next Waiting")->isEnabled());
  if (app_testing::screenshotsWanted()) {
    for (QAction* m : window_->menuBar()->actions())
      if (m->text() == "View") app_testing::saveScreenshot(*m->menu(), "view-menu-go-to-next-waiting");
  }
  item("View", "Go to Next Waiting")->trigger();
  EXPECT_EQ(window_->model().selected(), 0);
  app_->attention().seen(first);
  EXPECT_FALSE(item("View", "Go to Next Waiting")->isEnabled());
}

// "Check for Updates…" is off without a feed; a verified later build is put
// in place and the app relaunches without the quit question; a wrong digest
// says why and changes nothing.
TEST_F(MenuTest, CheckForUpdatesRelaunchesAVerifiedBuildWithoutTheQuitQuestion) {
  const QString title = QString::fromUtf8("Check for Updates…");
  EXPECT_FALSE(item("Norvo", title)->isEnabled());
  platform::testing::LoopbackServer server;
  const std::string build = "#!/bin/sh\necho new\n";
  server.put("/build", build);
  platform::testing::UpdateSigner signer;
  auto feed = [&](const std::string& digest) {
    server.put("/feed.json", nlohmann::json{{"version", "99.0"},
                                            {"url", server.url("/build")},
                                            {"sha256", digest},
                                            {"signature", signer.sign(build)}}
                                 .dump());
  };
  defaults_->setString("app.updateFeed", server.url("/feed.json"));
  app_->settings().setAskBeforeQuitting(true);
  const std::string program = (folder_.path() / "bin/norvo").string();

  // Without a pinned key nothing is installed, however sound the build.
  feed(platform::testing::sha256(build));
  item("Norvo", title)->trigger();
  ASSERT_TRUE(queue_->runUntil([&] { return !updateTold_.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(updateTold_.front(), "The update was not installed: " + std::string(platform::kNeedsKey));
  defaults_->setString("app.updateKey", signer.publicKey());
  feed(std::string(64, '0'));
  item("Norvo", title)->trigger();
  ASSERT_TRUE(queue_->runUntil([&] { return updateTold_.size() == 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(updateTold_.back(), "The update was not installed: the download's SHA-256 does not match the update feed");
  std::ifstream old(program);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), kOldBuild);
  EXPECT_FALSE(app_->quitting());

  feed(platform::testing::sha256(build));
  ASSERT_TRUE(item("Norvo", title)->isEnabled());
  item("Norvo", title)->trigger();
  ASSERT_TRUE(queue_->runUntil([&] { return !relaunched_.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(relaunched_, std::vector<std::string>{program});
  EXPECT_TRUE(app_->updater().isRelaunchingForUpdate());
  EXPECT_TRUE(app_->quitting());
  EXPECT_EQ(questions_, 0);
}

// The text size steps of the View menu, and where they stop.
TEST_F(MenuTest, TextSizeItemsStepAndAreDisabledAtTheirEnds) {
  struct Case {
    double size;
    const char* item;
    std::optional<double> after;  // none: disabled
  };
  const Case cases[] = {
      {34, "Bigger Text", 36}, {35, "Bigger Text", std::nullopt}, {15, "Bigger Text", 16}, {16, "Bigger Text", 18},
      {17, "Smaller Text", 15}, {16, "Smaller Text", 15}, {10, "Smaller Text", 9}, {9.5, "Smaller Text", std::nullopt},
      {9, "Smaller Text", std::nullopt}, {13, "Actual Size", std::nullopt}, {13.5, "Actual Size", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " at " + std::to_string(c.size));
    app_->settings().setFontSize(c.size);
    QAction* action = item("View", c.item);
    EXPECT_EQ(action->isEnabled(), c.after.has_value());
    action->trigger();
    EXPECT_EQ(app_->settings().fontSize(), c.after.value_or(c.size));
  }
  // The hidden Bigger Text keeps its key.
  app_->settings().setFontSize(13);
  QAction* hidden = nullptr;
  for (QAction* a : window_->actions()) {
    if (a->shortcut() == QKeySequence("Ctrl+Shift+=")) hidden = a;
  }
  ASSERT_NE(hidden, nullptr);
  hidden->trigger();
  EXPECT_EQ(app_->settings().fontSize(), 14);
}

// Prompt and output items act on the focused terminal's commands, and are
// disabled without a terminal.
TEST_F(MenuTest, TerminalItemsGoToTheFocusedTerminal) {
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  EXPECT_FALSE(item("Edit", "Select Output")->isEnabled());

  auto model = std::make_shared<terminalkit::TerminalModel>(terminalkit::TerminalID{3}, nullptr);
  terminalkit::v1::TerminalFrame frame;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(R"(seq: 1 columns: 80 rows: 24
    changed_rows { index: 0 line { runs { text: "$ make" } mark { prompt: true } } }
    changed_rows { index: 1 line { runs { text: "built" } mark { output: true command: "make" end { column: 5 exit_code: 0 } } } }
    changed_rows { index: 2 line { runs { text: "$ ls" } mark { prompt: true } } })", &frame));
  ASSERT_TRUE(model->apply(frame));
  auto* terminal = new app_terminal::TerminalView(13, window_);
  terminal->attach(model, [](const auto&) {}, [](const auto&) {});
  terminal->resize(640, 400);
  terminal->show();
  terminal->setFocus();
  ASSERT_EQ(window_->focusWidget(), terminal);

  // Up to "make", whose output the next two items take, then down to "ls".
  const std::int64_t base = model->historyBase();
  item("Edit", "Previous Prompt")->trigger();
  EXPECT_EQ(terminal->core().jumpedPrompt, std::optional<std::int64_t>(base));
  QApplication::clipboard()->clear();
  terminalkit::TerminalPasteHistory::shared().texts.clear();
  item("Edit", "Copy Output")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "built");
  EXPECT_EQ(terminalkit::TerminalPasteHistory::shared().texts, std::vector<std::string>{"built"})
      << "a copied output is offered again like any copy";
  item("Edit", "Select Output")->trigger();
  EXPECT_EQ(terminal->core().selectedText(), std::optional<std::string>("built"));
  item("Edit", "Next Prompt")->trigger();
  EXPECT_EQ(terminal->core().jumpedPrompt, std::optional<std::int64_t>(base + 2));
  // Select All from the menu, as its key does in the view.
  ASSERT_TRUE(item("Edit", "Select All")->isEnabled());
  item("Edit", "Select All")->trigger();
  const auto all = terminal->core().selectedText();
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->starts_with("$ make\nbuilt\n$ ls")) << *all;

  // Each terminal action in the menu shows the key the view binds for it:
  // one key each, the same in both.
  for (const auto action : terminalkit::TerminalActions::kAllCases) {
    const QString title = QString::fromUtf8(terminalkit::TerminalActions::title(action).data());
    QAction* listed = nullptr;
    for (QAction* m : window_->menuBar()->actions())
      for (QAction* a : m->menu()->actions())
        if (a->text() == title) listed = a;
    if (listed == nullptr) continue;
    EXPECT_EQ(listed->shortcut(), terminal->action(action)->shortcut()) << title.toStdString();
  }

  // Find opens on the focused terminal; a step from the keyboard shows the
  // bar there when it is hidden (it used to wait for the bar).
  const auto& find = window_->model().find();
  ASSERT_FALSE(find->shown());
  ASSERT_TRUE(item("Edit", "Find Next")->isEnabled());
  item("Edit", "Find Next")->trigger();
  EXPECT_TRUE(find->shown());
  EXPECT_EQ(find->active(), std::optional(terminalkit::TerminalID{3}));
  find->close();
  item("Edit", QString::fromUtf8("Find…"))->trigger();
  EXPECT_TRUE(find->shown());

  // A menu closed with Escape gives the keyboard back to the terminal: the
  // next keys go to the shell and the next menu still acts on the terminal.
  find->close();
  terminal->setFocus();
  QMenu* editMenu = nullptr;
  for (QAction* m : window_->menuBar()->actions())
    if (m->text() == "Edit") editMenu = m->menu();
  ASSERT_NE(editMenu, nullptr);
  window_->menuBar()->setActiveAction(editMenu->menuAction());
  ASSERT_TRUE(QTest::qWaitFor([&] { return editMenu->isVisible(); }));
  QTest::keyClick(editMenu, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !editMenu->isVisible(); }));
  EXPECT_EQ(window_->focusWidget(), terminal);
  EXPECT_TRUE(item("Edit", "Select All")->isEnabled());
}

// "Paste from History…" opens the focused terminal's menu of the texts
// pasted lately; choosing one pastes it into that terminal.
TEST_F(MenuTest, PasteFromHistoryOpensTheFocusedTerminalsPasteHistory) {
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  QAction* paste = item("Edit", QString::fromUtf8("Paste from History…"));
  ASSERT_NE(paste, nullptr);
  EXPECT_FALSE(paste->isEnabled()) << "no terminal has the keyboard";
  QStringList edit;
  for (QAction* m : window_->menuBar()->actions())
    if (m->text() == "Edit")
      for (QAction* a : m->menu()->actions()) edit << a->text();
  EXPECT_EQ(edit.indexOf("Move Item Here"), edit.indexOf("Paste") + 1);
  EXPECT_EQ(edit.indexOf(QString::fromUtf8("Paste from History…")), edit.indexOf("Move Item Here") + 1);
  paste->trigger();  // nothing to open it on: nothing happens

  auto model = std::make_shared<terminalkit::TerminalModel>(terminalkit::TerminalID{4}, nullptr);
  terminalkit::v1::TerminalFrame frame;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      R"(seq: 1 columns: 80 rows: 24 changed_rows { index: 0 line { runs { text: "$ " } } })", &frame));
  ASSERT_TRUE(model->apply(frame));
  auto* terminal = new app_terminal::TerminalView(13, window_);
  std::vector<std::string> typed;
  terminal->attach(
      model,
      [&](const terminalkit::v1::TerminalInput& input) {
        if (input.kind_case() == terminalkit::v1::TerminalInput::kPaste) typed.push_back(input.paste());
      },
      [](const auto&) {});
  terminal->resize(640, 400);
  terminal->show();
  terminal->setFocus();
  ASSERT_EQ(window_->focusWidget(), terminal);
  terminalkit::TerminalPasteHistory::shared().texts = {"make test", "git status"};
  QStringList offered;
  terminal->popupMenu = [&](QMenu* menu, QPoint) {
    for (QAction* a : menu->actions()) offered << a->text();
    for (QAction* a : menu->actions())
      if (a->text().contains("git status")) a->trigger();
  };
  paste = item("Edit", QString::fromUtf8("Paste from History…"));
  EXPECT_TRUE(paste->isEnabled());
  paste->trigger();
  EXPECT_TRUE(offered.filter("make test").size() == 1 && offered.filter("git status").size() == 1) << offered.join("|").toStdString();
  EXPECT_EQ(typed, std::vector<std::string>{"git status"});
  terminalkit::TerminalPasteHistory::shared().texts.clear();
}

// The help book's table of keys names each menu item with the key the menu
// shows for it. Rows that name no item ("scroll the shell's history") or a
// range of keys are the help book's own.
TEST_F(MenuTest, TheHelpBooksKeysAreTheMenusKeys) {
  QFile file(QStringLiteral(NORVO_SOURCE_DIR "/helpbook/help/shortcuts.md"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  std::map<QString, QKeySequence> shown;
  for (QAction* m : window_->menuBar()->actions()) {
    emit m->menu()->aboutToShow();
    for (QAction* a : m->menu()->actions()) shown[a->text()] = a->shortcut();
  }
  int checked = 0;
  for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
    const QStringList cells = line.split('|');
    if (cells.size() != 4 || cells[1].contains(QStringLiteral(" to "))) continue;
    const QStringList keys = cells[1].trimmed().split(QStringLiteral(", "));
    const QStringList items = cells[2].trimmed().split(QStringLiteral(", "));
    if (keys.size() != items.size()) continue;
    for (qsizetype i = 0; i < keys.size(); ++i) {
      const auto found = shown.find(items[i]);
      if (found == shown.end()) continue;
      // Qt spells the page keys "PgUp" and "PgDown".
      const QString written = QString(keys[i]).replace("PageUp", "PgUp").replace("PageDown", "PgDown");
      EXPECT_EQ(found->second, QKeySequence(written)) << items[i].toStdString() << " is " << keys[i].toStdString();
      ++checked;
    }
  }
  EXPECT_GT(checked, 0) << "the table names no menu item";
}

// The host editor names this computer from Ready and lists another host's
// serial ports through the core, the core played here.
TEST_F(AppControllerTest, StartUpNamesThisComputerAndListsSerialPortsThroughTheCore) {
  auto app = make();
  app->launch();
  auto& model = app->context().connect;
  EXPECT_EQ(model.thisMachine(), "");
  EXPECT_NE(dynamic_cast<cloud::URLSessionTransport*>(model.cloudTransport()), nullptr);
  EXPECT_NE(dynamic_cast<cloud::CloudKeychain*>(model.cloudStore()), nullptr);
  cv1::CoreToApp m;
  m.mutable_ready()->set_machine("machine-7");
  handler_(m);
  queue_->runPending();
  EXPECT_EQ(model.thisMachine(), "machine-7");
  // The running shells file this computer's listings under its own saved host.
  EXPECT_EQ(app->context().running.thisMacHost(), std::nullopt);
  hosts::SavedHost here;
  here.id = hosts::Uuid::random();
  here.address = "localhost";
  here.machine = "machine-7";
  model.saveHost(here);
  const auto found = app->context().running.thisMacHost();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->id, here.id);

  ASSERT_TRUE(model.listSerialPorts());
  cv1::Destination far;
  far.set_host("studio.lan");
  std::vector<std::string> heard;
  model.listSerialPorts()(far, [&](const cv1::SerialPorts& answer) {
    for (const auto& port : answer.ports()) heard.push_back(port.path() + " " + port.name());
  });
  const auto asked = sent_->of(cv1::AppToCore::kListSerialPorts);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].list_serial_ports().destination().host(), "studio.lan");
  cv1::CoreToApp reply;
  reply.mutable_serial_ports()->set_request_id(asked[0].list_serial_ports().request_id());
  auto* port = reply.mutable_serial_ports()->add_ports();
  port->set_path("/dev/ttyUSB0");
  port->set_name("USB UART");
  handler_(reply);
  queue_->runPending();
  EXPECT_EQ(heard, std::vector<std::string>{"/dev/ttyUSB0 USB UART"});
}

// The kit's dialogs on screen now, by their titles.
std::vector<app_kit::NVDialog*> shownDialogs() {
  std::vector<app_kit::NVDialog*> shown;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible())
      for (auto* card : top->findChildren<app_kit::NVDialog*>()) shown.push_back(card);
  return shown;
}
app_kit::NVDialog* shownDialog(const std::string& title) {
  for (auto* card : shownDialogs())
    if (card->content().title.starts_with(title)) return card;
  return nullptr;
}
QPushButton* buttonOf(app_kit::NVDialog* card, const QString& text) {
  for (auto* b : card != nullptr ? card->buttons() : std::vector<QPushButton*>{})
    if (b->text() == text) return b;
  return nullptr;
}

// The key records follow the session's four reports from the start, kept in
// "key-records.json": a key put on a saved host is placed with the host's
// id (a report without an error is no failure), a refused host key is
// filed and forgotten, and an opened shell clears its destination's refusal.
TEST_F(AppControllerTest, TheKeyRecordsFollowTheSessionIntoTheirFile) {
  keys_ = identity::KeychainIdentityStore::Backing{platform::makeFileSecretStore(folder_.path().string() + "/secrets"),
                                                   std::make_shared<platform::ScriptedOwnerCheck>()};
  auto app = make();
  app->launch();
  ready();
  const std::string file = folder_.path().string() + "/key-records.json";
  connect::KeyRecords& records = app->context().records;
  ASSERT_EQ(records.path(), file);
  ASSERT_TRUE(app->session().identity());
  const std::string key = app->session().identity()->publicKeyBase64();
  hosts::SavedHost saved;
  saved.id = hosts::Uuid::random();
  saved.address = "build.example";
  saved.user = "ada";
  auto handle = terminalOnSavedHost(*app, saved);
  auto report = [&](const std::function<void(cv1::CoreToApp&)>& fill) {
    cv1::CoreToApp m;
    fill(m);
    handler_(m);
    queue_->runPending();
  };

  report([&](cv1::CoreToApp& m) {
    m.mutable_device_key_installed()->set_terminal_id(handle->id());
    m.mutable_device_key_installed()->set_host("ada@build.example");
  });
  EXPECT_FALSE(records.installFailure());
  ASSERT_EQ(records.currentPlacements(key).size(), 1u);
  EXPECT_EQ(records.currentPlacements(key)[0].hostID, saved.id);
  report([&](cv1::CoreToApp& m) {
    m.mutable_host_key_changed()->set_terminal_id(handle->id());
    m.mutable_host_key_changed()->set_host("build.example");
  });
  report([&](cv1::CoreToApp& m) { m.mutable_host_key_changed()->set_host("other.example"); });
  ASSERT_EQ(records.refused().size(), 2u);
  EXPECT_EQ(records.refused()[1].destination, "ada@build.example");
  EXPECT_EQ(records.refused()[0].destination, "") << "a report of no terminal";
  {
    connect::KeyRecords read(file);
    EXPECT_EQ(read.placements(), records.placements());
    EXPECT_EQ(read.refused(), records.refused());
  }
  app->session().forgetHostKey("other.example", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5", 1);
  report([&](cv1::CoreToApp& m) { m.mutable_opened()->set_terminal_id(handle->id()); });
  EXPECT_TRUE(records.refused().empty());
  EXPECT_TRUE(connect::KeyRecords(file).refused().empty());
}

// A failed key install shows its alert over every main window; OK, clicked
// on one of them, takes it down everywhere and clears the failure.
TEST_F(AppControllerTest, AKeyInstallFailureIsToldOnEveryWindowScreenshot) {
  auto app = make();
  app->launch();
  ready();
  MacWindowController& first = *app->windows().controllers().front();
  MacWindowController& second = app->windows().newWindow();
  first.show();
  second.show();
  cv1::CoreToApp failed;
  failed.mutable_device_key_installed()->set_host("ada@build.example");
  failed.mutable_device_key_installed()->set_error("writing ~/.ssh/authorized_keys: permission denied");
  handler_(failed);
  queue_->runPending();
  QApplication::processEvents();
  std::vector<MacDialog*> alerts;
  for (MacWindowController* window : app->windows().controllers()) {
    MacDialog* alert = window->content()->keyFailureAlert().shown();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->panel()->parentWidget(), window);
    const kit::DialogContent& content = alert->card()->content();
    EXPECT_EQ(content.title, "This device's key is not on ada@build.example");
    EXPECT_EQ(content.paragraphs,
              (std::vector<std::string>{
                  "Writing ~/.ssh/authorized_keys: permission denied. The next login there asks for the password again."}));
    ASSERT_EQ(content.actions.size(), 1u);
    EXPECT_EQ(content.actions[0].title, "OK");
    alerts.push_back(alert);
  }
  ASSERT_EQ(alerts.size(), 2u);
  if (app_testing::screenshotsWanted()) {
    second.resize(1100, 720);
    app_testing::saveScreenshot(app_testing::sheetOver(second, *alerts[1]->panel()), "key-install-failure-alert");
  }
  std::vector<QPointer<app_kit::NVDialog>> cards;  // the alerts themselves go when dismissed
  for (MacDialog* alert : alerts) cards.emplace_back(alert->card());
  QPushButton* ok = buttonOf(alerts[1]->card(), "OK");
  ASSERT_NE(ok, nullptr);
  QTest::mouseClick(ok, Qt::LeftButton);
  queue_->runPending();
  EXPECT_FALSE(app->context().records.installFailure());
  for (MacWindowController* window : app->windows().controllers())
    EXPECT_EQ(window->content()->keyFailureAlert().shown(), nullptr);
  for (const QPointer<app_kit::NVDialog>& card : cards) EXPECT_TRUE(card.isNull() || !card->isVisible());

  // A window opened while a failure stands shows it too.
  app->context().records.setInstallFailure(connect::InstallFailure{"bob@db", "permission denied"});
  MacWindowController& third = app->windows().newWindow();
  third.show();
  QApplication::processEvents();
  ASSERT_NE(third.content()->keyFailureAlert().shown(), nullptr);
  EXPECT_EQ(third.content()->keyFailureAlert().shown()->card()->content().title, "This device's key is not on bob@db");
}

// Hosts added in the app are kept in "hosts.json" in the data folder and
// come back at the next start. A file that cannot be read is asked about
// once the windows show, and nothing is written to it (a change is told as
// not saved) until the user chooses.
TEST_F(AppControllerTest, TheHostBookIsKeptInTheDataFolderAndAnUnreadableOneIsAskedAbout) {
  const auto file = folder_.path() / "hosts.json";
  hosts::SavedHost build;
  build.id = hosts::Uuid::random();
  build.label = "Build box";
  build.address = "build.lan";
  {
    auto app = make();
    app->launch();
    ready();
    app->context().connect.saveHost(build);
    EXPECT_TRUE(shownDialogs().empty());
  }
  {
    auto app = make();
    ASSERT_EQ(app->context().connect.book().hosts.size(), 1u);
    EXPECT_EQ(app->context().connect.book().hosts[0].label, "Build box");
  }

  const std::string unreadable = "{\"hosts\": [ not json";
  std::ofstream(file, std::ios::trunc) << unreadable;
  auto app = make();
  app->launch();
  EXPECT_TRUE(app->context().connect.book().hosts.empty());
  EXPECT_EQ(shownDialog("Your hosts could not be read"), nullptr) << "asked once the windows show";
  ready();
  auto* held = shownDialog("Your hosts could not be read");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->window()->parentWidget(), app->windows().lastFront()) << "a sheet of the window in front";

  hosts::SavedHost lab;
  lab.id = hosts::Uuid::random();
  lab.label = "Lab";
  lab.address = "lab.lan";
  app->context().connect.saveHost(lab);
  auto slurp = [&] {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  EXPECT_EQ(slurp(), unreadable);
  EXPECT_NE(shownDialog("Your hosts could not be saved"), nullptr);

  QPushButton* startEmpty = buttonOf(held, "Start With No Hosts");
  ASSERT_NE(startEmpty, nullptr);
  startEmpty->click();
  queue_->runPending();
  EXPECT_NE(slurp().find("lab.lan"), std::string::npos);
  EXPECT_EQ(slurp().find("build.lan"), std::string::npos);
}

// A settings file or a layout that cannot be read is told once the windows
// show; the settings file is never written over. Keys kept in private files
// for want of a keyring are told once, not at every start.
TEST_F(AppControllerTest, UnreadableSettingsALostLayoutAndKeysInFilesAreTold) {
  const std::string settings = folder_.write("config/settings.json", "{\"app.deviceID\": \"D-");
  fileDefaults_ = std::make_shared<app_defaults::QtDefaults>(settings);
  folder_.write("layout.json", "{\"windows\": [");
  keys_ = identity::KeychainIdentityStore::Backing{platform::makeFileSecretStore(folder_.path().string() + "/secrets"),
                                                   std::make_shared<platform::ScriptedOwnerCheck>()};
  {
    auto app = make();
    app->launch();
    ready();
    EXPECT_NE(shownDialog("Your settings could not be read"), nullptr);
    EXPECT_NE(shownDialog("Your windows could not be restored"), nullptr);
    EXPECT_NE(shownDialog("This computer's keys are kept in private files"), nullptr);
    EXPECT_EQ(base::readFile(settings).value_or(""), "{\"app.deviceID\": \"D-");
  }
  EXPECT_TRUE(fileDefaults_->readBool("identity.keysInFilesTold")) << "told once, not at every start";
}

// Stores that go on without a file they could not read keep its bytes aside
// (0600) and say where, once the windows show: the command history, the
// key records, the marks of trusted keys, the sync record, the device key;
// and a layout whose bytes cannot be read at all is moved aside, not left
// in the way of every save.
TEST_F(AppControllerTest, StoresThatLostTheirFilesSayWhereTheBytesAre) {
  (void)base::takeSetAside();
  folder_.write("history.json", "[{\"command\":");
  folder_.write("key-records.json", "{\"placements\": 7}");
  folder_.write("key-trust.json", "not json");
  folder_.write("sync.plist", "not a property list");
  const std::string layout = (folder_.path() / "layout.json").string();
  // Unreadable to the app: a file of mode 0000, or, for root, who reads
  // those, a folder in its place.
  if (::geteuid() == 0) {
    std::filesystem::create_directory(layout);
  } else {
    folder_.write("layout.json", "{\"windows\": []}");
    ::chmod(layout.c_str(), 0);
  }
  auto secrets = platform::makeFileSecretStore(folder_.path().string() + "/secrets");
  ASSERT_TRUE(secrets->add({identity::KeychainIdentityStore::defaultService(), "device-key"}, "Norvo device key", "not a key"));
  keys_ = identity::KeychainIdentityStore::Backing{std::move(secrets), std::make_shared<platform::ScriptedOwnerCheck>()};
  auto app = make();
  app->launch();
  EXPECT_EQ(shownDialog("Your command history could not be read"), nullptr) << "told once the windows show";
  ready();
  for (const char* title : {"Your command history could not be read", "Your key records could not be read",
                            "The record of when your host keys were trusted could not be read",
                            "This computer's sync record could not be read",
                            "This computer's device key could not be read"}) {
    SCOPED_TRACE(title);
    auto* told = shownDialog(title);
    ASSERT_NE(told, nullptr);
    const auto& paragraphs = told->content().paragraphs;
    ASSERT_EQ(paragraphs.size(), 2u);
    EXPECT_TRUE(paragraphs[1].starts_with("Its bytes are kept in ")) << paragraphs[1];
    const std::string copy = paragraphs[1].substr(22, paragraphs[1].size() - 23);
    if (copy.starts_with("/")) {
      EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
          << copy;
    }
  }
  auto* windows = shownDialog("Your windows could not be restored");
  ASSERT_NE(windows, nullptr);
  EXPECT_NE(windows->content().paragraphs.at(0).find("kept in " + layout + ".unreadable-"), std::string::npos)
      << windows->content().paragraphs.at(0);
  EXPECT_FALSE(std::filesystem::is_directory(layout)) << "moved aside, out of the way of saves";
}

// With sync on, the team hosts wait for sync to read the teams; turning it
// off ends the wait. AppSync is the one the windows read.
TEST_F(AppControllerTest, WithSyncOnTheTeamHostsWaitUntilSyncIsTurnedOff) {
  auto app = make();
  app->launch();
  ready();
  EXPECT_EQ(app->context().sync, &app->appSync());
  ASSERT_NE(app->appSync().cloud(), nullptr);
  EXPECT_TRUE(app->context().syncEnabled());
  EXPECT_TRUE(app->appSync().waitingForTeamHosts());
  // The This Device pane's sync section shows this device's account, which
  // the driver follows.
  EXPECT_TRUE(app->syncAccount().onAccountChange);
  app->showSettings();
  app_settings::SyncSection* section = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (section == nullptr) section = w->findChild<app_settings::SyncSection*>();
  }
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->accountLabel()->text(), "Not signed in");
  EXPECT_TRUE(section->signInButton()->isEnabled());
  auto team = sent_->of(cv1::AppToCore::kSetTeamHosts);
  ASSERT_EQ(team.size(), 1u);
  EXPECT_FALSE(team[0].set_team_hosts().complete());
  app->appSync().setEnabled(false);
  EXPECT_FALSE(app->context().syncEnabled());
  team = sent_->of(cv1::AppToCore::kSetTeamHosts);
  ASSERT_EQ(team.size(), 2u);
  EXPECT_TRUE(team[1].set_team_hosts().complete());
}

// The core's questions show one at a time on the window of the terminal
// that asks (the window in front for none); the answer goes back to the core and a
// withdrawn question's dialog closes. Once ready with sync turned off, the
// core hears that the team hosts are known in full, which lets it offer
// this device's key.
TEST_F(AppControllerTest, CoreQuestionsShowOnTheirTerminalsWindowAndTheTeamHostsAreSentComplete) {
  defaults_->setBool(connect::kSyncEnabledKey, false);
  auto app = make();
  app->launch();
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kSetTeamHosts).empty());
  ready();
  const auto team = sent_->of(cv1::AppToCore::kSetTeamHosts);
  ASSERT_EQ(team.size(), 1u);
  EXPECT_TRUE(team[0].set_team_hosts().complete());
  EXPECT_EQ(team[0].set_team_hosts().hosts_size(), 0);

  MacWindowController& shellWindow = app->windows().newWindowWithShell();
  queue_->runPending();
  ASSERT_NE(shellWindow.model().selectedDesk(), nullptr);
  ASSERT_EQ(shellWindow.model().selectedDesk()->handles().size(), 1u);
  const std::uint64_t terminal = shellWindow.model().selectedDesk()->handles().begin()->first;
  auto ask = [&](std::uint64_t id, std::uint64_t terminalID, bool password) {
    cv1::CoreToApp m;
    m.mutable_question()->set_id(id);
    m.mutable_question()->set_terminal_id(terminalID);
    m.mutable_question()->set_host("me@box");
    if (password) {
      m.mutable_question()->mutable_secret()->set_kind(cv1::SecretQuestion::KIND_PASSWORD);
    } else {
      m.mutable_question()->mutable_host_key()->set_algorithm("ssh-ed25519");
      m.mutable_question()->mutable_host_key()->set_fingerprint("SHA256:abc");
    }
    handler_(m);
    queue_->runPending();
  };
  ask(7, terminal, true);
  ask(8, 0, false);
  auto* password = shownDialog("Password for me@box");
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(password->window()->parentWidget(), &shellWindow);
  EXPECT_EQ(shownDialog("Trust me@box?"), nullptr) << "one dialog at a time";

  buttonOf(password, "Cancel")->click();
  queue_->runPending();
  const auto answers = sent_->of(cv1::AppToCore::kAnswer);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].answer().id(), 7u);
  EXPECT_TRUE(answers[0].answer().cancel());

  auto* trust = shownDialog("Trust me@box?");
  ASSERT_NE(trust, nullptr);
  EXPECT_EQ(trust->window()->parentWidget(), app->windows().lastFront()) << "no terminal: the window in front";
  // The owner's question finds the same window.
  EXPECT_EQ(app->ownerWindows().windowOf(terminal), &shellWindow);
  EXPECT_EQ(app->ownerWindows().windowOf(terminal + 1000), nullptr);
  cv1::CoreToApp withdrawn;
  withdrawn.mutable_question_withdrawn()->set_id(8);
  handler_(withdrawn);
  queue_->runPending();
  EXPECT_EQ(shownDialog("Trust me@box?"), nullptr);
}

// The hosts page's ~/.ssh/config section: the core is asked to read the file
// once it is ready and again whenever a window shows a page, and each host
// list it sends, with its error, becomes the connect model's.
TEST_F(AppControllerTest, TheSSHConfigIsReadWhenReadyAndForEachPageAndReachesTheModel) {
  auto app = make();
  app->launch();
  const auto reads = [&] { return sent_->of(cv1::AppToCore::kListHosts); };
  EXPECT_TRUE(reads().empty());
  ready();
  ASSERT_EQ(reads().size(), 1u);
  EXPECT_TRUE(reads()[0].list_hosts().path().empty()) << "the user's own ~/.ssh/config";
  EXPECT_EQ(reads()[0].list_hosts().request_id(), 0u) << "unprompted: the answer goes to the model";

  cv1::CoreToApp m;
  auto* entry = m.mutable_hosts()->add_hosts();
  entry->set_alias("lab");
  entry->set_host_name("10.0.0.9");
  handler_(m);
  queue_->runPending();
  const auto& connect = app->context().connect;
  ASSERT_EQ(connect.configHosts().size(), 1u);
  EXPECT_EQ(connect.configHosts()[0].alias(), "lab");

  app->windows().showPage(desks::SidebarDestination::kHosts, nullptr);
  EXPECT_EQ(reads().size(), 2u);
  cv1::CoreToApp failed;
  failed.mutable_hosts()->set_error("line 3: bad Port");
  handler_(failed);
  queue_->runPending();
  EXPECT_TRUE(connect.configHosts().empty());
  EXPECT_EQ(connect.configError(), "line 3: bad Port");
}

TEST_F(AppControllerTest, LocalShellsThatCannotRunAreToldAndNothingIsRestored) {
  auto app = make();
  app->launch();
  ready("no pseudo-terminals left");
  EXPECT_EQ(unavailable_, (std::vector<std::string>{"no pseudo-terminals left"}));
  EXPECT_FALSE(app->windows().restored());
  EXPECT_TRUE(app->windows().controllers().empty());
}

// A broken installation names the keeper it could not find and where it looked.
TEST_F(AppControllerTest, AMissingKeeperIsNamedWithWhereItWasLookedFor) {
  keeperCandidates_ = std::vector<std::string>{folder_.path().string() + "/libexec/norvo/tovrel-keeper"};
  auto app = make();
  app->launch();
  ready("this device runs no local shells");
  EXPECT_EQ(unavailable_, (std::vector<std::string>{"the keeper program was not found beside norvo; looked in " +
                                                    keeperCandidates_->front()}));
}

// The quit question comes only for the user's Quit while the setting is on;
// Cancel changes nothing; "Don't ask again" with Quit turns the setting off.
TEST_F(AppControllerTest, AsksBeforeQuittingOnlyWhenTheUserQuits) {
  {
    auto app = make();
    app->launch();
    ready();
    quitAnswer_ = {false, true};
    EXPECT_FALSE(app->quit(AppController::QuitReason::kUser));
    EXPECT_FALSE(app->quitting());
    EXPECT_TRUE(app->settings().askBeforeQuitting());
    quitAnswer_ = {true, true};
    EXPECT_TRUE(app->quit(AppController::QuitReason::kUser));
    EXPECT_TRUE(app->quitting());
    EXPECT_FALSE(app->settings().askBeforeQuitting());
    EXPECT_EQ(questions_, 2);
  }
  for (auto reason : {AppController::QuitReason::kUser, AppController::QuitReason::kLogout,
                      AppController::QuitReason::kSignal, AppController::QuitReason::kUpdate}) {
    defaults_->set("app.askBeforeQuitting", reason == AppController::QuitReason::kUser ? false : true);
    questions_ = 0;
    *running_ = false;
    auto app = make();
    app->launch();
    ready();
    EXPECT_TRUE(app->quit(reason));
    EXPECT_EQ(questions_, 0);
  }
}

// Quitting saves the layout before any window closes and leaves the shells
// to their keepers.
TEST_F(AppControllerTest, QuittingSavesTheLayoutAndTouchesNoShell) {
  auto app = make();
  app->launch();
  ready();
  auto& window = *app->windows().controllers().front();
  window.model().newDesk();  // a first start opens none
  auto desk = window.model().tabs().front();
  cv1::CoreToApp opened;
  opened.mutable_opened()->set_terminal_id(desk->firstHandle()->id());
  opened.mutable_opened()->set_keeper_id("abc123");
  handler_(opened);
  queue_->runPending();
  const int writes = app->windows().writes();
  quitAnswer_ = {true, false};
  ASSERT_TRUE(app->quit(AppController::QuitReason::kSignal));
  EXPECT_EQ(app->windows().writes(), writes + 1);
  EXPECT_NE(app->windows().store().load().windows.size(), 0u);
  window.close();
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kClose).empty());
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kDetach).empty());
}

TEST_F(AppControllerTest, EachActivationWakeAndSettledNetworkChangeChecksTheConnections) {
  // Other tests make and remove network namespaces and links meanwhile.
  watchKernelNetwork_ = false;
  auto app = make();
  app->launch();
  const auto checks = [&] { return sent_->of(cv1::AppToCore::kCheckConnections).size(); };
  app->checkConnections();
  EXPECT_EQ(checks(), 1u);
  app->preparingForSleep(true);
  EXPECT_EQ(checks(), 1u);
  app->preparingForSleep(false);
  EXPECT_EQ(checks(), 2u);
  // A burst of network changes gives one check once it has settled.
  for (int i = 0; i < 5; ++i) app->networkChanged();
  EXPECT_EQ(checks(), 2u);
  EXPECT_TRUE(QTest::qWaitFor([&] { return checks() >= 3u; }, 10000));
  // Five times the settling time, so that a second check would show even
  // on a busy machine: none comes.
  EXPECT_FALSE(QTest::qWaitFor([&] { return checks() > 3u; }, 2500));
  EXPECT_EQ(checks(), 3u);
}

// A second norvo on the same data folder hands over to the first, which
// brings its window forward (or makes one when it has none).
TEST_F(AppControllerTest, ASecondProcessHandsOverToTheFirst) {
  auto app = make();
  app->launch();
  ready();
  ASSERT_EQ(app->listen(), AppController::Listening::kListening);
  app->windows().setQuitting();
  app->windows().controllers().front()->close();
  ASSERT_TRUE(app->windows().controllers().empty());
  EXPECT_TRUE(AppController::handOver(folder_.path().string()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app->windows().controllers().empty(); }, 5000));
  base::testing::TempDir elsewhere("nv-app-other");
  EXPECT_FALSE(AppController::handOver(elsewhere.path().string()));
}

// An invitation link the desktop hands a second norvo reaches the running
// app; one that cannot be opened says why in every window until "OK".
TEST_F(AppControllerTest, AHandedOverInvitationLinkThatCannotBeOpenedShowsInEveryWindow) {
  auto app = make();
  app->launch();
  ready();
  ASSERT_EQ(app->listen(), AppController::Listening::kListening);
  app->windows().newWindowOnHosts();
  ASSERT_EQ(app->windows().controllers().size(), 2u);
  EXPECT_TRUE(AppController::handOver(folder_.path().string(), "norvo:https://127.0.0.1:1/invite/12"));
  auto shown = [&] {
    std::vector<QMessageBox*> boxes;
    for (auto* window : app->windows().controllers())
      if (window->invitationAlert() && window->invitationAlert()->shown())
        boxes.push_back(window->invitationAlert()->shown());
    return boxes;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown().size() == 2u; }, 5000))
      << app->teamSharing().acceptFailure().value_or("(none)") << " alerts: "
      << (app->windows().controllers()[0]->invitationAlert() != nullptr)
      << (app->windows().controllers()[1]->invitationAlert() != nullptr) << " shown: " << shown().size();
  EXPECT_EQ(shown()[0]->text(), "The invitation could not be opened");
  EXPECT_EQ(shown()[1]->informativeText(), "This link is not an invitation, or it was cut short.");
  QTest::mouseClick(shown()[0]->button(QMessageBox::Ok), Qt::LeftButton);
  EXPECT_FALSE(app->teamSharing().acceptFailure());
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown().empty(); }, 5000));
}

// Two started at the same moment: the later one finds the first one's socket
// live, hands over and leaves it in place.
TEST_F(AppControllerTest, ASecondProcessNeverRemovesALiveSocket) {
  auto first = make();
  ASSERT_EQ(first->listen(), AppController::Listening::kListening);
  auto second = make();
  EXPECT_EQ(second->listen(), AppController::Listening::kHandedOver);
  const std::string socket = folder_.path().string() + "/norvo.socket";
  EXPECT_TRUE(std::filesystem::exists(socket));
  EXPECT_TRUE(AppController::handOver(folder_.path().string())) << "the first still answers";
}

TEST_F(AppControllerTest, ASocketNobodyAnswersOnIsTakenOver) {
  // A process that ended without removing its socket: the file stays, nobody answers.
  const std::string socket = folder_.path().string() + "/norvo.socket";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  auto app = make();
  EXPECT_EQ(app->listen(), AppController::Listening::kListening);
  EXPECT_TRUE(AppController::handOver(folder_.path().string()));
}


// "Snippets" stands between "Edit" and "View" in every window's menu bar,
// one menu for all of them.
TEST_F(AppControllerTest, TheSnippetsMenuStandsBetweenEditAndViewInEveryWindow) {
  auto app = make();
  app->launch();
  ready();
  app->windows().newWindowOnHosts();
  ASSERT_EQ(app->windows().controllers().size(), 2u);
  for (MacWindowController* window : app->windows().controllers()) {
    QStringList titles;
    for (QAction* menu : window->menuBar()->actions()) titles << menu->text();
    const auto edit = titles.indexOf("Edit");
    ASSERT_GE(edit, 0) << titles.join(",").toStdString();
    EXPECT_EQ(titles.value(edit + 1), "Snippets");
    EXPECT_EQ(titles.value(edit + 2), "View");
    EXPECT_EQ(window->menuBar()->actions().value(edit + 1)->menu(), app->snippetsMenu()->menu());
  }
}

// A saved host that leaves the book leaves the snippets that named it; an
// unreadable "snippets.json" or "triggers.json" is asked about once the
// windows show, and kept until the user chooses.
TEST_F(AppControllerTest, RemovedHostsLeaveTheSnippetsAndUnreadableLibrariesAreAskedAbout) {
  hosts::SavedHost box;
  box.id = hosts::Uuid::random();
  box.label = "Box";
  box.address = "box.lan";
  snippets::Snippet s;
  s.id = hosts::Uuid::random();
  s.text = "uptime";
  s.hosts = {snippets::SnippetHost::saved(box.id)};
  ASSERT_TRUE(snippets::SnippetBookStore((folder_.path() / "snippets.json").string()).save({{s}}));
  {
    auto app = make();
    app->launch();
    ready();
    app->context().connect.saveHost(box);
    app->context().connect.removeHost(box);
    ASSERT_EQ(app->snippets().book().snippets.size(), 1u);
    EXPECT_TRUE(app->snippets().book().snippets[0].hosts.empty());
    EXPECT_TRUE(app->snippets().book().snippets[0].noHost);
    EXPECT_TRUE(shownDialogs().empty());
  }
  std::ofstream(folder_.path() / "snippets.json", std::ios::trunc) << "[ not json";
  std::ofstream(folder_.path() / "triggers.json", std::ios::trunc) << "{ not json";
  auto app = make();
  app->launch();
  EXPECT_TRUE(app->snippets().held());
  EXPECT_TRUE(app->triggers().held());
  ready();
  auto* snippets = shownDialog("Your snippets could not be read");
  ASSERT_NE(snippets, nullptr);
  EXPECT_NE(buttonOf(snippets, "Read Again"), nullptr);
  ASSERT_NE(buttonOf(snippets, "Start With No Snippets"), nullptr);
  auto* triggers = shownDialog("Your triggers could not be read");
  ASSERT_NE(triggers, nullptr);
  EXPECT_NE(buttonOf(triggers, "Read Again"), nullptr);
  EXPECT_NE(buttonOf(triggers, "Start With the Built-in Triggers"), nullptr);
  buttonOf(snippets, "Start With No Snippets")->click();
  queue_->runPending();
  EXPECT_FALSE(app->snippets().held());
  EXPECT_TRUE(app->triggers().held());
}

}  // namespace
}  // namespace norvo::app_windows

namespace norvo::app_windows {
namespace {

// Every finished command of the session lands in the history, named by its
// host, and quitting writes it without waiting for the scheduled save.
TEST_F(AppControllerTest, RecordsFinishedCommandsAndSavesThemAtQuit) {
  auto app = make();
  app->launch();
  ready();
  hosts::SavedHost saved;
  saved.id = hosts::Uuid::random();
  saved.label = "Build box";
  saved.address = "build.example";
  app->context().connect.saveHost(saved);
  auto local = std::make_shared<session::TerminalHandle>(41, std::nullopt, queue_);
  local->setDirectory("/srv/work");
  cv1::Destination to;
  to.set_host("build.example");
  auto remote = std::make_shared<session::TerminalHandle>(42, to, queue_);
  remote->setOrigin(saved.id.text());
  cv1::Destination other;
  other.set_host("elsewhere.example");
  auto unsaved = std::make_shared<session::TerminalHandle>(43, other, queue_);
  ::terminal::v1::TerminalCommandFinished finished;
  finished.set_command("make test");
  finished.set_exit_code(0);
  ASSERT_TRUE(app->session().onCommandFinished);
  for (const auto& h : {local, remote, unsaved}) app->session().onCommandFinished(finished, *h);

  ASSERT_TRUE(app->quit(AppController::QuitReason::kSignal));
  const auto json = nlohmann::json::parse(base::readFile(folder_.path().string() + "/history.json").value_or("null"));
  ASSERT_EQ(json.size(), 3u);
  EXPECT_EQ(json[0]["host"], "this computer");
  EXPECT_EQ(json[0]["folder"], "/srv/work");
  EXPECT_EQ(json[0]["pane"], "t41");
  EXPECT_FALSE(json[0].contains("hostID"));
  EXPECT_EQ(json[1]["host"], "Build box");
  EXPECT_EQ(json[1]["hostID"], saved.id.text());
  EXPECT_EQ(json[2]["host"], unsaved->hostLabel());
  EXPECT_FALSE(json[2].contains("hostID"));
}

}  // namespace
}  // namespace norvo::app_windows
