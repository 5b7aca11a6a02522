// The app's one model of where the user can connect: the host book as the
// app reads and edits it, the hosts of ~/.ssh/config as the core lists them,
// the host keys the user's devices trust, and the callbacks that tie the
// book to the terminal session, the push model and sync.
//
// Confined to the main thread. Views observe one field at a time
// (`observe(ConnectField::kBook)`); a setter announces only a real change.
//
// Every edit of the book follows one order: the change, then the team hosts
// offered to the core (`publishTeamHosts`, after every single change), then
// "hosts.json" written, then the owner's callbacks (`onChange` first). Edits
// a shared record forbids change nothing and call nothing.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/hooks.h"
#include "base/error.h"
#include "base/observable.h"
#include "connect/cloud_inventories.h"
#include "connect/destination_text.h"
#include "hosts/host_book.h"
#include "hosts/host_book_store.h"
#include "kit/dialog.h"
#include "kit/tile.h"
#include "session/terminal_handle.h"

namespace norvo::platform {
class Defaults;
}
namespace norvo::session {
class TerminalSession;
}

namespace norvo::connect {

// The fields views observe.
enum class ConnectField {
  kConfigHosts,
  kConfigError,
  kBook,
  kTrustedKeys,
  kTeamHostsKnown,
  kAgentPagesOff,
  kThisMachine,
  kListSerialPorts,
  kSaveProblem,
};
inline constexpr std::size_t kConnectFieldCount = 9;

// A host key one of the user's devices trusts: its known-hosts name and key.
struct TrustedKey {
  std::string host;
  std::string key;
  friend bool operator==(const TrustedKey&, const TrustedKey&) = default;
};

// This device's public keys as authorized_keys lines.
struct OwnKeys {
  std::string listing;
  std::string login;
  std::optional<hosts::Date> made;
};

// What went to the core through `onTeamHosts` last.
struct SentTeamHosts {
  std::vector<cv1::Destination> hosts;
  bool known = false;
};

// What a host reported of itself (system, platform, os, machine).
using HostFacts = hosts::SeenSystem;


// The user default that lists the agent-pages refusals, by destination key.
inline constexpr std::string_view kAgentPagesOffKey = "pages.agentsOff";
// The user default that lists, by host id, the hosts of other users' teams
// on which this user lets the agent be forwarded.
inline constexpr std::string_view kTeamAgentForwardingKey = "hosts.teamAgentForwarding";
// This device's id.
inline constexpr std::string_view kDeviceIDKey = "app.deviceID";

class ConnectModel {
 public:
  // Where a console runs: on the saved host whose keeper holds it (`host`,
  // that host's destination with `keeper` set), over a telnet link the app
  // opens itself (`direct`), or on this computer (`thisMac`).
  struct ConsoleRoute {
    enum class Kind { kHost, kDirect, kThisMac };
    Kind kind = Kind::kThisMac;
    cv1::Destination host;
    session::TelnetTarget direct;
    friend bool operator==(const ConsoleRoute& a, const ConsoleRoute& b);
  };
  // Why a console cannot be opened.
  enum class ConsoleProblem { kNotAConsole, kThroughGone, kMacNotInBook };
  // The text the opener shows for a problem.
  static std::string_view problemText(ConsoleProblem problem);

  struct Options {
    std::shared_ptr<hosts::HostBookStore> store;
    std::shared_ptr<platform::Defaults> defaults;
    // This device's name as shown and sent to hosts; empty when unset.
    std::function<std::string()> deviceName;
    // Where this device keeps cloud credentials; none keeps none.
    std::shared_ptr<cloud::CloudCredentialStore> cloudStore;
    std::shared_ptr<HTTPTransport> transport;
    // The clock, main queue and provider clients of the cloud listings;
    // each left empty is the app's own.
    CloudInventories::Hooks cloudHooks;
  };

  // Reads the book and the agent-pages refusals; sends and saves nothing.
  // Without a store the book lives in memory only.
  explicit ConnectModel(Options options = {});
  ~ConnectModel();
  ConnectModel(const ConnectModel&) = delete;
  ConnectModel& operator=(const ConnectModel&) = delete;

  base::Observable& observe(ConnectField field) { return fields_[static_cast<std::size_t>(field)]; }

