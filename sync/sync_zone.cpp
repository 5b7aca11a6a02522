#include "sync/sync_zone.h"

#include <algorithm>
#include <functional>

#include "base/hash.h"
#include "hosts/text.h"

namespace norvo::sync {
namespace {

using clouddb::AcceptanceStatus;
using clouddb::Participant;
using clouddb::SharePermission;
using clouddb::ShareRole;
using Role = hosts::TeamShare::Role;

std::string displayName(const Participant& p) { return personName(p.identity.name); }

Role roleOf(const Participant& p) {
  if (p.role == ShareRole::owner) return Role::kOwner;
  return p.permission == SharePermission::readWrite ? Role::kEditor : Role::kViewer;
}

int rank(const Participant& p) {
  if (p.role == ShareRole::owner) return 0;
  return p.acceptance == AcceptanceStatus::accepted ? 1 : 2;
}

std::string contactOf(const Participant& p) {
  return p.identity.email.empty() ? p.identity.phone : p.identity.email;
}

}  // namespace

std::string personName(const clouddb::PersonName& name) {
  if (name.given.empty()) return name.family;
  if (name.family.empty()) return name.given;
  return name.given + " " + name.family;
}

const SyncZone& SyncZone::personal() {
  static const SyncZone zone{std::string(kPersonalName), std::string(clouddb::kDefaultOwner)};
  return zone;
}

SyncZone SyncZone::team(const hosts::Uuid& group, std::string owner) {
  return SyncZone{std::string(kTeamPrefix) + group.text(), std::move(owner)};
}

std::optional<hosts::Uuid> SyncZone::teamGroup() const {
  if (!name.starts_with(kTeamPrefix)) return std::nullopt;
  return hosts::Uuid::parse(std::string_view(name).substr(kTeamPrefix.size()));
}

bool SyncZone::isKnown() const { return *this == personal() || teamGroup().has_value(); }

std::string SyncZone::description() const { return isForeign() ? name + "@" + owner : name; }

CodedValue SyncZone::coded() const {
  return CodedValue(CodedObject{{"name", CodedValue(name)}, {"owner", CodedValue(owner)}});
}

base::Result<SyncZone> SyncZone::fromCoded(const CodedValue& value) {
  SyncZone zone;
  for (auto [key, field] : {std::pair{"name", &zone.name}, std::pair{"owner", &zone.owner}}) {
    const CodedValue* member = value.member(key);
    if (member == nullptr || member->as<std::string>() == nullptr)
      return base::fail(std::string("a zone's \"") + key + "\" is missing or not a text");
    *field = *member->as<std::string>();
  }
  return zone;
}

std::size_t hashOf(const SyncZone& zone) {
  const std::hash<std::string> text;
  return base::hashCombine(text(zone.name), text(zone.owner));
}

hosts::TeamShare teamShare(const clouddb::Share& share) {
  struct Entry {
    const Participant* participant;
    std::size_t index;  // in the service's list
    std::string name;
  };
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < share.participants.size(); ++i) {
    const Participant& p = share.participants[i];
    if (p.acceptance == AcceptanceStatus::removed) continue;
    entries.push_back(Entry{&p, i, displayName(p)});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const int ra = rank(*a.participant), rb = rank(*b.participant);
    if (ra != rb) return ra < rb;
    return hosts::textBefore(a.name, b.name);
  });

  hosts::TeamShare out;
  for (const Entry& e : entries) {
    const Participant& p = *e.participant;
    const bool isCurrentUser = share.currentUser && *share.currentUser == e.index;
    out.people.push_back(hosts::TeamShare::Person{e.name, contactOf(p), roleOf(p),
                                                  p.acceptance == AcceptanceStatus::accepted,
                                                  isCurrentUser ? std::string(clouddb::kDefaultOwner)
                                                                : p.identity.userID});
  }
  const Participant* me = share.currentUserParticipant();
  out.role = me ? roleOf(*me) : Role::kViewer;
  out.openLink = share.publicPermission != SharePermission::none;
  return out;
}

}  // namespace norvo::sync
