// The sync controller: keeps the app's synced records in step with the
// cloud service through two sync engines, one over the private database
// (the personal zone and the team zones this user owns) and one over the
// shared database (team zones other people share with this user), with
// one ledger per zone that remembers what was last agreed on.
//
// It reads and changes the app's data only through a SyncSource, which the
// app's sync side implements and which it holds weakly. Everything here
// runs on the main thread. The asynchronous steps (the account status, an
// engine's send or fetch) run elsewhere and resume through the main queue
// as callbacks; each callback holds the controller weakly and checks the
// run it belongs to, so work that resumes after stop() or after a newer
// start does nothing.
//
// Failures are never shown where they happen: each failed exchange goes
// through report(), which logs it and turns it into the phase.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "connect/app_sync.h"
#include "hosts/team.h"
#include "platform/main_queue.h"
#include "sync/clouddb/cloud_database.h"
#include "sync/clouddb/sync_engine.h"
#include "sync/sync_ledger.h"
#include "sync/sync_ledger_store.h"
#include "sync/sync_zone.h"
#include "sync/synced_item.h"

namespace norvo::sync {

// The app's data as the controller reads and changes it. Main thread only.
class SyncSource {
 public:
  virtual ~SyncSource() = default;
  // The personal zone and one zone per team group.
  virtual std::vector<SyncZone> zones() const = 0;
  // The zone's current items, each once.
  virtual std::vector<SyncedItem> items(const SyncZone& zone) const = 0;
  // The zone's current items among `names`, as items() holds them (the
  // first of two with one name), in any order: what a batch or an arriving
  // change needs, without copying a zone of thousands. By default picked
  // out of items().
  virtual std::vector<SyncedItem> itemsNamed(const SyncZone& zone, const std::unordered_set<std::string>& names) const;
  // Kinds of the zone whose local store could not be read: their empty
  // stand-in is neither sent nor taken as deleted.
  virtual std::set<SyncedKind> unreadableKinds(const SyncZone&) const { return {}; }
  virtual void apply(const std::vector<SyncedItem>& received, const std::vector<SyncedItem>& removed,
                     const SyncZone& zone) = 0;
  // A team zone no longer exists for this user.
  virtual void zoneGone(const SyncZone& zone) = 0;
  // The user's own team zone is no longer synced from this device (the
  // account signed out or changed): its group stays, as the user's own and
  // no longer shared.
  virtual void teamUnshared(const SyncZone& zone) = 0;
  virtual void teamShare(const hosts::TeamShare& share, const SyncZone& zone) = 0;
  // Every zone was read, there is no account, or the user signed out.
  virtual void caughtUp() = 0;
  // The local file to upload with an item, if it has one.
  virtual std::optional<std::string> fileURL(const SyncedItem& item) const = 0;
  virtual void receiveFile(const std::string& path, const std::string& recordName, const SyncZone& zone) = 0;
};

// What the controller needs of this machine; tests replace each part.
struct CloudSyncPlatform {
  // The container of an identifier: the account's view of the service.
  std::function<std::shared_ptr<clouddb::CloudContainer>(const std::string& containerID)> container;
  // Makes an engine; tests wrap it to see the configuration.
  std::function<std::unique_ptr<clouddb::SyncEngine>(clouddb::SyncEngineConfiguration)> engine;
  std::shared_ptr<platform::MainQueue> queue;  // none: the process's main queue
  std::function<std::chrono::system_clock::time_point()> now;  // none: the system clock
  // A clock that keeps counting while the computer sleeps (CLOCK_BOOTTIME).
  std::function<std::chrono::nanoseconds()> bootTime;  // none: the kernel's
  clouddb::SyncEngineTiming timing{};
};

class CloudSync final : public connect::CloudSync {
 public:
  enum class Scope { kPrivate, kShared };
  static constexpr Scope kScopes[] = {Scope::kPrivate, Scope::kShared};
  static constexpr std::string_view kSharedStateFileName = "sync-shared.plist";
  // This user's team zones whose deletion waits for the private engine.
  static constexpr std::string_view kZoneDeletionsFileName = "sync-deletions.json";
  static constexpr std::chrono::seconds kSendDelay{1};
  static constexpr std::chrono::seconds kCatchUpAge{300};
  // How long the private engine's state may wait in memory before the
  // personal ledger is written for it alone.
  static constexpr std::chrono::milliseconds kEngineStateSaveDelay{500};

  // Loads the personal ledger at `ledgerPath` and every team ledger beside
  // it. Never fails: what cannot be read is an empty ledger or left out.
  CloudSync(std::string containerID, const std::string& ledgerPath, CloudSyncPlatform platform);
  ~CloudSync() override;
  CloudSync(const CloudSync&) = delete;
  CloudSync& operator=(const CloudSync&) = delete;

