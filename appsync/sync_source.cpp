// AppSync as the driver's source: which zones the app has data for, each
// zone's items read from the stores, and what arrived handed back to the
// stores that own each kind. The stores' own rules for what they take stay
// theirs; this file only sorts items by kind and zone.
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <unordered_set>

#include "appsync/app_sync.h"
#include "session/triggers_model.h"
#include "settings/terminal_settings_store.h"
#include "snippets/snippets_model.h"

namespace norvo::appsync {
namespace {

using sync::SyncedItem;
using sync::SyncedKind;

// The kinds a team zone carries; everything else belongs to the personal zone.
constexpr SyncedKind kTeamZoneKinds[] = {SyncedKind::kHost, SyncedKind::kGroup, SyncedKind::kMemberKey};

// The kinds whose records live in "hosts.json".
const std::set<SyncedKind>& hostBookKinds() {
  // Built on the first call and shared by reference; watchLostStores copies it into one entry for
  // the whole book. A kind kept in the book must be listed here, or its absence from an unreadable
  // book could pass for a deletion.
  static const std::set<SyncedKind> kinds{
      SyncedKind::kHost,       SyncedKind::kGroup,    SyncedKind::kKeepShells, SyncedKind::kForward,
      SyncedKind::kFavourite,  SyncedKind::kDevice,   SyncedKind::kApproval,   SyncedKind::kRevokedKey,
      SyncedKind::kCloud,      SyncedKind::kMemberKey, SyncedKind::kPushRules, SyncedKind::kPushHostKey};
  return kinds;
}

// Relies on the enumerators running from 0 to kSyncedKindCount - 1 without gaps, as does the array
// that Wanted indexes by kind.
std::set<SyncedKind> allKinds() {
  std::set<SyncedKind> kinds;
  for (std::size_t i = 0; i < sync::kSyncedKindCount; ++i) kinds.insert(static_cast<SyncedKind>(i));
  return kinds;
}

// Keeps the order of `records`. T has to be one of the alternatives of SyncedItem::Payload.
template <class T>
void appendEach(std::vector<SyncedItem>& out, const std::vector<T>& records) {
  for (const auto& r : records) out.emplace_back(SyncedItem::Payload(r));
}

// Gives nullopt for a file that cannot be opened, but an empty string for an empty one: inserting
// no characters sets failbit on `bytes`, not on `in`. Binary mode leaves the bytes as they are on
// disk, which matters for font files, whose digest is compared later.
std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

// The owner a zone speaks for in the book: empty for the user's own zones.
std::string bookOwner(const sync::SyncZone& zone) { return zone.isForeign() ? zone.owner : std::string(); }

}  // namespace

// The personal zone comes first and is there even without teams; team zones follow in the order of
// the book's map. One own team and one of another owner make three zones.
std::vector<sync::SyncZone> AppSync::zones() const {
  std::vector<sync::SyncZone> out{sync::SyncZone::personal()};
  for (const auto& [group, team] : connect_.book().teams) out.push_back(teamZone(group, team.owner));
  return out;
}

// Every item, or those some record names can be: the kinds the names
// begin with, and for hosts and groups, which a zone holds most of, the
// ids the names carry, so that a few of ten thousand hosts are not found
// by copying them all.
struct AppSync::Wanted {
  const std::unordered_set<std::string>* names = nullptr;  // none: every item
  std::array<bool, sync::kSyncedKindCount> kinds{};
  // Filled only by named(). Under a name filter an empty set means that no host or group matches,
  // not that all do.
  std::unordered_set<hosts::Uuid> hosts, groups;

