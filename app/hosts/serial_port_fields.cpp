/*
 * Builds two editor widgets that hold no settings of their own: they show what the shared
 * HostDraft contains and send the user's choices back to it. An edit on the card goes through
 * write(), which changes a copy of the settings, stores it in the draft, redraws from the draft
 * and then emits edited(). The picker changes the draft itself and emits chosen(), which the card
 * answers by redrawing and emitting edited(). Ports of another host come from a listing object
 * that reports back through a callback, and refresh() decides from its state which port control is
 * on show.
 */
#include "app/hosts/serial_port_fields.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>

#include "app/hosts/plain_label.h"
#include "app/kit/artwork.h"
#include "app/kit/colours.h"
#include "app/kit/form_kit.h"
#include "app/kit/plain_label.h"
#include "kit/palette.h"

namespace norvo::app_hosts {
namespace {

// The box is sized to its contents, which suits lists that are rebuilt while shown. The parent may
// be null when the box is handed to an EditorRow instead.
QComboBox* popUp(QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  return box;
}

// Selects the entry carrying `value`; none when no entry does, so a stored
// value outside the list stays stored until the user picks one.
void select(QComboBox* box, const QVariant& value) { box->setCurrentIndex(box->findData(value)); }

// The button carries an icon and no text, so the name serves both as tooltip and as what assistive
// technology reads out.
QToolButton* symbolButton(std::string_view symbol, const QString& name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setIcon(app_kit::symbolIcon(symbol));
  button->setIconSize(QSize(15, 15));
  button->setAccessibleName(name);
  button->setToolTip(name);
  return button;
}

}  // namespace

// ---- ThroughPicker

ThroughPicker::ThroughPicker(connect::HostDraft& draft, std::string_view here, QWidget* parent)
    : QWidget(parent), draft_(draft), here_(here) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  picker_ = popUp(nullptr);
  picker_->setObjectName("hostEditor.through");
  column->addWidget(new EditorRow("point.3.connected.trianglepath.dotted", "Runs On", picker_, this));
  note_ = footnote(q(connect::kThroughNote));
  column->addWidget(note_);
  connect(picker_, &QComboBox::activated, this, [this](int index) {
    // The id is read from the item before refresh() below clears the box and its data with it.
    const auto id = hosts::Uuid::parse(picker_->itemData(index).toString().toStdString());
    draft_.chooseThrough(id);
    refresh();
    emit chosen();
  });
  refresh();
}

void ThroughPicker::refresh() {
  const auto& model = draft_.model();
  const auto& host = draft_.host();
  QSignalBlocker block(picker_);
  picker_->clear();
  // Without a through host index 0 is selected, so the entry with no host has to come first in the
  // list. A through host that matches no entry leaves -1, which shows a blank box rather than a
  // wrong machine.
  int selected = host.through ? -1 : 0;
  for (const auto& entry : connect::throughEntries(model.book(), host, model.thisMachine(), here_)) {
    // The count is taken before the entry is added, so it equals that entry's index. With the
    // hostless entry and one host already in the box, a match on the third entry gives 2.
    if (entry.host && entry.host == host.through) selected = picker_->count();
    picker_->addItem(q(entry.title), entry.host ? q(entry.host->text()) : QString());
  }
  picker_->setCurrentIndex(selected);
  note_->setVisible(host.through.has_value());
}

// ---- SerialPortFields

