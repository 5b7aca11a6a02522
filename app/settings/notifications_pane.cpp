/*
 * Shows this device's push notification settings and carries the user's edits back. The
 * constructor builds the widgets, then subscribes to the model, the device, the host book, the
 * relay choice and the channel; a change in any of them runs refresh(), which rewrites the widgets
 * from those sources. Edits go the other way: the switch starts a task on the model, a rule goes
 * through writeRule() to the book, and a typed relay is examined, perhaps asked about, and then
 * chosen. Two members guard the relay's asynchronous steps: checking_ keeps a second edit out
 * while one runs, and alive_ tells a late result that the pane is gone.
 */
#include "app/settings/notifications_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "app/kit/dialog_sheet.h"
#include "app/settings/form.h"
#include "app/settings/settings_text.h"
#include "kit/palette.h"
#include "kit/text.h"
#include "platform/main_task.h"
#include "push/model/push_model.h"
#include "push/model/relay_choice.h"

namespace norvo::app_settings {
namespace {

const QString kSwitchFooter =
    "When you are away from all your devices, the hosts whose shells are kept tell every device with this on that a "
    "program needs you — through Tovrel's relay, which cannot read what they say. A host is ready once one of your "
    "devices has opened a shell there.";
const QString kRelayFooter =
    "The address of your norvo-server, as for sync; empty while signed in to sync uses that service's relay. Every one "
    "of your devices must name the same relay: its address and certificate are part of each host's registration.";

using RelayAction = kit::DialogContent::Action;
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

// Each value is stored as item data of type T, and showChoice() finds it again by that data. Use
// the same T for a box in both places, as the number pickers do with qint64.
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
  // A value that is not among the choices gives index -1, which leaves the box blank rather than
  // showing a rule that is not in force.
  box->setCurrentIndex(box->findData(QVariant::fromValue(value)));
}

}  // namespace

// The order of the tests matters: 0 is also a multiple of 60 and would read "After 0 Minutes", and
// 60 needs the singular. So 300 gives "After 5 Minutes" and 90, no whole number of minutes, gives
// "After 90 Seconds".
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
  // Hosts without a title all share the label "A host"; the stable sort leaves such equal labels
  // in the order the model gave them.
  std::ranges::stable_sort(rows, {}, &FailureRow::label);
  return rows;
}

NotificationsPane::NotificationsPane(NotificationsServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(18);
  // Without a model nothing below is built: the widget pointers stay null and statusRows() returns
  // no rows.
  if (services_.model == nullptr) return;
  if (!services_.queue) services_.queue = platform::mainQueue();
  // askTrust() puts its questions into item_, which this sheet is given to show.
  questions_ = new app_kit::DialogSheet(this, item_);
  buildSwitchSection(column);
  buildRulesSections(column);
  column->addStretch(1);
  push::PushModel& model = *services_.model;
  // refresh() writes to the widgets of both sections, so subscribing comes after both are built.
  // The call at the end fills in the first values, as no change may come for a long time.
  watches_.push_back(model.changes().subscribe([this] { refresh(); }));
  watches_.push_back(model.device().changes().subscribe([this] { refresh(); }));
  watches_.push_back(model.connect().observe(connect::ConnectField::kBook).subscribe([this] { refresh(); }));
  if (services_.relays) watches_.push_back(services_.relays->changes().subscribe([this] { refresh(); }));
  if (services_.channelChanges) watches_.push_back(services_.channelChanges->subscribe([this] { refresh(); }));
  refresh();
}