  // ---- Observed fields
  const std::vector<cv1::ConfigHost>& configHosts() const { return configHosts_; }
  void setConfigHosts(std::vector<cv1::ConfigHost> hosts);
  const std::string& configError() const { return configError_; }
  void setConfigError(std::string error);
  const hosts::HostBook& book() const { return book_; }
  // Takes a whole book in place of the one held, as reading the file again
  // does; one change of the book, saved by nothing.
  void replaceBook(hosts::HostBook book);
  const std::vector<TrustedKey>& trustedKeys() const { return trustedKeys_; }
  void setTrustedKeys(std::vector<TrustedKey> keys);
  bool teamHostsKnown() const { return teamHostsKnown_; }
  // Once true, stays true; the sync integration then calls publishTeamHosts.
  void setTeamHostsKnown(bool known);
  const std::set<std::string>& agentPagesOff() const { return agentPagesOff_; }
  const std::string& thisMachine() const { return thisMachine_; }
  void setThisMachine(std::string machine);
  using SerialPortsCompletion = std::function<void(const cv1::SerialPorts&)>;
  using ListSerialPorts = std::function<void(const cv1::Destination&, SerialPortsCompletion)>;
  const ListSerialPorts& listSerialPorts() const { return listSerialPorts_; }
  void setListSerialPorts(ListSerialPorts list);
  // Why the last save failed, naming the file and the cause; none once a save succeeds.
  const std::optional<std::string>& saveProblem() const { return saveProblem_; }

  // ---- Owner's callbacks
  std::function<void()> onChange;
  std::function<void(const std::vector<hosts::Uuid>&)> onHostsRemoved;
  std::function<void()> onPushChanged;
  std::function<void(const hosts::Uuid&)> onTeamEnded;
  std::function<void(const hosts::Uuid&)> onTeamLooked;
  std::function<void(const std::vector<std::string>&)> onListingKeys;
  std::function<void(const std::vector<std::string>&)> onRevokedKeys;
  std::function<void(const std::vector<cv1::Destination>&, bool)> onTeamHosts;
  // Whether what changes here goes to the user's other devices now (the
  // app's sync); texts that say so ask it.
  std::function<bool()> syncing = [] { return false; };
  const std::optional<std::vector<std::string>>& sentRevoked() const { return sentRevoked_; }
  const std::optional<SentTeamHosts>& sentTeamHosts() const { return sentTeamHosts_; }
  const std::optional<OwnKeys>& ownKeys() const { return ownKeys_; }
  std::optional<std::string> ownPushSealKey;
  // How the owner check that guards this device's key is named in a
  // sentence; the app sets it from its owner check.
  std::function<std::string()> ownerCheckName = [] { return std::string("the device's password"); };
  // Every callback above and the serial ports' lister, for the start-up
  // test; a new callback joins this list.
  base::Hooks hooks() const {
    return {base::hookOf("onChange", onChange),           base::hookOf("onHostsRemoved", onHostsRemoved),
            base::hookOf("onPushChanged", onPushChanged), base::hookOf("onTeamEnded", onTeamEnded),
            base::hookOf("onTeamLooked", onTeamLooked),   base::hookOf("onListingKeys", onListingKeys),
            base::hookOf("onRevokedKeys", onRevokedKeys), base::hookOf("onTeamHosts", onTeamHosts),
            base::hookOf("syncing", syncing),             base::hookOf("listSerialPorts", listSerialPorts_),
            base::hookOf("ownerCheckName", ownerCheckName)};
  }

  const std::string& deviceID() const { return deviceID_; }
  std::string deviceName() const;
  // How the cloud clients reach the providers; none until the app gives one.
  HTTPTransport* cloudTransport() const { return options_.transport.get(); }
  // Where this device keeps cloud credentials; none until the app gives one.
  cloud::CloudCredentialStore* cloudStore() const { return options_.cloudStore.get(); }

  // ---- Lookups (never fail: none or an empty list)

  cv1::Destination destination(const hosts::SavedHost& host) const;
  std::optional<hosts::SavedHost> savedHostByID(std::string_view id) const;
  std::optional<hosts::SavedHost> savedHostByID(const hosts::Uuid& id) const;
  // The saved host a destination names: by address, user and port; else a
  // ~/.ssh/config alias's twin; else the one host with the machine seen there.
  std::optional<hosts::SavedHost> host(const cv1::Destination& destination) const;
  std::optional<hosts::SavedHost> hostBySeenMachine(const cv1::Destination& destination) const;
  // By the origin id when it names a host, else by the destination.
  std::optional<hosts::SavedHost> savedHost(std::string_view origin,
                                            const std::optional<cv1::Destination>& destination) const;
  // The saved host of a history text "user@host:port".
  std::optional<hosts::SavedHost> savedHostForText(std::string_view text) const;
  // The saved hosts a known-hosts pattern ("box", "[box]:2222") names.
  std::vector<hosts::SavedHost> savedHostsForKnownHost(std::string_view pattern) const;
  // What savedHostsForKnownHost looks for: the lower-cased address (an
  // alias of ~/.ssh/config gives its host name) and the port, 22 when none.
  struct KnownHostTarget {
    std::string name;
    std::int64_t port = 22;
    bool matches(const hosts::SavedHost& host) const;
  };
  KnownHostTarget knownHostTarget(std::string_view pattern) const;
  std::vector<hosts::SavedHost> search(std::string_view text) const;
  std::vector<cv1::ConfigHost> unsavedConfigHosts() const;
  hosts::SavedHost hostFromConfig(const cv1::ConfigHost& entry) const;
  // The book's host that is the same host: address (trimmed, any case), user
  // (trimmed) and port (0 counting as 22).
  std::optional<hosts::SavedHost> bookTwin(const hosts::SavedHost& candidate) const;
  std::vector<TrustedKey> trustedKeysForHost(const hosts::SavedHost& host) const;
  kit::TileLook look(const std::optional<cv1::Destination>& destination, const std::optional<HostFacts>& facts,
                     std::string_view origin) const;