SerialPortFields::SerialPortFields(connect::HostDraft& draft, connect::SerialFolders folders, QString appName,
                                   QWidget* parent)
    : EditorCard("Serial Port", parent), draft_(draft), folders_(std::move(folders)),
      listing_(connect::PortListing::make()) {
  setObjectName("hostEditor.serial");
  through_ = new ThroughPicker(draft_, connect::kHereSerial, this);
  add(through_);
  // The picker has already changed the draft when this runs, so refresh() can pick the port
  // controls for the new choice before listeners hear of the edit.
  connect(through_, &ThroughPicker::chosen, this, [this] {
    refresh();
    emit edited();
  });

  auto* deviceRow = new QWidget(this);
  auto* row = new QHBoxLayout(deviceRow);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  device_ = new EditorField("cable.connector", "/dev/ttyUSB0, /dev/serial/by-id/\u2026", true, deviceRow);
  device_->edit()->setObjectName("hostEditor.device");
  row->addWidget(device_, 1);
  localPorts_ = symbolButton("chevron.down.circle", "This Computer's Serial Ports", deviceRow);
  localPorts_->setPopupMode(QToolButton::InstantPopup);
  // QToolButton::setMenu does not take ownership, so the menu is made a child of its button.
  localPorts_->setMenu(new QMenu(localPorts_));
  // Filled again at each opening, so ports plugged in since the last one appear.
  connect(localPorts_->menu(), &QMenu::aboutToShow, this, [this] { fillLocalMenu(); });
  hostPorts_ = symbolButton("chevron.down.circle", "The Host's Serial Ports", deviceRow);
  hostPorts_->setPopupMode(QToolButton::InstantPopup);
  hostPorts_->setMenu(new QMenu(hostPorts_));
  progress_ = new QProgressBar(deviceRow);
  // An empty range makes Qt draw a busy indicator, as there is no measure of progress here.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedSize(40, 6);
  listButton_ = symbolButton("magnifyingglass.circle", "List the Host's Serial Ports", deviceRow);
  listButton_->setToolTip("List the host's serial ports");
  for (QWidget* w : std::initializer_list<QWidget*>{localPorts_, hostPorts_, progress_, listButton_}) row->addWidget(w);
  add(deviceRow);
  // textEdited fires for the user's typing but not for setText, so refresh() can fill the field
  // without writing back to the draft.
  connect(device_->edit(), &QLineEdit::textEdited, this, [this](const QString& text) {
    write([&](hosts::SerialSettings& s) { s.device = text.toStdString(); });
  });
  connect(listButton_, &QToolButton::clicked, this, [this] {
    if (!draft_.host().through) return;
    // The callback redraws when the listing reports back; the refresh() after it shows the state
    // right after the request was made, without waiting.
    listing_->list(draft_.model(), *draft_.host().through, [this] { refresh(); });
    refresh();
  });

  listError_ = app_kit::colouredLine({}, kit::palette().danger, 12);
  listError_->setObjectName("hostEditor.listError");
  add(listError_);

  auto* speedBox = new QWidget;
  auto* speedRow = new QHBoxLayout(speedBox);
  speedRow->setContentsMargins(0, 0, 0, 0);
  speedRow->setSpacing(6);
  speed_ = popUp(speedBox);
  speedRow->addWidget(speed_);
  auto* unit = footnote("bit/s");
  unit->setWordWrap(false);
  speedRow->addWidget(unit);
  add(new EditorRow("speedometer", "Speed", speedBox));

  auto* framingBox = new QWidget;
  auto* framing = new QHBoxLayout(framingBox);
  framing->setContentsMargins(0, 0, 0, 0);
  framing->setSpacing(4);
  dataBits_ = popUp(framingBox);
  // The number is stored as item data beside its text, and refresh() finds the entry by that data:
  // 8 data bits selects index 3.
  for (int bits : {5, 6, 7, 8}) dataBits_->addItem(QString::number(bits), bits);
  parity_ = popUp(framingBox);
  for (auto [title, value] : {std::pair{"None", "none"}, {"Even", "even"}, {"Odd", "odd"}}) parity_->addItem(title, value);
  stopBits_ = popUp(framingBox);
  for (int bits : {1, 2}) stopBits_->addItem(QString::number(bits), bits);
  for (auto* box : {dataBits_, parity_, stopBits_}) framing->addWidget(box);
  add(new EditorRow("rectangle.split.3x1", "Data, Parity, Stop", framingBox));

  flow_ = popUp(nullptr);
  for (auto [title, value] : {std::pair{"None", "none"}, {"RTS/CTS", "rts/cts"}, {"XON/XOFF", "xon/xoff"}})
    flow_->addItem(title, value);
  add(new EditorRow("arrow.left.arrow.right", "Flow Control", flow_));

  note_ = footnote(q(connect::serialNote(appName.toStdString())));
  add(note_);

  // The item data is read inside the change, which write() runs before refresh() clears and
  // refills this box.
  connect(speed_, &QComboBox::activated, this, [this](int i) {
    write([&](hosts::SerialSettings& s) { s.speed = speed_->itemData(i).toLongLong(); });
  });
  connect(dataBits_, &QComboBox::activated, this, [this](int i) {
    write([&](hosts::SerialSettings& s) { s.dataBits = dataBits_->itemData(i).toInt(); });
  });
  connect(parity_, &QComboBox::activated, this, [this](int i) {
    write([&](hosts::SerialSettings& s) { s.parity = parity_->itemData(i).toString().toStdString(); });
  });
  connect(stopBits_, &QComboBox::activated, this, [this](int i) {
    write([&](hosts::SerialSettings& s) { s.stopBits = stopBits_->itemData(i).toInt(); });
  });
  connect(flow_, &QComboBox::activated, this, [this](int i) {
    write([&](hosts::SerialSettings& s) { s.flow = flow_->itemData(i).toString().toStdString(); });
  });
  // Fills the menu once now, so localPortTitles() has entries before the menu is first opened.
  fillLocalMenu();
  refresh();
}

