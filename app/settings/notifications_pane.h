// The Notifications pane: this device's switch and how far it has come, the
// relay every device of the user names, and the notification rules of the
// host book. It keeps no state of its own: everything it shows is read from
// the push model, its device and the book each time one of them changes.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/observable.h"
#include "hosts/push.h"
#include "platform/main_queue.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace norvo::push {
class PushModel;
}

namespace norvo::app_settings {

struct NotificationsServices {
  // None: the pane is empty.
  push::PushModel* model = nullptr;
  // Where the switch's task runs; none: the app's main queue.
  std::shared_ptr<platform::MainQueue> queue;
  // The relay's address as the user set it ("push.relayURL"); empty while unset.
  std::function<std::string()> relay;
  // Stores the address and hands the device that relay; false (nothing
  // changed) while the device is switched on.
  std::function<bool(const std::string&)> setRelay;
};

// "Never", "After 1 Minute", "After N Minutes", "After N Seconds".
std::string commandEndLabel(std::int64_t seconds);
// "When Locked or Asleep", "Also After N Minutes Idle".
std::string awayLabel(std::int64_t minutes);

struct FailureRow {
  std::string label;  // the host's title, or "A host"
  std::string sentence;
  bool operator==(const FailureRow&) const = default;
};
// The model's failed registrations, by label in plain character order.
std::vector<FailureRow> failureRows(const push::PushModel& model);

// A relay address as stored: trimmed; empty clears it. None when it is not
// an https origin (an optional path after it, no query, no fragment).
std::optional<std::string> relayAddress(std::string_view typed);

class NotificationsPane : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::string_view kWaiting = "Waiting for the relay…";
  static constexpr std::string_view kBadRelay =
      "The relay's address is an https address, such as https://relay.example.";
  static constexpr std::string_view kRelayWhileOn = "Switch this device off to change its relay.";

  explicit NotificationsPane(NotificationsServices services, QWidget* parent = nullptr);

  // Null when the pane has no model.
  QCheckBox* notifyToggle() const { return notify_; }
  QCheckBox* needsYouToggle() const { return needsYou_; }
  QCheckBox* finishedToggle() const { return finished_; }
  QCheckBox* fromProgramsToggle() const { return fromPrograms_; }
  QComboBox* commandPicker() const { return command_; }
  QComboBox* holdPicker() const { return hold_; }
  QComboBox* awayPicker() const { return away_; }
  QLineEdit* relayField() const { return relayField_; }
  // The rows under the switch that come and go: the waiting row, the red
  // sentences and the failure rows, as shown now (label, text).
  std::vector<std::pair<QString, QString>> statusRows() const;

 private:
  void buildSwitchSection(QVBoxLayout* column);
  void buildRulesSections(QVBoxLayout* column);
  void refresh();
  void writeRule(const std::function<void(hosts::PushRules&)>& set);
  void relayEdited();

  NotificationsServices services_;
  QCheckBox* notify_ = nullptr;
  QWidget* statusGroup_ = nullptr;
  QLineEdit* relayField_ = nullptr;
  QLabel* relayProblem_ = nullptr;
  QCheckBox* needsYou_ = nullptr;
  QCheckBox* finished_ = nullptr;
  QCheckBox* fromPrograms_ = nullptr;
  QComboBox* command_ = nullptr;
  QComboBox* hold_ = nullptr;
  QComboBox* away_ = nullptr;
  std::vector<base::Observable::Subscription> watches_;
};

}  // namespace norvo::app_settings
