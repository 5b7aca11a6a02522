/*
 * Builds the form once and keeps the controls in step with a draft held by reference. What the
 * user enters goes into the draft, then changed() redraws the form through refresh() and emits
 * edited. The handlers here listen to textEdited, clicked and activated, which Qt raises for the
 * user's own acts and not for setText, setChecked or setCurrentIndex, so refresh() can set the
 * controls without looping back into them. The cards of every connection kind exist from the
 * start, and refresh() shows those that fit the draft.
 */
#include "app/hosts/host_editor_fields.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/hosts/plain_label.h"
#include "app/kit/colour_swatches.h"
#include "app/kit/colours.h"
#include "app/kit/components.h"
#include "app/kit/form_kit.h"
#include "app/kit/tiles.h"
#include "hosts/key_names.h"
#include "kit/palette.h"
#include "kit/tile.h"

namespace norvo::app_hosts {
namespace {

// The order is shared with connections_ and the segment titles passed in the constructor: index 0
// is SSH, 1 Telnet, 2 Serial Port. Change all of them together.
constexpr hosts::HostConnection kConnections[] = {hosts::HostConnection::kSsh, hosts::HostConnection::kTelnet,
                                                  hosts::HostConnection::kSerial};

// A segmented control: checkable buttons side by side, one checked.
QWidget* segments(const std::vector<QString>& titles, std::span<QAbstractButton*> buttons, const QString& name,
                  QWidget* parent) {
  // The caller's span receives the buttons by index and must have room for one per title, as no
  // size is checked here.
  auto* box = new QWidget(parent);
  box->setObjectName(name);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The exclusive group leaves exactly one segment checked after the first choice. It is a child
  // of the box, so it lives as long as the buttons it rules.
  auto* group = new QButtonGroup(box);
  group->setExclusive(true);
  for (std::size_t i = 0; i < titles.size(); ++i) {
    auto* button = new QPushButton(titles[i], box);
    app_kit::makeSegment(button);
    button->setFont(app_kit::kitFont(12.5));
    group->addButton(button);
    row->addWidget(button, 1);
    buttons[i] = button;
  }
  return box;
}

// Refills the list from scratch and selects the entry whose data equals the given value. The
// blocker keeps the clearing and refilling from raising index signals. When no entry matches,
// findData gives -1 and the box shows no selection.
void fillCombo(QComboBox* box, const std::vector<std::pair<QString, QString>>& entries, const QString& selected) {
  QSignalBlocker block(box);
  box->clear();
  for (const auto& [title, value] : entries) box->addItem(title, value);
  box->setCurrentIndex(box->findData(selected));
}

QLabel* medium(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(app_kit::kitFont(13, QFont::Medium));
  return label;
}

// The removal button: the whole width, 40 high, destructive title on the card fill.
class RemoveButton : public QPushButton {
 public:
  explicit RemoveButton(QWidget* parent) : QPushButton("Remove Host", parent) {
    setObjectName("hostEditor.remove");
    setFixedHeight(40);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // Paints the whole button without calling the base class, so the style draws nothing of its own
  // here. The colours are looked up at each paint rather than stored.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(app_kit::roundedSquare(QRectF(rect()), 10), app_kit::resolved(kit::palette().cardBackground));
    painter.setFont(app_kit::kitFont(13, QFont::Medium));
    painter.setPen(app_kit::resolved(kit::palette().danger));
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
};

}  // namespace

// The draft is kept by reference and read in every handler, so it has to stay alive while the form
// is in use. The folders are passed on to the serial card.
HostEditorFields::HostEditorFields(connect::HostDraft& draft, connect::SerialFolders folders, QWidget* parent)
    : QWidget(parent), draft_(draft), appName_(QStringLiteral(NORVO_APP_DISPLAY_NAME)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  // Used for the first texts only. The handlers below ask the draft for its host again instead of
  // capturing this reference.
  const auto& host = draft_.host();

  column->addWidget(segments({"SSH", "Telnet", "Serial Port"}, connections_, "hostEditor.connection", this));
  for (std::size_t i = 0; i < 3; ++i) {
    connect(connections_[i], &QAbstractButton::clicked, this, [this, i] {
      // Worked out before setConnection(), since afterwards the draft would already be serial.
      // Going from Telnet to Serial Port gives true; clicking Serial Port while it is already
      // chosen gives false and leaves the card's progress alone. serial_ is made further down, but
      // the lambda reads it only on a click.
      const bool toSerial = kConnections[i] == hosts::HostConnection::kSerial &&
                            draft_.host().connection != hosts::HostConnection::kSerial;
      draft_.setConnection(kConnections[i]);
      // The serial card starts afresh each time it is shown.
      if (toSerial) serial_->restart();
      changed();
    });
  }

  // Address card.
  auto* addressCard = new EditorCard("Address", this);
  addressCard_ = addressCard;
  auto* addressRow = new QHBoxLayout;
  addressRow->setSpacing(12);
  tile_ = new app_kit::HostTile(kit::tileLook(host), 40, 11, false, addressCard);
  addressRow->addWidget(tile_);
  address_ = new EditorField({}, {}, false, addressCard);
  address_->edit()->setObjectName("hostEditor.address");
  // The address, like the user, jump and label texts, is set only here. refresh() leaves these
  // fields alone, so typing never loses its cursor position to a redraw.
  address_->edit()->setText(q(host.address));
  addressRow->addWidget(address_, 1);
  addressCard->content()->addLayout(addressRow);
  cloudNote_ = footnote({});
  addressCard->add(cloudNote_);
  column->addWidget(addressCard);
  connect(address_->edit(), &QLineEdit::textEdited, this, [this](const QString& text) {
    draft_.host().address = text.toStdString();
    changed();
  });

  // SSH card.
  auto* sshCard = new EditorCard("SSH", this);
  sshCard_ = sshCard;
  // The SSH and Telnet rows edit the same port in the draft, and portEdited() keeps both fields
  // alike.
  sshCard->add(portRow("SSH on", "22", sshPort_));
  user_ = new EditorField("person", "Username (optional)", false, sshCard);
  user_->edit()->setObjectName("hostEditor.user");
  user_->edit()->setText(q(host.user));
  sshCard->add(user_);
  jump_ = new EditorField("point.3.connected.trianglepath.dotted", "Through: user@host:port, \u2026", true, sshCard);
  jump_->edit()->setObjectName("hostEditor.jump");
  jump_->edit()->setText(q(host.jump));
  sshCard->add(jump_);
  agent_ = new QCheckBox;
  agent_->setObjectName("hostEditor.agent");
  agent_->setAccessibleName("Agent Forwarding");
  sshCard->add(new EditorRow("key.horizontal", "Agent Forwarding", agent_));
  agentWarning_ = warning({});
  keptAgentNote_ = footnote(q(connect::kKeptAgentNote));
  sshCard->add(agentWarning_);
  sshCard->add(keptAgentNote_);
  sshCard->add(footnote(q(connect::kPasswordsNote)));
  column->addWidget(sshCard);
  connect(user_->edit(), &QLineEdit::textEdited, this, [this](const QString& text) {
    draft_.host().user = text.toStdString();
    changed();
  });
  connect(jump_->edit(), &QLineEdit::textEdited, this, [this](const QString& text) {
    draft_.host().jump = text.toStdString();
    changed();
  });
  // Listens to clicked and not toggled: refresh() calls setChecked(), which would raise toggled
  // and lead back into changed(). The box then shows what the draft answers, not merely the click.
  connect(agent_, &QCheckBox::clicked, this, [this](bool on) {
    draft_.setForwardsAgent(on);
    changed();
  });

  // Shells card.
  auto* shellsCard = new EditorCard("Shells", this);
  shellsCard_ = shellsCard;
  // The three titles must stand in the order of connect::kKeepSettings, because both the click
  // handler and refresh() pair them by index.
  shellsCard->add(segments({"Ask First", "Keep Running", "Plain Shells"}, keeps_, "hostEditor.keep", shellsCard));
  keepNote_ = footnote({});
  shellsCard->add(keepNote_);
  column->addWidget(shellsCard);
  for (std::size_t i = 0; i < 3; ++i) {
    connect(keeps_[i], &QAbstractButton::clicked, this, [this, i] {
      draft_.setKeep(connect::kKeepSettings[i]);
      changed();
    });
  }

  // Telnet card.
  auto* telnetCard = new EditorCard("Telnet", this);
  telnetCard_ = telnetCard;
  telnetCard->add(portRow("Telnet on", "23", telnetPort_));
  telnetThrough_ = new ThroughPicker(draft_, connect::kHereTelnet, telnetCard);
  telnetCard->add(telnetThrough_);
  telnetCard->add(warning(q(connect::telnetWarning(appName_.toStdString()))));
  column->addWidget(telnetCard);
  connect(telnetThrough_, &ThroughPicker::chosen, this, [this] { changed(); });

  // The folders are moved here, so nothing below may read them.
  serial_ = new SerialPortFields(draft_, std::move(folders), appName_, this);
  column->addWidget(serial_);
  connect(serial_, &SerialPortFields::edited, this, [this] { changed(); });

  // General card.
  auto* general = new EditorCard("General", this);
  label_ = new EditorField("tag", "Label (the address names it when empty)", false, general);
  label_->edit()->setObjectName("hostEditor.label");
  label_->edit()->setText(q(host.label));
  general->add(label_);
  group_ = new QComboBox;
  group_->setObjectName("hostEditor.group");
  group_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  general->add(new EditorRow("square.grid.2x2", "Group", group_));
  column->addWidget(general);
  connect(label_->edit(), &QLineEdit::textEdited, this, [this](const QString& text) {
    draft_.host().label = text.toStdString();
    changed();
  });
  // The item's data is the group's id as text, put there by refresh(), and is parsed back into an
  // id here.
  connect(group_, &QComboBox::activated, this, [this](int index) {
    draft_.host().groupID = hosts::Uuid::parse(group_->itemData(index).toString().toStdString());
    changed();
  });

  // Appearance card.
  auto* appearance = new EditorCard("Appearance", this);
  kind_ = new QComboBox;
  kind_->setObjectName("hostEditor.kind");
  kind_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  appearance->add(new EditorRow("square.on.square", "Kind", kind_));
  swatches_ = new app_kit::ColourSwatches(host.tileColour(), appearance);
  appearance->add(swatches_);
  appearance->add(footnote(q(connect::kKindNote)));
  column->addWidget(appearance);
  connect(kind_, &QComboBox::activated, this, [this](int index) {
    draft_.host().kind = hosts::hostKindFromRaw(kind_->itemData(index).toString().toStdString());
    changed();
  });
  connect(swatches_, &app_kit::ColourSwatches::picked, this, [this](const hosts::TileColour& colour) {
    draft_.host().colour = colour;
    changed();
  });

  // A new host has neither key card nor removal button, so keysCard_ and remove_ stay null for it.
  // keysCard_ is also null when a saved host has no trusted keys. The keys are looked up once, for
  // the original host, so editing the address does not change the list.
  if (!draft_.isNew()) {
    const auto keys = draft_.model().trustedKeysForHost(draft_.original());
    if (!keys.empty()) {
      auto* card = new EditorCard("Trusted Host Key", this);
      card->setObjectName("hostEditor.keys");
      for (const auto& key : keys) {
        auto* entry = new QWidget(card);
        auto* lines = new QVBoxLayout(entry);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(3);
        auto* name = new QLabel(q(hosts::keyAlgorithmName(key.key)), entry);
        // keyLines() finds the labels and fingerprints by these object names, so a renaming has to
        // be made there too.
        name->setObjectName("hostEditor.keyName");
        name->setFont(app_kit::kitFont(13));
        // A fingerprint is one word wider than the panel: a read-only field
        // shows it whole when scrolled and copies it exactly.
        auto* print = new QLineEdit(q(hosts::publicKeyFingerprint(key.key)), entry);
        print->setObjectName("hostEditor.keyPrint");
        print->setReadOnly(true);
        print->setFrame(false);
        // setText leaves the cursor at the end, which would scroll a long fingerprint to its tail;
        // this shows its beginning.
        print->setCursorPosition(0);
        print->setFont(app_kit::kitFont(11.5, QFont::Normal, true));
        print->setStyleSheet("QLineEdit { background: transparent; padding: 0; }");
        app_kit::tint(print, QPalette::Text, kit::palette().secondaryText);
        lines->addWidget(name);
        lines->addWidget(print);
        card->add(entry);
      }
      keysCard_ = card;
      column->addWidget(card);
    }
    remove_ = new RemoveButton(this);
    column->addWidget(remove_);
    connect(remove_, &QPushButton::clicked, this, [this] { emit removeAsked(); });
  }
  column->addStretch(1);

  // A change of the book only redraws the form, while a change of this machine also emits edited
  // so that the panel works out its buttons again.
  bookWatch_ = draft_.model().observe(connect::ConnectField::kBook).subscribe([this] { refresh(); });
  machineWatch_ = draft_.model().observe(connect::ConnectField::kThisMachine).subscribe([this] {
    refresh();
    emit edited();  // a port waiting to be bound here may now be saved
  });
  // Comes last because refresh() touches controls of every card, and most of those pointers have
  // no value until the code above has set them.
  refresh();
}

// Returns the whole row and hands its line edit back through the reference, which fills sshPort_
// or telnetPort_.
QWidget* HostEditorFields::portRow(const QString& title, const QString& prompt, QLineEdit*& field) {
  auto* box = new QWidget(this);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(medium(title, box));
  auto* port = new EditorField({}, prompt, false, box);
  port->setFixedWidth(84);
  field = port->edit();
  // The prompt also decides the object name, so a different SSH prompt would give that field the
  // Telnet name.
  field->setObjectName(prompt == "22" ? "hostEditor.sshPort" : "hostEditor.telnetPort");
  field->setText(q(connect::portFieldText(draft_.host().port)));
  row->addWidget(port);
  row->addWidget(medium("port", box));
  row->addStretch(1);
  // The lambda copies the pointer, not the reference, so the field has to be assigned before this
  // line.
  connect(field, &QLineEdit::textEdited, this, [this, field] { portEdited(field); });
  return box;
}

// Parses the typed text into the draft, then turns the draft's port back into text. Text that does
// not survive this round trip is replaced at once by what the draft holds.
void HostEditorFields::portEdited(QLineEdit* field) {
  draft_.host().port = connect::portFromField(field->text().toStdString());
  const QString shown = q(connect::portFieldText(draft_.host().port));
  // A field that already shows the right text is skipped, since setText would move its cursor to
  // the end. If 2222 is typed under SSH and comes back as 2222, only the Telnet field is written.
  for (QLineEdit* f : {sshPort_, telnetPort_})
    if (f->text() != shown) f->setText(shown);
  changed();
}

// Redraws before emitting, so a receiver of edited finds the controls already matching the draft.
void HostEditorFields::changed() {
  refresh();
  emit edited();
}

QAbstractButton* HostEditorFields::connectionButton(hosts::HostConnection connection) const {
  for (std::size_t i = 0; i < 3; ++i)
    if (kConnections[i] == connection) return connections_[i];
  return nullptr;
}

QAbstractButton* HostEditorFields::keepButton(connect::KeepSetting keep) const {
  for (std::size_t i = 0; i < 3; ++i)
    if (connect::kKeepSettings[i] == keep) return keeps_[i];
  return nullptr;
}

QStringList HostEditorFields::keyLines() const {
  QStringList lines;
  if (!keysCard_) return lines;
  // Each key entry adds one name and one fingerprint to the card, so equal indexes belong to the
  // same key. Each line is the name, a space and the fingerprint.
  const auto names = keysCard_->findChildren<QLabel*>("hostEditor.keyName");
  const auto prints = keysCard_->findChildren<QLineEdit*>("hostEditor.keyPrint");
  for (qsizetype i = 0; i < names.size() && i < prints.size(); ++i) lines << names[i]->text() + " " + prints[i]->text();
  return lines;
}

void HostEditorFields::refresh() {
  const auto& host = draft_.host();
  const auto& book = draft_.model().book();
  const bool ssh = host.connection == hosts::HostConnection::kSsh;
  const bool telnet = host.connection == hosts::HostConnection::kTelnet;
  // Qt ignores unchecking the checked button of an exclusive group; checking another one releases
  // it. From SSH to Serial Port, the false for index 0 does nothing and the true for index 2 moves
  // the check.
  for (std::size_t i = 0; i < 3; ++i) connections_[i]->setChecked(kConnections[i] == host.connection);
  addressCard_->setVisible(ssh || telnet);
  sshCard_->setVisible(ssh);
  shellsCard_->setVisible(ssh);
  telnetCard_->setVisible(telnet);
  // Serial is whatever is neither SSH nor Telnet. A Telnet host thus shows the address and Telnet
  // cards and hides the SSH, shells and serial ones.
  serial_->setVisible(!ssh && !telnet);

  address_->edit()->setPlaceholderText(ssh ? "IP, host name or ~/.ssh/config name" : "IP or host name");
  tile_->setLook(kit::tileLook(host));
  const auto cloud = ssh ? connect::cloudNote(book, host) : std::nullopt;
  cloudNote_->setText(q(cloud.value_or("")));
  cloudNote_->setVisible(cloud.has_value());

  const bool forwards = draft_.forwardsAgent();
  agent_->setChecked(forwards);
  agentWarning_->setText(q(connect::agentWarning(draft_.model().ownerCheckName())));
  agentWarning_->setVisible(forwards);
  keptAgentNote_->setVisible(forwards);
  for (std::size_t i = 0; i < 3; ++i) keeps_[i]->setChecked(connect::kKeepSettings[i] == draft_.keep());
  keepNote_->setText(q(connect::keepFootnote(draft_.keep(), appName_.toStdString())));

  telnetThrough_->refresh();
  // The serial card is refreshed only while it applies. Switching to it sets the connection first,
  // so the refresh() that follows reaches it.
  if (!ssh && !telnet) serial_->refresh();

  std::vector<std::pair<QString, QString>> groups;
  // An entry without a group carries a null string, and a host without a group looks up the same
  // null string below, which selects that entry. The kinds work alike.
  for (const auto& entry : connect::groupEntries(book, host))
    groups.emplace_back(q(entry.title), entry.group ? q(entry.group->text()) : QString());
  fillCombo(group_, groups, host.groupID ? q(host.groupID->text()) : QString());
  std::vector<std::pair<QString, QString>> kinds;
  for (const auto& entry : connect::kindEntries(host))
    kinds.emplace_back(q(entry.title), entry.kind ? q(hosts::rawValue(*entry.kind)) : QString());
  fillCombo(kind_, kinds, host.kind ? q(hosts::rawValue(*host.kind)) : QString());
  {
    // With signals blocked, setColour() cannot raise picked, whose handler writes the draft's
    // colour and would call refresh() again.
    QSignalBlocker block(swatches_);
    swatches_->setColour(host.tileColour());
  }
}

}  // namespace norvo::app_hosts

#include "moc_host_editor_fields.cpp"
