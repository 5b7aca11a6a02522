// The host editor panel driven offscreen by synthesized keys and clicks:
// the port field, the connection switch, the pickers, serial ports of this
// computer and of another host, agent forwarding of a shared host, trusted
// keys, the save and connect steps and their refusals; and its pictures
// for `make screenshots`.
#include "app/hosts/host_editor_panel.h"

#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/kit/appearance.h"
#include "app/kit/colour_swatches.h"
#include "app/kit/colours.h"
#include "app/kit/testing/appearances.h"
#include "app/testing/screenshot.h"
#include "base/testing/temp_dir.h"
#include "hosts/host_book_store.h"
#include "hosts/testing/sample_book.h"
#include "kit/palette.h"

namespace norvo::app_hosts {
namespace {

namespace fs = std::filesystem;

using hosts::testing::host;
using hosts::testing::idOf;

// An ed25519 host key line (made once by ssh-keygen).
constexpr const char* kHostKey =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOcgX1d0ddSZBnV6XKYkaX8ncMa2HjahXCCvUOtlFLs4";

// Types any text, as an input method would hand over characters with no key of their own.
void typeText(QWidget* widget, const QString& text) {
  // Walks the text by UTF-16 unit, so a character outside the basic plane would arrive as two
  // events. The strings typed below stay inside it.
  for (const QChar c : text) {
    if (c.unicode() < 0x80)
      QTest::keyClick(widget, c.toLatin1());
    else
      QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

// Each test starts with a new book of three hosts, stored in a temporary folder. At most one panel
// is held in `panel_`, and the panel's hooks write what they are told into `log_`, so a test can
// check both the stored book and the order of the calls.
class HostEditorPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hosts::HostBook b;
    b.hosts = {host(1, "web", "10.0.0.5", "root"), host(2, "studio", "studio.lan"), host(3, "console", "10.0.0.9")};
    // Ties the saved host "studio" to a computer's name, so that a serial port bound to
    // MACHINE-STUDIO can be shown under that host's title.
    b.hosts[1].machine = "MACHINE-STUDIO";
    b.hosts[2].connection = hosts::HostConnection::kTelnet;
    hosts::HostGroup dev, shared;
    dev.id = idOf(20);
    dev.name = "Dev";
    shared.id = idOf(21);
    shared.name = "Lab";
    b.groups = {dev, shared};
    hosts::GroupTeam viewer;
    viewer.owner = "Lab Admin";
    // This user only views the Lab group. The group picker and the refusal at Save are tested
    // against this role.
    viewer.share = hosts::TeamShare{hosts::TeamShare::Role::kViewer, {}, false};
    b.teams[shared.id] = viewer;
    model_.replaceBook(b);
    model_.setThisMachine("MACHINE-HERE");
  }
  // Opens a panel on its own copy of `h` and returns it. The reference dangles once `panel_` is
  // reset or the panel has closed itself and been deleted, so tests that open several panels take
  // a new reference each time.
  HostEditorPanel& open(hosts::SavedHost h, bool isNew) {
    HostEditorPanel::Hooks hooks;
    hooks.onDraft = [this](const hosts::SavedHost& d) { log_.push_back("draft " + d.address); };
    hooks.connect = [this](const hosts::SavedHost& saved, const connect::cv1::Destination& d) {
      // The model is asked at the moment of the call, so " saved" in the log proves that the host
      // was stored before the connection was asked for.
      log_.push_back("connect " + connect::destinationKey(d) + (model_.savedHostByID(saved.id) ? " saved" : ""));
    };
    // As the page does: the panel goes once the event that closed it is over.
    hooks.done = [this] {
      log_.push_back("done");
      // Releasing first leaves `panel_` null, so `fields()` must not be called again until the
      // next `open`. Deleting at once would destroy the panel while one of its own buttons is
      // still handling the click.
      if (panel_) panel_.release()->deleteLater();
    };
    // Neither folder exists until `layPorts` makes them, so a test sees no local ports by default,
    // whatever is plugged into the computer that runs it.
    hooks.serialFolders = {dir_.str() + "/tty", dir_.str() + "/by-id"};
    panel_ = std::make_unique<HostEditorPanel>(model_, connect::HostEditorItem{std::move(h), isNew}, std::move(hooks));
    panel_->resize(HostEditorPanel::kWidth, 900);
    panel_->show();
    // Lets the show and layout events run, since the tests read visibility and geometry straight
    // afterwards.
    QApplication::processEvents();
    return *panel_;
  }
  HostEditorFields& fields() { return *panel_->fields(); }
  void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  // Picks an entry as a user would. `setCurrentIndex` does not emit `activated`, so it is emitted
  // here by hand, and it is emitted even when the entry was already the current one. A failed
  // ASSERT leaves only this helper, and the test goes on.
  void choose(QComboBox* box, const QString& title) {
    const int index = box->findText(title);
    ASSERT_GE(index, 0) << title.toStdString();
    box->setCurrentIndex(index);
    emit box->activated(index);
  }
  static QStringList entries(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
  }
  // Empties the log as it reads it, so a check sees only the calls made since the last one.
  std::vector<std::string> takeLog() { return std::exchange(log_, {}); }
  // Two ports in the tree the panel reads as /sys/class/tty and
  // /dev/serial/by-id, one with a by-id name.
  void layPorts() const {
    const fs::path tty = dir_.str() + "/tty", byID = dir_.str() + "/by-id";
    fs::create_directories(byID);
    for (const char* name : {"ttyUSB0", "ttyACM0"}) {
      fs::create_directories(tty / name);
      // In sysfs a tty with hardware behind it has a `device` link. Here the link only has to lead
      // to some folder, so it points at the temporary one.
      fs::create_directory_symlink(dir_.str(), tty / name / "device");
    }
    // The target is written as udev writes it, and in this tree it leads to nothing. The name can
    // be matched to its port only by the last part of the link's text, ttyUSB0.
    fs::create_symlink("../../ttyUSB0", byID / "usb-Prolific_UART-if00");
  }
  // Returns a copy of the host as the model stores it now, not as the panel shows it. The host
  // must be in the book, since the optional is read unchecked.
  hosts::SavedHost saved(unsigned n) const { return *model_.savedHostByID(idOf(n)); }

  // The order of these members matters: the model's options are built from `dir_`, and the panel
  // keeps a reference to the model, so the panel has to be destroyed before the model and the
  // model before the folder.
  base::testing::TempDir dir_{"nv-hosteditor"};
  connect::ConnectModel model_{[this] {
    connect::ConnectModel::Options options;
    options.store = std::make_shared<hosts::HostBookStore>(dir_.str() + "/hosts.json");
    return options;
  }()};
  std::unique_ptr<HostEditorPanel> panel_;
  std::vector<std::string> log_;
};

TEST_F(HostEditorPanelTest, ThePortFieldKeepsNumbersAndSaveRefusesAPortTooHigh) {
  auto& panel = open(saved(1), false);
  auto* port = fields().sshPortField();
  struct Row {
    QString typed;
    std::int64_t stored;
    QString shown;
  };
  // Each row is typed key by key into an emptied field. In "80a80" the letter is dropped and 8080
  // remains; "123456" stops at five digits, 12345. Characters that Unicode counts as numbers but
  // that are not ASCII digits store 0. 65536 has five digits, so the field keeps it, and it must
  // stay the last row: the checks after the loop need a port that is too high.
  const std::vector<Row> rows = {
      {"80a80", 8080, "8080"}, {"123456", 12345, "12345"}, {"\u0663", 0, ""}, {"\u00bd", 0, ""},
      {"\u216b", 0, ""},       {"\u4e94", 0, ""},          {"8\u4e940", 0, ""}, {"65536", 65536, "65536"},
  };
  for (const auto& row : rows) {
    port->clear();
    typeText(port, row.typed);
    EXPECT_EQ(panel.host().port, row.stored) << row.typed.toStdString();
    EXPECT_EQ(port->text(), row.shown) << row.typed.toStdString();
  }
  EXPECT_FALSE(panel.saveButton()->isEnabled());
  EXPECT_FALSE(panel.connectButton()->isEnabled());
  port->selectAll();
  QTest::keyClick(port, Qt::Key_Backspace);
  // An empty field is stored as 0, which stands for the connection's usual port, shown as the
  // placeholder: 22 for SSH and 23 for telnet.
  EXPECT_EQ(panel.host().port, 0);
  EXPECT_EQ(port->placeholderText(), "22");
  EXPECT_EQ(fields().telnetPortField()->placeholderText(), "23");
  EXPECT_TRUE(panel.saveButton()->isEnabled());
}

TEST_F(HostEditorPanelTest, SwitchingConnectionsKeepsEverythingAndBindsANewPortHere) {
  auto h = saved(1);
  // Set only on the copy that is opened. The book still holds port 0 until the host is saved
  // further down.
  h.port = 2222;
  auto& panel = open(h, false);
  click(fields().connectionButton(hosts::HostConnection::kSerial));
  ASSERT_TRUE(panel.host().serial);
  // The first switch to serial fills in default settings and binds the port to this computer by
  // its machine name.
  EXPECT_EQ(*panel.host().serial, hosts::SerialSettings{});
  EXPECT_EQ(panel.host().throughMachine, "MACHINE-HERE");
  EXPECT_TRUE(fields().serial()->isVisible());
  EXPECT_FALSE(fields().sshCard()->isVisible());
  auto* serial = fields().serial();
  EXPECT_EQ(serial->speed()->currentText(), "115200");
  // The four texts are joined and compared at once: 8 data bits, parity None, 1 stop bit, flow
  // control None.
  EXPECT_EQ(serial->dataBits()->currentText() + serial->parity()->currentText() + serial->stopBits()->currentText() +
                serial->flow()->currentText(),
            "8None1None");
  // No device: neither Save nor Connect, and Return does nothing.
  EXPECT_FALSE(panel.saveButton()->isEnabled());
  // Drops the drafts that the switch to serial reported, so that the log shows only what Return
  // does.
  takeLog();
  QTest::keyClick(&panel, Qt::Key_Return);
  EXPECT_TRUE(takeLog().empty());
  EXPECT_EQ(saved(1).connection, hosts::HostConnection::kSsh);
  choose(serial->parity(), "Even");
  QTest::keyClicks(serial->deviceField(), "/dev/ttyUSB0");
  EXPECT_EQ(panel.host().serial->parity, "even");
  EXPECT_TRUE(panel.saveButton()->isEnabled());
  const QColor accent = app_kit::resolved(kit::palette().accent);
  // Serial comes last, so the loop leaves the panel on a serial host, which the reopening below
  // depends on.
  const auto kinds = {hosts::HostConnection::kTelnet, hosts::HostConnection::kSsh, hosts::HostConnection::kSerial};
  for (auto kind : kinds) {
    click(fields().connectionButton(kind));
    // The chosen segment alone stands out, in the accent.
    for (auto other : kinds)
      EXPECT_EQ(fields().connectionButton(other)->palette().color(QPalette::Button) == accent, other == kind);
    // Port and serial settings are kept whichever connection is chosen, so a user can switch back
    // and forth without losing what was typed.
    EXPECT_EQ(panel.host().port, 2222);
    EXPECT_EQ(panel.host().serial->device, "/dev/ttyUSB0");
    EXPECT_EQ(panel.host().serial->parity, "even");
  }
  // SSH and telnet share the host's one port number, so the 2222 given to the SSH host shows in
  // the telnet field too.
  EXPECT_EQ(fields().telnetPortField()->text(), "2222");

  // Opening a serial host changes nothing and makes no draft.
  model_.saveHost(panel.host());
  auto stored = saved(1);
  // Destroys the first panel before the log is emptied; `panel` must not be used after this.
  panel_.reset();
  takeLog();
  auto& again = open(stored, false);
  EXPECT_EQ(again.host(), stored);
  EXPECT_TRUE(takeLog().empty());
}

TEST_F(HostEditorPanelTest, PickersOfferWhatTheBookAllows) {
  auto telnet = saved(3);
  auto& panel = open(telnet, false);
  EXPECT_TRUE(fields().telnetCard()->isVisible());
  // The edited host, "console", is not offered as a host to run through.
  EXPECT_EQ(entries(fields().telnetThrough()->picker()), (QStringList{"This computer, kept running", "web", "studio"}));
  EXPECT_TRUE(fields().telnetThrough()->note()->isHidden());
  choose(fields().telnetThrough()->picker(), "studio");
  EXPECT_EQ(panel.host().through, idOf(2));
  // Running through a saved host and being bound to a computer exclude each other: choosing the
  // studio leaves no machine name behind.
  EXPECT_EQ(panel.host().throughMachine, "");
  EXPECT_FALSE(fields().telnetThrough()->note()->isHidden());
  // The view-only group is not offered to a host outside it.
  EXPECT_EQ(entries(fields().groupPicker()), (QStringList{"None", "Dev"}));
  EXPECT_EQ(entries(fields().kindPicker()).front(), "Automatic");
  panel_.reset();

  auto seen = saved(1);
  seen.system = "Linux";
  // A host that is already in the view-only group gets that group in its picker, so its present
  // place can be shown.
  seen.groupID = idOf(21);
  auto& other = open(seen, false);
  EXPECT_EQ(entries(fields().groupPicker()), (QStringList{"None", "Dev", "Lab"}));
  EXPECT_EQ(fields().groupPicker()->currentText(), "Lab");
  EXPECT_EQ(fields().kindPicker()->currentText(), "Automatic (Linux)");
  // A serial port made on the studio names it; the first entry binds it here.
  click(fields().connectionButton(hosts::HostConnection::kSerial));
  auto* through = fields().serial()->through()->picker();
  EXPECT_EQ(entries(through), (QStringList{"This computer", "studio"}));
  // The copy is taken before the reset, because `other` and the picker in `through` die with the
  // panel. The picker is fetched again from the next one.
  auto h = other.host();
  panel_.reset();
  h.throughMachine = "MACHINE-STUDIO";
  h.kind = hosts::HostKind::kGpu;  // its colour, hue 30, is a swatch
  open(h, false);
  through = fields().serial()->through()->picker();
  EXPECT_EQ(through->itemText(0), "The computer studio");
  // This entry is already the current one, so only the `activated` signal tells the panel of the
  // choice. The port is then bound here, and the entry's title changes to match.
  choose(through, "The computer studio");
  EXPECT_EQ(panel_->host().throughMachine, "MACHINE-HERE");
  EXPECT_EQ(through->itemText(0), "This computer");
  // Picking the swatch already ringed, the kind's colour, stores it.
  EXPECT_FALSE(panel_->host().colour.has_value());
  const int ringed = fields().swatches()->ringed();
  // A negative index would become a huge one in the cast below, so the test stops here if no
  // swatch is ringed.
  ASSERT_GE(ringed, 0);
  click(fields().swatches()->swatches()[static_cast<std::size_t>(ringed)]);
  EXPECT_EQ(panel_->host().colour, hosts::colour(hosts::HostKind::kGpu));
}

// Long names in the pickers (a group's, a host's) are cut in their pop-ups;
// they never widen the editor past its panel, which would cut every row.
TEST_F(HostEditorPanelTest, LongNamesStayInsideThePanel) {
  hosts::HostBook b = model_.book();
  b.groups[0].name = "Production databases of the European region, replicas included";
  b.hosts[1].label = "studio-workstation-with-a-very-long-name.lan.example.org";
  model_.replaceBook(b);
  auto telnet = saved(3);
  telnet.groupID = idOf(20);
  open(telnet, false);
  EXPECT_EQ(fields().groupPicker()->currentText().toStdString(), b.groups[0].name);
  // Relies on the picker being a direct child of its row; with another parent the cast gives null
  // and the test stops.
  auto* groupRow = qobject_cast<EditorRow*>(fields().groupPicker()->parentWidget());
  ASSERT_NE(groupRow, nullptr);
  EXPECT_GE(groupRow->label()->width(), groupRow->label()->fontMetrics().horizontalAdvance("Group"))
      << "the row's label keeps its room";
  for (auto* shown : panel_->findChildren<QWidget*>()) {
    // Hidden widgets may have no useful geometry, and a pop-up is a window of its own, whose
    // position says nothing about the panel's rows.
    if (!shown->isVisible() || shown->window() != panel_.get()) continue;
    // This is the first column past the widget, so a value equal to the panel's width still fits.
    const int right = shown->mapTo(panel_.get(), QPoint(shown->width(), 0)).x();
    EXPECT_LE(right, panel_->width()) << shown->metaObject()->className() << " "
                                      << shown->objectName().toStdString();
  }
}

TEST_F(HostEditorPanelTest, ALongHostNameToRunOnKeepsTheEditorInsideItsPanel) {
  const std::string name = "a-very-long-host-name-for-the-lab-network.example.org";
  hosts::HostBook b = model_.book();
  b.hosts.push_back(host(4, name, "10.0.0.7"));
  model_.replaceBook(b);
  // Telnet and serial each have their own picker of hosts to run through, so both are measured.
  for (const auto connection : {hosts::HostConnection::kTelnet, hosts::HostConnection::kSerial}) {
    SCOPED_TRACE(static_cast<int>(connection));
    auto h = saved(3);
    h.connection = connection;
    open(h, false);
    QComboBox* picker = connection == hosts::HostConnection::kTelnet ? fields().telnetThrough()->picker()
                                                                     : fields().serial()->through()->picker();
    // The long-named host was added last to the book and is therefore listed last. This makes sure
    // that the picker really holds the long text before its size is checked.
    ASSERT_EQ(picker->itemText(picker->count() - 1).toStdString(), name);
    const QRect room = panel_->rect();
    for (QWidget* w : {static_cast<QWidget*>(picker), static_cast<QWidget*>(fields().connectionButton(hosts::HostConnection::kSerial))}) {
      EXPECT_TRUE(room.contains(QRect(w->mapTo(panel_.get(), QPoint(0, 0)), w->size()))) << w->objectName().toStdString();
    }
    // Chosen, it still fits.
    choose(picker, QString::fromStdString(name));
    // A choice can change the picker's size hint; the layout has to settle before it is measured
    // again.
    QApplication::processEvents();
    EXPECT_TRUE(room.contains(QRect(picker->mapTo(panel_.get(), QPoint(0, 0)), picker->size())));
    panel_.reset();
  }
}

// Until the core has named this computer, a port bound here waits at Save.
TEST_F(HostEditorPanelTest, APortBoundHereWaitsForThisComputersName) {
  // Takes back the name given in `SetUp`, so switching to serial has no machine to bind the port
  // to.
  model_.setThisMachine("");
  auto& panel = open(saved(1), false);
  click(fields().connectionButton(hosts::HostConnection::kSerial));
  QTest::keyClicks(fields().serial()->deviceField(), "/dev/ttyUSB0");
  EXPECT_FALSE(panel.saveButton()->isEnabled());
  EXPECT_FALSE(panel.refusalLine()->isHidden());
  // The model's change reaches the open panel by itself: Save is enabled and the refusal
  // disappears without another edit.
  model_.setThisMachine("MACHINE-HERE");
  EXPECT_TRUE(panel.saveButton()->isEnabled());
  EXPECT_TRUE(panel.refusalLine()->isHidden());
  click(panel.saveButton());
  EXPECT_EQ(saved(1).throughMachine, "MACHINE-HERE");
}

// A tree laid out like /sys/class/tty and /dev/serial/by-id.
TEST_F(HostEditorPanelTest, ThisComputersPortsAndAnotherHostsListedThroughTheCore) {
  auto h = saved(3);
  h.connection = hosts::HostConnection::kSerial;
  open(h, false);
  // The tree has not been laid yet, so missing folders count as having no ports and are not an
  // error.
  EXPECT_EQ(fields().serial()->localPortTitles(), QStringList{"No serial port is plugged in"});
  panel_.reset();
  layPorts();
  auto& panel = open(h, false);
  auto* serial = fields().serial();
  // The titles come in name order, not in the order in which `layPorts` made them. Only the port
  // with a by-id link has a second part.
  EXPECT_EQ(serial->localPortTitles(),
            (QStringList{"/dev/ttyACM0", "/dev/ttyUSB0 \u2014 usb-Prolific_UART-if00"}));
  serial->localPorts()->menu()->actions()[1]->trigger();
  // Only the path is stored; the by-id name serves the menu's title alone.
  EXPECT_EQ(panel.host().serial->device, "/dev/ttyUSB0");
  EXPECT_FALSE(serial->listButton()->isVisibleTo(serial));

  // Another host's ports, the core played by the test.
  std::vector<std::pair<std::string, connect::ConnectModel::SerialPortsCompletion>> asked;
  // The question is kept, not answered, so the test decides when the answer arrives and can change
  // the picker while the request is still running.
  model_.setListSerialPorts([&](const connect::cv1::Destination& d, connect::ConnectModel::SerialPortsCompletion done) {
    asked.emplace_back(d.host(), std::move(done));
  });
  choose(serial->through()->picker(), "studio");
  EXPECT_FALSE(serial->localPorts()->isVisibleTo(serial));
  ASSERT_TRUE(serial->listButton()->isVisibleTo(serial));
  click(serial->listButton());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, "studio.lan");
  EXPECT_TRUE(serial->progress()->isVisibleTo(serial));
  // Another through host while it runs shows the progress too; its answer
  // is the studio's, so the web host then gets its button.
  choose(serial->through()->picker(), "web");
  EXPECT_TRUE(serial->progress()->isVisibleTo(serial));
  connect::cv1::SerialPorts failed;
  failed.set_error("keeper not available");
  asked[0].second(failed);
  // The core's words are shown as a sentence, with a capital letter and a full stop: "keeper not
  // available" becomes "Keeper not available."
  EXPECT_EQ(serial->listError()->text(), "Keeper not available.");
  EXPECT_TRUE(serial->listButton()->isVisibleTo(serial));
  choose(serial->through()->picker(), "studio");
  click(serial->listButton());
  // Asking again hides the error of the earlier try before any new answer has come.
  EXPECT_TRUE(serial->listError()->isHidden());
  connect::cv1::SerialPorts answer;
  auto* port = answer.add_ports();
  port->set_path("/dev/ttyUSB0");
  port->set_name("USB UART");
  // A port without a name is titled by its path alone, and it keeps its place in the host's order.
  answer.add_ports()->set_path("/dev/ttyS4");
  asked[1].second(answer);
  ASSERT_TRUE(serial->hostPorts()->isVisibleTo(serial));
  EXPECT_EQ(serial->hostPortTitles(), (QStringList{"/dev/ttyUSB0 \u2014 USB UART", "/dev/ttyS4"}));
  serial->hostPorts()->menu()->actions()[1]->trigger();
  EXPECT_EQ(panel.host().serial->device, "/dev/ttyS4");
}

TEST_F(HostEditorPanelTest, AgentForwardingOfASharedHostIsThisUsersChoice) {
  auto h = saved(1);
  h.groupID = idOf(21);
  // The stored host has to be in the shared group as well, not only the copy that is opened, since
  // the checks below read both.
  model_.replaceBook([&] {
    auto b = model_.book();
    b.hosts[0] = h;
    return b;
  }());
  // The warning text is built with these words, so the test can look for them in it.
  model_.ownerCheckName = [] { return std::string("your approval in the app"); };
  auto& panel = open(h, false);
  EXPECT_TRUE(fields().agentWarning()->isHidden());
  click(fields().agentSwitch());
  // For a shared host the switch is stored in the model as this user's own setting. The host's
  // `forwardAgent` stays false both in the draft and in the book, so the choice does not reach the
  // other members.
  EXPECT_TRUE(model_.forwardsAgentOnTeamHost(h.id));
  EXPECT_FALSE(panel.host().forwardAgent);
  EXPECT_FALSE(saved(1).forwardAgent);
  EXPECT_FALSE(fields().agentWarning()->isHidden());
  EXPECT_FALSE(fields().keptAgentNote()->isHidden());
  EXPECT_TRUE(fields().agentWarning()->text().contains("asks for your approval in the app each time"));
  // The host itself may not be saved: the line says why, and nothing moves.
  EXPECT_FALSE(panel.saveButton()->isEnabled());
  EXPECT_EQ(panel.refusalLine()->text(),
            "You may only view this host: its owner's changes reach you, yours are not stored.");
}

TEST_F(HostEditorPanelTest, TrustedKeysFollowTheHostAsOpenedAndNewHostsHaveNone) {
  // The same key under two names. The host has port 0, so it matches the plain address; the
  // bracketed form belongs to port 2222 and must not add a second line.
  model_.setTrustedKeys({{"10.0.0.5", kHostKey}, {"[10.0.0.5]:2222", kHostKey}});
  auto& panel = open(saved(1), false);
  ASSERT_NE(fields().keysCard(), nullptr);
  ASSERT_EQ(fields().keyLines().size(), 1);
  EXPECT_TRUE(fields().keyLines()[0].startsWith("ED25519 SHA256:"));
  // "ED25519 " is 8 characters. The fingerprint is "SHA256:", 7 characters, and the 32-byte hash
  // in base64 without padding, 43 characters, which makes 50.
  EXPECT_EQ(fields().keyLines()[0].size(), 8 + 50);
  QTest::keyClicks(fields().addressField(), "x");
  QTest::keyClicks(fields().sshPortField(), "2200");
  // Neither the typed address nor the typed port looks the keys up again; the line still belongs
  // to the host as it was opened.
  EXPECT_EQ(fields().keyLines().size(), 1);
  EXPECT_NE(fields().removeButton(), nullptr);
  (void)panel;
  panel_.reset();

  // It has the address of a trusted key, so the missing card comes from the host being new and not
  // from an unknown address.
  auto fresh = host(9, "", "10.0.0.5");
  open(fresh, true);
  EXPECT_EQ(fields().keysCard(), nullptr);
  EXPECT_EQ(fields().removeButton(), nullptr);
  panel_.reset();
  open(saved(2), false);
  EXPECT_EQ(fields().keysCard(), nullptr);
  EXPECT_NE(fields().removeButton(), nullptr);
}

TEST_F(HostEditorPanelTest, SaveMovesTheKeepChoiceAndConnectSavesClosesThenConnects) {
  model_.setKeepShells(true, model_.destination(saved(1)));
  auto& panel = open(saved(1), false);
  EXPECT_TRUE(fields().keepButton(connect::KeepSetting::kKeep)->isChecked());
  QTest::keyClicks(fields().userField(), "x");
  EXPECT_EQ(takeLog(), std::vector<std::string>{"draft 10.0.0.5"});
  click(panel.saveButton());
  EXPECT_EQ(takeLog(), std::vector<std::string>{"done"});
  EXPECT_EQ(model_.book().keepShellsFor("rootx@10.0.0.5"), true);
  // The old entry is gone after the move; had it stayed, another host with that destination would
  // inherit the choice.
  EXPECT_EQ(model_.book().keepShellsFor("root@10.0.0.5"), std::nullopt);

  // Ctrl+S saves and closes as the Save button does.
  open(saved(1), false);
  QTest::keyClicks(fields().userField(), "y");
  takeLog();
  QTest::keyClick(fields().userField(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(takeLog(), std::vector<std::string>{"done"});
  EXPECT_EQ(saved(1).user, "rootxy");

  // A new host with Keep Running: saved, closed, then connected.
  auto& added = open(host(9, "", ""), true);
  EXPECT_TRUE(takeLog().empty());
  EXPECT_FALSE(added.connectButton()->isEnabled());
  QTest::keyClicks(fields().addressField(), "   ");
  // An address of spaces alone counts as empty, so Return neither saves nor connects.
  QTest::keyClick(fields().addressField(), Qt::Key_Return);
  EXPECT_EQ(model_.savedHostByID(idOf(9)), std::nullopt);
  // Typed after the three spaces, which are still in the field. The host is nevertheless connected
  // to and stored under "pi", so the spaces are trimmed.
  QTest::keyClicks(fields().addressField(), "pi");
  click(fields().keepButton(connect::KeepSetting::kKeep));
  EXPECT_NE(fields().keepNote()->text().indexOf("tovrel-keeper on the host"), -1);
  takeLog();
  QTest::keyClick(fields().addressField(), Qt::Key_Return);
  // The order is the rule here: the host is stored, the panel closes, and only then is the
  // connection opened.
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"done", "connect pi saved"}));
  EXPECT_EQ(model_.book().keepShellsFor("pi"), true);

