#include "app/windows/app_controller.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/resource.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/defaults/qt_defaults.h"
#include "app/pages/page_engine.h"
#include "app/kit/sidebar_metrics.h"
#include "app/windows/start_times.h"
#include "app/kit/appearance.h"
#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/dialog_view.h"
#include "app/settings/settings_window.h"
#include "app/snippets/snippets_menu.h"
#include "app/files/files_pasteboard.h"
#include "app/files/qt_thumbnail_images.h"
#include "app/windows/app_attention.h"
#include "app/windows/app_presence.h"
#include "app/hosts/host_card.h"
#include "app/windows/app_push_channel.h"
#include "appsync/cloud_sync_teams.h"
#include "app/hosts/team_views.h"
#include "platform/delivered_list.h"
#include "push/model/push_model.h"
#include "push/model/relay_choice.h"
#include "push/push_secrets.h"
#include "base/json.h"
#include "app/windows/dialog_panel.h"
#include "cloud/credentials.h"
#include "cloud/transport.h"
#include "connect/question_route.h"
#include "sync/clouddb/service_account.h"
#include "hosts/host_book_store.h"
#include "app/windows/context_actions.h"
#include "app/windows/desk_actions.h"
#include "app/windows/least_views.h"
#include "app/windows/main_menu.h"
#include "app/windows/window_content.h"
#include "app/windows/window_controller.h"
#include "connect/destination_text.h"
#include "desks/sidebar_rows.h"
#include "filebrowser/files_places.h"
#include "filebrowser/staging_folder.h"
#include "kit/text.h"
#include "platform/app_folders.h"
#include "platform/push_channel.h"
#include "platform/defaults.h"
#include "session/start_message.h"
#include "settings/app_choices.h"
#include "settings/terminal_settings_store.h"
#include "terminalkit/fonts.h"
#include "terminalkit/glyph_run.h"

namespace norvo::app_windows {
namespace {

constexpr const char* kSocketName = "norvo.socket";

// The address of the app's socket at `path`; false when the path is too long
// for one.
bool socketAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

// The socket a second norvo hands over through, on plain sockets: Qt's
// local sockets would load Qt's network library into every start. It
// listens while it exists and takes its path with it, as only a live app's
// socket may stay.
class AppSocket : public QObject {
 public:
  using Heard = std::function<void(const std::string&)>;

  // A socket listening at `path`, or null when the path is taken (by a live
  // app or by a stale file) or cannot be bound.
  static AppSocket* listen(const std::string& path, Heard heard, QObject* parent) {
    sockaddr_un address;
    if (!socketAddress(path, address)) return nullptr;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
      ::close(fd);
      return nullptr;
    }
    return new AppSocket(fd, path, std::move(heard), parent);
  }

  ~AppSocket() override { close(); }

  void close() {
    if (fd_ < 0) return;
    delete notifier_;
    notifier_ = nullptr;
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }

 private:
  AppSocket(int fd, std::string path, Heard heard, QObject* parent)
      : QObject(parent), fd_(fd), path_(std::move(path)), heard_(std::move(heard)) {
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
      while (true) {
        const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0) return;
        answer(peer);
      }
    });
  }

  // One line from the peer, answered with "ok" and the connection closed;
  // a peer that closes or sends too much without a line end is answered
  // for what it sent.
  void answer(int peer) {
    auto* reader = new QSocketNotifier(peer, QSocketNotifier::Read, this);
    auto said = std::make_shared<std::string>();
    connect(reader, &QSocketNotifier::activated, this, [this, reader, peer, said] {
      char buffer[4096];
      const ssize_t n = ::read(peer, buffer, sizeof buffer);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      if (n > 0) said->append(buffer, static_cast<std::size_t>(n));
      if (n > 0 && said->find('\n') == std::string::npos && said->size() < kMostSaid) return;
      reader->setEnabled(false);
      reader->deleteLater();
      // A peer gone meanwhile must not end this process with SIGPIPE.
      (void)!::send(peer, "ok\n", 3, MSG_NOSIGNAL);
      ::close(peer);
      heard_(*said);
    });
  }

  static constexpr std::size_t kMostSaid = 64 * 1024;
  int fd_;
  std::string path_;
  Heard heard_;
  QSocketNotifier* notifier_ = nullptr;
};

namespace {
// Set once the user was told that the keys are kept in private files.
constexpr std::string_view kToldKeysInFiles = "identity.keysInFilesTold";
// How long after the launch the app starts following logind's sleep and
// shutdown signals.
constexpr std::chrono::milliseconds kLogindAfter{1000};
// When the first terminal's East Asian fallbacks are made ahead of the
// first character that needs them: after the first window and its screens,
// which they would otherwise hold up on two busy cores.
constexpr std::chrono::milliseconds kFallbacksAfter{1000};
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
  const char byte = 1;
  if (signalPipe[1] >= 0) (void)!::write(signalPipe[1], &byte, 1);
}

}  // namespace

AppController::AppController(Options options) : options_(std::move(options)) {
  options_.session.defaults = options_.defaults;
  if (!options_.ownerWindows) options_.ownerWindows = std::make_shared<app_owner::OwnerWindows>();
  // The settings file, when the defaults live in one: its problems are told.
  defaultsFile_ = std::dynamic_pointer_cast<app_defaults::QtDefaults>(options_.defaults);
  session_ = session::TerminalSession::make(options_.session);
  settings_ = std::make_unique<settings::TerminalSettingsStore>(*options_.defaults, options_.supportFolder);
  app_kit::SidebarMetrics::useDefaults(options_.defaults);
  filebrowser::PickedFolders::shared().setDefaults(options_.defaults);
  // The host book lives in the data folder beside the layout.
  connect::ConnectModel::Options book;
  book.store = std::make_shared<hosts::HostBookStore>(options_.supportFolder + "/hosts.json");
  book.transport = std::make_shared<cloud::URLSessionTransport>();
  // Cloud credentials sit in the same store as this device's keys.
  book.cloudStore = std::make_shared<cloud::CloudKeychain>(
      options_.session.keys && options_.session.keys->secrets ? options_.session.keys->secrets
                                                              : platform::openSecretStore(options_.supportFolder));
  book.defaults = options_.defaults;
  book.deviceName = [weak = std::weak_ptr(session_)] {
    auto session = weak.lock();
    return session ? session->deviceName().name() : std::string();
  };
  context_ = std::make_unique<MacContext>(session_, settings_.get(), std::move(book),
                                         options_.supportFolder + "/" + std::string(connect::kKeyRecordsFile));
  context_->pageAgents = pageagents::PageAgents::make(
      session_, context_->connect, options_.session.queue ? options_.session.queue : platform::mainQueue());
  context_->pageAgents->place = [context = context_.get()](std::uint64_t terminalID) { return context->place(terminalID); };
  context_->pageAgents->agentScript = app_pages::agentScript();
  if (options_.windows.layoutPath.empty()) options_.windows.layoutPath = options_.supportFolder + "/layout.json";
  windows_ = std::make_unique<MacWindows>(*context_, options_.windows);
  // The one attention tracker; its count goes to the launcher on the bus
  // where presence looks.
  attention::Attention::Options attention;
  attention.queue = options_.session.queue ? options_.session.queue : platform::mainQueue();
  attention.launcher = std::make_shared<platform::LauncherCount>(
      platform::LauncherCount::Options{options_.presence.sessionBus});
  // Its notifications go to the desktop's notification server on that bus.
  // What the notification service delivered while the app was closed counts
  // among them.
  attention.notifications = std::make_shared<platform::Notifications>(platform::Notifications::Options{
      options_.presence.sessionBus, attention.queue, platform::DeliveredList::defaultPath().value_or("")});
  attention_ = std::make_shared<attention::Attention>(std::move(attention));
  triggers_ = std::make_unique<session::TriggersModel>(options_.supportFolder + "/triggers.json", session_);
  snippets_ = std::make_unique<snippets::SnippetsModel>(options_.supportFolder + "/snippets.json");
  context_->snippets = snippets_.get();
  context_->history = [this]() -> attention::CommandHistory& { return history(); };
  context_->connect.onHostsRemoved = [snippets = snippets_.get()](const std::vector<hosts::Uuid>& ids) {
    snippets->forgetHosts(ids);
  };
  makeAppSync();
  settingsWindow_ = std::make_unique<app_settings::SettingsWindowHolder>(
      *settings_, app_settings::SettingsServices{triggers_.get(), &session_->deviceName(),
                                                 session::keeperPath(options_.session.bundle.keeperCandidates).value_or(""),
                                                 nullptr, appSync_.get(), syncAccount_, appsync::appNameOr(NORVO_APP_DISPLAY_NAME)});
  platform::Updater::Options updates;
  updates.settings = [defaults = options_.defaults] {
    return platform::Updater::Settings{defaults->getString("app.updateFeed").value_or(""),
                                       defaults->getString("app.updateKey").value_or("")};
  };
  updates.demo = platform::isDemoMode();
  if (options_.program.empty()) {
    std::error_code ec;
    options_.program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  }
  updates.program = options_.program;
  updates.version = NORVO_VERSION;
  updates.queue = options_.session.queue ? options_.session.queue : platform::mainQueue();
  updater_ = std::make_unique<platform::Updater>(std::move(updates));
  networkDebounce_.setSingleShot(true);
  networkDebounce_.setInterval(500);
  connect(&networkDebounce_, &QTimer::timeout, this, [this] { checkConnections(); });
}

