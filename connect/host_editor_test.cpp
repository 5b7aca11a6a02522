// The host editor's rules: the port field by Unicode numeric type, the
// pickers' entries, this computer's serial ports from a laid-out tree, the
// listing of another host's ports, the connection switch and the save steps
// with their refusals.
#include "connect/host_editor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.h"
#include "connect/testing/model_fixture.h"

namespace norvo::connect {
namespace {

namespace fs = std::filesystem;
using testing::idOf;
using testing::savedHost;

TEST(HostEditorPort, KeepsNumbersByUnicodeTypeAndStoresOnlyASCIIRuns) {
  const std::vector<std::pair<std::string, std::int64_t>> rows = {
      {"22", 22},       {"80a80", 8080}, {"123456", 12345}, {"", 0},         {"٣", 0},
      {"½", 0},         {"Ⅻ", 0},        {"五", 0},         {"8五0", 0},     {"65536", 65536},
      {"99999", 99999}, {" 2 2 ", 22},   {"0", 0},          {"1٣2", 0},      {"abc", 0},
  };
  for (const auto& [typed, port] : rows) EXPECT_EQ(portFromField(typed), port) << typed;
  EXPECT_EQ(portFieldText(0), "");
  EXPECT_EQ(portFieldText(2222), "2222");
  // Five numbers are kept before the value is read: "1½2345" keeps "1½234".
  EXPECT_EQ(portFromField("1\u00bd2345"), 0);
  EXPECT_EQ(portFromField("12x345678"), 12345);
}

class HostEditorTest : public testing::ModelTest {
 protected:
  void SetUp() override {
    hosts::HostBook b;
    b.hosts = {savedHost(1, "10.0.0.5", "root"), savedHost(2, "10.0.0.6"), savedHost(3, "studio.lan"),
               savedHost(4, "10.0.0.8")};
    b.hosts[1].connection = hosts::HostConnection::kTelnet;
    b.hosts[2].label = "studio";
    b.hosts[2].machine = "MACHINE-STUDIO";
    b.hosts[3].connection = hosts::HostConnection::kSerial;
    for (unsigned n : {1u, 2u}) {
      hosts::HostGroup g;
      g.id = idOf(n, 2);
      g.name = "G" + std::to_string(n);
      b.groups.push_back(g);
    }
    hosts::GroupTeam viewer;
    viewer.owner = "Lab Admin";
    viewer.share = hosts::TeamShare{hosts::TeamShare::Role::kViewer, {}, false};
    b.teams[idOf(2, 2)] = viewer;
    make(b);
  }
  hosts::SavedHost stored(unsigned n) const { return *model_->savedHostByID(idOf(n, 1)); }
  static std::vector<std::string> titles(const auto& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.title);
    return out;
  }
};

TEST_F(HostEditorTest, KindAndGroupEntries) {
  auto h = stored(1);
  EXPECT_EQ(kindEntries(h).front().title, "Automatic");
  EXPECT_EQ(kindEntries(h).size(), 12u);
  EXPECT_EQ(kindEntries(h)[7].title, "Raspberry Pi");
  for (const auto& [system, platform, shown] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"Linux", "", "Automatic (Linux)"}, {"Plan9", "", "Automatic (Other)"}, {"Linux", "nas", "Automatic (NAS)"}}) {
    h.system = system;
    h.platform = platform;
    EXPECT_EQ(kindEntries(h).front().title, shown);
  }
  // A view-only team group is offered only to a host already in it.
  EXPECT_EQ(titles(groupEntries(model_->book(), stored(1))), (std::vector<std::string>{"None", "G1"}));
  h.groupID = idOf(2, 2);
  EXPECT_EQ(titles(groupEntries(model_->book(), h)), (std::vector<std::string>{"None", "G1", "G2"}));
}