  connect::SyncPhase phase() const override { return phase_; }
  std::optional<std::chrono::system_clock::time_point> lastSynced() const override { return lastSynced_; }

  // Attaches the source and, unless sync runs or is being set up, sets up.
  void start(std::weak_ptr<SyncSource> source);
  void stop();

  // A debounced send pass, kSendDelay after the last request.
  void sendSoon();
  // The app became active: a full catch-up when the last one is older than
  // kCatchUpAge or never happened, else a fetch by every engine.
  void fetchChanges();
  // A full catch-up, then a send pass.
  void syncNow() override;
  // This device signed in, out or to another account: the engines look at
  // the account first (and report the change), then every zone is read
  // again and the pending changes sent. Nothing while no engine runs: a
  // later set-up asks for the account anyway.
  void accountChanged();
  // Fetches when `payload` is a change notice of this container; says
  // whether it was one.
  bool handleRemoteNotification(const nlohmann::json& payload);
  // Reads one team zone again.
  void catchUp(const SyncZone& zone);
  // Every zone's ledger forgets its records of `kinds`, and the ledgers are
  // saved: for a store that lost what it held, so that what it lacks is never
  // sent as deletions and the next full catch-up brings those records again.
  void forgetKinds(const std::set<SyncedKind>& kinds);
  // Downloads the file of one record of `zone` and hands `done` its bytes
  // on the main thread, or none: while stopped, for a record without a
  // file, or on a failure (which is reported).
  using FileDone = std::function<void(std::optional<std::string> bytes)>;
  void fetchFile(const std::string& recordName, const SyncZone& zone, FileDone done);

  // Team zones. Each answer comes on the main thread, also after stop(),
  // but not once the controller is released.
  using ShareDone = std::function<void(clouddb::CloudResult<clouddb::Record> share)>;
  using TeamDone = std::function<void(clouddb::CloudResult<void> result)>;
  // Saves this user's team zone `zone` and hands over its zone-wide share:
  // the one it has, untouched, else a new one titled `title` that invites
  // no one. Fails with badContainer while stopped, for someone else's zone
  // or a zone that names no group.
  void share(const SyncZone& zone, const std::string& title, ShareDone done);
  // The zone-wide share of one of this user's team zones, or none (also
  // while stopped and when the service cannot be asked).
  void existingShare(const SyncZone& zone, std::function<void(std::optional<clouddb::Record> share)> done);
  // A share of one of this user's team zones that this device just saved
  // (people invited, removed or given other rights): told at once, as a
  // share read from the service is, so the group's page need not wait for
  // the next round to show who it is shared with.
  void shareSaved(const clouddb::Share& share, const SyncZone& zone) { tellShare(share, zone); }
  // Joins the share of an invitation, notes its owner, and reads every zone
  // again (which does nothing while stopped).
  void accept(const clouddb::ShareMetadata& metadata, TeamDone done);
  // Leaves someone else's team zone; a share or zone already gone counts as
  // left. Fails with badContainer while stopped or for this user's own zone.
  void leave(const SyncZone& zone, TeamDone done);
  // Ends one of this user's team zones: forgets it here and has the private
  // engine delete it, with its share, on the service. While sync is off
  // the deletion waits, kept on disk, until the private engine next runs.
  void deleteTeamZone(const SyncZone& zone);

  // Whether a full catch-up is due at `now`; one "in the future" is recent.
  static bool fullCatchUpDue(std::chrono::system_clock::time_point now,
                             std::optional<std::chrono::system_clock::time_point> last);
  static std::string_view scopeName(Scope scope) { return scope == Scope::kPrivate ? "private" : "shared"; }
  static Scope scopeOf(const SyncZone& zone) { return zone.isForeign() ? Scope::kShared : Scope::kPrivate; }

  // The bytes an engine state is kept as (a property list holding the
  // engine's own bytes), and back; none for bytes that are not that.
  static std::string encodeEngineState(const clouddb::StateSerialization& state);
  static std::optional<clouddb::StateSerialization> decodeEngineState(std::string_view bytes);

  // How a participant of `share` shows in the log: role, acceptance,
  // whether named, whether reachable; never a name or an address.
  static std::string participantLine(const clouddb::Participant& participant, const clouddb::Share& share);

 private:
  friend class CloudSyncProbe;
  class Delegate;
  using Done = std::function<void()>;

  // One resumption of work begun in run `run`: whether it may go on.
  bool current(std::uint64_t run) const { return run == run_; }
  std::weak_ptr<CloudSync*> weak() const { return self_; }
  // Runs `fn` on the main thread if this controller is still there.
  void later(std::function<void(CloudSync&)> fn);

  void setPhase(connect::SyncPhase phase);
  void setLastSynced(std::optional<std::chrono::system_clock::time_point> when);
  void log(bool error, const std::string& text) const;