AppController::~AppController() {
  // What is told from now on waits for the next controller.
  base::setSetAsideSink(nullptr);
  // The tracker's slots name the windows: it goes first, and with it every
  // recount it posted.
  paneWatches_.clear();
  windows_->onWindowClosed = nullptr;
  windows_->setAttention(nullptr);
  session_->attention = nullptr;
  attention_.reset();
  // The owner check outlives this controller and its windows.
  options_.ownerWindows->windowOf = nullptr;
  if (fontReader_.joinable()) {
    {
      std::lock_guard lock(fontReaderMu_);
      fontReaderStop_ = true;
    }
    fontReaderWake_.notify_all();
    fontReader_.join();
  }
  if (!stopped_) session_->stop();
  if (signalNotifier_ != nullptr) {
    std::signal(SIGTERM, SIG_DFL);
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
  }
}

// This build always syncs, through this device's account on its sync
// service (none yet: the driver's no-account phase); only a test host and
// demo mode never do. The account and the driver share one container, so
// a sign-in, sign-out or switch reaches the running driver.
void AppController::makeAppSync() {
  const auto queue = options_.session.queue ? options_.session.queue : platform::mainQueue();
  sync::SyncAccount::Options account;
  account.secrets = options_.session.keys && options_.session.keys->secrets
                        ? options_.session.keys->secrets
                        : std::shared_ptr<platform::SecretStore>(platform::openSecretStore(options_.supportFolder));
  account.supportFolder = options_.supportFolder;
  account.queue = queue;
  account.deviceName = [weak = std::weak_ptr(session_)] {
    auto session = weak.lock();
    return session ? session->deviceName().name() : std::string();
  };
  account.approveOwner = [weak = std::weak_ptr(session_)](std::string reason, std::function<void(base::Status)> done) {
    auto session = weak.lock();
    if (!session || !session->owner()) return done(std::unexpected(base::Error("this computer cannot ask its owner")));
    session->owner()->approve(std::move(reason), std::move(done));
  };
  syncAccount_ = sync::SyncAccount::make(std::move(account));

  appsync::AppSync::Options sync;
  sync.connect = &context_->connect;
  sync.session = session_;
  sync.snippets = snippets_.get();
  sync.triggers = triggers_.get();
  sync.looks = settings_.get();
  sync.supportFolder = options_.supportFolder;
  sync.appName = NORVO_APP_DISPLAY_NAME;
  sync.cloudAllowed = ::getenv(std::string(platform::kTestHostVariable).c_str()) == nullptr && !platform::isDemoMode();
  sync.containerID = std::string(clouddb::kDefaultContainerID);
  sync.cloudPlatform.queue = queue;
  sync.cloudPlatform.container = [account = syncAccount_](const std::string& id) { return account->container(id); };
  sync.teams = appsync::CloudSyncTeams::over;
  sync.signedIn = [account = std::weak_ptr(syncAccount_)] {
    auto held = account.lock();
    return held && held->account().has_value();
  };
  appSync_ = appsync::AppSync::make(std::move(sync));
  syncAccount_->onAccountChange = [weak = std::weak_ptr(appSync_)] {
    if (auto sync = weak.lock()) sync->accountChanged();
  };
  context_->sync = appSync_.get();
  context_->connect.syncing = [sync = appSync_.get()] { return sync->syncing(); };
  context_->syncEnabled = [sync = appSync_.get()] { return sync->enabled(); };
  teamSharing_ = std::make_unique<appsync::DriverTeamSharing>(*appSync_, syncAccount_->store(), queue);
  context_->teams = teamSharing_.get();
}

void AppController::openInvitation(const std::string& link) {
  reopen();
  connect::openInvitationLink(*teamSharing_, link, [this](const connect::InvitationOffer& offer) {
    MacWindowController* front = windows_->lastFront();
    if (front == nullptr && !windows_->controllers().empty()) front = windows_->controllers().front();
    app_hosts::askToJoin(offer, NORVO_APP_DISPLAY_NAME, front)->open();
  });
}

