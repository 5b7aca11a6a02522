// The sync controller's insides, for its tests.
#pragma once

#include "sync/cloud_sync.h"

namespace norvo::sync {

// Forwards each call to the CloudSync it was built on and keeps no state of its own, so that
// object must outlive the probe. Accessors that return a reference, such as those for ledgers,
// owners or the catching-up flag, let a test change live state, while the plain values are only
// snapshots. Calls like tellShare and noteOwner run the real code, so a test can drive one step
// and then look at the maps it filled.
class CloudSyncProbe {
 public:
  explicit CloudSyncProbe(CloudSync& sync) : s(sync) {}
  CloudSync& s;
  auto& ledgers() { return s.ledgers_; }
  auto& stores() { return s.stores_; }
  clouddb::SyncEngine* engine(CloudSync::Scope scope) { return s.engine(scope); }
  // An idle controller with no engines doesn't count as settled; at least one must exist, with no
  // setup, send or catch-up under way.
  bool settled() const { return !s.settingUp_ && !s.engines_.empty() && !s.sending_ && !s.catchingUp_; }
  bool sending() const { return s.sending_; }
  bool& catchingUp() { return s.catchingUp_; }
  bool exchangeFailed() const { return s.exchangeFailed_; }
  auto& lastCatchUp() { return s.lastCatchUp_; }
  int fullCatchUps() const { return s.fullCatchUps_; }
  int zoneReads() const { return s.zoneReads_; }
  std::uint64_t sendTicket() const { return s.sendTicket_; }
  void setPhase(connect::SyncPhase phase) { s.setPhase(std::move(phase)); }
  void report(const clouddb::CloudError& error) { s.report("send (private)", error); }
  void saveZone(const SyncZone& zone) { s.saveZone(zone); }
  SyncLedger ledger(const SyncZone& zone) { return s.ledger(zone); }
  std::string ledgerFilePath(const SyncZone& zone) const { return s.ledgerFilePath(zone); }
  void saveLedger(const SyncZone& zone) { s.saveLedger(zone); }
  void forget(const SyncZone& zone) { s.forget(zone); }
  void teamZoneGone(const SyncZone& zone) { s.teamZoneGone(zone); }
  void sendChanges() { s.sendChanges({}); }
  // The engine is dereferenced, so the one for this scope must exist before an event is passed in.
  void handle(const clouddb::SyncEvent& event, CloudSync::Scope scope) { s.handle(event, *s.engine(scope), scope); }
  std::optional<clouddb::RecordZoneChangeBatch> makeBatch(const clouddb::SendChangesContext& context) {
    return s.makeBatch(context, *s.engine(CloudSync::Scope::kPrivate));
  }
  auto& inFlight() { return s.inFlight_; }
  auto& zonesSaved() { return s.zonesSaved_; }
  void applyReceived(const std::vector<SyncLedger::Incoming>& incoming,
                     const std::vector<SyncLedger::Deletion>& deletions, const SyncZone& zone) {
    s.applyReceived(incoming, deletions, zone);
  }
  std::shared_ptr<clouddb::SyncEngineDelegate> delegate(CloudSync::Scope scope) { return s.delegateOf(scope); }
  std::string sharedStatePath() const { return s.sharedStatePath_; }
  void catchUpAll(std::function<void()> done) { s.catchUpAll(std::move(done)); }
  void readZone(const SyncZone& zone, std::function<void(bool)> done) {
    // Picks the database by ownership, shared for someone else's zone and private for one's own.
    // It needs a container to be set.
    s.readZone(zone, zone.isForeign() ? s.container_->sharedDatabase() : s.container_->privateDatabase(),
               std::move(done));
  }
  void tellShare(const clouddb::Share& share, const SyncZone& zone) { s.tellShare(share, zone); }
  void noteOwner(const clouddb::UserIdentity& identity, const SyncZone& zone) { s.noteOwner(identity, zone); }
  auto& owners() { return s.owners_; }
  auto& sharesTold() { return s.sharesTold_; }
  auto& askingOwner() { return s.askingOwner_; }
  auto& zonesToDelete() { return s.zonesToDelete_; }
};

}  // namespace norvo::sync
