// Console routes, keeper command lines and card lines of telnet and serial
// hosts, with the real keeper reading a device that begins with "-".
#include <gtest/gtest.h>

#include "connect/testing/model_fixture.h"
#include "core/sshc/testing/sshd.h"

namespace norvo::connect {
namespace {

using testing::idOf;
using testing::savedHost;

// Clears the label so that consoleSummary leaves the device out unless a test sets a label itself.
hosts::SavedHost console(unsigned n, hosts::HostConnection kind, std::string address = "", std::int64_t port = 0) {
  auto h = savedHost(n, std::move(address), "", port);
  h.connection = kind;
  h.label = "";
  return h;
}

// Gives the tests a book of four hosts, chosen so that each way of finding a machine's host has a
// case: one SSH match, a match that is not SSH, and two SSH hosts for one machine. routeText
// flattens a route or its error into one string that table rows can compare.
class Consoles : public testing::ModelTest {
 protected:
  void SetUp() override {
    hosts::HostBook b;
    auto studio = savedHost(1, " studio.local ", "ann", 0);
    studio.label = "studio";
    studio.machine = "MAC-STUDIO";
    // Carries a machine name but is reached over telnet, so a serial port on MAC-OTHER must find
    // no host.
    auto telnetMac = console(2, hosts::HostConnection::kTelnet, "other", 0);
    telnetMac.machine = "MAC-OTHER";
    // Two hosts on one machine pin down the choice: the earlier one in the book is used.
    auto first = savedHost(3, "first", "", 0), second = savedHost(4, "second", "", 0);
    first.machine = second.machine = "MAC-TWICE";
    b.hosts = {studio, telnetMac, first, second};
    make(b);
  }
  std::string routeText(const hosts::SavedHost& h, bool here, std::string_view machine = "MAC-HERE") {
    // The default machine, MAC-HERE, is in no saved host, so only a port that names it or names no
    // machine can run here.
    auto route = model_->consoleRoute(h, machine, here);
    if (!route) return std::string(ConnectModel::problemText(route.error()));
    switch (route->kind) {
      case ConnectModel::ConsoleRoute::Kind::kHost:
        // The suffix makes the keeper flag part of the comparison, since destinationKey leaves it
        // out.
        return "host " + destinationKey(route->host) + (route->host.keeper() ? " keeper" : "");
      case ConnectModel::ConsoleRoute::Kind::kDirect:
        return "direct " + route->direct.host + ":" + std::to_string(route->direct.port);
      case ConnectModel::ConsoleRoute::Kind::kThisMac:
        return "here";
    }
    return "";
  }
};

TEST_F(Consoles, Routes) {
  auto telnet = console(10, hosts::HostConnection::kTelnet, " router ", 0);
  auto serial = console(11, hosts::HostConnection::kSerial);
  // This id is not in the book. The row allows running here, which shows that a missing host fails
  // even where the console could have run locally.
  auto throughGone = serial;
  throughGone.through = idOf(99, 1);
  // A telnet host sent through studio takes studio's destination, and the router's address plays
  // no part in the route.
  auto throughStudio = telnet;
  throughStudio.through = idOf(1, 1);
  auto onOther = serial;
  onOther.throughMachine = "MAC-OTHER";
  auto onTwice = serial;
  onTwice.throughMachine = "MAC-TWICE";
  auto onHere = serial;
  onHere.throughMachine = "MAC-HERE";
  struct Row {
    hosts::SavedHost h;
    bool here;
    std::string route;
  } rows[] = {
      {savedHost(12, "box"), true, "This host is reached over SSH."},
      {telnet, true, "here"},
      {telnet, false, "direct router:23"},
      {console(13, hosts::HostConnection::kTelnet, "r", 2323), false, "direct r:2323"},
      {serial, true, "here"},
      {serial, false, std::string(ConnectModel::problemText(ConnectModel::ConsoleProblem::kMacNotInBook))},
      {onHere, true, "here"},
      {throughGone, true, "The host it runs on is no longer in your hosts. Choose another in Edit Host."},
      {throughStudio, true, "host ann@studio.local keeper"},
      {onOther, true, std::string(ConnectModel::problemText(ConnectModel::ConsoleProblem::kMacNotInBook))},
      {onTwice, true, "host first keeper"},
  };
  // The label and the flag are printed on failure to help find the row.
  for (const auto& row : rows) EXPECT_EQ(routeText(row.h, row.here), row.route) << row.h.label << " " << row.here;
  EXPECT_EQ(ConnectModel::problemText(ConnectModel::ConsoleProblem::kMacNotInBook),
            "It is a serial port of another computer. Add that computer to your hosts, with its SSH server on, and "
            "connect to it once, so this device can reach the port through it.");
}

TEST_F(Consoles, CommandsAndCardLines) {
  auto& m = *model_;
  auto telnet = console(10, hosts::HostConnection::kTelnet, " router ", 0);
  // The address loses its spaces and port 0 becomes telnet's 23.
  EXPECT_EQ(m.consoleCommand(telnet)->argv, (std::vector<std::string>{"tovrel-keeper", "telnet", "router", "23"}));
  auto serial = console(11, hosts::HostConnection::kSerial);
  // No serial settings are set, so this spells out the defaults. The device is empty and still
  // gets its own argument after "--".
  EXPECT_EQ(m.consoleCommand(serial)->argv,
            (std::vector<std::string>{"tovrel-keeper", "serial", "--speed", "115200", "--data", "8", "--parity", "none",
                                      "--stop", "1", "--flow", "none", "--", ""}));
  EXPECT_EQ(m.consoleCommand(serial)->kind, hosts::HostConnection::kSerial);
  EXPECT_EQ(m.consoleCommand(savedHost(12, "box")), std::nullopt);

  // An empty id and one that cannot be read as an id give none, the same as a host that is no
  // console.
  EXPECT_EQ(m.console(""), std::nullopt);
  EXPECT_EQ(m.console("not-an-id"), std::nullopt);
  EXPECT_EQ(m.console(idOf(1, 1).text()), std::nullopt) << "an SSH host";
  // Host 2 was saved with port 0, so looking it up by id also fills in 23.
  EXPECT_EQ(m.console(idOf(2, 1).text())->argv, (std::vector<std::string>{"tovrel-keeper", "telnet", "other", "23"}));

  auto telnetOnStudio = telnet;
  telnetOnStudio.through = idOf(1, 1);
  auto labelled = serial;
  labelled.label = "Router";
  // Speed, data bits, parity and stop bits appear as "9600 7E2"; the flow setting is not part of
  // the line.
  labelled.serial = hosts::SerialSettings{"/dev/cu.usbserial", 9600, 7, "even", 2, "none"};
  labelled.through = idOf(1, 1);
  // Starts from the labelled host, then loses both optional parts: the id finds no host, and a
  // label of one space counts as blank, so only the speed and framing remain.
  auto gone = labelled;
  gone.through = idOf(99, 1);
  gone.label = " ";
  EXPECT_EQ(m.consoleSummary(telnet), "telnet, not encrypted");
  EXPECT_EQ(m.consoleSummary(telnetOnStudio), "telnet, not encrypted \u00b7 on studio");
  EXPECT_EQ(m.consoleSummary(serial), "serial 115200 8N1");
  EXPECT_EQ(m.consoleSummary(labelled), "serial 9600 7E2 \u00b7 /dev/cu.usbserial \u00b7 on studio");
  EXPECT_EQ(m.consoleSummary(gone), "serial 9600 7E2");
  EXPECT_EQ(m.consoleSummary(savedHost(12, "box")), std::nullopt);
}

// The keeper program refuses "-x" as an unknown option; after "--" it is
// the device, whatever this build of the keeper then does with it.
TEST_F(Consoles, TheKeeperTakesADeviceThatLooksLikeAnOption) {
  auto serial = console(11, hosts::HostConnection::kSerial);
  // The settings are optional and must be filled before the device can be set through them.
  serial.serial = hosts::SerialSettings{};
  serial.serial->device = "-x";
  auto argv = model_->consoleCommand(serial)->argv;
  // The built keeper takes the place of argv[0], which is why the loop starts at 1.
  std::string command = NORVO_KEEPER_PROGRAM;
  // Quotes keep each argument whole in the shell. An argument holding a single quote would break
  // this, but none here does.
  for (std::size_t i = 1; i < argv.size(); ++i) command += " '" + argv[i] + "'";
  auto ran = sshc::testing::run(command);
  // The output is added to the message because what the keeper goes on to do with the device is
  // left open.
  EXPECT_EQ(ran.output.find("option provided but not defined"), std::string::npos) << ran.output;
  EXPECT_NE(ran.status, 2) << ran.output;
  // The counter-check: without "--" the same device is refused with this message, so its absence
  // above shows that the separator works and not that the wording has changed.
  auto bare = sshc::testing::run(std::string(NORVO_KEEPER_PROGRAM) + " serial -x");
  EXPECT_NE(bare.output.find("option provided but not defined: -x"), std::string::npos) << bare.output;
}

}  // namespace
}  // namespace norvo::connect