TEST_F(HostEditorTest, ThroughEntriesOfferOtherSSHHostsAndNameTheComputerOfThePort) {
  model_->setThisMachine("MACHINE-HERE");
  auto edited = stored(1);  // an SSH host in the book being switched to serial
  edited.connection = hosts::HostConnection::kSerial;
  EXPECT_EQ(titles(throughEntries(model_->book(), edited, "MACHINE-HERE", kHereSerial)),
            (std::vector<std::string>{"This computer", "studio"}));
  EXPECT_EQ(titles(throughEntries(model_->book(), stored(2), "MACHINE-HERE", kHereTelnet)),
            (std::vector<std::string>{"This computer, kept running", "h1", "studio"}));
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", "This computer"},
      {"MACHINE-HERE", "This computer"},
      {"MACHINE-STUDIO", "The computer studio"},
      {"MACHINE-GONE", "The computer it was made on (not in your hosts)"},
  };
  for (const auto& [machine, label] : rows) {
    edited.throughMachine = machine;
    EXPECT_EQ(hereLabel(model_->book(), edited, "MACHINE-HERE", kHereSerial), label) << machine;
  }
  // A telnet link is never bound to another computer.
  auto telnet = stored(2);
  telnet.throughMachine = "MACHINE-STUDIO";
  EXPECT_EQ(hereLabel(model_->book(), telnet, "MACHINE-HERE", kHereTelnet), kHereTelnet);
}

TEST_F(HostEditorTest, SwitchingConnectionAndChoosingThrough) {
  model_->setThisMachine("MACHINE-HERE");
  HostDraft draft(*model_, stored(1), false);
  draft.host().port = 2222;
  draft.setConnection(hosts::HostConnection::kSerial);
  ASSERT_TRUE(draft.host().serial);
  EXPECT_EQ(*draft.host().serial, hosts::SerialSettings{});
  EXPECT_EQ(draft.host().serial->framing(), "8N1");
  EXPECT_EQ(draft.host().throughMachine, "MACHINE-HERE");
  draft.host().serial->device = "/dev/ttyUSB0";
  for (auto kind : {hosts::HostConnection::kSsh, hosts::HostConnection::kTelnet, hosts::HostConnection::kSerial}) {
    draft.setConnection(kind);
    EXPECT_EQ(draft.host().port, 2222);
    EXPECT_EQ(draft.host().serial->device, "/dev/ttyUSB0");
  }
  // A through host or a machine already set stays as it is.
  HostDraft through(*model_, stored(1), false);
  through.host().through = idOf(3, 1);
  through.setConnection(hosts::HostConnection::kSerial);
  EXPECT_EQ(through.host().throughMachine, "");
  through.chooseThrough(std::nullopt);
  EXPECT_EQ(through.host().throughMachine, "MACHINE-HERE");
  through.host().throughMachine = "MACHINE-STUDIO";
  through.chooseThrough(idOf(3, 1));
  EXPECT_EQ(through.host().throughMachine, "MACHINE-STUDIO");
  // Opening a serial host changes nothing; a telnet host's machine is never touched.
  HostDraft serial(*model_, stored(4), false);
  EXPECT_EQ(serial.host(), stored(4));
  HostDraft telnet(*model_, stored(2), false);
  telnet.chooseThrough(std::nullopt);
  EXPECT_EQ(telnet.host().throughMachine, "");
}

// Until the core names this computer, the port is bound to it at save, and
// Save waits; never an empty machine that any computer takes as its own.
TEST_F(HostEditorTest, APortBoundHereWaitsForThisComputersName) {
  HostDraft draft(*model_, stored(1), false);
  draft.setConnection(hosts::HostConnection::kSerial);
  draft.host().serial->device = "/dev/ttyUSB0";
  EXPECT_TRUE(draft.bindsHere());
  EXPECT_FALSE(draft.canSave());
  EXPECT_FALSE(draft.save());
  EXPECT_EQ(stored(1).connection, hosts::HostConnection::kSsh);
  model_->setThisMachine("MACHINE-HERE");
  ASSERT_TRUE(draft.save());
  EXPECT_EQ(stored(1).throughMachine, "MACHINE-HERE");
  // Choosing another host drops the wait.
  HostDraft other(*model_, stored(4), false);
  model_->setThisMachine("");
  other.chooseThrough(std::nullopt);
  EXPECT_TRUE(other.bindsHere());
  other.chooseThrough(idOf(3, 1));
  EXPECT_FALSE(other.bindsHere());
}