  // Set-up.
  void setUp(std::uint64_t run);
  void afterAccountStatus(std::uint64_t run, const clouddb::CloudResult<clouddb::AccountStatus>& status);
  void makeEngine(Scope scope);
  void saveZone(const SyncZone& zone);

  // Ledgers.
  SyncLedger ledger(const SyncZone& zone);
  // The zone's ledger in place, made when the zone has none: a change
  // without copying a ledger of thousands of entries.
  SyncLedger& editLedger(const SyncZone& zone);
  std::string ledgerFilePath(const SyncZone& zone) const;
  void saveLedger(const SyncZone& zone);
  // Writes the personal ledger when it holds an engine state not yet on disk.
  void flushEngineState();
  void forget(const SyncZone& zone);
  void teamZoneGone(const SyncZone& zone);
  // Forgets one of the user's own team zones and keeps its group.
  void ownTeamLeftHere(const SyncZone& zone);

  void report(std::string_view task, const clouddb::CloudError& error);

  // Work.
  void sendChanges(Done done);
  void catchUpAll(Done done);
  void fetchAll(Done done);
  // Has each engine of `scopes` in turn send or fetch, the next once the
  // one before has answered, handing failures to `failed`; then `done`.
  using EngineCall = void (clouddb::SyncEngine::*)(clouddb::SyncScope, clouddb::SyncEngine::Done);
  using Failed = std::function<void(Scope, const clouddb::CloudError&)>;
  void eachEngine(std::uint64_t run, EngineCall call, Failed failed, std::vector<Scope> scopes, std::size_t next,
                  Done done);
  // Full catch-up: both databases listed and every zone read, in passes.
  struct CatchUpRun;
  void listZones(std::shared_ptr<CatchUpRun> catchUp, Scope pass);
  void afterListing(std::shared_ptr<CatchUpRun> catchUp, Scope pass,
                    const clouddb::CloudResult<std::vector<clouddb::ZoneID>>& listed);
  void readListed(std::shared_ptr<CatchUpRun> catchUp, Scope pass, std::vector<SyncZone> zones, std::size_t next);
  void catchUpEnds(const std::shared_ptr<CatchUpRun>& catchUp);
  // Reads every record of `zone` from `db` and applies what the ledger did
  // not know; `done` hears whether the zone was read whole (or is gone).
  void readZone(const SyncZone& zone, std::shared_ptr<clouddb::CloudDatabase> db,
                std::function<void(bool complete)> done);
  // The read streams: each page is decided and applied as it comes, and
  // the deletions once the last has come.
  struct ZonePage;
  struct ZoneRead;
  struct ZoneStream;
  class PageHandoff;
  void zonePage(ZoneStream& stream, ZonePage page);
  void zoneReadEnds(ZoneStream& stream, ZoneRead read);
  // Ends the zone reads under way at their next page.
  void stopZoneReads();
  // Runs `work` on a thread of its own (the service's calls block), then
  // what it gives back on the main thread while this controller is there.
  using Resume = std::function<void(CloudSync&)>;
  void offMain(std::function<Resume()> work);
  void armSend(std::uint64_t ticket, std::chrono::nanoseconds due);
  std::chrono::nanoseconds bootTime() const;
  std::chrono::system_clock::time_point now() const;
  clouddb::SyncEngine* engine(Scope scope) const;

  // Engine events, each handled whole on the main thread.
  void handle(const clouddb::SyncEvent& event, clouddb::SyncEngine& engine, Scope scope);
  void stateUpdate(const clouddb::event::StateUpdate& update, Scope scope);
  void accountChange(const clouddb::event::AccountChange& change, Scope scope);
  void fetchedDatabaseChanges(const clouddb::event::FetchedDatabaseChanges& changes);
  void fetchedRecordZoneChanges(const clouddb::event::FetchedRecordZoneChanges& changes);
  void sentDatabaseChanges(const clouddb::event::SentDatabaseChanges& sent);
  void didFetchRecordZoneChanges(const clouddb::event::DidFetchRecordZoneChanges& fetched);
  void exchangeBegins();
  void exchangeEnded();
  // Starts the personal zone over: its ledger forgets every record, so
  // every local item is offered again; team zones are dropped unless kept.
  void reset(bool keepingTeamZones);
  // Team share state: logs the share, keeps it, fills in the owner of
  // someone else's zone (asking the service once when unknown) and hands
  // it to the source.
  void tellShare(const clouddb::Share& share, const SyncZone& zone);
  void askOwner(const SyncZone& zone, const std::string& url);
  void noteOwner(const clouddb::UserIdentity& identity, const SyncZone& zone);
  // Zone deletions that wait for the private engine, kept on disk.
  void loadZoneDeletions();
  void saveZoneDeletions() const;
  void queueZoneDeletions();
  void zoneDeletionDone(const SyncZone& zone);
  bool deleting(const SyncZone& zone) const {
    return std::find(zonesToDelete_.begin(), zonesToDelete_.end(), zone) != zonesToDelete_.end();
  }

