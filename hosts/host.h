// Saved hosts and host groups, with the small values they are built from and
// the texts and colours shown for a host.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/date.h"
#include "hosts/uuid.h"

namespace norvo::hosts {

// What kind of machine a host is; the order is the kind picker's.
enum class HostKind {
  kLinux,
  kMacOS,
  kGpu,
  kNas,
  kRouter,
  kContainer,
  kRaspberryPi,
  kDatabase,
  kCloud,
  kWindows,
  kOther,
};

// How a host is reached.
enum class HostConnection { kSsh, kTelnet, kSerial };

// The colour of a host's or group's tile: a hue on the colour wheel, or gray.
struct TileColour {
  bool gray = true;
  std::int64_t hue = 0;  // meaningful only when not gray

  static constexpr TileColour ofHue(std::int64_t h) { return TileColour{false, h}; }
  static constexpr TileColour grayColour() { return TileColour{}; }

  friend bool operator==(const TileColour& a, const TileColour& b) {
    return a.gray == b.gray && (a.gray || a.hue == b.hue);
  }
};

// The line settings of a serial console.
struct SerialSettings {
  std::string device;
  std::int64_t speed = 115200;
  std::int64_t dataBits = 8;
  std::string parity = "none";
  std::int64_t stopBits = 1;
  std::string flow = "none";

  // The fastest speed a console is asked for, in bits per second.
  static constexpr std::int64_t kMaxSpeed = 4000000;

  // "8N1": data bits, parity letter, stop bits.
  std::string framing() const;
  // The device without blanks and tabs at its ends, as the console opens it.
  std::string devicePath() const;
  // Why a console cannot be opened with these settings: a device outside
  // /dev or with control characters, or a speed, framing or flow control no
  // port takes; none when they are sound. The settings reach a program as
  // arguments, on this computer or another.
  std::optional<std::string> problem() const;
  // What the keeper program's serial console takes: "serial", "--speed", …,
  // the device path; for settings without a problem.
  std::vector<std::string> consoleArguments() const;

  friend bool operator==(const SerialSettings&, const SerialSettings&);
};

// What a host reported about itself when a shell last opened there.
struct SeenSystem {
  std::string system;    // kernel name: "Linux", "Darwin"
  std::string platform;  // "container", "nas", "router", "raspberryPi", "gpu", "cloud" or empty
  std::string os;        // operating system or distribution, lower case
  std::string machine;   // digest identifying the machine

  std::optional<HostKind> kind() const;

  friend bool operator==(const SeenSystem&, const SeenSystem&);
};

// Where a host listed from a cloud inventory came from.
struct CloudOrigin {
  Uuid inventory;
  std::string machine;  // the provider's id of the machine
  std::string name;     // the machine's name as last listed
  std::string user;     // its login user as last listed
  bool adopted = false; // the host was in the book before a listing found it

  friend bool operator==(const CloudOrigin&, const CloudOrigin&);
};

struct SavedHost {
  Uuid id;
  std::string label;
  std::string address;
  std::string user;
  std::int64_t port = 0;  // 0: the connection's default
  std::string jump;       // own jump route; empty: the group's
  bool forwardAgent = false;
  Date created = Date::unixEpoch();
  Date modified = Date::unixEpoch();
  std::optional<HostKind> kind;
  std::string system;
  std::string platform;
  std::string os;
  std::string machine;
  std::optional<TileColour> colour;
  std::optional<Uuid> groupID;
  std::optional<CloudOrigin> cloud;
  HostConnection connection = HostConnection::kSsh;
  std::optional<SerialSettings> serial;
  std::optional<Uuid> through;  // serial: the saved host whose keeper holds the port
  std::string throughMachine;   // serial: the machine id of that keeper's Mac when `through` is none

  // The name shown: the label, else the address line, else "New Host".
  std::string title() const;
  // "user@address:port" as the connection shows it; may be empty.
  std::string addressText() const;
  TileColour tileColour() const;
  HostKind shownKind() const;
  std::int64_t telnetPort() const { return port == 0 ? 23 : port; }
  // Whether the host has what it needs to be saved and opened.
  bool isComplete() const;

  friend bool operator==(const SavedHost&, const SavedHost&);
};

struct HostGroup {
  Uuid id;
  std::string name;
  TileColour colour;
  std::string jump;  // used by its hosts that have none of their own
  Date created = Date::unixEpoch();
  Date modified = Date::unixEpoch();

  friend bool operator==(const HostGroup&, const HostGroup&);
};

// The kinds in picker order.
std::span<const HostKind> allHostKinds();
std::string_view rawValue(HostKind kind);
std::optional<HostKind> hostKindFromRaw(std::string_view raw);
std::string_view title(HostKind kind);
TileColour colour(HostKind kind);
// The kind a reported system suggests: a special platform first, then the kernel.
std::optional<HostKind> guessKind(std::string_view system, std::string_view platform);
std::optional<HostKind> guessKind(std::string_view system);

std::span<const HostConnection> allConnections();
std::string_view rawValue(HostConnection connection);
std::int64_t defaultPort(HostConnection connection);

// The colours the editors offer, in order.
std::span<const TileColour> tilePalette();
// The speeds the console editor offers, in order.
std::span<const std::int64_t> serialSpeeds();

}  // namespace norvo::hosts
