// The Notifications pane: this device's switch and how far it has come, the
// relay every device of the user names (typed here, or the sync service's),
// and the notification rules of the host book. It keeps no state of its
// own: everything it shows is read from the push model, its device, the
// relay choice and the book each time one of them changes. A relay typed
// here is trusted as the sync service is: its certificate's fingerprint is
// shown to be compared the first time, or a CA file is given.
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
#include "kit/dialog.h"
#include "platform/main_queue.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace norvo::push {
class PushModel;
class RelayChoice;
struct SeenRelay;
}
namespace norvo::app_kit {
class DialogSheet;
}

namespace norvo::app_settings {

struct NotificationsServices {
  // None: the pane is empty.
  push::PushModel* model = nullptr;
  // Where the switch's task runs; none: the app's main queue.
  std::shared_ptr<platform::MainQueue> queue;
  // The relay in use and what the user typed; none: no relay field.
  push::RelayChoice* relays = nullptr;
  // Why the channel cannot reach the relay now; empty while it can.
  std::function<std::string()> channelProblem;
  // Told when that changes.
  base::Observable* channelChanges = nullptr;
  // Opens a CA file for the relay; none: the file dialog.
  std::function<std::string()> pickCA;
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

class NotificationsPane : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::string_view kWaiting = "Waiting for the relay…";
  static constexpr std::string_view kBadRelay =
      "The relay's address is an https address, such as https://relay.example.";
  static constexpr std::string_view kRelayWhileOn = "Switch this device off to change its relay.";
  static constexpr std::string_view kNotTrusted = "The relay's certificate was not trusted; nothing was sent.";
  static constexpr std::string_view kChecking = "Checking the relay…";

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
  // The line under the relay field: a problem, or the check under way.
  QLabel* relayProblem() const { return relayProblem_; }
  app_kit::DialogSheet* questions() const { return questions_; }
  // The rows under the switch that come and go: the waiting row, the red
  // sentences and the failure rows, as shown now (label, text).
  std::vector<std::pair<QString, QString>> statusRows() const;

 private:
  void buildSwitchSection(QVBoxLayout* column);
  void buildRulesSections(QVBoxLayout* column);
  void refresh();
  void writeRule(const std::function<void(hosts::PushRules&)>& set);
  void relayEdited();
  void askTrust(const push::SeenRelay& seen);
  void chooseRelay(const std::string& typed, const std::string& fingerprint, const std::string& caFile);
  void showRelayProblem(const std::string& text, bool problem = true);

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
  kit::DialogItem item_;
  app_kit::DialogSheet* questions_ = nullptr;
  bool checking_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norvo::app_settings
