// AppController: owns every app-wide model for the life of the process,
// wires them in a fixed order, starts the core, restores the windows when
// the core is ready, answers the app's own actions, and ends the app with
// its shells kept in their keepers and the layout saved before any window
// closes.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "appsync/app_sync.h"
#include "appsync/team_sharing.h"
#include "sync/sync_account.h"
#include "app/owner/owner_dialog.h"
#include "attention/attention.h"
#include "attention/command_history.h"
#include "app/windows/window_context.h"
#include "platform/presence_watch.h"
#include "platform/updater.h"
#include "base/observable.h"
#include "base/set_aside.h"
#include "app/windows/window_set.h"
#include "session/terminal_session.h"
#include "session/triggers_model.h"
#include "snippets/snippets_model.h"

class QSocketNotifier;

namespace norvo::platform {
class Defaults;
}
namespace norvo::settings {
class TerminalSettingsStore;
}
namespace norvo::app_defaults {
class QtDefaults;
}
namespace norvo::app_settings {
class SettingsWindowHolder;
struct SettingsServices;
}
namespace norvo::app_snippets {
class SnippetsMenu;
}
namespace norvo::push {
class PushModel;
class PushRelay;
class RelayChoice;
}

namespace norvo::app_windows {

class AppSocket;
class MainMenu;
class AppPresence;
class AppPushChannel;

class AppController : public QObject {
  Q_OBJECT

 public:
  // Why the app ends: the user's Quit asks first (when the setting says
  // so); a logout, SIGTERM or an update's relaunch never asks.
  enum class QuitReason { kUser, kLogout, kSignal, kUpdate };

  struct Options {
    std::string supportFolder;
    std::shared_ptr<platform::Defaults> defaults;
    session::TerminalSession::Options session;
    MacWindows::Options windows;
    // Where presence looks for the session's lock and sleep and the idle time.
    platform::PresenceWatch::Options presence;
    // The program an update replaces; empty: this process's own.
    std::string program;
    // Starts the program again after an update; the default starts it detached.
    std::function<void(const std::string& program)> relaunch;
    // Tells the outcome of an update check; the default is a message box.
    std::function<void(const std::string& title, const std::string& text)> tellUpdate;
    // Asks the quit question; the default is a modal question. Gives
    // whether to quit and whether "Don't ask again" was ticked.
    std::function<std::pair<bool, bool>()> askQuit;
    // Shows "Local shells cannot run"; the default is a modal message.
    std::function<void(const std::string&)> showUnavailable;
    // Whether the kernel's route, address and link events check the
    // connections; tests that count checks turn it off, since other programs
    // change this machine's network at any time.
    bool watchKernelNetwork = true;
    // Where the owner's question for a terminal opens; filled at the launch.
    // Null: the controller makes its own, which no check reads.
    std::shared_ptr<app_owner::OwnerWindows> ownerWindows;
    // An invitation link the desktop started this process with: handed to a
    // running `norvo`, else opened once the windows are up.
    std::string link;
    // The notice whose click started this process (`--notice`): handed to a
    // running `norvo`, else clicked once the windows are up.
    std::string notice;
  };

  explicit AppController(Options options);
  ~AppController() override;

  // The launch: the menu, the session's handlers, the core started.
  void launch();
  // Ends the app for `reason`; false when the user chose to stay.
  bool quit(QuitReason reason);
  // The first `norvo` hears from a second one: the reopen rule.
  void reopen();
  // Listens for later `norvo` processes on the data folder's socket. A
  // socket a live `norvo` answers on (one started at the same moment) is
  // never removed: this process hands over to it instead.
  enum class Listening { kListening, kHandedOver, kFailed };
  Listening listen();
  // Hands over to a running `norvo` on `supportFolder`; true when one took it.
  // `link`: an invitation link the desktop gave this process, handed on.
  // `notice`: the identifier of a clicked notice, handed on.
  static bool handOver(const std::string& supportFolder, const std::string& link = {},
                       const std::string& notice = {});
  // An invitation link from the desktop: read, then asked about in the
  // front window; a link that cannot be opened shows why in every window.
  void openInvitation(const std::string& link);

  session::TerminalSession& session() { return *session_; }
  attention::Attention& attention() { return *attention_; }
  // The command history, made and loaded on first use.
  attention::CommandHistory& history();
  settings::TerminalSettingsStore& settings() { return *settings_; }
  MacContext& context() { return *context_; }
  MacWindows& windows() { return *windows_; }
  app_owner::OwnerWindows& ownerWindows() { return *options_.ownerWindows; }
  snippets::SnippetsModel& snippets() { return *snippets_; }
  session::TriggersModel& triggers() { return *triggers_; }
  appsync::AppSync& appSync() { return *appSync_; }
  connect::TeamSharing& teamSharing() { return *teamSharing_; }
  sync::SyncAccount& syncAccount() { return *syncAccount_; }
  // The main menu's "Snippets", shared by every window's menu bar; made at launch.
  app_snippets::SnippetsMenu* snippetsMenu() { return snippetsMenu_.get(); }
  bool quitting() const { return windows_->isQuitting(); }
  int connectionChecks() const { return connectionChecks_; }
  // SIGTERM reaches the app through this: the quit runs on the main thread.
  void watchTerminationSignal();