void NotificationsPane::buildSwitchSection(QVBoxLayout* column) {
  auto* section = new FormSection("");
  notify_ = switchRowIn(section, "Notify This Device", "notifications.notify");
  // The switch shows the device's state, never the click: it moves once
  // the switch has gone through (or stays when it failed).
  connect(notify_, &QCheckBox::toggled, this, [this](bool on) {
    // Puts the box back to the device's state, with its signals blocked so that this handler does
    // not run again. With the device off, a click arrives as true, the box returns to off, and it
    // is ticked once the device reports itself enabled.
    refresh();
    auto& queue = *services_.queue;
    // No callback is passed: success and failure both reach the pane through its subscriptions.
    platform::startThen<push::PushResult<void>>(services_.model->setEnabled(on), queue, nullptr);
  });
  statusGroup_ = section->addRowGroup();
  relayField_ = new QLineEdit;
  relayField_->setObjectName("notifications.relay");
  relayField_->setAccessibleName("Relay");
  relayField_->setPlaceholderText("https://relay.example:8443");
  relayField_->setMinimumWidth(300);
  // Qt emits this on Return and again when the field loses focus, so one address can arrive twice.
  // relayEdited() drops the repeat while a check runs, or once the address is the one in use.
  connect(relayField_, &QLineEdit::editingFinished, this, &NotificationsPane::relayEdited);
  section->addLabelledRow("Relay", relayField_);
  relayProblem_ = colouredLine({}, kit::palette().danger, 11);
  relayProblem_->setObjectName("notifications.relayProblem");
  relayProblem_->setWordWrap(true);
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
  // The type is named because it cannot be deduced from a braced list.
  hold_ = pickerRowIn<bool>(holding, "While I'm Using Tovrel", "notifications.hold",
                            {{"Hold Them", true}, {"Notify Anyway", false}});
  std::vector<std::pair<std::string, qint64>> awayChoices;
  for (std::int64_t minutes : hosts::kPushAwayChoices) awayChoices.emplace_back(awayLabel(minutes), minutes);
  away_ = pickerRowIn(holding, "The Computer Is Away", "notifications.away", awayChoices);
  holding->footer()->addWidget(colouredLine(kHoldFooter, kit::palette().secondaryText));

  // toggled also fires when code sets a box, so refresh() has to block these boxes; otherwise
  // showing the rules would write them back. The pickers use activated, which only a user's pick
  // emits.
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
  // Read afresh for each edit, and `set` changes one field of it, so a rule changed elsewhere in
  // the meantime keeps its new value.
  hosts::PushRules rules = connect.book().currentPushRules();
  set(rules);
  connect.savePushRule(rules);
  // Brings the widgets back to what the book holds even when nothing was stored and so no change
  // is announced.
  refresh();
}

// An empty text hides the line. With `problem` false the text is shown in the secondary colour, as
// for a check still under way.
void NotificationsPane::showRelayProblem(const std::string& text, bool problem) {
  relayProblem_->setText(fromStd(text));
  app_kit::tint(relayProblem_, QPalette::WindowText, problem ? kit::palette().danger : kit::palette().secondaryText);
  relayProblem_->setVisible(!text.empty());
}

// The address typed: kept when it is the relay in use; else its certificate
// is read, asked about when it is new or changed, and the relay is looked
// for there with that trust before anything is kept.
void NotificationsPane::relayEdited() {
  push::RelayChoice* relays = services_.relays;
  if (relays == nullptr || checking_) return;
  const std::string typed = relayField_->text().trimmed().toStdString();
  const auto inUse = relays->inUse();
  // An empty field matches a relay that comes from sync, as there is no typed one to drop. With a
  // typed relay in use, an empty field goes on to forget() below. This test stands before the one
  // for the switch, so leaving the field unchanged brings no complaint while the device is on.
  if (inUse && (typed == inUse->base || (typed.empty() && inUse->fromSync))) return showRelayProblem({});
  if (services_.model->device().enabled()) return showRelayProblem(std::string(kRelayWhileOn));
  if (typed.empty()) {
    relays->forget();
    return showRelayProblem({});
  }
  if (!push::RelayChoice::address(typed)) return showRelayProblem(std::string(kBadRelay));
  // Set before the task starts, so that the field losing focus during the check does not start a
  // second one.
  checking_ = true;
  showRelayProblem(std::string(kChecking), false);
  // The result may come after the pane has been destroyed. alive_ is owned by the pane alone, so
  // the weak pointer has expired by then, and it must be tested before any member is touched.
  std::weak_ptr<bool> alive = alive_;
  platform::startThen<base::Result<push::SeenRelay>>(
      relays->examine(typed), *services_.queue, [this, alive](base::Result<push::SeenRelay> seen) {
        if (alive.expired()) return;
        checking_ = false;
        if (!seen) return showRelayProblem(kit::sentenceCased(seen.error().text()));
        // The certificate is the one already known for this address, so no question is needed and
        // the relay is chosen with that fingerprint.
        if (!seen->firstContact() && !seen->changed()) return chooseRelay(seen->address, seen->presented, {});
        // Takes the checking line away before the question opens; the answer to it sets the next
        // text.
        showRelayProblem({});
        askTrust(*seen);
      });
}

