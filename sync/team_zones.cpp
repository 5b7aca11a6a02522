// Team zones and their shares: making a group's zone and its zone-wide
// share, joining and leaving someone else's, deleting one's own (which
// waits on disk while sync is off), and the share state handed to the app
// with the owner of someone else's zone filled in.
#include "sync/cloud_sync.h"

#include <filesystem>
#include <utility>

#include "base/json.h"
#include "base/private_file.h"
#include "sync/sync_errors.h"

namespace norvo::sync {

using clouddb::CloudErrorCode;
using clouddb::PendingDatabaseChange;

// ---- making, joining, leaving and deleting team zones ----------------------

void CloudSync::share(const SyncZone& zone, const std::string& title, ShareDone done) {
  // Someone else's zone, a zone without a team group, and a missing container are all refused;
  // done then runs at once, before share returns.
  if (!container_ || zone.isForeign() || !zone.teamGroup()) {
    done(clouddb::cloudFail(CloudErrorCode::badContainer));
    return;
  }
  // Shared again before its deletion went out: the deletion is called off.
  removePendingZoneDeletion(zone);
  std::shared_ptr<clouddb::CloudDatabase> db = container_->privateDatabase();
  // The outer lambda makes the service calls and touches no member of this object. The Resume it
  // returns is handed the CloudSync, and members are changed there. Arguments are captured by
  // value because the caller's references may be gone by then.
  offMain([db, zone, title, run = run_, done = std::move(done)]() -> Resume {
    auto saved = db->modifyZones({zone.zoneID()}, {});
    // Two things can fail: the whole request, or this zone inside a request that went through.
    // Both end up in zoneSaved, so a rejected zone stops the work before a share is written into
    // it.
    clouddb::CloudResult<void> zoneSaved = saved ? clouddb::CloudResult<void>{} : std::unexpected(saved.error());
    if (saved)
      for (const clouddb::ZoneSaveResult& result : saved->saved)
        if (result.zone == zone.zoneID() && !result.result) zoneSaved = result.result;
    if (!zoneSaved) return [done, error = zoneSaved.error()](CloudSync&) { done(std::unexpected(error)); };

    // The zone's share when it has one, untouched; else a new one.
    const clouddb::RecordID shareID = clouddb::zoneShareID(zone.zoneID());
    // Holds an error from the start, so a write that succeeds but returns no share record under
    // this ID still reaches done as a failure.
    clouddb::CloudResult<clouddb::Record> share = clouddb::cloudFail(CloudErrorCode::internalError);
    bool made = false;
    auto found = db->records({shareID});
    if (found && !found->empty() && found->front().result && found->front().result->share() != nullptr) {
      share = std::move(*found->front().result);
    } else {
      // Also reached when the lookup itself failed. With ifServerRecordUnchanged the service turns
      // the new record down if a share is already there, so an existing share and its participants
      // aren't overwritten.
      auto written = db->modifyRecords({clouddb::Record::zoneShare(zone.zoneID(), title)}, {},
                                       clouddb::SavePolicy::ifServerRecordUnchanged, true);
      if (!written) {
        share = std::unexpected(written.error());
      } else {
        for (clouddb::RecordResult& result : written->saved) {
          if (result.id != shareID || !result.result || result.result->share() == nullptr) continue;
          share = std::move(*result.result);
          made = true;
        }
      }
    }
    return [zone, run, made, share = std::move(share), done](CloudSync& sync) mutable {
      // Another run may have begun during the calls, so the zone is noted as saved only for the
      // run that asked. done hears the outcome either way.
      if (sync.current(run)) sync.zonesSaved_.insert(zone);
      if (made) sync.sendSoon();
      done(std::move(share));
    };
  });
}

// Looks without making anything. nullopt covers a missing container, someone else's zone, a failed
// lookup and a zone with no share, so a caller can't take it as proof that none exists.
void CloudSync::existingShare(const SyncZone& zone, std::function<void(std::optional<clouddb::Record>)> done) {
  if (!container_ || zone.isForeign()) {
    done(std::nullopt);
    return;
  }
  std::shared_ptr<clouddb::CloudDatabase> db = container_->privateDatabase();
  offMain([db, zone, done = std::move(done)]() -> Resume {
    std::optional<clouddb::Record> share;
    auto found = db->records({clouddb::zoneShareID(zone.zoneID())});
    if (found && !found->empty() && found->front().result && found->front().result->share() != nullptr)
      share = std::move(*found->front().result);
    return [share = std::move(share), done](CloudSync&) { done(share); };
  });
}

void CloudSync::accept(const clouddb::ShareMetadata& metadata, TeamDone done) {
  // While stopped, a container for this call alone: the invitation is
  // accepted now and read once sync runs.
  std::shared_ptr<clouddb::CloudContainer> container = container_;
  if (!container && platform_.container) container = platform_.container(containerID_);
  if (!container) {
    done(clouddb::cloudFail(CloudErrorCode::badContainer));
    return;
  }
  offMain([container, metadata, done = std::move(done)]() -> Resume {
    auto accepted = container->accept(metadata);
    return [accepted = std::move(accepted), metadata, done](CloudSync& sync) {
      if (!accepted) {
        done(accepted);
        return;
      }
      // The owner is noted before the catch-up, so that if the zone's share arrives during it,
      // tellShare finds the name in owners_ and needn't ask the service.
      sync.noteOwner(metadata.ownerIdentity, SyncZone::fromZoneID(metadata.share.id().zone));
      sync.catchUpAll([done] { done({}); });
    };
  });
}

void CloudSync::leave(const SyncZone& zone, TeamDone done) {
  if (!container_ || !zone.isForeign()) {
    done(clouddb::cloudFail(CloudErrorCode::badContainer));
    return;
  }
  std::shared_ptr<clouddb::CloudDatabase> db = container_->sharedDatabase();
  offMain([db, zone, done = std::move(done)]() -> Resume {
    auto deleted = db->deleteRecord(clouddb::zoneShareID(zone.zoneID()));
    return [zone, deleted = std::move(deleted), done](CloudSync& sync) {
      // A share or zone already gone: left all the same.
      if (!deleted && deleted.error().code() != CloudErrorCode::unknownItem &&
          deleted.error().code() != CloudErrorCode::zoneNotFound) {
        done(deleted);
        return;
      }
      // A zone without a ledger skips teamZoneGone, but the source is still told directly, so the
      // app hears of the departure in both cases.
      if (sync.ledgers_.contains(zone)) {
        sync.teamZoneGone(zone);
      } else if (auto source = sync.source_.lock()) {
        source->zoneGone(zone);
      }
      done({});
    };
  });
}

void CloudSync::deleteTeamZone(const SyncZone& zone) {
  if (zone.isForeign() || !zone.teamGroup()) return;
  // Kept until the service confirms: the app has already dropped the team,
  // and its members would otherwise keep the group for good.
  if (!deleting(zone)) {
    // Written to disk before the engine is looked at: with sync off the method ends at that check,
    // and queueZoneDeletions hands the zone over later. Asking twice keeps one entry.
    zonesToDelete_.push_back(zone);
    saveZoneDeletions();
  }
  if (engine(Scope::kPrivate) == nullptr) return;
  forget(zone);
  engine(Scope::kPrivate)->state().add(
      std::vector<PendingDatabaseChange>{{PendingDatabaseChange::Kind::deleteZone, zone.zoneID()}});
  sendSoon();
}

// Gives the private engine every deletion still kept, including those asked for while it was off.
// The list isn't cleared here, because an entry leaves it only through zoneDeletionDone; one that
// was never confirmed can therefore be queued again.
void CloudSync::queueZoneDeletions() {
  clouddb::SyncEngine* privateEngine = engine(Scope::kPrivate);
  if (privateEngine == nullptr || zonesToDelete_.empty()) return;
  std::vector<PendingDatabaseChange> deletions;
  for (const SyncZone& zone : zonesToDelete_) {
    forget(zone);
    deletions.push_back({PendingDatabaseChange::Kind::deleteZone, zone.zoneID()});
  }
  privateEngine->state().add(deletions);
}

// std::erase returns how many entries went, so the file is rewritten only if the zone was listed.
// A repeated confirmation changes nothing.
void CloudSync::zoneDeletionDone(const SyncZone& zone) {
  if (std::erase(zonesToDelete_, zone) > 0) saveZoneDeletions();
}

// A deletion can sit in both the kept list and the engine's pending changes, and both must be
// cleared. Left in the list, it would be queued again; left in the engine, it could still remove
// the zone that share is about to save.
void CloudSync::removePendingZoneDeletion(const SyncZone& zone) {
  zoneDeletionDone(zone);
  if (clouddb::SyncEngine* privateEngine = engine(Scope::kPrivate))
    privateEngine->state().remove(
        std::vector<PendingDatabaseChange>{{PendingDatabaseChange::Kind::deleteZone, zone.zoneID()}});
}

void CloudSync::loadZoneDeletions() {
  // Having no file is normal, since saveZoneDeletions removes it once the list is empty, so
  // nothing is logged.
  auto bytes = base::readFile(zoneDeletionsPath_);
  if (!bytes) return;
  auto names = base::parseJson(*bytes);
  if (!names || !names->is_array()) {
    log(true, std::string(kZoneDeletionsFileName) + " could not be read; team zones it named stay on the service");
    return;
  }
  for (const auto& name : *names) {
    if (!name.is_string()) continue;
    // The name alone rebuilds the zone, because deleteTeamZone never keeps a foreign one. Entries
    // that aren't strings, have no team group or repeat are skipped: one team zone named twice
    // with a number in between loads as one entry.
    SyncZone zone{name.get<std::string>()};
    if (zone.teamGroup() && !deleting(zone)) zonesToDelete_.push_back(std::move(zone));
  }
}

void CloudSync::saveZoneDeletions() const {
  if (zonesToDelete_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(zoneDeletionsPath_, ignored);
    return;
  }
  base::Json names = base::Json::array();
  for (const SyncZone& zone : zonesToDelete_) names.push_back(zone.name);
  // A failed write is only logged. The list in memory still stands, so the deletion goes ahead in
  // this process but may not be found after a restart.
  if (auto saved = base::writePrivateFile(zoneDeletionsPath_, names.dump(2) + "\n"); !saved)
    log(true, std::string(kZoneDeletionsFileName) + " could not be saved: " + saved.error().text());
}

// ---- share state -------------------------------------------------------------

std::string CloudSync::participantLine(const clouddb::Participant& participant, const clouddb::Share& share) {
  using clouddb::AcceptanceStatus;
  // The role is tested before the permission, so an owner never shows as editor or viewer. A named
  // writer who has accepted and can be looked up gives "editor accepted named contact": the line
  // tells whether a name and contact exist, not what they are.
  std::string line = participant.role == clouddb::ShareRole::owner                      ? "owner"
                     : participant.permission == clouddb::SharePermission::readWrite ? "editor"
                                                                                      : "viewer";
  switch (participant.acceptance) {
    case AcceptanceStatus::accepted:
      line += " accepted";
      break;
    case AcceptanceStatus::pending:
      line += " pending";
      break;
    case AcceptanceStatus::removed:
      line += " removed";
      break;
    case AcceptanceStatus::unknown:
      line += " unknown";
      break;
  }
  line += participant.identity.name.empty() ? " unnamed" : " named";
  line += participant.identity.hasLookupInfo() ? " contact" : " no contact";
  // Compares addresses, not contents, so participant must be the element inside
  // share.participants; a copy would not match.
  if (share.currentUserParticipant() == &participant) line += " (this user)";
  return line;
}

void CloudSync::tellShare(const clouddb::Share& share, const SyncZone& zone) {
  std::string lines;
  for (const clouddb::Participant& participant : share.participants) {
    if (!lines.empty()) lines += "; ";
    lines += participantLine(participant, share);
  }
  const char* access = share.publicPermission == clouddb::SharePermission::none ? "invited only" : "anyone with the link";
  log(false, "the share of " + zone.description() + ", " + access + ": " + lines);

  hosts::TeamShare told = teamShare(share);
  // Stored before the owner is filled in, so noteOwner can later fill the share as the service
  // gave it.
  sharesTold_.insert_or_assign(zone, told);
  if (zone.isForeign()) {
    if (auto owner = owners_.find(zone); owner != owners_.end()) {
      told = told.fillingOwner(owner->second.name, owner->second.contact);
    } else if (!share.url.empty() && std::any_of(told.people.begin(), told.people.end(), [](const auto& person) {
                 return person.role == hosts::TeamShare::Role::kOwner && person.name.empty();
               })) {
      // The answer comes later, so the app is told now with the owner unnamed and again by
      // noteOwner.
      askOwner(zone, share.url);
    }
  }
  if (auto source = source_.lock()) source->teamShare(told, zone);
}

void CloudSync::askOwner(const SyncZone& zone, const std::string& url) {
  // The insert doubles as the check: a second call for the same zone finds it present and returns,
  // leaving one request under way. The container is tested first so that a refused call leaves no
  // mark.
  if (!container_ || !askingOwner_.insert(zone).second) return;
  offMain([container = container_, zone, url]() -> Resume {
    auto metadata = container->shareMetadata(url);
    return [zone, metadata = std::move(metadata)](CloudSync& sync) {
      if (metadata) {
        sync.noteOwner(metadata->ownerIdentity, zone);
      } else {
        sync.log(true, "the owner of " + zone.description() + ": " + describe(metadata.error()));
      }
      // Cleared after success and failure alike; otherwise one failed lookup would block later
      // ones for this zone.
      sync.askingOwner_.erase(zone);
    };
  });
}

void CloudSync::noteOwner(const clouddb::UserIdentity& identity, const SyncZone& zone) {
  Owner owner{personName(identity.name), identity.email.empty() ? identity.phone : identity.email};
  // An identity with neither name nor contact is dropped, so it can't replace an owner already
  // known, and tellShare may still ask.
  if (owner.name.empty() && owner.contact.empty()) return;
  const Owner& noted = owners_.insert_or_assign(zone, std::move(owner)).first->second;
  auto told = sharesTold_.find(zone);
  // No share has been told yet; the owner stays in owners_ for tellShare to use when one comes.
  if (told == sharesTold_.end()) return;
  const hosts::TeamShare filled = told->second.fillingOwner(noted.name, noted.contact);
  if (auto source = source_.lock()) source->teamShare(filled, zone);
}

}  // namespace norvo::sync