  // ---- Consoles
  std::expected<ConsoleRoute, ConsoleProblem> consoleRoute(const hosts::SavedHost& host, std::string_view thisMachine,
                                                           bool here) const;
  // The keeper command line of a console host; none for an SSH host.
  static std::optional<session::Console> consoleCommand(const hosts::SavedHost& host);
  std::optional<session::Console> console(std::string_view id) const;
  std::optional<std::string> consoleSummary(const hosts::SavedHost& host) const;

  // ---- Edits of the book
  void importHosts(const std::vector<hosts::SavedHost>& hosts, const std::optional<hosts::Uuid>& groupID);
  // Writes the whole book; a failure sets `saveProblem` (and logs it).
  void saveBook();
  void saveHost(hosts::SavedHost host);
  void fillInLoginUser(const session::TerminalHandle& terminal);
  void learnHostFacts(const session::TerminalHandle& terminal);
  void removeHost(const hosts::SavedHost& host);
  std::string removalNote(const hosts::SavedHost& host) const;
  void rememberKeepChoice(bool keep, const cv1::Destination& destination);
  void setKeepShells(std::optional<bool> keep, const cv1::Destination& destination);
  void moveHostSettings(const cv1::Destination& from, const cv1::Destination& to);
  void setAgentPages(bool allowed, const cv1::Destination& destination);
  void saveForward(hosts::SavedForward forward);
  void removeForward(const hosts::Uuid& id);
  void addFavourite(hosts::SavedFavourite favourite);
  void removeFavourite(const hosts::Uuid& id);
  void savePushRule(const hosts::PushRules& rules);
  void setPushHostKeys(const std::vector<hosts::PushHostKey>& store, const std::vector<std::string>& drop);
  void saveGroup(hosts::HostGroup group);
  void removeGroup(const hosts::Uuid& groupID);

  // Whether this user lets the agent be forwarded to a host of another
  // user's team; a shared record never decides it.
  bool forwardsAgentOnTeamHost(const hosts::Uuid& hostID) const;
  void setForwardsAgentOnTeamHost(const hosts::Uuid& hostID, bool forward);

  // ---- Keys, devices and team hosts
  void watchTeamHosts(bool complete, std::function<void(const std::vector<cv1::Destination>&, bool)> send);
  // Sends through `session` from now on, and sends the keys once (sendKeys).
  void bindKeys(const std::shared_ptr<session::TerminalSession>& session);
  // The listing keys of approved devices and the revoked keys, both sent.
  void sendKeys();
  void publishTeamHosts();
  std::vector<cv1::Destination> teamHostDestinations() const;
  bool takeOwnKeys(const session::TerminalSession& session);
  // Sets the keys directly (the session's identities, read elsewhere).
  void setOwnKeys(std::optional<OwnKeys> keys) { ownKeys_ = std::move(keys); }
  void publishOwnKeys(const std::string& name);
  void devicesChanged();
  std::optional<hosts::UserDevice> thisDevice() const;
  std::optional<hosts::DeviceStanding> standing() const;
  std::vector<hosts::UserDevice> otherDevices() const;
  bool approve(const hosts::UserDevice& device);
  bool takeOff(const hosts::UserDevice& device);
  bool approveOnlyThisDevice();
  void noteThisDevice();
  void startTeam(const hosts::Uuid& groupID);
  void endOwnTeam(const hosts::Uuid& groupID);
  void endTeam(const hosts::Uuid& groupID, const std::string& owner);
  void updateTeamShare(const hosts::Uuid& groupID, const std::string& owner, hosts::TeamShare::Role role,
                       std::vector<hosts::TeamShare::Person> people, bool openLink);
  void setTeamMemberKeys(const std::optional<hosts::TeamMemberKey>& key, const std::optional<std::string>& deviceID,
                         const hosts::Uuid& groupID);
  void teamLooked(const std::optional<hosts::Uuid>& groupID);