TEST_F(HostEditorTest, SaveStepsMoveSettingsAndStoreTheKeepSetting) {
  auto a = stored(1);  // root@10.0.0.5
  model_->setKeepShells(true, model_->destination(a));
  HostDraft draft(*model_, a, false);
  EXPECT_EQ(draft.keep(), KeepSetting::kKeep);
  draft.host().user = "admin";
  ASSERT_TRUE(draft.save());
  EXPECT_EQ(model_->book().keepShellsFor("admin@10.0.0.5"), true);
  EXPECT_EQ(model_->book().keepShellsFor("root@10.0.0.5"), std::nullopt);

  auto fresh = savedHost(9, "new.lan");
  HostDraft added(*model_, fresh, true);
  added.setKeep(KeepSetting::kKeep);
  const auto destination = added.save();
  ASSERT_TRUE(destination);
  EXPECT_EQ(destination->host(), "new.lan");
  EXPECT_EQ(model_->book().keepShellsFor(destinationKey(*destination)), true);
  // Ask First clears a stored choice.
  HostDraft again(*model_, stored(9), false);
  again.setKeep(KeepSetting::kAsk);
  again.save();
  EXPECT_EQ(model_->book().keepShellsFor(destinationKey(*destination)), std::nullopt);
  // A telnet host never stores one.
  HostDraft telnet(*model_, stored(2), false);
  telnet.setKeep(KeepSetting::kPlain);
  ASSERT_TRUE(telnet.save());
  EXPECT_EQ(model_->book().keepShellsFor(destinationKey(model_->destination(stored(2)))), std::nullopt);
}

TEST_F(HostEditorTest, TheBooksRefusalsDisableSaveAndMoveNothing) {
  auto a = stored(1);
  model_->setKeepShells(true, model_->destination(a));
  HostDraft draft(*model_, a, false);
  draft.host().user = "admin";
  draft.host().groupID = idOf(2, 2);  // view only
  EXPECT_EQ(draft.saveRefusal(), "You may only view G2: a host cannot be added to it.");
  EXPECT_FALSE(draft.save());
  EXPECT_EQ(model_->book().keepShellsFor("root@10.0.0.5"), true);
  EXPECT_EQ(stored(1), a);

  // A host in a view-only group cannot be saved at all, so not out of it either.
  hosts::HostBook b = model_->book();
  b.hosts[0].groupID = idOf(2, 2);
  model_->replaceBook(b);
  HostDraft viewed(*model_, stored(1), false);
  viewed.host().groupID.reset();
  EXPECT_EQ(viewed.saveRefusal(), "You may only view this host: its owner's changes reach you, yours are not stored.");
  EXPECT_FALSE(viewed.canSave());
}

TEST_F(HostEditorTest, AgentForwardingOfASharedHostIsThisUsersOwnChoice) {
  hosts::HostBook b = model_->book();
  b.hosts[0].groupID = idOf(2, 2);
  model_->replaceBook(b);
  HostDraft draft(*model_, stored(1), false);
  EXPECT_FALSE(draft.forwardsAgent());
  draft.setForwardsAgent(true);
  EXPECT_TRUE(model_->forwardsAgentOnTeamHost(idOf(1, 1)));
  EXPECT_FALSE(draft.host().forwardAgent);
  EXPECT_TRUE(draft.forwardsAgent());
  EXPECT_TRUE(model_->destination(stored(1)).forward_agent());
  // The user's own host keeps it in its record.
  HostDraft own(*model_, stored(3), false);
  own.setForwardsAgent(true);
  EXPECT_TRUE(own.host().forwardAgent);
  EXPECT_FALSE(model_->forwardsAgentOnTeamHost(idOf(3, 1)));
}

TEST(HostEditorTexts, NotesAndSpeeds) {
  EXPECT_EQ(agentWarning("the device's password"),
            "Anyone with root on this host can use your SSH agent's keys while you are connected. This device's key is "
            "forwarded too, and asks for the device's password each time the host wants it.");
  EXPECT_EQ(keepFootnote(KeepSetting::kKeep, "Norvo"),
            "tovrel-keeper on the host keeps shells running when the connection drops or Norvo leaves the screen.");
  EXPECT_NE(serialNote("Norvo").find("A computer stays awake while it is open."), std::string::npos);
  EXPECT_EQ(speedChoices(115200).size(), 9u);
  EXPECT_EQ(speedChoices(250000), (std::vector<std::int64_t>{9600, 19200, 38400, 57600, 115200, 230400, 250000, 460800,
                                                             921600, 1500000}));
  hosts::HostBook book;
  hosts::CloudInventory aws;
  aws.id = idOf(1, 3);
  aws.provider = hosts::CloudProvider::kAws;
  aws.name = "Prod";
  book.clouds.push_back(aws);
  hosts::SavedHost h;
  EXPECT_EQ(cloudNote(book, h), std::nullopt);
  h.cloud = hosts::CloudOrigin{aws.id, "i-1", "web", "", false};
  EXPECT_EQ(cloudNote(book, h), "A instance of Prod: its address follows AWS at each listing.");
  h.cloud->inventory = idOf(2, 3);
  EXPECT_EQ(cloudNote(book, h), std::nullopt);
}