void AppController::launch() {
  // The first terminal to draw needs its shaper and the font files; made on
  // the main thread they held up the first paint. The shaper is made here
  // beside the start-up, and the first renderer takes it, waiting if it is
  // not done yet. Its East Asian fallbacks, tens of milliseconds of fitting
  // large faces, come a while later, before the user is likely to type the
  // first character that needs them (which would make them at once). At a
  // lower priority: on two busy cores the main thread, which builds the
  // first window meanwhile, goes first.
  QScreen* screen = QGuiApplication::primaryScreen();
  const double scale = screen != nullptr ? screen->devicePixelRatio() : 1;
  fontReader_ = std::thread([this, typeface = settings_->font(), size = settings_->fontSize(), scale] {
    // First, at the main thread's priority: the desk strip's marks of the
    // first window are set in the system's fixed-pitch face, which a match
    // over the installed fonts finds; the window takes the one found here.
    terminalkit::TerminalFonts::readInstalledFonts();
    (void)app_kit::monospacedFamily();
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    const std::function<void()> fallbacks = terminalkit::TerminalShaper::makeAhead(typeface, size, scale);
    std::unique_lock lock(fontReaderMu_);
    if (fontReaderWake_.wait_for(lock, kFallbacksAfter, [this] { return fontReaderStop_; })) return;
    lock.unlock();
    fallbacks();
  });
  // Before the menu, whose "Check for Updates…" asks it.
  updater_->start();
  markStartStage("updater");
  // Before the menu bars, which take its menu between "Edit" and "View".
  MacWindows* windows = windows_.get();
  snippetsMenu_ = std::make_unique<app_snippets::SnippetsMenu>(app_snippets::SnippetsMenu::Services{
      *snippets_, context_->connect, session_,
      [windows] { windows->showPage(desks::SidebarDestination::kSnippets, nullptr); },
      [windows](QWindow* window) -> std::shared_ptr<desks::WindowModel> {
        for (MacWindowController* c : windows->controllers())
          if (c->windowHandle() == window) return c->model().shared_from_this();
        return nullptr;
      },
      options_.session.queue ? options_.session.queue : platform::mainQueue()});
  menu_ = std::make_unique<MainMenu>(*this);
  context_->menuKeys = menu_->paneKeys();
  windows_->onNewWindow = [this](MacWindowController& window) {
    menu_->install(window);
    paneWatches_[&window] = window.model().subscribe([this] { attention_->updateBadge(); });
    attention_->updateBadge();
  };
  windows_->onWindowClosed = [this](MacWindowController& window) {
    paneWatches_.erase(&window);
    attention_->updateBadge();
  };
  markStartStage("menu");

  fillContextActions(*context_, *windows, [this] { showSettings(); });
  context_->running.desksHere = [windows] {
    std::vector<const desks::WindowModel*> models;
    for (const auto* c : windows->controllers()) models.push_back(&c->model());
    return windows->sharing().arrangedDesks(models);
  };
  context_->running.onListed = [weak = std::weak_ptr(session_)](const auto& kept, const auto& hostID) {
    if (auto session = weak.lock(); session && session->attention) session->attention->keptListed(kept, hostID);
  };
  context_->running.thisMacHost = [context = context_.get()] {
    return ::norvo::connect::thisComputerHost(context->connect.book(), context->connect.thisMachine());
  };

  context_->followHostKeys();
  connect::followConfigHosts(session_, context_->connect);
  askCoreQuestions(*context_, *windows, options_.session.queue ? options_.session.queue : platform::mainQueue());
  // The owner's question for a terminal stands over that terminal's window.
  options_.ownerWindows->windowOf = [windows, weak = std::weak_ptr(session_)](std::uint64_t terminalID) -> QWidget* {
    auto session = weak.lock();
    auto handle = session ? session->terminal(terminalID) : nullptr;
    return handle ? windows->controllerHolding(*handle) : nullptr;
  };
  saveProblemWatch_ = context_->connect.observe(connect::ConnectField::kSaveProblem).subscribe([this] { tellSaveProblem(); });
  if (defaultsFile_) {
    QPointer<AppController> self = this;
    auto queue = options_.session.queue ? options_.session.queue : platform::mainQueue();
    defaultsFile_->setOnProblem([self, queue] {
      queue->post([self] {
        if (self) self->tellDefaultsProblem();
      });
    });
  }
  std::weak_ptr<session::TerminalSession> weak = session_;
  // The host editor lists another host's serial ports through the core.
  context_->connect.setListSerialPorts(
      [weak](const cv1::Destination& destination, connect::ConnectModel::SerialPortsCompletion done) {
        if (auto session = weak.lock()) session->listSerialPorts(destination, std::move(done));
      });
  if (options_.session.keys && options_.session.keys->owner)
    context_->connect.ownerCheckName = [owner = options_.session.keys->owner] { return owner->ownerCheckName(); };
  session_->onReady = [this](const std::vector<tv1::KeptTerminal>& kept, const std::string& unavailable) {
    coreReady(kept, unavailable);
  };
  session_->onFinished = [windows](session::TerminalHandle& handle) {
    if (auto* c = windows->controllerHolding(handle)) {
      for (const auto& desk : c->model().tabs()) {
        if (desk->handle(handle.id()) == &handle) {
          closePane(c->model(), desks::PaneID::terminal(handle.id()), *desk, false);
          return;
        }
      }
    }
  };
  wireTerminals();
  wireAttention();
  wireHistory();
  session_->readShellIntegration();
  markStartStage("shell integration");

  // Activation, network changes and wake each check the pooled connections.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) return;
    checkConnections();
    // What other devices changed meanwhile.
    if (sync::CloudSync* cloud = appSync_->driver()) cloud->fetchChanges();
    // Pushes delivered while the app was in the background become notices.
    attention_->refresh();
    // The user now sees the focused pane of the window in front.
    for (MacWindowController* c : windows_->controllers())
      if (session::TerminalHandle* front = c->isActiveWindow() ? c->model().frontHandle() : nullptr)
        attention_->seen(*front);
  });
  // A second after the launch, with the first window on the screen: reaching
  // the system bus (or finding none) held up that window by milliseconds,
  // and a sleep or a shutdown in the app's first moments matters to no
  // connection.
  QTimer::singleShot(kLogindAfter, this, [this] { watchLogind(); });
  if (options_.watchKernelNetwork) watchNetwork();
  markStartStage("netlink");
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { quit(QuitReason::kLogout); });
  if (qEnvironmentVariableIsSet("NORVO_TEST_DUMP")) {
    testDump_.setInterval(200);
    connect(&testDump_, &QTimer::timeout, this, [this] { writeTestDump(); });
    testDump_.start();
  }
  // A keyring may take its time with this device's keys: they are read off
  // this thread and the core starts once they are in.
  session_->onKeys = [this] { keysRead(); };
  session_->start();
  markStartStage("core started");
  // Whether the user is at the computer goes to the core from now on.
  presence_ = std::make_unique<AppPresence>(session_, context_->connect, options_.session.queue ? options_.session.queue : platform::mainQueue(), options_.presence);
  presence_->start();
  markStartStage("presence");
  wirePush();
  markStartStage("push model");
  // The appearance and the terminal colours in force follow the settings and
  // the desktop's colour scheme.
  // Shell integration too, for the next shell to open.
  looksWatch_ = settings_->changes().subscribe([this] {
    session_->readShellIntegration();
    followLooks();
  });
  connect(&app_kit::Appearance::instance(), &app_kit::Appearance::changed, this, [this] { followColors(); });
  followLooks();
  markStartStage("looks");
  // The first window's sidebar symbols, looked up while the core gets ready;
  // those the theme lacked at earlier starts are not asked again.
  app_kit::rememberThemeAnswers(filebrowser::cachesFolder() + "/Norvo-Symbols.json");
  // And our own pictures as earlier starts drew them: the first drawing parses none.
  app_kit::rememberSymbolPictures(filebrowser::cachesFolder() + "/Norvo-Symbols.pictures");
  std::vector<std::string_view> symbols;
  for (const desks::PageInfo& page : desks::pageInfos()) symbols.push_back(page.symbol);
  app_kit::prepareSymbols(symbols);
  markStartStage("symbols");
  // Qt's font database, which the window's first text needs, reads
  // fontconfig's configuration by itself when none is loaded yet, even while
  // the font reader is in the middle of reading it: the main thread would then
  // parse the same sixty files a second time, beside the reader, on the same
  // cores. It waits for the reader's copy instead, or reads the one copy
  // itself when the reader has not begun.
  terminalkit::TerminalFonts::readInstalledFonts();
  // The front window needs nothing of the core until its desks: it is built
  // while the core gets ready.
  windows_->prepareFrontWindow();
  markStartStage("window built");
}