  // ---- Synced records and cloud listings
  struct PersonalRecords {
    std::vector<hosts::SavedHost> hosts;
    std::vector<hosts::Uuid> removedHosts;
    std::vector<hosts::HostGroup> groups;
    std::vector<hosts::Uuid> removedGroups;
    std::vector<std::pair<std::string, std::optional<hosts::KeepChoice>>> keepShells;
    std::vector<hosts::SavedForward> forwards;
    std::vector<hosts::Uuid> removedForwards;
    std::vector<hosts::SavedFavourite> favourites;
    std::vector<hosts::Uuid> removedFavourites;
  };
  void applySyncedRecords(const PersonalRecords& records);
  void applySyncedClouds(const std::vector<hosts::CloudInventory>& inventories, const std::vector<hosts::Uuid>& removed);
  struct DeviceRecords {
    std::vector<hosts::UserDevice> devices;
    std::vector<std::string> removedDevices;
    std::vector<hosts::DeviceApproval> approvals;
    std::vector<hosts::DeviceApproval> removedApprovals;
    std::vector<hosts::RevokedKey> revokedKeys;
    std::vector<hosts::RevokedKey> removedRevokedKeys;
  };
  void applySyncedDevices(const DeviceRecords& records);
  void applySyncedPush(const std::optional<hosts::PushRules>& rules, bool rulesRemoved,
                       const std::vector<hosts::PushHostKey>& keys, const std::vector<std::string>& removedKeys);
  // A member key as the sharing service delivers it, with the accounts its
  // bookkeeping names; the key's own `publisher` is never taken from it.
  struct ArrivingMemberKey {
    hosts::TeamMemberKey key;
    std::string creator;
    std::string lastModifier;
  };
  struct TeamRecords {
    std::vector<hosts::SavedHost> hosts;
    std::vector<hosts::Uuid> removedHosts;
    std::vector<hosts::HostGroup> groups;
    std::vector<hosts::Uuid> removedGroups;
    std::vector<ArrivingMemberKey> memberKeys;
    std::vector<std::string> removedMemberKeys;
  };
  void applyTeamRecords(const hosts::Uuid& groupID, const std::string& owner, const TeamRecords& records);
  void noteInventoryListed(hosts::CloudInventory inventory, std::optional<hosts::HostGroup> group);
  void applyListing(const std::vector<hosts::ListedMachine>& machines, const hosts::CloudInventory& inventory);
  void removeCloud(const hosts::Uuid& id);
  CloudInventories& clouds();

  // ---- Problems with hosts.json, as dialogs
  // The dialog of a failed save, once per run of failures; none otherwise.
  std::optional<kit::DialogContent> takeSaveProblemDialog();
  // The held store's two choices, when "hosts.json" could not be read at start.
  std::optional<kit::DialogContent> heldBookDialog();
  // Whether "hosts.json" could not be read and nothing is written to it
  // until the user chooses.
  bool bookHeld() const { return options_.store && options_.store->held(); }

 private:
  // One change of the book: `change` runs on it, then the team hosts are
  // offered (when `teamHosts` says the change may touch them) and observers told.
  template <class Change>
  void changeBook(Change&& change, bool teamHosts = true) {
    change(book_);
    if (teamHosts) publishTeamHosts();
    observe(ConnectField::kBook).notify();
  }
  // Whether a change that puts or removes this host may touch the team hosts.
  bool inOthersTeam(const std::optional<hosts::Uuid>& groupID) const;
  void changed();
  void setSaveProblem(std::optional<std::string> problem);
  void writeAgentPagesOff();

  Options options_;
  std::array<base::Observable, kConnectFieldCount> fields_;
  std::vector<cv1::ConfigHost> configHosts_;
  std::string configError_;
  hosts::HostBook book_;
  std::vector<TrustedKey> trustedKeys_;
  std::optional<std::vector<std::string>> sentRevoked_;
  std::optional<SentTeamHosts> sentTeamHosts_;
  bool teamHostsKnown_ = false;
  std::optional<OwnKeys> ownKeys_;
  std::set<std::string> agentPagesOff_;
  std::set<std::string> teamAgentForwarding_;  // host ids, as kept under kTeamAgentForwardingKey
  std::unique_ptr<CloudInventories> clouds_;
  std::string thisMachine_;
  ListSerialPorts listSerialPorts_;
  std::optional<std::string> saveProblem_;
  bool saveProblemShown_ = false;
  std::string deviceID_;
  // Held weakly by the device-name listener, which outlives no model.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Reads and writes lists of texts kept in the user defaults as a JSON array.
std::vector<std::string> readTextList(const platform::Defaults& defaults, std::string_view key);
void writeTextList(platform::Defaults& defaults, std::string_view key, const std::vector<std::string>& texts);

// The text of an os-release file, and the ID it names (unquoted).
std::string readOSRelease(const std::string& path = "/etc/os-release");
std::optional<std::string> osReleaseID(std::string_view text);

// "Mac 2" before "Mac 10": texts compared with runs of digits by value.
bool naturalLess(std::string_view a, std::string_view b);

}  // namespace norvo::connect
