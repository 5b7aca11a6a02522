// The sheet that follows a device removal run host by host: each host with
// an icon and what became of it, a footer that says where the run stands,
// and, after a pass with failures, a button that tries those hosts again.
// "Done" waits for the pass to end; Done and Cancel both end the sheet
// through `done`, and a pass still running goes on to its end unseen.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <functional>
#include <memory>
#include <vector>

#include "app/kit/form_kit.h"
#include "base/observable.h"
#include "connect/device_removal.h"

namespace norvo::app_panes {
class BusySpinner;
}

namespace norvo::app_keys {

class SymbolView;

// One host of the run: the icon (a spinner while its request is out) and,
// 10 to its right, the host's name over its outcome.
class RemovalHostRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kIconColumn = 18;

  RemovalHostRow(const connect::DeviceRemoval::Host& host, QWidget* parent = nullptr);

  void setOutcome(const connect::DeviceRemoval::Outcome& outcome);
  const connect::DeviceRemoval::Outcome& outcome() const { return outcome_; }
  QLabel* outcomeLabel() const { return line_; }
  SymbolView* icon() const { return icon_; }
  bool spins() const;

 private:
  void paintOutcome();

  std::string name_;
  connect::DeviceRemoval::Outcome outcome_;
  SymbolView* icon_;
  app_panes::BusySpinner* spinner_;
  QLabel* line_;
};

class DeviceRemovalSheet : public app_kit::NVSheet {
  Q_OBJECT

 public:
  DeviceRemovalSheet(std::shared_ptr<connect::DeviceRemoval> removal, std::function<void()> done,
                     QWidget* parent = nullptr);

  const std::vector<RemovalHostRow*>& rows() const { return rows_; }
  QLabel* footerLabel() const { return footer_; }
  QPushButton* retryButton() const { return retry_; }

 private:
  void follow();

  std::shared_ptr<connect::DeviceRemoval> removal_;
  std::function<void()> done_;
  std::vector<RemovalHostRow*> rows_;
  QLabel* footer_;
  QPushButton* retry_;
  base::Observable::Subscription subscription_;
};

}  // namespace norvo::app_keys
