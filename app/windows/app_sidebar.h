// AppSidebar: the window's leading column. Its rows move between the
// window's pages and show their counts; the Running row shows how urgent
// the running shells are; the bottom row shows this device with its sync
// line and opens the settings. Sizes follow the shared SidebarMetrics.
//
// The sidebar keeps no state: the window hands it where to read and calls
// refresh() when a count changes; the running shells, the metrics, the
// device's name and sync are observed here. While on screen it is a viewer
// of the running shells, which keeps their listings fresh.
//
// While the files page is shown and its active pane is open on a host (or
// this computer), that pane's places stand under the SFTP row; they follow
// the pane that is active, and picking one opens it in that pane.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/elided_label.h"
#include "base/observable.h"
#include "connect/app_sync.h"
#include "connect/connect_model.h"
#include "filebrowser/files_panes.h"
#include "session/running_shells.h"
#include "desks/sidebar_rows.h"
#include "desks/window_parts.h"
#include "kit/colour.h"

class QLabel;
class QVBoxLayout;

namespace norvo::app_kit {
class SidebarMetrics;
}

namespace norvo::app_files {
class FilesPlacesSection;
}

namespace norvo::app_windows {


// One page row: symbol, title, badge and count, drawn on the selection fill.
class SidebarRow : public QAbstractButton {
  Q_OBJECT

 public:
  struct Look {
    std::string symbol;
    double symbolSize = 12;
    kit::AdaptiveColour symbolColour;
    int badge = 0;  // shown when 1 or more
    int count = 0;  // shown when 1 or more
    bool selected = false;
    friend bool operator==(const Look&, const Look&) = default;
  };

  SidebarRow(desks::SidebarDestination page, app_kit::SidebarMetrics& metrics, QWidget* parent = nullptr);
  desks::SidebarDestination page() const { return page_; }
  const Look& look() const { return look_; }
  void setLook(Look look);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  desks::SidebarDestination page_;
  app_kit::SidebarMetrics& metrics_;
  Look look_;
};

class AppSidebar : public QWidget {
  Q_OBJECT

 public:
  // Where the rows read their numbers and the device row its texts.
  struct Sources {
    std::function<int()> hostCount = [] { return 0; };
    std::function<int()> snippetCount = [] { return 0; };
    std::function<int()> knownHostCount = [] { return 0; };
    std::function<int()> forwardCount = [] { return 0; };
    base::Observable* forwardsChanged = nullptr;  // told when forwardCount may change
    session::RunningShells* running = nullptr;
    connect::AppSync* sync = nullptr;  // none until sync exists
    std::function<std::string()> deviceName = [] { return std::string(); };
    base::Observable* deviceNameChanged = nullptr;
    std::function<bool()> syncEnabled = [] { return false; };
    // The window's files panes, whose active one lists its places here; none: no places.
    filebrowser::FilesPanes* files = nullptr;
    connect::ConnectModel* connect = nullptr;
  };
  struct Actions {
    std::function<void(desks::SidebarDestination)> open;
    std::function<void()> openSettings;
    std::function<void()> collapse;  // none: no collapse bar
    std::function<void(const std::string& path)> openPlace;  // opens a place in the files page's active pane
  };

  AppSidebar(Sources sources, Actions actions, app_kit::SidebarMetrics& metrics, QWidget* parent = nullptr);
  ~AppSidebar() override;

  // The page drawn as chosen; none while a desk is shown.
  void setSelection(std::optional<desks::SidebarDestination> page);
  std::optional<desks::SidebarDestination> selection() const { return selection_; }
  // Reads every count, the running shells and the device row again.
  void refresh();

  SidebarRow* row(desks::SidebarDestination page) const;
  QAbstractButton* collapseButton() const { return collapse_; }
  QAbstractButton* deviceButton() const { return device_; }
  QLabel* initialsLabel() const { return initials_; }
  app_kit::ElidedLabel* syncText() const { return syncText_; }
  QWidget* keysWaitLine() const { return keysWait_; }
  // The Running row's help text.
  QString runningHelp() const;
  // The places of the files page's active pane, while they are shown.
  app_files::FilesPlacesSection* places() const { return places_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* heading(const QString& title);
  void applyMetrics();
  void watchSync();
  void watchFiles();
  void placesChanged();

  Sources sources_;
  Actions actions_;
  app_kit::SidebarMetrics& metrics_;
  std::optional<desks::SidebarDestination> selection_;
  std::vector<SidebarRow*> rows_;
  std::vector<QLabel*> headings_;
  QAbstractButton* collapse_ = nullptr;
  QAbstractButton* device_ = nullptr;
  QLabel* initials_ = nullptr;
  app_kit::ElidedLabel* name_ = nullptr;
  QLabel* syncSymbol_ = nullptr;
  QString syncSymbolKey_;  // the symbol and colour it shows
  app_kit::ElidedLabel* syncText_ = nullptr;
  QWidget* syncLine_ = nullptr;
  QWidget* keysWait_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  QWidget* placesBox_ = nullptr;
  app_files::FilesPlacesSection* places_ = nullptr;
  std::shared_ptr<filebrowser::FilesModel> placesOf_;  // the pane the shown places are of
  std::vector<base::Observable::Subscription> filesWatches_;
  bool viewing_ = false;
  base::Observable::Subscription runningWatch_, metricsWatch_, nameWatch_, syncWatch_, cloudWatch_, forwardsWatch_;
};

}  // namespace norvo::app_windows