  // The result keeps a pointer to `names`, so the caller's set must outlive it. A name with no
  // known prefix is skipped. A known prefix with a bad id still turns its kind on:
  // "host-not-an-id" sets the kHost flag but adds no id, so the hosts are scanned and none
  // matches.
  static Wanted named(const std::unordered_set<std::string>& names) {
    Wanted wanted;
    wanted.names = &names;
    for (const std::string& name : names) {
      const auto kind = SyncedItem::kindOfName(name);
      if (!kind) continue;
      wanted.kinds[static_cast<std::size_t>(*kind)] = true;
      // Parses what follows the prefix, so "host-" plus an id gives that id. For kinds other than
      // hosts and groups the result goes unused, whether or not it parses.
      const auto id = hosts::Uuid::parse(std::string_view(name).substr(SyncedItem::namePrefix(*kind).size()));
      if (id && *kind == SyncedKind::kHost) wanted.hosts.insert(*id);
      if (id && *kind == SyncedKind::kGroup) wanted.groups.insert(*id);
    }
    return wanted;
  }
  // The null test has to come first: a default Wanted has every flag false and yet stands for all
  // kinds.
  bool kind(SyncedKind k) const { return names == nullptr || kinds[static_cast<std::size_t>(k)]; }
  bool host(const hosts::Uuid& id) const { return names == nullptr || hosts.contains(id); }
  bool group(const hosts::Uuid& id) const { return names == nullptr || groups.contains(id); }
};

std::vector<SyncedItem> AppSync::items(const sync::SyncZone& zone) const { return zoneItems(zone, Wanted{}); }

// Wanted only narrows the search, since for kinds other than hosts and groups it lets whole kinds
// through. The exact match on the record name happens here, and of two items with the same name
// the first is kept.
std::vector<SyncedItem> AppSync::itemsNamed(const sync::SyncZone& zone,
                                            const std::unordered_set<std::string>& names) const {
  std::vector<SyncedItem> out;
  std::unordered_set<std::string> seen;
  for (SyncedItem& item : zoneItems(zone, Wanted::named(names))) {
    std::string name = item.recordName();
    // The order of the two tests matters: insert moves `name` away, so contains must read it
    // before.
    if (names.contains(name) && seen.insert(std::move(name)).second) out.push_back(std::move(item));
  }
  return out;
}

// A zone that is neither personal nor a team's gives no items. A team zone lists its group first,
// then the hosts, then the member keys.
std::vector<SyncedItem> AppSync::zoneItems(const sync::SyncZone& zone, const Wanted& wanted) const {
  const auto group = zone.teamGroup();
  if (!group) return zone == sync::SyncZone::personal() ? personalItems(wanted) : std::vector<SyncedItem>{};
  const hosts::GroupTeam* team = teamOf(*group);
  // The whole zone is compared, owner included. A group that the book files under "_olga" but that
  // is asked for under the default owner gives nothing, so a team's hosts are never listed for
  // another owner's zone of the same group.
  if (team == nullptr || zone != teamZone(*group, team->owner)) return {};
  const hosts::HostBook& book = connect_.book();
  std::vector<SyncedItem> out;
  // No test of the kind is needed, as named() puts an id into `groups` only for a group's name.
  if (const auto* g = book.group(*group); g != nullptr && wanted.group(g->id)) out.emplace_back(SyncedItem::Payload(*g));
  if (wanted.kind(SyncedKind::kHost)) {
    // Both sides are optionals and `group` holds a value here, so a host without a group never
    // matches.
    for (const auto& host : book.hosts)
      if (host.groupID == group && wanted.host(host.id)) out.emplace_back(SyncedItem::Payload(host));
  }
  if (wanted.kind(SyncedKind::kMemberKey)) appendEach(out, team->memberKeys);
  return out;
}

// Hosts and groups of a team are left out here because zoneItems lists them in the team's zone.
// The other kinds are taken whole, so a forward, favourite or keep choice for a team host stays
// personal.
std::vector<SyncedItem> AppSync::personalItems(const Wanted& wanted) const {
  const hosts::HostBook& book = connect_.book();
  std::vector<SyncedItem> out;
  // Only a full listing reserves. A named one may pick a single host, and room for the whole book
  // would be wasted on it. The size is a hint; the vector still grows past it.
  if (wanted.names == nullptr) out.reserve(book.hosts.size() + book.forwards.size() + book.favourites.size() + 64);
  // Takes all records of a kind or none; itemsNamed drops the ones not asked for.
  auto some = [&](SyncedKind kind, const auto& records) {
    if (wanted.kind(kind)) appendEach(out, records);
  };
  if (wanted.kind(SyncedKind::kHost)) {
    // A host is personal if it has no group or its group is no team. This is the counterpart of
    // the groupID test in zoneItems, so a host is listed in one zone only; listing it in two would
    // sync it twice.
    for (const auto& host : book.hosts)
      if (wanted.host(host.id) && (!host.groupID || !book.teams.contains(*host.groupID)))
        out.emplace_back(SyncedItem::Payload(host));
  }
  if (wanted.kind(SyncedKind::kGroup)) {
    for (const auto& group : book.groups)
      if (wanted.group(group.id) && !book.teams.contains(group.id)) out.emplace_back(SyncedItem::Payload(group));
  }
  if (wanted.kind(SyncedKind::kKeepShells))
    for (const auto& [host, choice] : book.keepShells) out.push_back(SyncedItem::keepShells(host, choice));
  if (wanted.kind(SyncedKind::kHostKey)) {
    for (auto& key : keysForCore()) {
      // The lookup must come before the key is moved into the item. `mark` points into trust_, so
      // it stays valid after the move. A key without a mark is still listed, with no trust value.
      const auto mark = trust_.find(key);
      out.push_back(SyncedItem::hostKey(
          std::move(key), mark == trust_.end() ? std::nullopt : std::optional<sync::KeyTrust>(mark->second)));
    }
  }
  if (options_.snippets != nullptr) some(SyncedKind::kSnippet, options_.snippets->book().snippets);
  if (options_.triggers != nullptr) some(SyncedKind::kTrigger, options_.triggers->book().triggers);
  some(SyncedKind::kForward, book.forwards);
  some(SyncedKind::kFavourite, book.favourites);
  some(SyncedKind::kDevice, book.devices);
  some(SyncedKind::kApproval, book.approvals);
  some(SyncedKind::kRevokedKey, book.revokedKeys);
  some(SyncedKind::kCloud, book.clouds);
  // The book holds at most one set of push rules, so this is a single item and not a list.
  if (book.pushRules && wanted.kind(SyncedKind::kPushRules)) out.emplace_back(SyncedItem::Payload(*book.pushRules));
  some(SyncedKind::kPushHostKey, book.pushHostKeys);
  auto looks = looksItems(wanted);
  out.insert(out.end(), std::make_move_iterator(looks.begin()), std::make_move_iterator(looks.end()));
  return out;
}

// Without a looks store there is nothing to list, and unreadableKinds then reports the same three
// kinds, so that the gap is not taken for deletions. Looks without any dated field count as empty
// and make no item.
std::vector<SyncedItem> AppSync::looksItems(const Wanted& wanted) const {
  std::vector<SyncedItem> out;
  const settings::TerminalSettingsStore* looks = options_.looks;
  if (looks == nullptr) return out;
  if (wanted.kind(SyncedKind::kLooks) && !looks->looks().isEmpty()) out.emplace_back(SyncedItem::Payload(looks->looks()));
  if (wanted.kind(SyncedKind::kTheme)) appendEach(out, looks->themes().synced());
  if (wanted.kind(SyncedKind::kFont)) appendEach(out, looks->fonts().syncableFiles());
  return out;
}

// Names the kinds whose absence from items() says nothing about deletion. It has to agree with
// what apply drops: a kind that is dropped on arrival but not named here would look like a record
// the user had deleted.
std::set<SyncedKind> AppSync::unreadableKinds(const sync::SyncZone& zone) const {
  std::set<SyncedKind> kinds;
  if (zone.teamGroup()) {
    // A team zone carries hosts, its group and member keys; whatever else
    // arrives there was dropped, and its record is not this device's to delete.
    kinds = allKinds();
    // Starting from all kinds and taking three away means that a kind added to the enum later
    // counts as unreadable in team zones until kTeamZoneKinds lists it.
    for (SyncedKind k : kTeamZoneKinds) kinds.erase(k);
  } else if (zone == sync::SyncZone::personal()) {
    // applyPersonal ignores member keys and personalItems never lists them.
    kinds.insert(SyncedKind::kMemberKey);
    if (options_.looks == nullptr) kinds.insert({SyncedKind::kLooks, SyncedKind::kTheme, SyncedKind::kFont});
  } else {
    // Such a zone gets no items and takes no arrivals. The lost stores could add nothing to the
    // full set, hence the early return.
    return allKinds();
  }
  // A lost store's kinds stay in the set after the user has decided, until caughtUp marks them
  // refetched. They are added for team zones as well, since the hosts of a team live in the same
  // book.
  for (const LostStore& lost : lostStores_)
    if (!lost.refetched) kinds.insert(lost.kinds.begin(), lost.kinds.end());
  return kinds;
}

// Arrivals for a zone that is neither a team's nor the personal one are ignored.
void AppSync::apply(const std::vector<SyncedItem>& received, const std::vector<SyncedItem>& removed,
                    const sync::SyncZone& zone) {
  if (const auto group = zone.teamGroup()) return applyTeam(*group, bookOwner(zone), received, removed);
  if (zone == sync::SyncZone::personal()) applyPersonal(received, removed);
}

void AppSync::applyTeam(const hosts::Uuid& group, const std::string& owner, const std::vector<SyncedItem>& received,
                        const std::vector<SyncedItem>& removed) {
  connect::ConnectModel::TeamRecords records;
  // Other kinds match none of the three tests and are left out without an error.
  for (const auto& item : received) {
    if (const auto* h = item.as<hosts::SavedHost>()) records.hosts.push_back(*h);
    else if (const auto* g = item.as<hosts::HostGroup>()) records.groups.push_back(*g);
    else if (const auto* k = item.as<hosts::TeamMemberKey>()) {
      // The item's publisher was read from the service's bookkeeping, which
      // named the same account as creator and last modifier.
      const std::string publisher = k->publisher.value_or("");
      records.memberKeys.push_back({*k, publisher, publisher});
    }
  }
  for (const auto& item : removed) {
    if (const auto* h = item.as<hosts::SavedHost>()) records.removedHosts.push_back(h->id);
    else if (const auto* g = item.as<hosts::HostGroup>()) records.removedGroups.push_back(g->id);
    else if (const auto* k = item.as<hosts::TeamMemberKey>()) records.removedMemberKeys.push_back(k->deviceID);
  }
  // Called even if no item was of a team kind. publishDevice comes second, so that it finds the
  // book with the new records in it.
  connect_.applyTeamRecords(group, owner, records);
  publishDevice();
}

// Sorts everything into one batch per store first and applies the batches after that, so each
// store changes once per call. A store whose batch is empty is not called at all.
void AppSync::applyPersonal(const std::vector<SyncedItem>& received, const std::vector<SyncedItem>& removed) {
  connect::ConnectModel::PersonalRecords personal;
  connect::ConnectModel::DeviceRecords devices;
  // Keyed by host, with an empty value meaning removal, so one host ends with one outcome. If
  // "gone" arrives and is removed in the same call, the second loop overwrites the choice with
  // nullopt.
  std::map<std::string, std::optional<hosts::KeepChoice>> keepShells;
  std::vector<snippets::Snippet> snippets;
  std::vector<snippets::Uuid> removedSnippets;
  std::vector<triggers::Trigger> triggers;
  std::vector<std::string> removedTriggers;
  std::vector<hosts::CloudInventory> clouds;
  std::vector<hosts::Uuid> removedClouds;
  // A single value, so of two arriving sets of rules the later one replaces the earlier.
  std::optional<hosts::PushRules> pushRules;
  bool pushRulesRemoved = false;
  std::vector<hosts::PushHostKey> pushKeys;
  std::vector<std::string> removedPushKeys;
  std::optional<settings::Looks> looks;
  std::vector<settings::SyncedTheme> themes;
  std::vector<std::string> removedThemes;
  std::vector<settings::SyncedFont> fonts;
  std::vector<std::string> removedFonts;

  for (const auto& item : received) {
    std::visit(
        [&]<class T>(const T& r) {
          // A payload type without a branch compiles to nothing and is dropped in silence. A new
          // synced type needs a branch here and one among the removals.
          if constexpr (std::is_same_v<T, hosts::SavedHost>) personal.hosts.push_back(r);
          else if constexpr (std::is_same_v<T, hosts::HostGroup>) personal.groups.push_back(r);
          else if constexpr (std::is_same_v<T, sync::KeepShells>) keepShells[r.host] = r.choice;
          else if constexpr (std::is_same_v<T, snippets::Snippet>) snippets.push_back(r);
          else if constexpr (std::is_same_v<T, triggers::Trigger>) triggers.push_back(r);
          else if constexpr (std::is_same_v<T, hosts::SavedForward>) personal.forwards.push_back(r);
          else if constexpr (std::is_same_v<T, hosts::SavedFavourite>) personal.favourites.push_back(r);
          else if constexpr (std::is_same_v<T, hosts::UserDevice>) devices.devices.push_back(r);
          else if constexpr (std::is_same_v<T, hosts::DeviceApproval>) devices.approvals.push_back(r);
          else if constexpr (std::is_same_v<T, hosts::RevokedKey>) devices.revokedKeys.push_back(r);
          else if constexpr (std::is_same_v<T, hosts::CloudInventory>) clouds.push_back(r);
          else if constexpr (std::is_same_v<T, hosts::PushRules>) pushRules = r;
          else if constexpr (std::is_same_v<T, hosts::PushHostKey>) pushKeys.push_back(r);
          else if constexpr (std::is_same_v<T, settings::Looks>) looks = r;
          else if constexpr (std::is_same_v<T, settings::SyncedTheme>) themes.push_back(r);
          else if constexpr (std::is_same_v<T, settings::SyncedFont>) fonts.push_back(r);
          // Host keys go through the trust steps below; member keys belong
          // to team zones only.
        },
        item.payload());
  }
  // Must run after the arrivals for a keep choice's removal to win. Most kinds hand on only an id;
  // approvals and revoked keys go on whole. A removed looks item has no branch and changes
  // nothing.
  for (const auto& item : removed) {
    std::visit(
        [&]<class T>(const T& r) {
          if constexpr (std::is_same_v<T, hosts::SavedHost>) personal.removedHosts.push_back(r.id);
          else if constexpr (std::is_same_v<T, hosts::HostGroup>) personal.removedGroups.push_back(r.id);
          // A removal after an arrival of the same choice in one call wins.
          else if constexpr (std::is_same_v<T, sync::KeepShells>) keepShells[r.host] = std::nullopt;
          else if constexpr (std::is_same_v<T, snippets::Snippet>) removedSnippets.push_back(r.id);
          else if constexpr (std::is_same_v<T, triggers::Trigger>) removedTriggers.push_back(r.id);
          else if constexpr (std::is_same_v<T, hosts::SavedForward>) personal.removedForwards.push_back(r.id);
          else if constexpr (std::is_same_v<T, hosts::SavedFavourite>) personal.removedFavourites.push_back(r.id);
          else if constexpr (std::is_same_v<T, hosts::UserDevice>) devices.removedDevices.push_back(r.deviceID);
          else if constexpr (std::is_same_v<T, hosts::DeviceApproval>) devices.removedApprovals.push_back(r);
          else if constexpr (std::is_same_v<T, hosts::RevokedKey>) devices.removedRevokedKeys.push_back(r);
          else if constexpr (std::is_same_v<T, hosts::CloudInventory>) removedClouds.push_back(r.id);
          else if constexpr (std::is_same_v<T, hosts::PushRules>) pushRulesRemoved = true;
          else if constexpr (std::is_same_v<T, hosts::PushHostKey>) removedPushKeys.push_back(r.keyID);
          else if constexpr (std::is_same_v<T, settings::SyncedTheme>) removedThemes.push_back(r.id);
          else if constexpr (std::is_same_v<T, settings::SyncedFont>) removedFonts.push_back(r.hash);
        },
        item.payload());
  }

  if (settings::TerminalSettingsStore* store = options_.looks) {
    // Themes and fonts go in before the looks, so that whatever setLooks sets off finds the
    // libraries up to date.
    if (!themes.empty() || !removedThemes.empty()) store->themes().applySynced(themes, removedThemes);
    if (!fonts.empty() || !removedFonts.empty()) {
      // A font item carries only the description of the file. The bytes are fetched separately,
      // once the library knows which files it lacks.
      store->fonts().applySynced(fonts, removedFonts);
      fetchMissingFonts();
    }
    if (looks) {
      // The arriving looks already hold the merge with the local ones:
      // taking them in is no local edit to send.
      auto announce = store->onLooksChange();
      // Puts a callback that does nothing in place for the length of setLooks and then restores
      // the old one. This depends on setLooks announcing its change before it returns.
      store->setOnLooksChange([] {});
      store->setLooks(std::move(*looks));
      store->setOnLooksChange(std::move(announce));
    }
  }
  if ((!triggers.empty() || !removedTriggers.empty()) && options_.triggers != nullptr)
    options_.triggers->applySynced(triggers, removedTriggers);
  if ((!snippets.empty() || !removedSnippets.empty()) && options_.snippets != nullptr)
    options_.snippets->applySynced(snippets, removedSnippets);
  // Has to come before the test below, which decides by personal.keepShells whether the book is
  // touched.
  personal.keepShells.assign(keepShells.begin(), keepShells.end());
  if (!personal.hosts.empty() || !personal.removedHosts.empty() || !personal.groups.empty() ||
      !personal.removedGroups.empty() || !personal.keepShells.empty() || !personal.forwards.empty() ||
      !personal.removedForwards.empty() || !personal.favourites.empty() || !personal.removedFavourites.empty())
    connect_.applySyncedRecords(personal);
  if (!clouds.empty() || !removedClouds.empty()) connect_.applySyncedClouds(clouds, removedClouds);
  if (!devices.devices.empty() || !devices.removedDevices.empty() || !devices.approvals.empty() ||
      !devices.removedApprovals.empty() || !devices.revokedKeys.empty() || !devices.removedRevokedKeys.empty())
    connect_.applySyncedDevices(devices);
  if (pushRules || pushRulesRemoved || !pushKeys.empty() || !removedPushKeys.empty())
    connect_.applySyncedPush(pushRules, pushRulesRemoved, pushKeys, removedPushKeys);
  // Gets the full lists, because the two loops above skip host keys.
  applyArrivingTrust(received, removed);
}

// Works for own and foreign teams alike, with an empty owner standing for the user's own. The
// personal zone has no team group and is ignored.
void AppSync::zoneGone(const sync::SyncZone& zone) {
  if (const auto group = zone.teamGroup()) connect_.endTeam(*group, bookOwner(zone));
}

// The group and its hosts stay, the user's own; they go on syncing through
// the personal zone of whichever account this device syncs with next.
void AppSync::teamUnshared(const sync::SyncZone& zone) {
  // Only the user's own team can be ended this way; a foreign zone is left to zoneGone.
  if (const auto group = zone.teamGroup(); group && !zone.isForeign()) connect_.endOwnTeam(*group);
}

void AppSync::teamShare(const hosts::TeamShare& share, const sync::SyncZone& zone) {
  const auto group = zone.teamGroup();
  if (!group) return;
  connect_.updateTeamShare(*group, bookOwner(zone), share.role, share.people, share.openLink);
  publishDevice();
}

void AppSync::caughtUp() {
  // Happens at the first catch-up only. The flag is set before publishing, so code reached from
  // publishTeamHosts already sees it as true.
  if (!connect_.teamHostsKnown()) {
    connect_.setTeamHostsKnown(true);
    connect_.publishTeamHosts();
  }
  // Approves this device only: another device's record stays waiting for
  // the user.
  connect_.noteThisDevice();
  // A store the user decided on had its records forgotten by the ledgers.
  // The first catch-up to end after that may have read the zone before they
  // forgot (a running catch-up is not started again); the next one cannot.
  bool again = false;
  // Takes a decided store through two catch-ups. If the user decides while catch-up A runs, the
  // end of A sets `confirming` and asks for B, and the end of B sets `refetched`, after which
  // unreadableKinds no longer names its kinds. An undecided store is passed over.
  for (LostStore& lost : lostStores_) {
    if (!lost.decided || lost.refetched) continue;
    if (lost.confirming) {
      lost.refetched = true;
    } else {
      lost.confirming = true;
      again = true;
    }
  }
  // One request serves all the stores that began confirming in this call.
  if (again && cloud_) cloud_->syncNow();
  fetchMissingFonts();
}

// Only fonts have a file. One whose bytes have not arrived gives nullopt, and the error_code form
// of is_regular_file answers false instead of throwing.
std::optional<std::string> AppSync::fileURL(const SyncedItem& item) const {
  const auto* font = item.as<settings::SyncedFont>();
  if (font == nullptr || options_.looks == nullptr) return std::nullopt;
  const auto path = options_.looks->fonts().fileURL(*font);
  std::error_code ec;
  if (!path || !std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
  return path->string();
}

void AppSync::receiveFile(const std::string& path, const std::string& recordName, const sync::SyncZone& zone) {
  // Must equal the prefix that SyncedItem gives font records, since the rest of the name is taken
  // as the hash.
  constexpr std::string_view kFontPrefix = "font-";
  if (zone != sync::SyncZone::personal() || !recordName.starts_with(kFontPrefix) || options_.looks == nullptr) return;
  const auto bytes = readWhole(path);
  if (!bytes) return;
  // The library compares the bytes with this hash and drops them on a mismatch.
  options_.looks->fonts().receive(*bytes, std::string_view(recordName).substr(kFontPrefix.size()));
}

void AppSync::fetchMissingFonts() {
  if (!cloud_ || options_.looks == nullptr) return;
  // Shared, because the downloads go on after this method has returned.
  auto missing = std::make_shared<std::vector<settings::SyncedFont>>();
  for (auto& font : options_.looks->fonts().missingFiles())
    if (!fontsAsked_.contains(font.hash)) missing->push_back(std::move(font));
  if (missing->empty()) return;
  // Marked before the first download starts, so a catch-up that ends meanwhile does not ask for
  // the same files again. The mark stays after a failed download too.
  for (const auto& font : *missing) fontsAsked_.insert(font.hash);
  // One download at a time: each next one starts when the last answered.
  auto next = std::make_shared<std::function<void(std::size_t)>>();
  *next = [weak = weak_from_this(), missing, weakNext = std::weak_ptr(next)](std::size_t i) {
    auto self = weak.lock();
    // The function refers to itself only weakly, as a strong reference would be a cycle that is
    // never freed. The pending answer's callback holds `step` and keeps the chain alive.
    auto step = weakNext.lock();
    // With two fonts missing, steps 0 and 1 each fetch one and step 2 returns here, which lets the
    // chain go. It also ends once the driver is gone.
    if (!self || !step || i >= missing->size() || !self->cloud_) return;
    const settings::SyncedFont font = (*missing)[i];
    self->cloud_->fetchFile(SyncedItem(SyncedItem::Payload(font)).recordName(), sync::SyncZone::personal(),
                            [weak, font, step, i](std::optional<std::string> bytes) {
                              auto self = weak.lock();
                              if (!self) return;
                              // A download without bytes is passed over and the next font still
                              // gets its turn.
                              if (bytes && self->options_.looks != nullptr)
                                self->options_.looks->fonts().receive(*bytes, font.hash);
                              (*step)(i + 1);
                            });
  };
  (*next)(0);
}

// ---- Stores that could not be read at start

void AppSync::watchLostStores() {
  // Each entry pairs a question, whether the store still waits for the user, with the kinds that
  // are missing until it is settled.
  auto lose = [this](std::function<bool()> held, std::set<SyncedKind> kinds) {
    lostStores_.push_back({std::move(held), std::move(kinds)});
  };
  if (connect_.bookHeld()) lose([this] { return connect_.bookHeld(); }, hostBookKinds());
  // The lambda keeps a plain pointer and is asked again later, so the store must outlive this
  // watch.
  if (options_.snippets != nullptr && options_.snippets->held())
    lose([s = options_.snippets] { return s->held(); }, {SyncedKind::kSnippet});
  if (options_.triggers != nullptr && options_.triggers->held())
    lose([t = options_.triggers] { return t->held(); }, {SyncedKind::kTrigger});
  // The libraries copy an unreadable file aside and start empty at once.
  if (options_.looks != nullptr) {
    // These libraries never wait for the user, so `held` is always false and the storesDecided
    // call below settles them at once.
    if (options_.looks->themes().startedUnread()) lose([] { return false; }, {SyncedKind::kTheme});
    if (options_.looks->fonts().startedUnread()) lose([] { return false; }, {SyncedKind::kFont});
  }
  if (lostStores_.empty()) return;
  storesDecided();
  // The stores announce the user's decision as a change (installClosures);
  // the book's choices may only show as a new book.
  heldWatch_ = connect_.observe(connect::ConnectField::kBook).subscribe(weakly([](AppSync& self) {
    self.storesDecided();
  }));
}

// Runs on every change of the book, so it must bear repeating: `decided` lets each store be
// forgotten once.
void AppSync::storesDecided() {
  std::set<SyncedKind> forget;
  for (LostStore& lost : lostStores_) {
    if (lost.decided || lost.held()) continue;
    // Whatever the user chose, the store no longer holds what the ledgers
    // last agreed on: what it lacks was lost here, not deleted.
    lost.decided = true;
    forget.insert(lost.kinds.begin(), lost.kinds.end());
  }
  if (forget.empty() || !cloud_) return;
  // Forgetting comes before the sync. The other way round, the catch-up could begin with ledgers
  // that still name the lost records.
  cloud_->forgetKinds(forget);
  cloud_->syncNow();
}

}  // namespace norvo::appsync
