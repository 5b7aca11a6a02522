// AppSync: the app's one object for sync between the user's devices, made
// once at start-up and kept for the run, on the main thread.
//
// It holds the sync driver (`cloud`), which exists unless this run may not
// sync at all (a test host, demo mode) and is never replaced. The driver
// starts only once the core has first said which host keys it trusts,
// since the personal zone's host keys are made from that list, and only
// while the switch "sync.enabled" is on (true when absent).
//
// Trust marks: the core keeps the host keys the user trusts and reports its
// whole list after its start, after each change of its known-hosts file and
// in answer to each request. A key that appears in a report, was known to
// no earlier report and was not asked for through sync was trusted here: it
// gets a mark with the time and this device's name. Keys arriving from
// other devices go to the core as numbered requests; until a report carries
// a request's number or a higher one, the request's keys count as trusted
// (or, for a forget, as gone). The marks live in "key-trust.json".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "appsync/team_cloud.h"
#include "appsync/trust_file.h"
#include "base/held_store.h"
#include "base/observable.h"
#include "connect/app_sync.h"
#include "connect/connect_model.h"
#include "sync/cloud_sync.h"
#include "sync/synced_item.h"

namespace norvo::settings {
class TerminalSettingsStore;
}
namespace norvo::snippets {
class SnippetsModel;
}
namespace norvo::session {
class TerminalSession;
class TriggersModel;
}  // namespace norvo::session

