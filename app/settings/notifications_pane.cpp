#include "app/settings/notifications_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "app/settings/form.h"
#include "app/settings/settings_text.h"
#include "kit/palette.h"
#include "platform/main_task.h"
#include "push/model/push_model.h"

namespace norvo::app_settings {
namespace {

const QString kSwitchFooter =
    "When you are away from all your devices, the hosts whose shells are kept tell every device with this on that a "
    "program needs you — through Tovrel's relay, which cannot read what they say. A host is ready once one of your "
    "devices has opened a shell there.";
const QString kRelayFooter =
    "Every one of your devices must name the same relay: its address is part of each host's registration.";
const QString kRulesFooter =
    "Needs You is a program asking for your permission, an answer or a sign-in. Finished is a program's run that "
    "ended; A Command Ends needs shell integration. These rules are the same on all your devices and for every host.";
const QString kHoldFooter =
    "Hold Them keeps what comes while you are at one of your devices, and sends it once you have left them all, if the "
    "program still needs you. Using the computer counts while its screen is unlocked and awake, whichever app is in "
    "front.";

QLabel* redSentence(const std::string& text) {
  auto* line = colouredLine(fromStd(text), kit::palette().danger, 11);
  line->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return line;
}

// A switch at the trailing end of a labelled row.
QCheckBox* switchRowIn(FormSection* section, const QString& title, const QString& identifier) {
  auto* box = new QCheckBox;
  box->setObjectName(identifier);
  box->setAccessibleName(title);
  section->addLabelledRow(title, box);
  return box;
}

template <class T>
QComboBox* pickerRowIn(FormSection* section, const QString& title, const QString& identifier,
                       const std::vector<std::pair<std::string, T>>& choices) {
  auto* box = new QComboBox;
  box->setObjectName(identifier);
  box->setAccessibleName(title);
  for (const auto& [label, value] : choices) box->addItem(fromStd(label), QVariant::fromValue(value));
  section->addLabelledRow(title, box);
  return box;
}

template <class T>
void showChoice(QComboBox* box, T value) {
  const QSignalBlocker block(box);
  box->setCurrentIndex(box->findData(QVariant::fromValue(value)));
}

}  // namespace

std::string commandEndLabel(std::int64_t seconds) {
  if (seconds == 0) return "Never";
  if (seconds == 60) return "After 1 Minute";
  if (seconds % 60 == 0) return "After " + std::to_string(seconds / 60) + " Minutes";
  return "After " + std::to_string(seconds) + " Seconds";
}

std::string awayLabel(std::int64_t minutes) {
  if (minutes == 0) return "When Locked or Asleep";
  return "Also After " + std::to_string(minutes) + " Minutes Idle";
}

std::vector<FailureRow> failureRows(const push::PushModel& model) {
  std::vector<FailureRow> rows;
  for (const auto& [hostRef, sentence] : model.failures())
    rows.push_back({model.hostTitle(hostRef).value_or("A host"), sentence});
  std::ranges::stable_sort(rows, {}, &FailureRow::label);
  return rows;
}

std::optional<std::string> relayAddress(std::string_view typed) {
  const QString text = fromStd(typed).trimmed();
  if (text.isEmpty()) return std::string();
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != "https" || url.host().isEmpty() || !url.userInfo().isEmpty() ||
      url.hasQuery() || url.hasFragment())
    return std::nullopt;
  return text.toStdString();
}

NotificationsPane::NotificationsPane(NotificationsServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(18);
  if (services_.model == nullptr) return;
  if (!services_.queue) services_.queue = platform::mainQueue();
  buildSwitchSection(column);
  buildRulesSections(column);
  column->addStretch(1);
  push::PushModel& model = *services_.model;
  watches_.push_back(model.changes().subscribe([this] { refresh(); }));
  watches_.push_back(model.device().changes().subscribe([this] { refresh(); }));
  watches_.push_back(model.connect().observe(connect::ConnectField::kBook).subscribe([this] { refresh(); }));
  refresh();
}

void NotificationsPane::buildSwitchSection(QVBoxLayout* column) {
  auto* section = new FormSection("");
  notify_ = switchRowIn(section, "Notify This Device", "notifications.notify");
  // The switch shows the device's state, never the click: it moves once
  // the switch has gone through (or stays when it failed).
  connect(notify_, &QCheckBox::toggled, this, [this](bool on) {
    refresh();
    auto& queue = *services_.queue;
    platform::startThen<push::PushResult<void>>(services_.model->setEnabled(on), queue, nullptr);
  });
  statusGroup_ = section->addRowGroup();
  relayField_ = new QLineEdit;
  relayField_->setObjectName("notifications.relay");
  relayField_->setAccessibleName("Relay");
  relayField_->setPlaceholderText("https://relay.example");
  relayField_->setMinimumWidth(300);
  connect(relayField_, &QLineEdit::editingFinished, this, &NotificationsPane::relayEdited);
  section->addLabelledRow("Relay", relayField_);
  relayProblem_ = colouredLine({}, kit::palette().danger, 11);
  relayProblem_->hide();
  section->footer()->addWidget(relayProblem_);
  section->footer()->addWidget(colouredLine(kRelayFooter, kit::palette().secondaryText));
  section->footer()->addWidget(colouredLine(kSwitchFooter, kit::palette().secondaryText));
  column->addWidget(section);
}

