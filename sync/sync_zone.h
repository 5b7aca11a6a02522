// Record zones: the personal zone "Norvo" of this user, one team zone
// "team-<group UUID>" per shared host group (this user's own, or someone
// else's reached through the shared database), and how a zone's share
// becomes the TeamShare the host book keeps for the group.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"
#include "hosts/team.h"
#include "hosts/uuid.h"
#include "sync/clouddb/ids.h"
#include "sync/clouddb/record.h"
#include "sync/coded_value.h"

namespace norvo::sync {

struct SyncZone {
  std::string name;
  std::string owner{clouddb::kDefaultOwner};

  static constexpr std::string_view kPersonalName = "Norvo";
  static constexpr std::string_view kTeamPrefix = "team-";

  static const SyncZone& personal();
  // The zone of a shared group: "team-" and the UUID in upper case.
  static SyncZone team(const hosts::Uuid& group, std::string owner);
  static SyncZone fromZoneID(const clouddb::ZoneID& id) { return SyncZone{id.name, id.owner}; }

  // The group of a team zone: what follows "team-" read as a UUID (either case).
  std::optional<hosts::Uuid> teamGroup() const;
  // Someone else's zone.
  bool isForeign() const { return owner != clouddb::kDefaultOwner; }
  // The personal zone, or a zone that names a group.
  bool isKnown() const;
  clouddb::ZoneID zoneID() const { return clouddb::ZoneID{name, owner}; }
  // For logs: the name, with "@" and the owner when it is someone else's.
  std::string description() const;

  // {"name": …, "owner": …}; both are required to read, other members ignored.
  CodedValue coded() const;
  [[nodiscard]] static base::Result<SyncZone> fromCoded(const CodedValue& value);

  bool operator==(const SyncZone&) const = default;
};

std::size_t hashOf(const SyncZone& zone);

// The team of a zone's share: people ranked owner, accepted, the rest (by
// name within a rank, keeping the service's order between equal names),
// removed people left out; this user's role; whether anyone with the link
// may open it. A person's name is their name parts joined by one space.
hosts::TeamShare teamShare(const clouddb::Share& share);

// A person's name as the service holds it: its parts joined by one space.
std::string personName(const clouddb::PersonName& name);

}  // namespace norvo::sync

template <>
struct std::hash<norvo::sync::SyncZone> {
  std::size_t operator()(const norvo::sync::SyncZone& z) const { return norvo::sync::hashOf(z); }
};