// The session's hooks about single terminals: what an opened terminal tells
// the book, the forwards and the refused keys, the consoles of saved hosts,
// and the programs' clipboard; the files panes' clipboard is the desktop's.
void AppController::wireTerminals() {
  MacContext* context = context_.get();
  session_->consoleOf = [context](const std::string& hostID) { return context->connect.console(hostID); };
  session_->onOpened = [context](session::TerminalHandle& handle) {
    if (!handle.destination()) return;
    context->connect.fillInLoginUser(handle);
    context->connect.learnHostFacts(handle);
    context->forwards.startWithConnection(*handle.destination());
    context->records.forgetRefusedAt(::norvo::connect::destinationKey(*handle.destination()));
  };
  session_->onClipboard = [](const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  };
  filebrowser::FilesPasteboard::setShared(std::make_shared<app_files::QtFilesPasteboard>());
  filebrowser::FileThumbnails::setPlatformImages(std::make_shared<app_files::QtThumbnailImages>());
}

// The tracker's slots, then the tracker handed to the session and the
// windows, then its count started.
attention::CommandHistory& AppController::history() {
  if (!history_) {
    attention::CommandHistory::Options options;
    options.queue = options_.session.queue ? options_.session.queue : platform::mainQueue();
    history_ = std::make_unique<attention::CommandHistory>(options_.supportFolder + "/history.json", std::move(options));
  }
  return *history_;
}

void AppController::wireHistory() {
  // Read now, not when the side panel or the first finished command first
  // asks: a file that could not be read is told once the windows show.
  (void)history();
  session_->onCommandFinished = [this](const ::terminal::v1::TerminalCommandFinished& finished, session::TerminalHandle& h) {
    const auto saved = context_->connect.savedHost(h.origin(), h.destination());
    // A telnet shell runs elsewhere too: it is named like an SSH one.
    std::string host = !h.isRemote() ? std::string(kThisComputerInHistory)
                       : saved       ? saved->title()
                                     : h.hostLabel();
    history().record(finished, h, std::move(host), saved ? std::optional<hosts::Uuid>(saved->id) : std::nullopt);
  };
}

void AppController::wireAttention() {
  fillAttention(*attention_, *context_, *windows_);
  session_->attention = attention_;
  windows_->setAttention(attention_.get());
  attention_->start();
}

// The keys go to the core once it has `Start`: the listing keys of the
// approved devices and the revoked ones. With no sync, this book is all the
// devices there are, so it has caught up now. Keys that came only later
// (after Try Again) enter the book then, once.
void AppController::keysRead() {
  if (keysBound_ && ownKeysTaken_) return;
  context_->connect.bindKeys(session_);
  if (!keysBound_) context_->connect.noteThisDevice();
  keysBound_ = true;
  ownKeysTaken_ = session_->listingIdentity().has_value();
}

void AppController::followLooks() {
  app_kit::Appearance::instance().follow(settings::AppAppearances::rawValue(settings_->appearance()));
  followColors();
}

void AppController::followColors() {
  const terminalkit::TerminalThemePair pair = settings_->theme();
  const bool dark = app_kit::Appearance::instance().dark();
  cv1::AppToCore m;
  *m.mutable_colors() = (dark ? pair.dark : pair.light).terminalColors();
  const std::string bytes = m.SerializeAsString();
  if (bytes == sentColors_ || !session_->coreRunning()) return;
  sentColors_ = bytes;
  session_->send(m);
}

void AppController::watchLogind() {
  QDBusConnection system = QDBusConnection::systemBus();
  if (!system.isConnected()) return;
  system.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                 "PrepareForSleep", this, SLOT(preparingForSleep(bool)));
  system.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                 "PrepareForShutdown", this, SLOT(preparingForShutdown(bool)));
}

void AppController::preparingForSleep(bool sleeping) {
  if (!sleeping) checkConnections();
}

void AppController::preparingForShutdown(bool going) {
  if (going) quit(QuitReason::kLogout);
}

void AppController::networkChanged() { networkDebounce_.start(); }

void AppController::watchNetwork() {
  // Route, address and link events of the kernel; bursts settle in the debounce.
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return;
  sockaddr_nl address {};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return;
  }
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this, fd] {
    char buffer[8192];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    networkChanged();
  });
  connect(notifier, &QObject::destroyed, [fd] { ::close(fd); });
}

void AppController::checkConnections() {
  if (!session_->coreRunning()) return;
  ++connectionChecks_;
  cv1::AppToCore m;
  m.mutable_check_connections();
  session_->send(m);
}

void AppController::coreReady(const std::vector<tv1::KeptTerminal>& kept, const std::string& unavailable) {
  markStartStage("core ready");
  context_->connect.setThisMachine(session_->thisMachine());
  // Without sync, or with it turned off, no team hosts will arrive: the
  // list is complete, and the core may offer this device's key. Otherwise
  // the first catch-up completes it.
  connect::announceTeamHosts(session_, context_->connect, !appSync_->cloud() || !appSync_->enabled());
  // The hosts page's ~/.ssh/config section; read again whenever a window
  // shows a page.
  session_->rereadSSHConfig();
  if (!unavailable.empty()) {
    unavailable_ = unavailable;
    // A broken installation says what is missing and where it was looked for.
    const auto& candidates = options_.session.bundle.keeperCandidates;
    if (unavailable == "this device runs no local shells" && !session::keeperPath(candidates))
      unavailable_ = fmt::format("the keeper program was not found beside norvo; looked in {}",
                                 fmt::join(candidates, ", "));
    if (options_.showUnavailable) {
      options_.showUnavailable(unavailable_);
    } else {
      QMessageBox box;
      box.setText(QStringLiteral("Local shells cannot run"));
      box.setInformativeText(QString::fromStdString(unavailable_));
      box.exec();
    }
    windows_->dropPreparedWindow();
    askAboutHeldBook();
    askAboutHeldLibraries();
    tellDefaultsProblem();
    tellSetAside();
    return;
  }
  windows_->restore(kept);
  markStartStage("restored");
  tellLayoutSetAside();
  tellSetAside();
  askAboutHeldBook();
  askAboutHeldLibraries();
  tellDefaultsProblem();
  tellKeysInFiles();
  if (!options_.link.empty()) openInvitation(options_.link);
  if (!options_.notice.empty()) clickedNotice(options_.notice);
  if (qEnvironmentVariableIsSet("NORVO_TEST_READY")) watchFrontScreens();
}

namespace {

// Writes the file that says the front screens show: whole once it has its
// name, and without waiting for the disk, which held the main thread up for
// milliseconds just when the first screens and the first keys come in. The
// file tells a waiting test or benchmark a moment, not data to keep.
void tellShown(const std::string& path) {
  const std::string part = path + ".part";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = ::write(fd, "shown\n", 6) == 6;
  if (::close(fd) == 0 && written) ::rename(part.c_str(), path.c_str());
  else ::unlink(part.c_str());
}

}  // namespace