  // A telnet host never stores a keep choice; Close stores nothing.
  auto& telnet = open(saved(3), false);
  QTest::keyClicks(fields().telnetPortField(), "2323");
  click(telnet.closeButton());
  EXPECT_EQ(saved(3).port, 0);
}

TEST_F(HostEditorPanelTest, RemoveAsksWithTheTitleAsOpened) {
  auto& panel = open(saved(1), false);
  QTest::keyClicks(fields().labelField(), " renamed");
  click(fields().removeButton());
  ASSERT_NE(panel.removalQuestion(), nullptr);
  EXPECT_EQ(panel.removalQuestion()->text(), "Remove web?");
  // The button is found by its text, since the order of a message box's buttons depends on the
  // platform's style.
  QAbstractButton* remove = nullptr;
  for (auto* button : panel.removalQuestion()->buttons())
    if (button->text() == "Remove Host") remove = button;
  ASSERT_NE(remove, nullptr);
  click(remove);
  EXPECT_EQ(model_.savedHostByID(idOf(1)), std::nullopt);
  // Only the last entry is compared, because typing the new label has already logged drafts.
  EXPECT_EQ(takeLog().back(), "done");
}

// A suite name of its own lets a test filter run the pictures apart from the checks, on the same
// fixture.
class HostEditorScreenshot : public HostEditorPanelTest {};

