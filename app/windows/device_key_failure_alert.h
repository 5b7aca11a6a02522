// DeviceKeyFailureAlert: a main window's alert that this device's key could
// not be put on a host, so the next login there asks for the password again.
// Every main window carries one over the app's key records: each shows the
// alert while a failure is recorded, and dismissing it on any window clears
// the failure, which takes it down on all of them. A later failure replaces
// the one on screen.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "base/observable.h"
#include "connect/key_records.h"
#include "kit/dialog.h"

namespace norvo::app_windows {

class MacDialog;

// The alert's texts for `failure` ("the host" stands for a host when none is set).
kit::DialogContent deviceKeyFailureContent(const std::optional<connect::InstallFailure>& failure);

class DeviceKeyFailureAlert {
 public:
  DeviceKeyFailureAlert(connect::KeyRecords& records, QWidget* window);
  ~DeviceKeyFailureAlert();
  DeviceKeyFailureAlert(const DeviceKeyFailureAlert&) = delete;
  DeviceKeyFailureAlert& operator=(const DeviceKeyFailureAlert&) = delete;

  // The alert on screen over this window; none while nothing is to be told.
  MacDialog* shown() const;

 private:
  void follow();
  void dismissed();
  void takeDown();

  connect::KeyRecords& records_;
  QPointer<QWidget> window_;
  std::optional<connect::InstallFailure> told_;
  std::shared_ptr<MacDialog> dialog_;
  base::Observable::Subscription watch_;
  // Lives exactly as long as this alert: the first look, posted to the event
  // loop, goes with it when the alert goes before the window does.
  QObject postedLook_;
};

}  // namespace norvo::app_windows