// Tests and the start-up benchmark: a file written once every shell of the
// front window's desk has shown its screen. Each shell's first screen, in
// every window, is told as a stage until all have shown, for
// kScreensWatched after the front ones at most (a shell may never show).
void AppController::watchFrontScreens() {
  constexpr qint64 kScreensWatched = 30000;  // ms
  auto* timer = new QTimer(this);
  timer->setInterval(1);
  auto shown = std::make_shared<std::set<std::uint64_t>>();
  auto told = std::make_shared<std::optional<QElapsedTimer>>();
  connect(timer, &QTimer::timeout, this, [this, timer, shown, told] {
    bool all = windows_->rebuildsLeft() == 0;
    for (const auto* c : windows_->controllers())
      for (const auto& desk : c->model().tabs())
        for (const auto& [id, handle] : desk->handles()) {
          if (handle->model().lastSeq() == 0) all = false;
          else if (shown->insert(id).second) markStartStage(fmt::format("screen {} of {}", shown->size(), c->model().id()));
        }
    if (!*told && frontScreensShown()) {
      told->emplace().start();
      // The screens behind are told to within 10 ms; the test waiting on the
      // file gets the processor meanwhile.
      timer->setInterval(10);
      markStartStage("front screens shown");
      tellShown(qEnvironmentVariable("NORVO_TEST_READY").toStdString());
    }
    if (*told && (all || (*told)->hasExpired(kScreensWatched))) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

bool AppController::frontScreensShown() const {
  MacWindowController* front = windows_->lastFront();
  desks::WindowTab* desk = front != nullptr ? front->model().selectedDesk() : nullptr;
  if (desk == nullptr) return false;
  for (const auto& [id, handle] : desk->handles())
    if (handle->model().lastSeq() == 0) return false;
  return true;
}

// "hosts.json" could not be read at start: nothing is written to it until
// the user chooses to read it again or to start without its hosts.
void AppController::askAboutHeldBook() {
  if (auto held = context_->connect.heldBookDialog()) MacDialog::make(std::move(*held), windows_->lastFront())->show();
}

// "snippets.json" or "triggers.json" could not be read: each is asked about
// once; until the user answers, changes live in memory only.
void AppController::askAboutHeldLibraries() {
  if (auto held = snippets_->heldDialog()) MacDialog::make(std::move(*held), windows_->lastFront())->show();
  if (auto held = triggers_->heldDialog()) MacDialog::make(std::move(*held), windows_->lastFront())->show();
}

// Held at start, it is told with the book's question, once windows are up.
void AppController::tellDefaultsProblem() {
  if (!defaultsFile_ || (!windows_->restored() && unavailable_.empty())) return;
  if (auto problem = defaultsFile_->takeProblemDialog()) MacDialog::make(std::move(*problem), windows_->lastFront())->show();
}

// The windows could not be restored from an unreadable layout.json; its
// bytes were kept aside once, and that is said once.
void AppController::tellLayoutSetAside() {
  const std::string& copy = windows_->store().copyPath();
  if (copy.empty()) return;
  kit::DialogContent content(kit::DialogContent::Glyph{"!", kit::DialogContent::Tone::kError},
                             "Your windows could not be restored");
  content.paragraphs = {windows_->store().path() + " could not be read, so the app started with a new window. Its "
                        "bytes are kept in " + copy + "; your shells still run in their keepers."};
  content.actions = {{"OK", kit::DialogContent::Action::Kind::kPrimary, [](const std::string&) {}}};
  MacDialog::make(std::move(content), windows_->lastFront())->show();
}

void AppController::tellSetAside() {
  QPointer<AppController> self = this;
  auto queue = options_.session.queue ? options_.session.queue : platform::mainQueue();
  // From any thread; what was told before the windows showed comes at once.
  base::setSetAsideSink([self, queue](const base::SetAside& told) {
    queue->post([self, told] {
      if (self) self->showSetAside(told);
    });
  });
}

void AppController::showSetAside(const base::SetAside& told) {
  if (!toldSetAside_.insert(told.path + '\0' + told.copyPath).second) return;
  kit::DialogContent content(kit::DialogContent::Glyph{"!", kit::DialogContent::Tone::kError}, told.title);
  // Why, in the reader's own words, went to the log; here what it means.
  std::string first = told.path + " could not be read, so " + told.consequence + ".";
  first[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
  content.paragraphs = {first, told.copyPath.empty() ? "No copy of it could be made; it is left as it is."
                                                     : "Its bytes are kept in " + told.copyPath + "."};
  content.actions = {{"OK", kit::DialogContent::Action::Kind::kPrimary, [](const std::string&) {}}};
  MacDialog::make(std::move(content), windows_->lastFront())->show();
}

// Without a keyring the keys live in private files; the user hears of it
// once, not at every start.
void AppController::tellKeysInFiles() {
  const auto& keys = options_.session.keys;
  if (!keys || !keys->secrets || keys->secrets->backEnd() != "files") return;
  if (options_.defaults->readBool(kToldKeysInFiles)) return;
  options_.defaults->setBool(kToldKeysInFiles, true);
  kit::DialogContent content(kit::DialogContent::Glyph{"i", kit::DialogContent::Tone::kTint},
                             "This computer's keys are kept in private files");
  content.paragraphs = {"No keyring (Secret Service) on this desktop answered or kept them, so this device's keys are "
                        "kept in files only you can read, in " + options_.supportFolder + "/secrets.",
                        "Anyone who can read your files as you can use these keys."};
  content.actions = {{"OK", kit::DialogContent::Action::Kind::kPrimary, [](const std::string&) {}}};
  MacDialog::make(std::move(content), windows_->lastFront())->show();
}

void AppController::tellSaveProblem() {
  if (auto problem = context_->connect.takeSaveProblemDialog())
    MacDialog::make(std::move(*problem), windows_->lastFront())->show();
}

void AppController::checkForUpdates() {
  auto tell = [this](const std::string& title, const std::string& text) {
    if (options_.tellUpdate) return options_.tellUpdate(title, text);
    QMessageBox box;
    box.setText(QString::fromStdString(title));
    box.setInformativeText(QString::fromStdString(text));
    box.exec();
  };
  QPointer<AppController> self = this;
  updater_->check([self, tell](base::Result<platform::Updater::Outcome> outcome) {
    if (!self) return;
    if (!outcome) return tell("The update was not installed", outcome.error().text());
    if (*outcome == platform::Updater::Outcome::kUpToDate)
      return tell(std::string(NORVO_APP_DISPLAY_NAME) + " is up to date", "");
    // The new build must not hand over to this process, and must find the
    // layout saved: the socket closes and the app quits before it starts.
    if (self->server_) self->server_->close();
    self->quit(QuitReason::kUpdate);
    if (self->options_.relaunch) {
      self->options_.relaunch(self->options_.program);
    } else {
      QProcess::startDetached(QString::fromStdString(self->options_.program), {});
    }
  });
}

void AppController::showSettings() {
  auto& window = settingsWindow_->show();
  window.raise();
  window.activateWindow();
}

const app_settings::SettingsServices& AppController::settingsServices() const { return settingsWindow_->services(); }

void AppController::showAbout() { settingsWindow_->show().showPane(app_settings::SettingsPane::about); }

void AppController::reopen() {
  if (!windows_->restored()) return;
  if (MacWindowController* front = windows_->lastFront()) {
    if (front->isMinimized()) front->showNormal();
    windows_->bringToFront(*front);
    return;
  }
  if (!windows_->controllers().empty()) return windows_->bringToFront(*windows_->controllers().front());
  windows_->newWindowOnHosts();
}

bool AppController::quit(QuitReason reason) {
  if (windows_->isQuitting()) return true;
  if (reason == QuitReason::kUser && settings_->askBeforeQuitting() && !updater_->isRelaunchingForUpdate()) {
    std::pair<bool, bool> answer;
    if (options_.askQuit) {
      answer = options_.askQuit();
    } else {
      QMessageBox box;
      box.setText(QStringLiteral("Quit %1?").arg(QStringLiteral(NORVO_APP_DISPLAY_NAME)));
      box.setInformativeText(QStringLiteral("Your shells keep running in their keepers, and come back when you open %1 again.")
                                 .arg(QStringLiteral(NORVO_APP_DISPLAY_NAME)));
      QPushButton* quitButton = box.addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
      box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
      box.setDefaultButton(quitButton);
      auto* check = new QCheckBox(QStringLiteral("Don't ask again"));
      box.setCheckBox(check);
      box.exec();
      answer = {box.clickedButton() == static_cast<QAbstractButton*>(quitButton), check->isChecked()};
    }
    if (!answer.first) return false;
    if (answer.second) settings_->setAskBeforeQuitting(false);
  }
  windows_->setQuitting();
  if (presence_) presence_->stop();
  // Saved before any window closes: Qt closes the windows on its way out,
  // and a save after that would write none.
  windows_->cancelPendingSave();
  windows_->save();
  // Writes at once what the last second recorded.
  history().save();
  if (testDump_.isActive()) writeTestDump();
  session_->stop();
  stopped_ = true;
  // Only a running event loop is ended; a quit before it or after it has nothing to end.
  if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::quit();
  return true;
}

void AppController::watchTerminationSignal() {
  if (signalNotifier_ != nullptr) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  signalNotifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
  connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
    char byte = 0;
    (void)!::read(signalPipe[0], &byte, 1);
    quit(QuitReason::kSignal);
  });
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

AppController::Listening AppController::listen() {
  const std::string path = options_.supportFolder + "/" + kSocketName;
  auto heard = [this](const std::string& said) {
    if (said.starts_with("open ")) {
      openInvitation(QString::fromStdString(said.substr(5)).trimmed().toStdString());
    } else if (said.starts_with("notice ")) {
      reopen();
      clickedNotice(QString::fromStdString(said.substr(7)).trimmed().toStdString());
    } else if (said.find("reopen") != std::string::npos) {
      reopen();
    }
  };
  // The data folder is private (0700), so the socket needs no mode of its own.
  server_ = AppSocket::listen(path, heard, this);
  if (!server_) {
    // Only a socket nobody answers on was left by a process that is gone.
    if (handOver(options_.supportFolder, options_.link, options_.notice)) return Listening::kHandedOver;
    ::unlink(path.c_str());
    server_ = AppSocket::listen(path, heard, this);
    if (!server_) return Listening::kFailed;
  }
  return Listening::kListening;
}

bool AppController::handOver(const std::string& supportFolder, const std::string& link, const std::string& notice) {
  sockaddr_un address;
  if (!socketAddress(supportFolder + "/" + kSocketName, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A live app's socket connects at once; one whose queue is full is given
  // a second, as the app's own wait for it was.
  const timeval wait{1, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  // A link is one line: what follows a line break is not handed on.
  const std::string line = link.substr(0, link.find_first_of("\r\n"));
  const std::string clicked = notice.substr(0, notice.find_first_of("\r\n"));
  const std::string said = !line.empty()      ? "open " + line + "\n"
                           : !clicked.empty() ? "notice " + clicked + "\n"
                                              : std::string("reopen\n");
  (void)!::send(fd, said.data(), said.size(), MSG_NOSIGNAL);
  // The first app's "ok", for at most 3 seconds: it may be busy, and the
  // request is made either way.
  pollfd answer{fd, POLLIN, 0};
  (void)::poll(&answer, 1, 3000);
  ::close(fd);
  return true;
}

void AppController::writeTestDump() {
  nlohmann::json windows = nlohmann::json::array();
  for (auto* c : windows_->controllers()) {
    nlohmann::json desks = nlohmann::json::array();
    for (const auto& desk : c->model().tabs()) {
      nlohmann::json panes = nlohmann::json::array();
      for (const auto& pane : desk->tab().allPanes()) {
        const auto* handle = pane.isTerminal() ? desk->handle(pane.number) : nullptr;
        if (handle == nullptr) continue;
        std::string text;
        for (const auto& line : handle->model().screen()) {
          for (const auto& run : line.runs) text += run.text;
          text += "\n";
        }
        panes.push_back({{"keeper", handle->keeperID()}, {"screen", text}, {"program", handle->info().program()}});
      }
      desks.push_back({{"panes", panes}, {"splits", desk->tab().tree().isSplit()}});
    }
    windows.push_back(
        {{"desks", desks}, {"selected", c->model().selected()}, {"title", c->windowTitle().toStdString()}});
  }
  if (qEnvironmentVariableIsSet("NORVO_TEST_SCREENSHOT")) {
    const QString path = qEnvironmentVariable("NORVO_TEST_SCREENSHOT");
    if (MacWindowController* front = windows_->lastFront()) {
      QPixmap picture = front->grab();
      picture.save(path);
      // An open menu is a window of its own: drawn over its window's picture.
      if (QWidget* menu = QApplication::activePopupWidget(); menu != nullptr && menu->isVisible()) {
        QPainter painter(&picture);
        painter.drawPixmap(front->mapFromGlobal(menu->mapToGlobal(QPoint(0, 0))), menu->grab());
        painter.end();
        picture.save(QFileInfo(path).dir().filePath(QStringLiteral("norvo-open-menu.png")));
      }
    }
    if (auto* settings = settingsWindow_->window(); settings != nullptr && settings->isVisible())
      settings->grab().save(QFileInfo(path).dir().filePath(QStringLiteral("norvo-settings-window.png")));
  }
  // The questions on screen, by title, so a test can wait for one before it answers.
  nlohmann::json dialogs = nlohmann::json::array();
  for (QWidget* w : QApplication::allWidgets())
    if (auto* card = qobject_cast<app_kit::NVDialog*>(w); card != nullptr && card->isVisible() && !card->answered())
      dialogs.push_back(card->content().title);
  // Where a test's pointer finds the hosts page's search field, the running
  // list's group lines, the arranged desks' cards and the questions' buttons
  // (by title) on the screen.
  auto centre = [](QWidget* w) {
    const QPoint c = w->mapToGlobal(w->rect().center());
    return nlohmann::json{{"x", c.x()}, {"y", c.y()}};
  };
  nlohmann::json deskCards = nlohmann::json::array();
  nlohmann::json runningGroups = nlohmann::json::array();
  nlohmann::json hostsSearch;
  nlohmann::json dialogButtons = nlohmann::json::object();
  nlohmann::json hostCards = nlohmann::json::object();  // the hosts page's cards, by title
  // The team controls, group pages, host cards' menus, Who May Log In and
  // the Notifications pane by name, with their texts; the alerts and
  // questions of message boxes with their buttons by label.
  nlohmann::json named = nlohmann::json::object();
  nlohmann::json alerts = nlohmann::json::array();
  nlohmann::json controls = nlohmann::json::object();
  for (QWidget* w : QApplication::allWidgets()) {
    if (!w->isVisible()) continue;
    const QString name = w->objectName();
    if (name.startsWith(QLatin1String("team.")) || name.startsWith(QLatin1String("group.")) ||
        name.startsWith(QLatin1String("letin.")) || name.startsWith(QLatin1String("host.")) ||
        name.startsWith(QLatin1String("notifications.")) || name.startsWith(QLatin1String("settings.tab.")) ||
        name.startsWith(QLatin1String("notices.row.")) || name == QLatin1String("tab.notices")) {
      nlohmann::json at = centre(w);
      if (auto* label = qobject_cast<QLabel*>(w)) at["text"] = label->text().toStdString();
      if (auto* text = qobject_cast<QPlainTextEdit*>(w)) at["text"] = text->toPlainText().toStdString();
      if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        at["text"] = button->text().toStdString();
        at["checked"] = button->isChecked();
      }
      if (auto* field = qobject_cast<QLineEdit*>(w)) at["text"] = field->text().toStdString();
      if (auto* picker = qobject_cast<QComboBox*>(w)) at["text"] = picker->currentText().toStdString();
      for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->isVisible() && !b->text().isEmpty()) at["buttons"][b->text().toStdString()] = centre(b);
      if (auto* menu = qobject_cast<QMenu*>(w)) {
        for (QAction* item : menu->actions()) {
          const QPoint c = menu->mapToGlobal(menu->actionGeometry(item).center());
          at["items"][item->text().toStdString()] = {{"x", c.x()}, {"y", c.y()}};
        }
      }
      named[name.toStdString()] = at;
    }
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      nlohmann::json buttons = nlohmann::json::object();
      for (QAbstractButton* b : box->buttons()) buttons[b->text().toStdString()] = centre(b);
      alerts.push_back({{"title", box->text().toStdString()},
                        {"message", box->informativeText().toStdString()},
                        {"buttons", buttons}});
    }
    if (w->objectName().startsWith(QLatin1String("dialog.button.")))
      dialogButtons[w->objectName().mid(14).toStdString()] = centre(w);
    // A question's check box, by its text, among its buttons: the point of
    // its box, which a click toggles wherever the row is wide.
    if (auto* check = qobject_cast<QAbstractButton*>(w); check != nullptr && w->objectName() == QLatin1String("dialog.check")) {
      const QPoint box = w->mapToGlobal(QPoint(8, w->height() / 2));
      dialogButtons[check->text().toStdString()] = {{"x", box.x()}, {"y", box.y()}};
    }
    if (w->objectName() == QLatin1String("running.desk")) deskCards.push_back(centre(w));
    if (auto* card = qobject_cast<app_hosts::HostCard*>(w)) hostCards[card->content().title] = centre(w);
    if (w->objectName().startsWith(QLatin1String("running.group."))) runningGroups.push_back(centre(w));
    if (w->objectName() == QLatin1String("hosts.page"))
      if (auto* field = w->findChild<QLineEdit*>(); field != nullptr && field->isVisible()) hostsSearch = centre(field);
    // The side panel's and the pages' controls by their automation names,
    // each with its text and whether it takes clicks.
    static const std::array<QLatin1String, 9> kAreas = {
        QLatin1String("panel"),    QLatin1String("history."), QLatin1String("info."),
        QLatin1String("snippets."), QLatin1String("snippet."), QLatin1String("help."),
        QLatin1String("tab."),     QLatin1String("sidebar."), QLatin1String("forward")};
    if (std::any_of(kAreas.begin(), kAreas.end(), [&](QLatin1String area) { return name.startsWith(area); })) {
      nlohmann::json at = centre(w);
      if (auto* label = qobject_cast<QLabel*>(w)) {
        at["text"] = label->text().toStdString();
      } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        at["text"] = button->text().toStdString();
      } else {
        // A row: the texts it shows.
        for (QLabel* inner : w->findChildren<QLabel*>())
          if (inner->isVisible()) at["texts"].push_back(inner->text().toStdString());
      }
      at["enabled"] = w->isEnabled();
      controls[name.toStdString()].push_back(std::move(at));
    }
  }
  // The items of an open menu, where a pointer finds them.
  nlohmann::json openMenu = nlohmann::json::object();
  if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()); menu != nullptr && menu->isVisible()) {
    for (QAction* item : menu->actions()) {
      if (item->isSeparator() || !item->isVisible()) continue;
      const QPoint c = menu->mapToGlobal(menu->actionGeometry(item).center());
      openMenu[item->text().toStdString()] = {{"x", c.x()}, {"y", c.y()}, {"enabled", item->isEnabled()},
                                              {"checked", item->isChecked()}};
    }
  }
  // The menu titles of the front window, and the kind of view that has the keyboard.
  nlohmann::json menus = nlohmann::json::object();
  // Whether the front window has the keyboard, and whether it draws with
  // OpenGL: Qt remakes a window for that when its first page enters, and
  // keys sent before then reach the window it replaces and are lost.
  nlohmann::json front{{"active", false}, {"openGL", false}};
  if (MacWindowController* window = windows_->lastFront(); window != nullptr && window->windowHandle() != nullptr)
    front = {{"active", window->isActiveWindow()},
             {"openGL", window->windowHandle()->surfaceType() == QSurface::OpenGLSurface}};
  if (MacWindowController* front = windows_->lastFront(); front != nullptr && front->menuBar() != nullptr) {
    for (QAction* menu : front->menuBar()->actions()) {
      const QPoint c = front->menuBar()->mapToGlobal(front->menuBar()->actionGeometry(menu).center());
      menus[menu->text().toStdString()] = {{"x", c.x()}, {"y", c.y()}};
      // An open menu's items, where a pointer finds them.
      if (QMenu* open = menu->menu(); open != nullptr && open->isVisible())
        for (QAction* item : open->actions()) {
          if (item->isSeparator()) continue;
          const QPoint at = open->mapToGlobal(open->actionGeometry(item).center());
          menus[menu->text().toStdString()]["items"][item->text().toStdString()] = {{"x", at.x()}, {"y", at.y()}};
        }
    }
  }
  // The notices of the run, newest first, as the bell's popover lists them.
  nlohmann::json notices = nlohmann::json::array();
  for (const attention::Notice& n : attention_->notices().items())
    notices.push_back({{"id", n.id}, {"title", n.title}, {"body", n.body}, {"keeper", n.keeper}, {"hostRef", n.hostRef},
                       {"read", n.read}});
  const QWidget* focus = QApplication::focusWidget();
  QSaveFile file(qEnvironmentVariable("NORVO_TEST_DUMP"));
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(QByteArray::fromStdString(nlohmann::json{{"windows", windows},
                                                      {"restored", windows_->restored()},
                                                      {"unavailable", unavailable_},
                                                      {"dialogs", dialogs},
                                                      {"deskCards", deskCards},
                                                      {"runningGroups", runningGroups},
                                                      {"hostsSearch", hostsSearch},
                                                      {"hostCards", hostCards},
                                                      {"dialogButtons", dialogButtons},
                                                      {"named", named},
                                                      {"alerts", alerts},
                                                      {"menus", menus},
                                                      {"openMenu", openMenu},
                                                      {"controls", controls},
                                                      {"front", front},
                                                      {"notices", notices},
                                                      {"focus", focus != nullptr ? focus->metaObject()->className() : ""},
                                                      {"focusName", focus != nullptr ? focus->objectName().toStdString() : ""}}
                                           .dump()));
  file.commit();
}

