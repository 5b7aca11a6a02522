/*
 * Holds the fixed tables of host kinds, connections, colours and serial speeds, and works out what
 * a saved host shows from them. Kind lookups go through one table, and a host without a chosen
 * kind falls back to a guess from its stored system and platform texts. Serial settings are
 * checked by problem() and turned into console arguments by a separate call, so a caller has to
 * check before it builds them. Texts are trimmed when read here, not when stored.
 */
#include "hosts/host.h"

#include <algorithm>
#include <array>

#include "hosts/text.h"
#include "base/text.h"

namespace norvo::hosts {
namespace {

struct KindInfo {
  HostKind kind;
  std::string_view raw;
  std::string_view title;
  TileColour colour;
};

// info() uses a kind's enum value as the index into this table, so the rows must stand in the
// order of the enum. A row out of place would give a kind another one's title and colour.
constexpr std::array<KindInfo, 11> kKinds{{
    {HostKind::kLinux, "linux", "Linux", TileColour::ofHue(242)},
    {HostKind::kMacOS, "macOS", "macOS", TileColour::grayColour()},
    {HostKind::kGpu, "gpu", "GPU Server", TileColour::ofHue(30)},
    {HostKind::kNas, "nas", "NAS", TileColour::ofHue(288)},
    {HostKind::kRouter, "router", "Router", TileColour::ofHue(56)},
    {HostKind::kContainer, "container", "Container", TileColour::ofHue(196)},
    {HostKind::kRaspberryPi, "raspberryPi", "Raspberry Pi", TileColour::ofHue(0)},
    {HostKind::kDatabase, "database", "Database", TileColour::ofHue(334)},
    {HostKind::kCloud, "cloud", "Cloud", TileColour::ofHue(219)},
    {HostKind::kWindows, "windows", "Windows", TileColour::ofHue(265)},
    {HostKind::kOther, "other", "Other", TileColour::ofHue(311)},
}};

// The order in which allHostKinds() hands out the kinds. It is separate from kKinds, so it can be
// rearranged without harm to info(), but a new kind has to be entered in both.
constexpr std::array<HostKind, 11> kKindOrder{HostKind::kLinux,    HostKind::kMacOS,       HostKind::kGpu,
                                              HostKind::kNas,      HostKind::kRouter,      HostKind::kContainer,
                                              HostKind::kRaspberryPi, HostKind::kDatabase, HostKind::kCloud,
                                              HostKind::kWindows,  HostKind::kOther};

constexpr std::array<HostConnection, 3> kConnections{HostConnection::kSsh, HostConnection::kTelnet,
                                                     HostConnection::kSerial};

constexpr std::array<TileColour, 8> kPalette{TileColour::ofHue(160), TileColour::ofHue(250), TileColour::ofHue(300),
                                             TileColour::ofHue(30),  TileColour::ofHue(75),  TileColour::ofHue(200),
                                             TileColour::ofHue(340), TileColour::grayColour()};

constexpr std::array<std::int64_t, 9> kSpeeds{9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600, 1500000};

// The tile of a host whose kind nothing suggests.
constexpr TileColour kUnknownColour = TileColour::ofHue(311);

// There is no range check: the kind must be one of the table's rows.
const KindInfo& info(HostKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// The match is exact, so "Even" gives '?'. The same three words are the ones problem() accepts, so
// '?' shows up only for settings it rejects.
char parityLetter(std::string_view parity) {
  if (parity == "none") return 'N';
  if (parity == "even") return 'E';
  if (parity == "odd") return 'O';
  return '?';
}

}  // namespace

std::span<const HostKind> allHostKinds() { return kKindOrder; }
std::string_view rawValue(HostKind kind) { return info(kind).raw; }
std::string_view title(HostKind kind) { return info(kind).title; }
TileColour colour(HostKind kind) { return info(kind).colour; }

// The match is exact, case included: "macOS" is found and "macos" is not.
std::optional<HostKind> hostKindFromRaw(std::string_view raw) {
  for (const KindInfo& k : kKinds)
    if (k.raw == raw) return k.kind;
  return std::nullopt;
}

std::optional<HostKind> guessKind(std::string_view system) {
  if (system == "Linux") return HostKind::kLinux;
  if (system == "Darwin") return HostKind::kMacOS;
  return std::nullopt;
}

// The platform decides only when it names something more telling than the operating system;
// otherwise the system text does. "Linux" with "nas" gives kNas, "Linux" with "windows" gives
// kLinux, and an empty system with "database" gives none.
std::optional<HostKind> guessKind(std::string_view system, std::string_view platform) {
  if (auto kind = hostKindFromRaw(platform)) {
    switch (*kind) {
      case HostKind::kNas:
      case HostKind::kRouter:
      case HostKind::kContainer:
      case HostKind::kRaspberryPi:
      case HostKind::kGpu:
      case HostKind::kCloud:
        return kind;
      // These are spelled out instead of using a default, so that a compiler checking enum
      // switches can point at a kind added later.
      case HostKind::kLinux:
      case HostKind::kMacOS:
      case HostKind::kDatabase:
      case HostKind::kWindows:
      case HostKind::kOther:
        break;
    }
  }
  return guessKind(system);
}

std::span<const HostConnection> allConnections() { return kConnections; }

std::string_view rawValue(HostConnection connection) {
  switch (connection) {
    case HostConnection::kSsh: return "ssh";
    case HostConnection::kTelnet: return "telnet";
    case HostConnection::kSerial: return "serial";
  }
  // Reached only by a value outside the enum, which is then treated as SSH.
  return "ssh";
}

std::int64_t defaultPort(HostConnection connection) {
  switch (connection) {
    case HostConnection::kSsh: return 22;
    case HostConnection::kTelnet: return 23;
    case HostConnection::kSerial: return 0;
  }
  return 0;
}

std::span<const TileColour> tilePalette() { return kPalette; }
std::span<const std::int64_t> serialSpeeds() { return kSpeeds; }

// 8 data bits, parity "none" and 1 stop bit give "8N1".
std::string SerialSettings::framing() const {
  return std::to_string(dataBits) + parityLetter(parity) + std::to_string(stopBits);
}

std::string SerialSettings::devicePath() const { return std::string(trimSpacesAndTabs(device)); }

// Reports the first problem found, or none when the settings can be used. The prefix check must
// come first, because the walk over the path below starts on its leading slash.
std::optional<std::string> SerialSettings::problem() const {
  const std::string path = devicePath();
  // Five characters is "/dev/" alone, with no device named.
  if (!path.starts_with("/dev/") || path.size() == 5) return "the serial port is not a device under /dev";
  // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative and count as
  // control characters, refusing UTF-8 names.
  if (std::any_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return "the serial port's name holds a control character";
  // Here at stands on a slash and next on the following one, so each whole piece is compared. In
  // "/dev/../etc" the piece from 5 to 6 is ".." and is refused, while "/dev/tty..0" passes.
  for (std::size_t at = 0; at != std::string::npos;) {  // no step out of /dev through ".."
    const std::size_t next = path.find('/', at + 1);
    if (path.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1) == "..")
      return "the serial port's name steps out of /dev";
    at = next;
  }
  // Speeds need not be among serialSpeeds(); any positive number up to the limit passes.
  if (speed <= 0 || speed > kMaxSpeed) return "the speed is not one a port takes";
  if (dataBits < 5 || dataBits > 8) return "a port takes 5 to 8 data bits";
  if (stopBits != 1 && stopBits != 2) return "a port takes 1 or 2 stop bits";
  if (parity != "none" && parity != "even" && parity != "odd") return "the parity is none, even or odd";
  if (flow != "none" && flow != "rts/cts" && flow != "xon/xoff") return "the flow control is none, rts/cts or xon/xoff";
  return std::nullopt;
}

// Checks nothing itself, so problem() must have returned none. The path is the trimmed one that
// problem() looked at, not the stored device text.
std::vector<std::string> SerialSettings::consoleArguments() const {
  return {"serial", "--speed", std::to_string(speed), "--data", std::to_string(dataBits), "--parity", parity,
          "--stop", std::to_string(stopBits), "--flow", flow, devicePath()};
}

bool operator==(const SerialSettings& a, const SerialSettings& b) {
  return sameText(a.device, b.device) && a.speed == b.speed && a.dataBits == b.dataBits &&
         sameText(a.parity, b.parity) && a.stopBits == b.stopBits && sameText(a.flow, b.flow);
}

std::optional<HostKind> SeenSystem::kind() const { return guessKind(system, platform); }

bool operator==(const SeenSystem& a, const SeenSystem& b) {
  return sameText(a.system, b.system) && sameText(a.platform, b.platform) && sameText(a.os, b.os) &&
         sameText(a.machine, b.machine);
}

bool operator==(const CloudOrigin& a, const CloudOrigin& b) {
  return a.inventory == b.inventory && sameText(a.machine, b.machine) && sameText(a.name, b.name) &&
         sameText(a.user, b.user) && a.adopted == b.adopted;
}

// The address line for display, or empty when the main part is missing: a user without an address
// gives nothing. The user appears for SSH only, and a serial host shows its device path.
std::string SavedHost::addressText() const {
  if (connection == HostConnection::kSerial) return serial ? std::string(trimSpacesAndTabs(serial->device)) : "";
  const std::string_view host = trimSpacesAndTabs(address);
  if (host.empty()) return "";
  std::string out;
  if (connection == HostConnection::kSsh) {
    if (std::string_view who = trimSpacesAndTabs(user); !who.empty()) out.append(who).append("@");
  }
  // Port 0 means the default and is left out, as is the connection's own port: 23 is hidden for
  // Telnet but shown for SSH.
  if (port != 0 && port != defaultPort(connection)) return out.append(base::hostAndPort(host, port));
  return out.append(host);
}

// Falls from the trimmed label to the address line and then to a fixed text, so the title is never
// empty.
std::string SavedHost::title() const {
  if (std::string_view name = trimSpacesAndTabs(label); !name.empty()) return std::string(name);
  if (std::string line = addressText(); !line.empty()) return line;
  return "New Host";
}

// A colour set on the host wins, then the chosen kind's, then the guessed kind's. The last resort
// has the same hue as kOther, which matches shownKind() falling back to that kind.
TileColour SavedHost::tileColour() const {
  if (colour) return *colour;
  // The hosts:: prefix is needed because the member named colour hides the function.
  if (auto k = kind ? kind : guessKind(system, platform)) return hosts::colour(*k);
  return kUnknownColour;
}

HostKind SavedHost::shownKind() const {
  if (kind) return *kind;
  return guessKind(system, platform).value_or(HostKind::kOther);
}

// Asks only whether there is enough to connect to. Port 0 passes as the default, and serial
// settings are left for problem() to judge.
bool SavedHost::isComplete() const {
  if (connection == HostConnection::kSerial) return serial && !trimSpacesAndTabs(serial->device).empty();
  return !trimSpacesAndTabs(address).empty() && port >= 0 && port <= 65535;
}

// A field added to SavedHost must be added here too, or a change to it goes unnoticed. The times
// count as well, so hosts alike in all but modified are unequal.
bool operator==(const SavedHost& a, const SavedHost& b) {
  return a.id == b.id && sameText(a.label, b.label) && sameText(a.address, b.address) && sameText(a.user, b.user) &&
         a.port == b.port && sameText(a.jump, b.jump) && a.forwardAgent == b.forwardAgent &&
         a.created == b.created && a.modified == b.modified && a.kind == b.kind && sameText(a.system, b.system) &&
         sameText(a.platform, b.platform) && sameText(a.os, b.os) && sameText(a.machine, b.machine) &&
         a.colour == b.colour && a.groupID == b.groupID && a.cloud == b.cloud && a.connection == b.connection &&
         a.serial == b.serial && a.through == b.through && sameText(a.throughMachine, b.throughMachine);
}

bool operator==(const HostGroup& a, const HostGroup& b) {
  return a.id == b.id && sameText(a.name, b.name) && a.colour == b.colour && sameText(a.jump, b.jump) &&
         a.created == b.created && a.modified == b.modified;
}

}  // namespace norvo::hosts
