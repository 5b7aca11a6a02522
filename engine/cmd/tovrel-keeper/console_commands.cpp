// `serial` and `telnet`: a console as the program of a terminal. Their
// arguments and settings are checked here, then a bridge joins the terminal
// to the serial port or the telnet connection.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "base/quote.h"
#include "engine/host/console/bridge.h"
#include "engine/host/console/serial.h"
#include "engine/cmd/tovrel-keeper/command_line.h"
#include "engine/cmd/tovrel-keeper/output.h"

namespace norvo::tovrelkeeper {
namespace {

// Turns command-line words into a configured console bridge and runs it until the console ends.
// Both commands refuse bad arguments with status 2 before they touch the terminal, then put
// standard input into raw mode, fill in a bridge that is never freed, start passing on window
// sizes and return what the bridge's run() returns. The bridge opens its link through a callback,
// which carries its own copy of the port or address. One option table serves both the parser and
// the help text, and the defaults come from a fresh console::Port.
struct SerialOption {
  std::string_view name;
  std::string_view valueName;
  bool numeric;
  std::string_view help;
};

constexpr SerialOption kSerialOptions[] = {
    {"speed", "N", true, "bits per second"},
    {"data", "N", true, "data bits, 5 to 8"},
    {"parity", "P", false, "none, even or odd"},
    {"stop", "N", true, "stop bits, 1 or 2"},
    {"flow", "F", false, "none, rts/cts or xon/xoff"},
};

// A name without a branch here falls through to the flow default, and setOption() likewise stores
// an unmatched number as the stop bits. A new row in the table therefore needs a branch in both.
std::string defaultOf(std::string_view name) {
  const console::Port d;
  if (name == "speed") return std::to_string(d.speed);
  if (name == "data") return std::to_string(d.dataBits);
  if (name == "parity") return base::quote(d.parity);
  if (name == "stop") return std::to_string(d.stopBits);
  return base::quote(d.flow);
}

// from_chars takes no leading plus, so one is dropped first. The whole text must be used up:
// "9600x" is refused, though `out` may already hold 9600, so ignore it on false. Ranges are not
// judged here.
bool parseNumber(std::string_view text, long long& out) {
  if (text.starts_with("+")) text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Stores one option's value; what is wrong with it when it is not one.
std::string setOption(console::Port& port, std::string_view name, std::string_view value) {
  // Any text is accepted for parity and flow. "mark" is stored here and refused later by the
  // port's own check.
  if (name == "parity") port.parity = value;
  else if (name == "flow") port.flow = value;
  else {
    long long n = 0;
    if (!parseNumber(value, n)) return "not a number";
    (name == "speed" ? port.speed : name == "data" ? port.dataBits : port.stopBits) = n;
  }
  return "";
}

const SerialOption* findOption(std::string_view name) {
  for (const SerialOption& o : kSerialOptions)
    if (o.name == name) return &o;
  return nullptr;
}

// The bridge's readers and window watcher run until the process ends, after
// run() has returned: the bridge lasts as long, never destroyed under them.
console::Bridge& lastingBridge() { return *new console::Bridge; }

void printLine(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace

// Later options overwrite earlier ones. "--speed=9600" loses its dashes, splits at the "=" and
// stores 9600; "-speed 9600" takes the next word and ends the same.
SerialArgs parseSerialArgs(const std::vector<std::string>& args) {
  SerialArgs out;
  auto bad = [&](std::string complaint) {
    out.complaint = std::move(complaint);
    out.showOptions = true;
    return out;
  };
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // A lone "-" is too short to be an option and counts as the device.
    if (arg.size() < 2 || arg[0] != '-') break;
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    if (arg.empty() || arg[0] == '-' || arg[0] == '=') return bad(fmt::format("bad option syntax: {}", args[i]));
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // Only the first "=" splits. "--flow=" has an empty value, which is still a value, so the next
    // word is not taken.
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    // The option as it was written, for the complaints.
    const std::string_view flag = std::string_view(args[i]).substr(0, args[i].find('='));
    // Help has no complaint, but it still leaves `ok` false, so serialCommand() lists the options
    // and exits with 2.
    if (name == "h" || name == "help") return bad("");
    const SerialOption* option = findOption(name);
    if (option == nullptr) return bad(fmt::format("option provided but not defined: {}", flag));
    if (!value) {
      if (i + 1 >= args.size()) return bad(fmt::format("option needs a value: {}", flag));
      // The next word is taken whatever it looks like: in "--speed --data" the value is "--data",
      // which then fails as a number.
      value = args[++i];
    }
    if (auto complaint = setOption(out.port, name, *value); !complaint.empty())
      return bad(fmt::format("invalid value {} for option {}: {}", base::quote(*value), flag, complaint));
  }
  // `i` is now at the first word that is not an option, and exactly one word must be left.
  if (args.size() - i != 1) return out;
  out.port.device = args[i];
  out.ok = true;
  return out;
}

std::string serialOptionHelp() {
  std::string out = "options:\n";
  for (const SerialOption& o : kSerialOptions) {
    const std::string head = fmt::format("--{} {}", o.name, o.valueName);
    out += fmt::format("  {:<12} {} (default {})\n", head, o.help, defaultOf(o.name));
  }
  return out;
}

int serialCommand(const std::vector<std::string>& args) {
  const SerialArgs parsed = parseSerialArgs(args);
  if (!parsed.ok) {
    if (!parsed.complaint.empty()) printLine(parsed.complaint);
    if (parsed.showOptions) std::fputs(serialOptionHelp().c_str(), stderr);
    printLine(kSerialUsage);
    return 2;
  }
  // Checked before the terminal goes raw, so a refused setting leaves it as it was.
  if (auto checked = parsed.port.check(); !checked) return failWith("serial", checked.error().text(), 2);
  const console::Port port = parsed.port;
  (void)console::makeRaw(STDIN_FILENO);
  console::Bridge& bridge = lastingBridge();
  bridge.name = fmt::format("{} · {} {}", port.device, port.speed, port.framing());
  // Without a slash rfind() gives npos, and adding 1 wraps to 0, which keeps the whole name.
  // "/dev/ttyUSB0" becomes "ttyUSB0".
  bridge.title = port.device.substr(port.device.rfind('/') + 1);
  bridge.releasable = true;
  // `port` is captured by value because the bridge, and this callback with it, outlives the
  // function.
  bridge.open = [port]() -> base::Result<console::Link> {
    NORVO_ASSIGN_OR_RETURN(const int fd, console::open(port));
    return console::Link{std::make_shared<console::Remote>(fd, true), std::make_unique<console::Plain>()};
  };
  bridge.sendBreak = [](console::Remote& remote) { return console::sendBreak(remote.fd()); };
  if (console::keepAwake()) bridge.note("This computer stays awake while the console is open");
  console::resizes(STDIN_FILENO, bridge);
  return bridge.run();
}

bool isPortNumber(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const auto digits = text.find_first_not_of('0');
  // At most five digits reach stoi(), so it cannot overflow. "0023" is read as 23, while "00" has
  // no digit left and is refused.
  if (digits == std::string_view::npos || text.size() - digits > 5) return false;
  const int port = std::stoi(std::string(text.substr(digits)));
  return port >= 1 && port <= 65535;
}

std::string dialAddress(std::string_view host, std::string_view port) {
  // The brackets keep the colons of an IPv6 address apart from the one before the port.
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

int telnetCommand(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) {
    printLine(kTelnetUsage);
    return 2;
  }
  const std::string port = args.size() == 2 ? args[1] : "23";
  if (!isPortNumber(port)) {
    printLine(fmt::format("tovrel-keeper telnet: port {} is not a port", port));
    return 2;
  }
  const std::string address = dialAddress(args[0], port);
  (void)console::makeRaw(STDIN_FILENO);
  console::Bridge& bridge = lastingBridge();
  bridge.name = "telnet " + address;
  bridge.title = args[0];
  bridge.eofIsExit = true;
  bridge.open = [address]() {
    // The size is read when the link is opened, not when the command starts, and a size of 0 is
    // raised to 1.
    const console::WindowSize ws = console::size(STDIN_FILENO);
    return console::openTelnet(address, std::max(ws.cols, 1), std::max(ws.rows, 1));
  };
  console::resizes(STDIN_FILENO, bridge);
  return bridge.run();
}

}  // namespace norvo::tovrelkeeper