// The channel is held while notifications are on and a relay is in use.
void AppController::holdPushChannel() {
  const auto relay = relayChoice_->inUse();
  if (!relay || !pushModel_ || !pushModel_->device().enabled()) {
    pushChannel_.reset();
    return;
  }
  if (pushChannel_ && pushChannel_->relay().base == relay->base && pushChannel_->relay().trust == relay->trust) return;
  // The notification service polls the same relay while the app is closed.
  if (auto shared = relayChoice_->share(relay); !shared)
    platform::systemLog(platform::SystemLogLevel::error, platform::kAppIdentifier, "push", shared.error().text());
  pushChannel_.reset();
  platform::PushChannelOptions options;
  options.base = relay->base;
  options.trust = relay->trust;
  const auto queue = options_.session.queue ? options_.session.queue : platform::mainQueue();
  AppPushChannel::Handlers on;
  on.challenge = [this](const std::string& payload) {
    if (pushArrived) pushArrived(payload);
  };
  on.pushed = [this](const extension::NoticeContent& notice) {
    attention_->present({notice.identifier, notice.title, notice.body, notice.userInfo});
  };
  on.problem = [this](const std::string& problem) {
    channelProblem_ = problem;
    channelChanges_.notify();
  };
  pushChannel_ = AppPushChannel::open(options, options_.supportFolder, pushSecrets(), queue, std::move(on));
}