TEST_F(HostEditorScreenshot, NewSSHAgentAndKeyTelnetAndSerial) {
  app_kit::testing::saveInBothAppearances(open(host(9, "", ""), true), "host-editor-new");
  panel_.reset();
  model_.setTrustedKeys({{"10.0.0.5", kHostKey}});
  auto h = saved(1);
  h.forwardAgent = true;
  app_kit::testing::saveInBothAppearances(open(h, false), "host-editor-agent-key");
  panel_.reset();
  app_kit::testing::saveInBothAppearances(open(saved(3), false), "host-editor-telnet");
  panel_.reset();
  auto serial = saved(1);
  serial.connection = hosts::HostConnection::kSerial;
  // The settings are optional and have to exist before a device can be set in them.
  serial.serial = hosts::SerialSettings{};
  serial.serial->device = "/dev/ttyUSB0";
  app_kit::testing::saveInBothAppearances(open(serial, false), "host-editor-serial");
}

// The serial card with this computer's port menu open: the menu is its own
// window, so the picture lays it over the panel where it opened.
TEST_F(HostEditorScreenshot, SerialPortMenuOpen) {
  layPorts();
  auto serial = saved(3);
  serial.connection = hosts::HostConnection::kSerial;
  serial.serial = hosts::SerialSettings{};
  serial.serial->device = "/dev/ttyUSB0";
  auto& panel = open(serial, false);
  auto* button = fields().serial()->localPorts();
  QMenu* menu = button->menu();
  // `popup` returns at once, while `exec` would wait here until the menu was closed.
  menu->popup(button->mapToGlobal(QPoint(0, button->height())));
  QApplication::processEvents();
  ASSERT_TRUE(menu->isVisible());
  EXPECT_EQ(fields().serial()->localPortTitles(),
            (QStringList{"/dev/ttyACM0", "/dev/ttyUSB0 \u2014 usb-Prolific_UART-if00"}));
  for (const char* appearance : {"light", "dark"}) {
    app_kit::Appearance::instance().follow(appearance);
    QApplication::processEvents();
    const QImage under = app_testing::capture(panel);
    // The menu's geometry is in screen coordinates and is brought into the panel's, where both
    // pictures can share one origin.
    const QRect opened(panel.mapFromGlobal(menu->geometry().topLeft()), menu->size());
    // The menu may reach past the panel. If it opened 10 pixels left of it, `all` would start at
    // -10 and the panel would be drawn at x = 10.
    const QRect all = QRect(QPoint(0, 0), under.size()).united(opened);
    QImage shot(all.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the parts covered by neither the panel nor the menu
    // are never painted.
    shot.fill(Qt::transparent);
    QPainter painter(&shot);
    painter.drawImage(-all.topLeft(), under);
    painter.drawPixmap(opened.topLeft() - all.topLeft(), menu->grab());
    // The painter has to let go of the image before it is saved.
    painter.end();
    app_testing::saveScreenshot(shot, std::string("host-editor-serial-ports-") + appearance);
  }
  // The appearance is shared by the whole program, so it is set back to light; otherwise later
  // tests would start in the dark one.
  app_kit::Appearance::instance().follow("light");
  menu->close();
}

}  // namespace
}  // namespace norvo::app_hosts