// Every answer ends in chooseRelay(), with either a fingerprint or a CA file, or in the sentence
// that the relay was not trusted. Closing the question counts as declining.
void NotificationsPane::askTrust(const push::SeenRelay& seen) {
  const auto declined = [this](const std::string&) { showRelayProblem(std::string(kNotTrusted)); };
  // The address, and below the whole of `seen`, is captured by copy: the question stays open after
  // this method returns, when the reference it was given may no longer hold.
  const auto useCA = [this, address = seen.address](const std::string&) {
    const std::string file = services_.pickCA ? services_.pickCA()
                                              : QFileDialog::getOpenFileName(this, "Certificate Authority", {},
                                                                             "Certificates (*.pem *.crt *.cer);;All Files (*)")
                                                    .toStdString();
    // An empty path means that no file was picked, which is treated as declining.
    if (file.empty()) return showRelayProblem(std::string(kNotTrusted));
    chooseRelay(address, {}, file);
  };
  const auto trust = [this, seen](const std::string&) { chooseRelay(seen.address, seen.presented, {}); };
  // A changed certificate gets the stricter question: Cancel is the primary button, trusting is
  // marked destructive, both fingerprints are shown, and no CA file is offered. At first contact,
  // below, Trust is the primary button.
  if (seen.changed()) {
    kit::DialogContent warn(kit::DialogContent::Glyph{"\u26A0", kit::DialogContent::Tone::kError},
                            "The Relay's Certificate Has Changed");
    warn.paragraphs = {"The certificate " + seen.address +
                           " presents is not the one this device trusted there. Someone may be intercepting the "
                           "connection, or the relay has a new certificate.",
                       "Trust it only when the relay's operator confirms the new fingerprint."};
    warn.details = {{"Trusted", seen.known, false}, {"Presented", seen.presented, true}};
    warn.cancel = [declined] { declined({}); };
    warn.actions = {RelayAction{"Trust the New Certificate", RelayAction::Kind::kDestructiveText, trust},
                    RelayAction{"Cancel", RelayAction::Kind::kPrimary, declined}};
    item_.set(std::move(warn));
    return;
  }
  kit::DialogContent ask(kit::DialogContent::Glyph{"\u2709", kit::DialogContent::Tone::kTint}, "Trust This Relay?");
  ask.paragraphs = {"This device has not reached " + seen.address +
                    " before. Compare its certificate's fingerprint with the one the relay's operator gave you: "
                    "norvo-server prints it when it starts."};
  ask.details = {{"SHA-256", seen.presented, false}};
  ask.cancel = [declined] { declined({}); };
  ask.actions = {RelayAction{"Cancel", RelayAction::Kind::kSecondary, declined},
                 RelayAction{"Use a Certificate Authority…", RelayAction::Kind::kSecondary, useCA},
                 RelayAction{"Trust", RelayAction::Kind::kPrimary, trust}};
  item_.set(std::move(ask));
}

void NotificationsPane::chooseRelay(const std::string& typed, const std::string& fingerprint,
                                    const std::string& caFile) {
  // Set again because the examining step cleared it when it finished; an edit made during this
  // second step is ignored too.
  checking_ = true;
  showRelayProblem(std::string(kChecking), false);
  std::weak_ptr<bool> alive = alive_;
  platform::startThen<base::Result<push::ChosenRelay>>(
      services_.relays->choose(typed, {fingerprint, caFile}), *services_.queue,
      [this, alive](base::Result<push::ChosenRelay> chosen) {
        if (alive.expired()) return;
        checking_ = false;
        if (!chosen) return showRelayProblem(kit::sentenceCased(chosen.error().text()));
        showRelayProblem({});
        // Shows the address as the relay choice holds it, which may differ from what was typed. It
        // is written here because refresh() leaves the field alone while it has focus.
        relayField_->setText(fromStd(chosen->base));
      });
}