// Falls back to default settings without storing them, so merely showing the card adds no serial
// settings to the draft.
hosts::SerialSettings SerialPortFields::settings() const { return draft_.host().serial.value_or(hosts::SerialSettings{}); }

// Order matters: the draft must hold the change before refresh() reads it, and edited() comes last
// so listeners find draft and widgets in agreement. The first edit of a draft without serial
// settings stores the defaults with that one change applied.
void SerialPortFields::write(const std::function<void(hosts::SerialSettings&)>& change) {
  auto s = settings();
  change(s);
  draft_.host().serial = std::move(s);
  refresh();
  emit edited();
}

// A new listing object replaces the old one's ports and error, while the draft's settings stay as
// they are.
void SerialPortFields::restart() {
  listing_ = connect::PortListing::make();
  refresh();
}

void SerialPortFields::fillLocalMenu() {
  auto* menu = localPorts_->menu();
  menu->clear();
  const auto ports = connect::thisComputerPorts(folders_);
  if (ports.empty()) menu->addAction(q(connect::kNoPortHere))->setEnabled(false);
  for (const auto& port : ports) {
    // The path is captured by value because the list of ports is gone by the time the user picks
    // an entry.
    connect(menu->addAction(app_kit::plainMenuText(q(port.title))), &QAction::triggered, this, [this, path = port.path] {
      write([&](hosts::SerialSettings& s) { s.device = path; });
    });
  }
}

// Called from refresh() once the listing offers a menu, not on opening as for the local ports.
// With nothing listed the menu is left empty; a listing with no ports gives one disabled line
// saying so.
void SerialPortFields::fillHostMenu() {
  auto* menu = hostPorts_->menu();
  menu->clear();
  if (!listing_->listed()) return;
  const auto& ports = listing_->listed()->ports;
  if (ports.empty()) menu->addAction(q(connect::kNoPortThere))->setEnabled(false);
  for (const auto& port : ports) {
    connect(menu->addAction(app_kit::plainMenuText(q(port.title))), &QAction::triggered, this, [this, path = port.path] {
      write([&](hosts::SerialSettings& s) { s.device = path; });
    });
  }
}

// Reads the entries the menu was last filled with; it does not look for ports again.
QStringList SerialPortFields::localPortTitles() const {
  QStringList titles;
  for (auto* action : localPorts_->menu()->actions()) titles << action->text();
  return titles;
}

QStringList SerialPortFields::hostPortTitles() const {
  QStringList titles;
  for (auto* action : hostPorts_->menu()->actions()) titles << action->text();
  return titles;
}

// Redraws the whole card from the draft and the listing, and may be run at any time since it
// changes neither.
void SerialPortFields::refresh() {
  through_->refresh();
  const auto s = settings();
  // Setting equal text would still move the cursor to the end, so while the user types in the
  // middle of a path the field is left alone.
  if (device_->edit()->text().toStdString() != s.device) device_->edit()->setText(q(s.device));
  const auto through = draft_.host().through;
  // Without a through host the control value is only a filler: the three host controls below also
  // require a through host, so just the local ports button shows. With one, at most one of the
  // three is visible.
  const auto control = through ? listing_->control(*through) : connect::PortListing::Control::kListButton;
  localPorts_->setVisible(!through);
  hostPorts_->setVisible(through && control == connect::PortListing::Control::kMenu);
  progress_->setVisible(through && control == connect::PortListing::Control::kProgress);
  listButton_->setVisible(through && control == connect::PortListing::Control::kListButton);
  if (through && control == connect::PortListing::Control::kMenu) fillHostMenu();
  listError_->setText(q(listing_->error()));
  listError_->setVisible(!listing_->error().empty());

  // Clearing and selecting would otherwise emit index changes that no user made.
  QSignalBlocker blockSpeed(speed_), blockData(dataBits_), blockParity(parity_), blockStop(stopBits_), blockFlow(flow_);
  // Only the speed list is rebuilt, because its choices depend on the stored speed; the other
  // lists are fixed in the constructor.
  speed_->clear();
  for (auto speed : connect::speedChoices(s.speed)) speed_->addItem(QString::number(speed), QVariant::fromValue(speed));
  select(speed_, QVariant::fromValue(s.speed));
  select(dataBits_, static_cast<int>(s.dataBits));
  select(parity_, q(s.parity));
  select(stopBits_, static_cast<int>(s.stopBits));
  select(flow_, q(s.flow));
}

}  // namespace norvo::app_hosts

#include "moc_serial_port_fields.cpp"