// A small /sys/class/tty and /dev/serial/by-id laid out as the kernel and
// udev make them.
TEST(ThisComputerPorts, DevicesWithADeviceLinkSortedAndNamed) {
  base::testing::TempDir dir("nv-ttys");
  const fs::path tty = dir.str() + "/tty", byID = dir.str() + "/by-id", devices = dir.str() + "/devices";
  fs::create_directories(byID);
  fs::create_directories(devices);
  auto port = [&](const std::string& name, bool device, std::string type = "") {
    fs::create_directories(tty / name);
    if (device) fs::create_directory_symlink(devices, tty / name / "device");
    if (!type.empty()) std::ofstream(tty / name / "type") << type << "\n";
  };
  port("ttyUSB1", true);
  port("ttyACM0", true);
  port("ttyUSB0", true);
  port("ttyAMA0", true);
  port("ttyS0", true, "4");
  port("ttyS1", true, "0");
  port("ttyS2", true);
  port("rfcomm0", true);
  port("tty1", false);
  port("pts", false);
  fs::create_symlink("../../ttyUSB0", byID / "usb-FTDI_FT232R_USB_UART_A1-if00-port0");
  const auto ports = thisComputerPorts({tty, byID});
  const std::vector<PortChoice> expected = {
      {"/dev/ttyACM0", "/dev/ttyACM0"},
      {"/dev/ttyAMA0", "/dev/ttyAMA0"},
      {"/dev/ttyS0", "/dev/ttyS0"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0 \u2014 usb-FTDI_FT232R_USB_UART_A1-if00-port0"},
      {"/dev/ttyUSB1", "/dev/ttyUSB1"},
  };
  EXPECT_EQ(ports, expected);
  EXPECT_TRUE(thisComputerPorts({dir.str() + "/none", dir.str() + "/none"}).empty());
}

TEST_F(HostEditorTest, ListingAnotherHostsPorts) {
  std::vector<std::pair<std::string, ConnectModel::SerialPortsCompletion>> asked;
  auto listing = PortListing::make();
  const auto studio = idOf(3, 1), other = idOf(1, 1);
  int changes = 0;
  listing->list(*model_, studio, [&] { ++changes; });  // no lister: nothing
  EXPECT_EQ(listing->control(studio), PortListing::Control::kListButton);
  model_->setListSerialPorts([&](const cv1::Destination& d, ConnectModel::SerialPortsCompletion done) {
    asked.emplace_back(d.host(), std::move(done));
  });
  listing->list(*model_, idOf(40, 1), [&] { ++changes; });  // not in the book
  EXPECT_TRUE(asked.empty());

  listing->list(*model_, studio, [&] { ++changes; });
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, "studio.lan");
  EXPECT_EQ(listing->control(studio), PortListing::Control::kProgress);
  EXPECT_EQ(listing->control(other), PortListing::Control::kProgress);  // another through host while it runs
  cv1::SerialPorts failed;
  failed.set_error("host unreachable");
  asked[0].second(failed);
  EXPECT_EQ(listing->error(), "Host unreachable.");
  EXPECT_EQ(listing->control(studio), PortListing::Control::kListButton);

  listing->list(*model_, studio, [&] { ++changes; });
  EXPECT_EQ(listing->error(), "");
  cv1::SerialPorts answer;
  auto* a = answer.add_ports();
  a->set_path("/dev/ttyUSB0");
  a->set_name("USB UART");
  answer.add_ports()->set_path("/dev/ttyACM0");
  asked[1].second(answer);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(listing->control(studio), PortListing::Control::kMenu);
  EXPECT_EQ(listing->control(other), PortListing::Control::kListButton);
  EXPECT_EQ(listing->listed()->ports,
            (std::vector<PortChoice>{{"/dev/ttyUSB0", "/dev/ttyUSB0 \u2014 USB UART"}, {"/dev/ttyACM0", "/dev/ttyACM0"}}));
  // An answer after the card has gone reaches nothing.
  listing->list(*model_, other, [&] { ++changes; });
  listing.reset();
  asked[2].second(answer);
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace norvo::connect