  void showSettings();
  // The settings window on its About pane.
  void showAbout();
  void checkConnections();
  AppPresence* presence() { return presence_.get(); }
  platform::Updater& updater() { return *updater_; }
  // The push channel the app holds while notifications are on; null while
  // they are off or no relay is in use.
  AppPushChannel* pushChannel() { return pushChannel_.get(); }
  push::RelayChoice* relayChoice() { return relayChoice_.get(); }
  // A notice the notification service showed was clicked.
  void clickedNotice(const std::string& identifier);
  // The app's one push model; made at launch.
  push::PushModel* pushModel() { return pushModel_.get(); }
  const app_settings::SettingsServices& settingsServices() const;
  // Takes each payload that carries "challenge", on the main thread: the
  // device's registration answers it to the relay.
  std::function<void(const std::string& payload)> pushArrived;
  // "Check for Updates…": a verified build relaunches the app without the
  // quit question; anything else is said in a message.
  void checkForUpdates();

 public slots:
  // logind: a wake checks the connections; a shutdown ends the app as a logout.
  void preparingForSleep(bool sleeping);
  void preparingForShutdown(bool going);
  // A change of the network: one check once changes have settled.
  void networkChanged();

 private:
  void watchNetwork();
  void watchLogind();
  void followLooks();
  void followColors();
  void coreReady(const std::vector<tv1::KeptTerminal>& kept, const std::string& unavailable);
  void writeTestDump();
  void watchFrontScreens();
  bool frontScreensShown() const;
  // The host book's problems, as dialogs on the window in front.
  void askAboutHeldBook();
  void askAboutHeldLibraries();
  void tellSaveProblem();
  void wireTerminals();
  void wireAttention();
  void wireHistory();
  void tellDefaultsProblem();
  void tellKeysInFiles();
  // This device's keys were read: the book and the core learn them.
  void keysRead();
  void tellLayoutSetAside();
  // Stores that went on without a file they could not read say so from
  // here on, each once, in a dialog over the window in front.
  void tellSetAside();
  void showSetAside(const base::SetAside& told);
  void makeAppSync();
  void holdPushChannel();
  void wirePush();
  std::shared_ptr<push::PushRelay> pushRelay() const;
  std::shared_ptr<platform::SecretStore> pushSecrets() const;

  Options options_;
  std::shared_ptr<app_defaults::QtDefaults> defaultsFile_;
  std::shared_ptr<session::TerminalSession> session_;
  std::unique_ptr<settings::TerminalSettingsStore> settings_;
  std::unique_ptr<MacContext> context_;
  std::unique_ptr<MacWindows> windows_;
  std::shared_ptr<attention::Attention> attention_;
  std::unique_ptr<attention::CommandHistory> history_;
  // Each window's model, watched for panes that come and go.
  std::map<const MacWindowController*, base::Observable::Subscription> paneWatches_;
  std::unique_ptr<session::TriggersModel> triggers_;
  std::unique_ptr<snippets::SnippetsModel> snippets_;
  // Sync between the user's devices, over the stores above.
  std::shared_ptr<appsync::AppSync> appSync_;
  std::unique_ptr<appsync::DriverTeamSharing> teamSharing_;
  // This device's account on its sync service, which the driver follows.
  std::shared_ptr<sync::SyncAccount> syncAccount_;
  std::unique_ptr<app_snippets::SnippetsMenu> snippetsMenu_;
  std::unique_ptr<app_settings::SettingsWindowHolder> settingsWindow_;
  std::unique_ptr<MainMenu> menu_;
  std::unique_ptr<AppPresence> presence_;
  std::unique_ptr<platform::Updater> updater_;
  base::Observable::Subscription saveProblemWatch_;
  QPointer<AppSocket> server_;
  QSocketNotifier* signalNotifier_ = nullptr;
  QTimer networkDebounce_;
  QTimer testDump_;
  std::string unavailable_;  // why local shells cannot run, once the core said so
  int connectionChecks_ = 0;
  base::Observable::Subscription looksWatch_;
  std::string sentColors_;
  bool stopped_ = false;
  bool keysBound_ = false;
  bool ownKeysTaken_ = false;  // this device's public keys are in the book
  // Makes the first terminal's shaper while the app starts, and its
  // fallbacks once the start is over (see launch); told to end early by
  // fontReaderStop_.
  std::thread fontReader_;
  std::mutex fontReaderMu_;
  std::condition_variable fontReaderWake_;
  bool fontReaderStop_ = false;
  std::unique_ptr<push::RelayChoice> relayChoice_;
  std::string channelProblem_;  // why the channel cannot reach the relay; empty while it can
  base::Observable channelChanges_;
  // Last, so that it goes first: no challenge is posted to a controller being taken apart.
  std::unique_ptr<AppPushChannel> pushChannel_;
  std::unique_ptr<push::PushModel> pushModel_;
  std::vector<base::Observable::Subscription> pushWatches_;  // of the model's device, the relay and the account
  std::set<std::string> toldSetAside_;  // file and copy of what was told, each once
};

}  // namespace norvo::app_windows
