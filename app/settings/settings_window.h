// The settings window: a toolbar of one exclusive tab per pane over a stack
// of the panes, each 700 × 640. Titled and closable, never resized; closing
// it only hides it, and it comes back with the pane last chosen.
#pragma once

#include <QButtonGroup>
#include <QDialog>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QWidget>
#include <memory>

#include "app/settings/notifications_pane.h"
#include "app/settings/settings_pane.h"
#include "settings/terminal_settings_store.h"

namespace norvo::app_kit {
class SidebarMetrics;
}

namespace norvo::session {
class DeviceName;
class TriggersModel;
}  // namespace norvo::session

namespace norvo::connect {
class AppSync;
}
namespace norvo::sync {
class SyncAccount;
}

namespace norvo::app_settings {

// What the panes beyond the settings store show; a pane whose service is
// missing stays empty.
struct SettingsServices {
  session::TriggersModel* triggers = nullptr;
  session::DeviceName* deviceName = nullptr;
  // The keeper program this app starts, for the agents' commands.
  std::string keeperPath;
  // The sidebar size the Colours pane sets; the app's shared one when none.
  app_kit::SidebarMetrics* sidebarMetrics = nullptr;
  // Sync and this device's account on its service: the This Device pane's
  // sync section, shown when `sync` is given.
  connect::AppSync* sync = nullptr;
  std::shared_ptr<sync::SyncAccount> syncAccount{};
  std::string appName{};
  // The Notifications pane's model and relay.
  NotificationsServices notifications = {};
};

class SettingsWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kContentWidth = 700;
  static constexpr int kContentHeight = 640;

  explicit SettingsWindow(settings::TerminalSettingsStore& store, const SettingsServices& services = {},
                          QWidget* parent = nullptr);

  SettingsPane currentPane() const;
  void showPane(SettingsPane pane);
  QToolButton* tab(SettingsPane pane) const;
  // The pane's content, inside its page.
  QWidget* pane(SettingsPane pane) const { return panes_[static_cast<std::size_t>(pane)]; }
  QStackedWidget* stack() const { return stack_; }
  // The licences page in a sheet; the one already shown when there is one.
  void showLicences();
  QDialog* licencesSheet() const { return licences_; }

 signals:
  // A pane asked for the licences page.
  void licencesRequested();

 private:
  QButtonGroup* tabs_;
  QStackedWidget* stack_;
  std::array<QWidget*, kAllPanes.size()> panes_{};
  QPointer<QDialog> licences_;
};

// Makes the window on the first request and keeps it for the life of the app.
class SettingsWindowHolder {
 public:
  explicit SettingsWindowHolder(settings::TerminalSettingsStore& store, SettingsServices services = {})
      : store_(store), services_(std::move(services)) {}

  // Shows the window, made now when it was never asked for, and brings it to
  // the front.
  SettingsWindow& show();
  // The Notifications pane's model and relay, known once push is wired;
  // before the window is first made.
  void setNotifications(NotificationsServices services) { services_.notifications = std::move(services); }
  const SettingsServices& services() const { return services_; }
  // Null until the first request.
  SettingsWindow* window() const { return window_.get(); }

 private:
  settings::TerminalSettingsStore& store_;
  SettingsServices services_;
  std::unique_ptr<SettingsWindow> window_;
};

}  // namespace norvo::app_settings
