// The host editor's rules that need no display: the port field, the kind,
// group and through pickers' entries, the serial port choices (this
// computer's ports and another host's, listed through the core), the
// editor's texts, and the draft with its save steps. The Qt panel in
// app/hosts only draws and binds what these give. Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connect/connect_model.h"
#include "connect/host_menus.h"

namespace norvo::connect {

// ---- The port field

// The text a port field shows: empty for 0, else the decimal number.
std::string portFieldText(std::int64_t port);
// The port an edit of the field gives: the characters whose Unicode numeric
// type is decimal, digit or numeric, cut to the first five; their value when
// they are all ASCII digits, else 0. Above 65535 is kept (the host is then
// incomplete and cannot be saved).
std::int64_t portFromField(std::string_view typed);

// ---- Pickers

struct KindEntry {
  std::string title;
  std::optional<hosts::HostKind> kind;  // none: Automatic
};
// "Automatic" (or "Automatic (Linux)" once a system was seen), then each kind.
std::vector<KindEntry> kindEntries(const hosts::SavedHost& host);

struct GroupEntry {
  std::string title;
  std::optional<hosts::Uuid> group;  // none: "None"
};
// "None", then the groups the user may edit or that already hold the host.
std::vector<GroupEntry> groupEntries(const hosts::HostBook& book, const hosts::SavedHost& host);

// Where a console runs. `here` names this computer: "This computer" for a
// serial port, "This computer, kept running" for a telnet link.
inline constexpr std::string_view kHereSerial = "This computer";
inline constexpr std::string_view kHereTelnet = "This computer, kept running";
inline constexpr std::string_view kThroughNote =
    "Runs in the keeper of that host, which keeps it open with the app closed: a lab network only it reaches, or a "
    "cable plugged into it.";
struct ThroughEntry {
  std::string title;
  std::optional<hosts::Uuid> host;  // none: the computer of the first entry
};
// The first entry's title: `here`, unless a serial host is bound to another
// computer, named by the SSH host that reported that machine.
std::string hereLabel(const hosts::HostBook& book, const hosts::SavedHost& host, std::string_view thisMachine,
                      std::string_view here);
// The first entry, then each SSH host of the book other than the edited one.
std::vector<ThroughEntry> throughEntries(const hosts::HostBook& book, const hosts::SavedHost& host,
                                         std::string_view thisMachine, std::string_view here);

// ---- Serial ports

// The offered speeds, with a speed set elsewhere put in its place.
std::vector<std::int64_t> speedChoices(std::int64_t current);

struct PortChoice {
  std::string path;   // what choosing it stores
  std::string title;  // what the menu shows
  friend bool operator==(const PortChoice&, const PortChoice&) = default;
};
// "/dev/ttyUSB0 — USB UART", or the path alone without a name.
std::string portTitle(std::string_view path, std::string_view name);

// This computer's serial ports: the entries of `ttyClass` (/sys/class/tty)
// that have a `device` link, no rfcomm link and no ttyS without a UART
// (`type` 0), sorted, as "/dev/" paths titled with the names of their links
// in `byID` (/dev/serial/by-id). A folder that cannot be read gives none.
struct SerialFolders {
  std::filesystem::path ttyClass = "/sys/class/tty";
  std::filesystem::path byID = "/dev/serial/by-id";
};
std::vector<PortChoice> thisComputerPorts(const SerialFolders& folders = {});
inline constexpr std::string_view kNoPortHere = "No serial port is plugged in";
inline constexpr std::string_view kNoPortThere = "No serial port is plugged in there";

// The listing of another host's ports, as the serial card holds it while it
// is shown: the last good answer with the host it was asked of, whether a
// request runs, and the last error as a sentence.
class PortListing : public std::enable_shared_from_this<PortListing> {
 public:
  struct Listed {
    hosts::Uuid through;
    std::vector<PortChoice> ports;
  };
  // What stands beside the device field for the through host.
  enum class Control { kMenu, kProgress, kListButton };

  static std::shared_ptr<PortListing> make() { return std::shared_ptr<PortListing>(new PortListing); }

  Control control(const hosts::Uuid& through) const;
  const std::optional<Listed>& listed() const { return listed_; }
  bool listing() const { return listing_; }
  const std::string& error() const { return error_; }

  // Asks the core for the ports of the book's host `through`; does nothing
  // when it is not in the book or no lister is installed. `changed` runs
  // when the answer lands (never after the listing is gone).
  void list(const ConnectModel& model, const hosts::Uuid& through, std::function<void()> changed);

 private:
  PortListing() = default;

  std::optional<Listed> listed_;
  bool listing_ = false;
  std::string error_;
};

// ---- Texts

inline constexpr std::string_view kPasswordsNote =
    "Passwords are never kept: one is asked when you connect, or this device's key logs in.";
inline constexpr std::string_view kKeptAgentNote =
    "A shell the host keeps running gets the agent of the device that has it open, once it is started with this on.";
inline constexpr std::string_view kKindNote =
    "Automatic is what the host is seen to be when it is connected to; its system's logo is its tile.";
std::string agentWarning(std::string_view ownerCheckName);
std::string keepFootnote(KeepSetting keep, std::string_view appName);
std::string telnetWarning(std::string_view appName);
std::string serialNote(std::string_view appName);
// "A droplet of Lab: its address follows DigitalOcean at each listing."; none
// when the host has no cloud origin or its inventory has gone.
std::optional<std::string> cloudNote(const hosts::HostBook& book, const hosts::SavedHost& host);

// Whether the host's group is shared by another user: then its agent
// forwarding is this user's own choice, kept in the connect model.
bool sharedByOther(const hosts::HostBook& book, const hosts::SavedHost& host);

// ---- The draft

// What the editor panel edits: a copy of the host with its keep setting,
// the connection switch, the through choice and the save steps.
class HostDraft {
 public:
  HostDraft(ConnectModel& model, hosts::SavedHost original, bool isNew);

  ConnectModel& model() const { return model_; }
  const hosts::SavedHost& host() const { return host_; }
  hosts::SavedHost& host() { return host_; }
  const hosts::SavedHost& original() const { return original_; }
  bool isNew() const { return isNew_; }
  KeepSetting keep() const { return keep_; }
  void setKeep(KeepSetting keep) { keep_ = keep; }

  // Switching to serial gives a host without settings the defaults, and
  // binds a port held nowhere yet to this computer.
  void setConnection(hosts::HostConnection connection);
  // The through picker's choice; the first entry binds a serial port here.
  void chooseThrough(const std::optional<hosts::Uuid>& through);
  // Whether the port waits to be bound to this computer until the core has
  // named it: written at save, never as an empty machine.
  bool bindsHere() const { return bindsHere_; }

  // The agent forwarding switch: the host's own flag, or this user's choice
  // for a host another user shares.
  bool forwardsAgent() const;
  void setForwardsAgent(bool on);

  // Why Save and Connect are refused now although the host is complete:
  // the book would not take it, or this computer is not named yet.
  std::optional<std::string> saveRefusal() const;
  bool canSave() const { return host_.isComplete() && !saveRefusal(); }
  // Stores the host (settings moved first, the keep setting after) and
  // gives its destination; none when refused.
  std::optional<cv1::Destination> save();

 private:
  ConnectModel& model_;
  hosts::SavedHost original_;
  hosts::SavedHost host_;
  bool isNew_;
  KeepSetting keep_;
  bool bindsHere_ = false;
};

}  // namespace norvo::connect