  // The next batch an engine sends: up to kMaxBatchChanges pending changes
  // in the context's scope, each save built from the item as it is now.
  // Pending changes that have become pointless leave the engine instead.
  std::optional<clouddb::RecordZoneChangeBatch> makeBatch(const clouddb::SendChangesContext& context,
                                                          clouddb::SyncEngine& engine);
  // The local items of the records a batch or an event names, by zone and
  // record name: asked of the source once per zone, by name, since a zone
  // may hold thousands, too many to copy for a few.
  using ItemCache = std::unordered_map<SyncZone, std::unordered_map<std::string, SyncedItem>>;
  static ItemCache lookUp(const std::vector<clouddb::RecordID>& ids, const SyncSource& source);
  // The item of `id` among those looked up; null when the source has none.
  static const SyncedItem* localItem(const clouddb::RecordID& id, const ItemCache& cache);

  // Carries out the ledger's decisions on what arrived for `zone`, whose
  // changed ledger is already in `ledgers_`.
  void applyReceived(const std::vector<SyncLedger::Incoming>& incoming,
                     const std::vector<SyncLedger::Deletion>& deletions, const SyncZone& zone);

  // Sent changes: the ledgers learn what the service took, and refusals
  // turn into merges, sends again, put-backs, dropped or remade zones.
  void sentRecordZoneChanges(const clouddb::event::SentRecordZoneChanges& sent, clouddb::SyncEngine& engine);
  // Replaces changes the service refused for lack of permission with what
  // it last confirmed; an item it never had is removed.
  void putBack(const std::vector<std::string>& names, const SyncZone& zone);
  void saveLedgers(const std::unordered_set<SyncZone>& zones);
  void removePendingZoneDeletion(const SyncZone& zone);
  // The engine delegate of a scope, for tests.
  std::shared_ptr<clouddb::SyncEngineDelegate> delegateOf(Scope scope) const;

  std::shared_ptr<CloudSync*> self_;
  CloudSyncPlatform platform_;
  std::shared_ptr<platform::MainQueue> queue_;

  connect::SyncPhase phase_;
  std::optional<std::chrono::system_clock::time_point> lastSynced_;
  std::string containerID_;
  std::string folder_;
  SyncLedgerStore personalStore_;
  std::unordered_map<SyncZone, SyncLedger> ledgers_;
  std::unordered_map<SyncZone, SyncLedgerStore> stores_;
  std::string sharedStatePath_;
  std::weak_ptr<SyncSource> source_;
  std::shared_ptr<clouddb::CloudContainer> container_;
  std::map<Scope, std::shared_ptr<Delegate>> delegates_;
  std::map<Scope, std::unique_ptr<clouddb::SyncEngine>> engines_;
  std::unordered_set<SyncZone> zonesSaved_;
  // Items handed to an engine in a batch and not yet confirmed either way.
  std::map<clouddb::RecordID, SyncedItem> inFlight_;
  std::uint64_t sendTicket_ = 0;  // a newer ticket cancels the armed debounce
  bool sending_ = false;
  bool sendAgain_ = false;
  bool catchingUp_ = false;
  std::unordered_set<SyncZone> reading_;
  std::vector<std::weak_ptr<PageHandoff>> handoffs_;  // of the zone reads under way
  std::optional<std::chrono::system_clock::time_point> lastCatchUp_;
  bool exchangeFailed_ = false;
  struct Owner {
    std::string name, contact;
  };
  std::unordered_map<SyncZone, Owner> owners_;
  std::unordered_map<SyncZone, hosts::TeamShare> sharesTold_;
  std::unordered_set<SyncZone> askingOwner_;
  // This user's team zones to delete on the service until it confirms, in
  // the order asked; on disk so that a stop or a crash keeps them.
  std::vector<SyncZone> zonesToDelete_;
  std::string zoneDeletionsPath_;
  // The private engine's latest state is only in memory; a write is armed.
  bool engineStateUnsaved_ = false;

  // The run: advanced by every set-up and by stop(); work of an older run
  // stops where it resumes.
  std::uint64_t run_ = 0;
  bool settingUp_ = false;
  int fullCatchUps_ = 0;  // begun, for tests
  int zoneReads_ = 0;     // begun, for tests
};

// Queues in `state` a save or delete for every record of `zone` whose
// local item differs from the ledger, unless the same change is pending.
// Gives the number queued. Runs without suspension.
std::size_t queueZoneChanges(clouddb::SyncEngineState& state, const SyncZone& zone, const SyncLedger& ledger,
                             const std::vector<SyncedItem>& items, const std::set<SyncedKind>& unreadable);

}  // namespace norvo::sync
