// Where a telnet or serial console runs, the keeper command it runs and the
// line its card shows.
#include "connect/connect_model.h"

namespace norvo::connect {

std::string_view ConnectModel::problemText(ConsoleProblem problem) {
  switch (problem) {
    case ConsoleProblem::kNotAConsole:
      return "This host is reached over SSH.";
    case ConsoleProblem::kThroughGone:
      return "The host it runs on is no longer in your hosts. Choose another in Edit Host.";
    case ConsoleProblem::kMacNotInBook:
      return "It is a serial port of another computer. Add that computer to your hosts, with its SSH server on, and "
             "connect to it once, so this device can reach the port through it.";
  }
  return {};
}

namespace {

// Takes the destination by value and marks it for the keeper, so the saved host it was built from
// stays unchanged.
ConnectModel::ConsoleRoute onHost(cv1::Destination d) {
  d.set_keeper(true);
  return {ConnectModel::ConsoleRoute::Kind::kHost, std::move(d), {}};
}

// An empty route means "run on this computer", which holds only while kThisMac is the default kind
// of ConsoleRoute.
ConnectModel::ConsoleRoute here() { return {}; }

}  // namespace

std::expected<ConnectModel::ConsoleRoute, ConnectModel::ConsoleProblem> ConnectModel::consoleRoute(
    const hosts::SavedHost& h, std::string_view machine, bool mayRunHere) const {
  // A chosen host decides alone, before the connection kind or mayRunHere is looked at. If its id
  // is no longer in the book the route fails; it does not fall back to running here.
  if (h.through) {
    if (auto through = savedHostByID(*h.through)) return onHost(destination(*through));
    return std::unexpected(ConsoleProblem::kThroughGone);
  }
  switch (h.connection) {
    case hosts::HostConnection::kSsh:
      return std::unexpected(ConsoleProblem::kNotAConsole);
    case hosts::HostConnection::kTelnet:
      if (mayRunHere) return here();
      // Without a keeper here, telnet is dialled directly: " router " with port 0 becomes
      // router:23.
      return ConsoleRoute{ConsoleRoute::Kind::kDirect, {},
                          session::TelnetTarget{trimmed(h.address), static_cast<int>(h.port == 0 ? 23 : h.port)}};
    case hosts::HostConnection::kSerial:
      // A serial host that names no machine counts as belonging to the computer asking.
      if (mayRunHere && (h.throughMachine.empty() || h.throughMachine == machine)) return here();
      // Only SSH hosts can carry the console, so a telnet entry with the same machine name is
      // passed over. Where several match, the first in book order wins.
      if (!h.throughMachine.empty())
        for (const auto& mac : book_.hosts)
          if (mac.machine == h.throughMachine && mac.connection == hosts::HostConnection::kSsh)
            return onHost(destination(mac));
      // Also the answer for a port that names no machine when consoles may not run here.
      return std::unexpected(ConsoleProblem::kMacNotInBook);
  }
  return std::unexpected(ConsoleProblem::kNotAConsole);
}

std::optional<session::Console> ConnectModel::consoleCommand(const hosts::SavedHost& h) {
  switch (h.connection) {
    case hosts::HostConnection::kSsh:
      return std::nullopt;
    case hosts::HostConnection::kTelnet:
      // Each argument is its own element, so the address needs no shell quoting.
      return session::Console{hosts::HostConnection::kTelnet,
                              {"tovrel-keeper", "telnet", trimmed(h.address), std::to_string(h.port == 0 ? 23 : h.port)}};
    case hosts::HostConnection::kSerial: {
      std::vector<std::string> argv{"tovrel-keeper"};
      // The list must not be empty and must end with the device, because the last element is taken
      // off and put back after "--". The "serial" subcommand comes from this list too; a host
      // without settings uses the defaults.
      auto arguments = h.serial.value_or(hosts::SerialSettings{}).consoleArguments();
      // The device goes after "--", so a device that begins with "-" is never
      // read as an option.
      std::string device = arguments.back();
      arguments.pop_back();
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      argv.push_back("--");
      argv.push_back(std::move(device));
      return session::Console{hosts::HostConnection::kSerial, std::move(argv)};
    }
  }
  return std::nullopt;
}

// An unknown id and an SSH host both give none, so a caller cannot tell them apart from the
// result.
std::optional<session::Console> ConnectModel::console(std::string_view id) const {
  auto h = savedHostByID(id);
  if (!h) return std::nullopt;
  return consoleCommand(*h);
}

std::optional<std::string> ConnectModel::consoleSummary(const hosts::SavedHost& h) const {
  if (h.connection == hosts::HostConnection::kSsh) return std::nullopt;
  std::vector<std::string> parts;
  if (h.connection == hosts::HostConnection::kTelnet) {
    parts.push_back("telnet, not encrypted");
  } else {
    const auto settings = h.serial.value_or(hosts::SerialSettings{});
    parts.push_back("serial " + std::to_string(settings.speed) + " " + settings.framing());
    // The device is named only for a host with a label that is not blank.
    if (!trimmed(h.label).empty()) parts.push_back(settings.device);
  }
  // A chosen host that has left the book is dropped from the line without a word; consoleRoute is
  // where that becomes an error.
  if (h.through)
    if (auto through = savedHostByID(*h.through)) parts.push_back("on " + through->title());
  std::string out;
  // The separator depends on out being empty, which works because the first part is never empty:
  // "serial 9600 7E2", then " · /dev/cu.usbserial".
  for (const auto& part : parts) out += (out.empty() ? "" : " \u00b7 ") + part;
  return out;
}

}  // namespace norvo::connect