namespace norvo::appsync {

namespace cv1 = ::norvo::core::v1;

class AppSync final : public connect::AppSync,
                      public sync::SyncSource,
                      public std::enable_shared_from_this<AppSync> {
 public:
  struct Options {
    connect::ConnectModel* connect = nullptr;  // required; outlives this
    std::shared_ptr<session::TerminalSession> session;  // required
    snippets::SnippetsModel* snippets = nullptr;        // none in tests without one
    session::TriggersModel* triggers = nullptr;         // likewise
    settings::TerminalSettingsStore* looks = nullptr;   // likewise
    std::string supportFolder;                          // holds "key-trust.json" and "sync.plist"
    std::string appName;                                // as texts show it; "Tovrel" when empty
    // Whether this run syncs at all: false on a test host and in demo mode.
    bool cloudAllowed = false;
    std::string containerID;
    sync::CloudSyncPlatform cloudPlatform;
    // The driver's team-zone operations; none leaves sharing unavailable.
    std::function<std::unique_ptr<TeamCloud>(sync::CloudSync&)> teams;
    std::function<hosts::Date()> now;  // none: the system clock
    // Whether an account of the sync service is signed in; none: never.
    std::function<bool()> signedIn;
  };

  // Reads the trust file, makes the driver (not started) when allowed,
  // registers the switch's default and installs the closures on the stores
  // and the session, each holding this object weakly.
  static std::shared_ptr<AppSync> make(Options options);
  ~AppSync() override;
  AppSync(const AppSync&) = delete;
  AppSync& operator=(const AppSync&) = delete;

  // ---- What the views read
  connect::CloudSync* cloud() const override { return cloud_.get(); }
  std::optional<connect::KeyTrust> trust(const connect::TrustedKey& key) const override;
  bool waitingForTeamHosts() const override;
  sync::CloudSync* driver() const { return cloud_.get(); }
  // What the app gave it, for the start-up test of the app's wiring.
  const Options& options() const { return options_; }

  // ---- Trust marks
  const TrustTable& trustTable() const { return trust_; }
  const std::string& trustFile() const { return trustFile_; }
  // The keys the core will trust once every pending request is answered:
  // the list sync publishes.
  std::vector<sync::TrustedKey> keysForCore() const;
  // Marks the keys that have none and drops the marks whose key is gone;
  // saves when anything changed.
  void noteTrusted(const std::unordered_set<sync::TrustedKey>& keys);
  // One report of the core; `requestID` 0 answers no request.
  void trustedKeysArrived(const std::vector<sync::TrustedKey>& keys, std::uint64_t requestID);
  // The trust steps of a batch that arrived in the personal zone: marks
  // merged (a held mark wins), arrived keys sent to the core as one trust
  // request, each removed key as a forget request.
  void applyArrivingTrust(const std::vector<sync::SyncedItem>& received, const std::vector<sync::SyncedItem>& removed);
  void saveTrust();

  // ---- The account and the switch
  bool signedIn() const override { return options_.signedIn && options_.signedIn(); }
  // The account was signed in, out or switched: the driver follows, and so
  // does every view that says whether things sync.
  void accountChanged();
  bool enabled() const override;
  // Writes the switch and acts on it, even when it already held the value.
  void setEnabled(bool on) override;
  // Puts this device's keys into every team of another owner the user may
  // edit, where they differ from what the team holds.
  void publishDevice();

  // ---- Teams
  // An invitation the user accepted here; a failure is kept in acceptFailure.
  void acceptShare(const clouddb::ShareMetadata& invitation);
  const std::optional<std::string>& acceptFailure() const { return acceptFailure_; }
  // Observed: the views of every window follow it (an alert's OK clears it).
  void setAcceptFailure(std::optional<std::string> failure);
  // Makes the group a team of the user's own and gives its zone's share.
  void share(const hosts::HostGroup& group, TeamCloud::ShareDone done);
  void stopSharing(const hosts::Uuid& group);
  // Leaves another owner's team; returns at once when there is nothing to leave.
  void leave(const hosts::Uuid& group, TeamCloud::Done done);

  // ---- What the driver reads and hands back (sync_source.cpp)
  std::vector<sync::SyncZone> zones() const override;
  std::vector<sync::SyncedItem> items(const sync::SyncZone& zone) const override;
  // Builds only the items those names can be: hosts and groups by their ids.
  std::vector<sync::SyncedItem> itemsNamed(const sync::SyncZone& zone,
                                           const std::unordered_set<std::string>& names) const override;
  // The kinds a zone does not carry here, and those of a store that could
  // not be read: neither sent nor, while the ledger knows them, deleted.
  std::set<sync::SyncedKind> unreadableKinds(const sync::SyncZone& zone) const override;
  void apply(const std::vector<sync::SyncedItem>& received, const std::vector<sync::SyncedItem>& removed,
             const sync::SyncZone& zone) override;
  void zoneGone(const sync::SyncZone& zone) override;
  void teamUnshared(const sync::SyncZone& zone) override;
  void teamShare(const hosts::TeamShare& share, const sync::SyncZone& zone) override;
  void caughtUp() override;
  std::optional<std::string> fileURL(const sync::SyncedItem& item) const override;
  void receiveFile(const std::string& path, const std::string& recordName, const sync::SyncZone& zone) override;

  // Which of a zone's items to build: every one, or those some names can be.
  struct Wanted;
  std::vector<sync::SyncedItem> zoneItems(const sync::SyncZone& zone, const Wanted& wanted) const;
  std::vector<sync::SyncedItem> personalItems(const Wanted& wanted) const;
  std::vector<sync::SyncedItem> looksItems(const Wanted& wanted) const;
  void applyPersonal(const std::vector<sync::SyncedItem>& received, const std::vector<sync::SyncedItem>& removed);
  void applyTeam(const hosts::Uuid& group, const std::string& owner, const std::vector<sync::SyncedItem>& received,
                 const std::vector<sync::SyncedItem>& removed);
  // Asks the driver, one after another, for the files of the fonts whose
  // records arrived without them, each once per run.
  void fetchMissingFonts();
  const std::set<std::string>& fontsAsked() const { return fontsAsked_; }

  // For tests: how often the driver was started.
  int driverStarts() const { return driverStarts_; }

 private:
  struct Request {
    std::vector<sync::TrustedKey> trust;
    std::vector<sync::TrustedKey> forget;
  };

  explicit AppSync(Options options);
  void installClosures();
  // Runs `fn` on this object when it still exists: what a store's closure holds.
  std::function<void()> weakly(std::function<void(AppSync&)> fn);
  void startDriver();
  hosts::Date now() const;
  // The team zone of a group whose team has `owner` (empty: the user's own).
  static sync::SyncZone teamZone(const hosts::Uuid& group, const std::string& owner);
  const hosts::GroupTeam* teamOf(const hosts::Uuid& group) const;
  // Notes the stores that could not be read at start and watches the held
  // ones until the user decides.
  void watchLostStores();
  // A store no longer held: the ledgers forget its kinds, which the next
  // full catch-up brings again.
  void storesDecided();

  Options options_;
  connect::ConnectModel& connect_;
  // The session's user defaults, which hold the switch; memory only without them.
  std::shared_ptr<platform::Defaults> defaults_;
  std::unique_ptr<sync::CloudSync> cloud_;
  std::unique_ptr<TeamCloud> teams_;
  TrustTable trust_;
  std::string trustFile_;
  base::HeldStore trustStore_;
  std::optional<std::vector<sync::TrustedKey>> coreKeys_;
  std::map<std::uint64_t, Request> requests_;
  std::uint64_t nextRequest_ = 1;
  std::optional<std::string> acceptFailure_;
  int driverStarts_ = 0;
  std::set<std::string> fontsAsked_;
  // The stores that could not be read at start, and each one's kinds.
  struct LostStore {
    std::function<bool()> held;        // whether the user has yet to decide
    std::set<sync::SyncedKind> kinds;
    bool decided = false;               // held no longer: the driver forgot its records
    bool confirming = false;            // one catch-up ended since; it may have begun before
    bool refetched = false;             // a catch-up begun after the decision ended
  };
  std::vector<LostStore> lostStores_;
  base::Observable::Subscription heldWatch_;
};


// This device's keys as a team holds them: "<type> <base64>" lines, the
// listing line empty without a listing key.
struct DeviceKeys {
  std::string deviceID;
  std::string name;
  std::string login;
  std::string listing;
};
// The groups whose team another owner shares with the user as an editor and
// whose first key of this device differs from `keys` (or is missing).
std::vector<hosts::Uuid> teamsToPublish(const hosts::HostBook& book, const DeviceKeys& keys);

// The app's name as texts show it: the given one, "Tovrel" when it is empty.
std::string appNameOr(const std::string& name);

// The text `acceptFailure` holds when this build cannot sync.
std::string noSyncText(const std::string& appName);

// A failed exchange as a person reads it: the service's own words when it
// gave some ("this invitation has been used"), else what the failure's kind
// means. Alerts show it through connect::sentenceOf.
base::Error readableError(const clouddb::CloudError& error);

}  // namespace norvo::appsync