void NotificationsPane::buildRulesSections(QVBoxLayout* column) {
  auto* rules = new FormSection("Notify Me When");
  needsYou_ = switchRowIn(rules, "Needs You", "notifications.needsYou");
  finished_ = switchRowIn(rules, "Finished", "notifications.finished");
  fromPrograms_ = switchRowIn(rules, "From Programs", "notifications.fromPrograms");
  std::vector<std::pair<std::string, qint64>> commandChoices;
  for (std::int64_t seconds : hosts::kPushCommandChoices) commandChoices.emplace_back(commandEndLabel(seconds), seconds);
  command_ = pickerRowIn(rules, "A Command Ends", "notifications.commandEnds", commandChoices);
  rules->footer()->addWidget(colouredLine(kRulesFooter, kit::palette().secondaryText));

  auto* holding = new FormSection("");
  hold_ = pickerRowIn<bool>(holding, "While I'm Using Tovrel", "notifications.hold",
                            {{"Hold Them", true}, {"Notify Anyway", false}});
  std::vector<std::pair<std::string, qint64>> awayChoices;
  for (std::int64_t minutes : hosts::kPushAwayChoices) awayChoices.emplace_back(awayLabel(minutes), minutes);
  away_ = pickerRowIn(holding, "The Computer Is Away", "notifications.away", awayChoices);
  holding->footer()->addWidget(colouredLine(kHoldFooter, kit::palette().secondaryText));

  connect(needsYou_, &QCheckBox::toggled, this, [this](bool on) { writeRule([on](auto& r) { r.needsYou = on; }); });
  connect(finished_, &QCheckBox::toggled, this, [this](bool on) { writeRule([on](auto& r) { r.finished = on; }); });
  connect(fromPrograms_, &QCheckBox::toggled, this,
          [this](bool on) { writeRule([on](auto& r) { r.fromPrograms = on; }); });
  connect(command_, &QComboBox::activated, this, [this](int index) {
    const auto seconds = command_->itemData(index).toLongLong();
    writeRule([seconds](auto& r) { r.commandSeconds = seconds; });
  });
  connect(hold_, &QComboBox::activated, this, [this](int index) {
    const bool hold = hold_->itemData(index).toBool();
    writeRule([hold](auto& r) { r.holdWhileLooking = hold; });
  });
  connect(away_, &QComboBox::activated, this, [this](int index) {
    const auto minutes = away_->itemData(index).toLongLong();
    writeRule([minutes](auto& r) { r.macAwayMinutes = minutes; });
  });
  column->addWidget(rules);
  column->addWidget(holding);
}

// The whole record goes to the book's one write path, which stores nothing
// when it equals the rules in force.
void NotificationsPane::writeRule(const std::function<void(hosts::PushRules&)>& set) {
  connect::ConnectModel& connect = services_.model->connect();
  hosts::PushRules rules = connect.book().currentPushRules();
  set(rules);
  connect.savePushRule(rules);
  refresh();
}

void NotificationsPane::relayEdited() {
  const std::string typed = relayField_->text().toStdString();
  const auto address = relayAddress(typed);
  std::string problem;
  if (!address)
    problem = kBadRelay;
  else if (services_.relay && *address == services_.relay())
    problem.clear();
  else if (!services_.setRelay || !services_.setRelay(*address))
    problem = kRelayWhileOn;
  relayProblem_->setText(fromStd(problem));
  relayProblem_->setVisible(!problem.empty());
  if (address && problem.empty()) relayField_->setText(fromStd(*address));
}

void NotificationsPane::refresh() {
  push::PushModel& model = *services_.model;
  push::PushDevice& device = model.device();
  {
    const QSignalBlocker block(notify_);
    notify_->setChecked(device.enabled());
  }
  relayField_->setEnabled(!device.enabled());
  relayField_->setToolTip(device.enabled() ? fromStd(kRelayWhileOn) : QString());
  if (!relayField_->hasFocus() && services_.relay) relayField_->setText(fromStd(services_.relay()));

  QLayout* status = statusGroup_->layout();
  clearRows(status);
  auto addRow = [&](QWidget* row) {
    row->setMinimumHeight(app_kit::FormCard::kRowHeight);
    status->addWidget(row);
  };
  if (device.enabled() && !device.active()) {
    auto* value = new QLabel(fromStd(kWaiting));
    value->setObjectName("notifications.waiting");
    addRow(labelledRow("This Device", value));
  }
  for (const auto& sentence : {model.notAllowed(), device.problem()}) {
    if (sentence) addRow(redSentence(*sentence));
  }
  for (const auto& failure : failureRows(model)) {
    QLabel* sentence = redSentence(failure.sentence);
    sentence->setMinimumWidth(360);
    sentence->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    addRow(labelledRow(fromStd(failure.label), sentence));
  }
  statusGroup_->setVisible(status->count() > 0);

  const hosts::PushRules rules = model.connect().book().currentPushRules();
  for (auto [box, on] : {std::pair{needsYou_, rules.needsYou}, std::pair{finished_, rules.finished},
                         std::pair{fromPrograms_, rules.fromPrograms}}) {
    const QSignalBlocker block(box);
    box->setChecked(on);
  }
  showChoice<qint64>(command_, rules.commandSeconds);
  showChoice<bool>(hold_, rules.holdWhileLooking);
  showChoice<qint64>(away_, rules.macAwayMinutes);
}

std::vector<std::pair<QString, QString>> NotificationsPane::statusRows() const {
  std::vector<std::pair<QString, QString>> rows;
  if (statusGroup_ == nullptr) return rows;
  QLayout* status = statusGroup_->layout();
  for (int i = 0; i < status->count(); ++i) {
    QWidget* row = status->itemAt(i)->widget();
    if (row == nullptr) continue;
    const auto labels = row->findChildren<QLabel*>();
    if (auto* own = qobject_cast<QLabel*>(row)) {
      rows.emplace_back(QString(), own->text());
    } else if (labels.size() >= 2) {
      rows.emplace_back(labels.front()->text(), labels.back()->text());
    }
  }
  return rows;
}

}  // namespace norvo::app_settings

#include "moc_notifications_pane.cpp"