std::shared_ptr<platform::SecretStore> AppController::pushSecrets() const {
  return options_.session.keys && options_.session.keys->secrets
             ? options_.session.keys->secrets
             : std::shared_ptr<platform::SecretStore>(platform::openSecretStore(options_.supportFolder));
}

// The relay in use, as the device is to reach it. Every device of the user
// must name the same one: it enters each registration.
std::shared_ptr<push::PushRelay> AppController::pushRelay() const {
  const auto relay = relayChoice_->inUse();
  const std::string version = options_.session.bundle.version;
  return std::make_shared<push::PushRelay>(relay ? relay->base : std::string(),
                                           relay ? relay->trust : push::RelayTrust{},
                                           version.empty() ? "Tovrel/" : "Tovrel/" + version);
}

// A click on a notice the notification service showed while the app was
// closed, handed on by it: the app finds the notice among the delivered ones
// and does what a click does.
void AppController::clickedNotice(const std::string& identifier) {
  platform::Notifications* centre = attention_->notificationCentre();
  if (centre == nullptr) return;
  std::weak_ptr<attention::Attention> tracker = attention_;
  centre->delivered([tracker, identifier](std::vector<platform::Notifications::Delivered> list) {
    auto a = tracker.lock();
    if (!a) return;
    for (const auto& d : list)
      if (d.request.identifier == identifier) return a->clicked(d);
  });
}

