/*
 * Turns a caller's zone name into access rights, and turns a change to a zone into feed entries
 * for the people who see it. All reads and writes go through the transaction the caller passes in,
 * and none of these functions commits it. A store failure comes back as the outer error and ends
 * the function at once, while a refusal is an ordinary inner result. zoneChanged finds its
 * audience through membersOf at the moment it runs, so an account that is no longer an accepted
 * participant by then is reached only through zoneLeft.
 */
#include "server/zone_access.h"

#include "sync/clouddb/wire.h"

namespace norvo::server {

using clouddb::CloudErrorCode;
using clouddb::CloudResult;
using clouddb::cloudFail;

base::Result<CloudResult<ZoneAccess>> resolveZone(store::Transaction& tx, const Caller& caller, store::Scope scope,
                                                  const clouddb::ZoneID& id) {
  const auto notFound = [&] { return CloudResult<ZoneAccess>(cloudFail(CloudErrorCode::zoneNotFound, id.name)); };
  // A caller may name their own zone by the default owner or by their own user id; both count as
  // own, so neither form finds it in the shared scope.
  const bool own = id.owner == clouddb::kDefaultOwner || id.owner == caller.userID;
  if (scope == store::Scope::privateScope) {
    if (!own) return notFound();
    auto zone = tx.zone(caller.account, id.name);
    if (!zone) return std::unexpected(zone.error());
    if (!*zone) return notFound();
    auto owner = tx.accountByID(caller.account);
    if (!owner) return std::unexpected(owner.error());
    if (!*owner) return notFound();
    // seenAs is built from the name alone, whichever of the two owner forms the caller used.
    return CloudResult<ZoneAccess>(
        ZoneAccess{**zone, **owner, true, store::Permission::readWrite, clouddb::ZoneID{id.name}});
  }
  // The shared database shows others' zones only, each by its owner's id.
  if (own) return notFound();
  auto reach = tx.zoneReach(id.owner, id.name, caller.account);
  if (!reach) return std::unexpected(reach.error());
  const auto& [owner, zone, place] = *reach;
  if (!owner) return notFound();
  // An invitation not yet accepted gives no access, even when the zone exists.
  if (zone && place && place->acceptance == store::Acceptance::accepted && place->role != store::Role::owner) {
    return CloudResult<ZoneAccess>(ZoneAccess{*zone, *owner, false, place->permission, id});
  }
  // Only a former member learns that the zone was deleted; anyone else gets the same answer as for
  // a zone that never existed.
  auto former = tx.formerMember(owner->id, id.name, caller.account);
  if (!former) return std::unexpected(former.error());
  if (*former) return CloudResult<ZoneAccess>(cloudFail(CloudErrorCode::userDeletedZone, id.name));
  return notFound();
}

base::Result<std::vector<std::int64_t>> membersOf(store::Transaction& tx, std::int64_t zone) {
  auto people = tx.participants(zone);
  if (!people) return std::unexpected(people.error());
  std::vector<std::int64_t> out;
  for (const store::Participant& p : *people) {
    // Account 0 marks a participant not tied to an account, who has no feed to touch.
    if (p.role != store::Role::owner && p.account != 0 && p.acceptance == store::Acceptance::accepted) {
      out.push_back(p.account);
    }
  }
  return out;
}

base::Status zoneChanged(store::Transaction& tx, const store::Zone& zone, const store::Account& owner,
                         ChangedDatabases& changed) {
  // The last argument is false for a zone that stays in the feed; zoneLeft passes true.
  if (auto s = tx.touchFeed(owner.id, store::Scope::privateScope, owner.userID, zone.name, false); !s) return s;
  changed.emplace(owner.id, store::Scope::privateScope);
  auto members = membersOf(tx, zone.id);
  if (!members) return std::unexpected(members.error());
  for (std::int64_t m : *members) {
    if (auto s = tx.touchFeed(m, store::Scope::sharedScope, owner.userID, zone.name, false); !s) return s;
    changed.emplace(m, store::Scope::sharedScope);
  }
  return {};
}

base::Status zoneLeft(store::Transaction& tx, std::int64_t account, const store::Account& owner,
                      const std::string& zoneName, ChangedDatabases& changed) {
  changed.emplace(account, store::Scope::sharedScope);
  return tx.touchFeed(account, store::Scope::sharedScope, owner.userID, zoneName, true);
}

base::Result<nlohmann::json> renderShare(store::Transaction& tx, const store::Share& share, std::int64_t reader,
                                         const std::string& origin) {
  auto people = tx.participants(share.zone);
  if (!people) return std::unexpected(people.error());
  clouddb::Share out;
  out.title = share.title;
  out.publicPermission = sharePermission(share.publicPermission);
  out.url = origin + "/share/" + share.urlID;
  for (const store::Participant& p : *people) {
    clouddb::Participant q;
    q.role = static_cast<clouddb::ShareRole>(p.role);
    q.permission = sharePermission(p.permission);
    q.acceptance = static_cast<clouddb::AcceptanceStatus>(p.acceptance);
    q.identity.email = p.email;
    q.identity.phone = p.phone;
    if (p.account != 0) {
      auto account = tx.accountByID(p.account);
      if (!account) return std::unexpected(account.error());
      if (*account) {
        q.identity.userID = (*account)->userID;
        q.identity.name = clouddb::PersonName{(*account)->givenName, (*account)->familyName};
        // The account's contact replaces the email stored with the participant, which stays only
        // when no account is found.
        q.identity.email = (*account)->contact;
      }
      // The index is taken before the push below: a reader listed third gets 2.
      if (p.account == reader) out.currentUser = out.participants.size();
    }
    out.participants.push_back(std::move(q));
  }
  return clouddb::wire::shareToJson(out);
}

}  // namespace norvo::server