// Runs after any change and rewrites everything shown, so it must not set off the handlers that
// write settings: each box is changed with its signals blocked.
void NotificationsPane::refresh() {
  push::PushModel& model = *services_.model;
  push::PushDevice& device = model.device();
  {
    const QSignalBlocker block(notify_);
    notify_->setChecked(device.enabled());
  }
  // The address can be edited only while the device is off; relayEdited() refuses a change on the
  // same condition.
  relayField_->setEnabled(!device.enabled() && services_.relays != nullptr);
  relayField_->setToolTip(device.enabled() ? fromStd(kRelayWhileOn) : QString());
  // While the user is typing, a change from elsewhere must not replace the text.
  if (!relayField_->hasFocus() && services_.relays) {
    const auto inUse = services_.relays->inUse();
    relayField_->setText(inUse ? fromStd(inUse->base) : QString());
  }

  QLayout* status = statusGroup_->layout();
  // The status rows are built anew each time, so do not keep a pointer to one across a refresh.
  clearRows(status);
  auto addRow = [&](QWidget* row) {
    row->setMinimumHeight(app_kit::FormCard::kRowHeight);
    status->addWidget(row);
  };
  // Enabled but not yet active: the switch has gone through and the device is still waiting for
  // the relay.
  if (device.enabled() && !device.active()) {
    auto* value = new QLabel(fromStd(kWaiting));
    value->setObjectName("notifications.waiting");
    addRow(labelledRow("This Device", value));
  }
  // An optional like the other two sentences, so that the three can go through one loop. It stays
  // empty while the device is off, when the channel's trouble is not shown.
  std::optional<std::string> channel;
  if (device.enabled() && services_.channelProblem && !services_.channelProblem().empty())
    channel = kit::sentenceCased(services_.channelProblem());
  for (const auto& sentence : {model.notAllowed(), device.problem(), channel}) {
    if (sentence) addRow(redSentence(*sentence));
  }
  for (const auto& failure : failureRows(model)) {
    QLabel* sentence = redSentence(failure.sentence);
    sentence->setMinimumWidth(360);
    sentence->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    addRow(labelledRow(fromStd(failure.label), sentence));
  }
  // Hidden when there are no rows, so that an empty group takes no room in the section.
  statusGroup_->setVisible(status->count() > 0);

  const hosts::PushRules rules = model.connect().book().currentPushRules();
  // These three need a blocker here; showChoice() brings its own for the pickers.
  for (auto [box, on] : {std::pair{needsYou_, rules.needsYou}, std::pair{finished_, rules.finished},
                         std::pair{fromPrograms_, rules.fromPrograms}}) {
    const QSignalBlocker block(box);
    box->setChecked(on);
  }
  showChoice<qint64>(command_, rules.commandSeconds);
  showChoice<bool>(hold_, rules.holdWhileLooking);
  showChoice<qint64>(away_, rules.macAwayMinutes);
}

// Reads the rows back from the layout, so it reports what is shown now rather than what the model
// says.
std::vector<std::pair<QString, QString>> NotificationsPane::statusRows() const {
  std::vector<std::pair<QString, QString>> rows;
  if (statusGroup_ == nullptr) return rows;
  QLayout* status = statusGroup_->layout();
  for (int i = 0; i < status->count(); ++i) {
    QWidget* row = status->itemAt(i)->widget();
    if (row == nullptr) continue;
    const auto labels = row->findChildren<QLabel*>();
    // A red sentence is a bare label and is returned with an empty first part. A labelled row
    // holds its title first and its text last: the waiting row gives "This Device" and "Waiting
    // for the relay…".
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