// The push model: made once the core has this device's keys, so that its
// sealing key reaches the book; then the hooks that drive it.
void AppController::wirePush() {
  const auto queue = options_.session.queue ? options_.session.queue : platform::mainQueue();
  auto secrets = pushSecrets();
  push::RelayChoice::Options relays;
  relays.defaults = session_->defaults();
  relays.supportFolder = options_.supportFolder;
  relays.queue = queue;
  relays.syncService = [account = syncAccount_]() -> std::optional<push::ChosenRelay> {
    auto info = account->account();
    if (!info) return std::nullopt;
    return push::ChosenRelay{info->address, {info->trust.pinnedFingerprint, info->trust.caFile}, true};
  };
  relayChoice_ = std::make_unique<push::RelayChoice>(std::move(relays));
  auto device = std::make_shared<push::PushDevice>(pushRelay(),
                                                   std::make_shared<push::PushKeychain>(secrets, std::nullopt, std::nullopt),
                                                   session_->deviceID(), "production", session_->defaults());
  push::PushModel::Options o;
  o.session = session_;
  o.connect = &context_->connect;
  o.device = device;
  o.queue = queue;
  o.demo = platform::isDemoMode();
  o.deviceName = [weak = std::weak_ptr(session_)] {
    auto session = weak.lock();
    return session ? session->deviceName().name() : std::string();
  };
  o.authorize = [notifications = attention_->notificationCentre()](std::function<void(bool)> done) {
    if (!notifications) return done(false);
    notifications->authorize(std::move(done));
  };
  // The channel's token stands for the push service's device token; once
  // the relay has it, the channel asks again at once for the challenge. The
  // token lives in the secret store, whose keyring may take its time to
  // answer: it is read off the main thread.
  o.registerForRemote = [this, secrets, queue] {
    holdPushChannel();
    if (!pushChannel_ || !pushModel_) return;
    QPointer<AppController> self = this;
    std::thread([self, secrets, queue] {
      platform::PushChannel channel(*secrets, {}, {}, {});
      auto token = std::make_shared<base::Result<std::string>>(channel.deviceTokenBytes());
      queue->post([self, token, queue] {
        if (!self || !self->pushModel_) return;
        if (!*token) {
          platform::systemLog(platform::SystemLogLevel::error, platform::kAppIdentifier, "push",
                              token->error().text());
          return;
        }
        platform::startThen(self->pushModel_->tokenArrived(std::move(**token)), *queue, [self] {
          if (self && self->pushChannel_) self->pushChannel_->poke();
        });
      });
    }).detach();
  };
  pushModel_ = std::make_unique<push::PushModel>(std::move(o));
  settingsWindow_->setNotifications({pushModel_.get(), queue, relayChoice_.get(), [this] { return channelProblem_; },
                                     &channelChanges_, {}});
  // A relay chosen, or a sync service signed in or out, is the device's next
  // one; switched off, the channel and the service's copy of the relay go.
  const auto followRelay = [this] {
    if (!pushModel_) return;
    if (!pushModel_->device().enabled()) (void)pushModel_->device().useRelay(pushRelay());
  };
  pushWatches_.push_back(relayChoice_->changes().subscribe(followRelay));
  pushWatches_.push_back(syncAccount_->subscribe(followRelay));
  pushWatches_.push_back(pushModel_->device().changes().subscribe([this] {
    if (!pushModel_ || pushModel_->device().enabled() || !pushChannel_) return;
    pushChannel_.reset();
    channelProblem_.clear();
    (void)relayChoice_->share(std::nullopt);
  }));
  pushArrived = [this, queue](const std::string& payload) {
    auto json = base::parseJson(payload);
    if (!json || !pushModel_) return;
    platform::startThen<bool>(pushModel_->device().pushArrived(std::move(*json)), *queue, nullptr);
  };
  connect::ConnectModel& model = context_->connect;
  model.onPushChanged = [this] {
    if (pushModel_) pushModel_->updateAllHosts();
  };
  model.onHostsRemoved = [this, earlier = std::move(model.onHostsRemoved)](const std::vector<hosts::Uuid>& ids) {
    if (earlier) earlier(ids);
    if (pushModel_) pushModel_->hostsRemoved(ids);
  };
  session_->onOpened = [this, earlier = std::move(session_->onOpened)](session::TerminalHandle& handle) {
    if (earlier) earlier(handle);
    if (!pushModel_ || !handle.keeperPushes()) return;
    if (const auto& destination = handle.destination()) {
      auto host = context_->connect.savedHostByID(handle.origin());
      if (!host) host = context_->connect.host(*destination);
      if (host) pushModel_->hostConnected(*host, destination);
    } else if (auto own = pushModel_->thisMacHost()) {
      pushModel_->updateHost(*own, pushModel_->runFor(std::nullopt));
    }
  };
  // A notice is left to the host's keeper only while the user is away.
  attention_->leftToKeeper = [this](const session::TerminalHandle& handle) {
    if (!pushModel_ || (presence_ && presence_->presence().isHere())) return false;
    return pushModel_->pushesFromHost(handle);
  };
  // The Keys page takes a lost device off the relay, and its push key off
  // each host, through the model.
  context_->keysPush = connect::KeysPush{
      [this, queue](const std::string& clientID) {
        if (pushModel_)
          platform::startThen<push::PushResult<bool>>(pushModel_->device().withdrawLost(clientID), *queue, nullptr);
      },
      [this, queue](const std::string& clientID, const cv1::Destination& destination, std::function<void()> done) {
        if (!pushModel_) return done();
        platform::startThen(pushModel_->removeDevice(clientID, destination), *queue, std::move(done));
      }};
  pushModel_->start();
  holdPushChannel();
}

}  // namespace norvo::app_windows

#include "moc_app_controller.cpp"
