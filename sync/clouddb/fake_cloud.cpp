/*
 * Plays a record-sync cloud in memory, so that several devices of several users can work against
 * one shared state in a single process. Each call on a device enters through one gate, which runs
 * the test's hook, counts the call, hands out injected failures and returns holding the service's
 * lock; the databases then read or change the zones under that lock. One sequence counter numbers
 * the changes and drives both change feeds, change tags and tokens. Changes gather the users and
 * scopes they touch, and the watches of other devices are called once the lock has been released.
 */
#include "sync/clouddb/fake_cloud.h"

#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "sync/clouddb/detail/record_access.h"

namespace norvo::clouddb {

namespace {

using detail::RecordAccess;
using ZoneKey = std::pair<std::string, std::string>;  // owner's user id, zone name

// The service's own form of a record. A key lives in `fields` or in `assets`, not both: a save
// that turns a value into an asset, or back, erases it from the other map.
struct StoredRecord {
  std::string type;
  std::map<std::string, FieldValue> fields;  // assets are kept apart, as bytes
  std::map<std::string, Bytes> assets;
  SystemFields system;
  std::optional<Share> share;  // participants by real user id; currentUser unset
  // The number of the latest change, and so this record's key in the zone's log; store() sets it
  // and derives the change tag from it.
  std::uint64_t seq = 0;
};

// What is left of a deleted record: the type, which the change feed reports, and the number of the
// deletion, which store() needs to drop the old log entry if the name is saved again.
struct Tombstone {
  std::string type;
  std::uint64_t seq = 0;
};

// A name is in `records` or in `deleted`, not in both, and each name in either has one log entry.
// recordZoneChanges() relies on this when it looks up a logged name.
struct Zone {
  std::string owner;
  std::string name;
  // Taken from a service-wide counter when the zone is made and written into its change tokens, so
  // a token from a deleted zone is refused by a new one of the same name.
  std::uint64_t incarnation = 0;
  std::map<std::string, StoredRecord> records;
  std::map<std::string, Tombstone> deleted;
  // Each record name once, under the sequence number of its latest change.
  std::map<std::uint64_t, std::string> log;

  // Moves a record to the end of the log. A record saved as change 5 and again as change 9 loses
  // entry 5 and gains entry 9, so a reader gets it once. An `oldSeq` of 0 means no earlier entry,
  // since the first change is numbered 1.
  void logChange(const std::string& record, std::uint64_t oldSeq, std::uint64_t seq) {
    if (oldSeq != 0) log.erase(oldSeq);
    log.emplace(seq, record);
  }
  // Points into `records`, so the result must be used before the share's record is stored anew or
  // erased.
  const Share* share() const {
    auto it = records.find(std::string(kZoneShareName));
    return it == records.end() || !it->second.share ? nullptr : &*it->second.share;
  }
  // Participants who accepted, the owner left out.
  std::set<std::string> members() const {
    // A set of copies, not references: callers take it before a change and still need it after the
    // share or the zone is gone.
    std::set<std::string> out;
    if (const Share* s = share()) {
      for (const Participant& p : s->participants) {
        if (p.role != ShareRole::owner && p.acceptance == AcceptanceStatus::accepted && !p.identity.userID.empty()) {
          out.insert(p.identity.userID);
        }
      }
    }
    return out;
  }
  // Null for a pending invitee as well as for a stranger, which keeps a shared zone out of reach
  // until accept() has run.
  const Participant* member(const std::string& user) const {
    if (const Share* s = share()) {
      for (const Participant& p : s->participants) {
        if (p.identity.userID == user && p.role != ShareRole::owner && p.acceptance == AcceptanceStatus::accepted) {
          return &p;
        }
      }
    }
    return nullptr;
  }
};

// One entry of a user's database feed. A change may append two events for the same zone under one
// number; the later one counts.
struct DbEvent {
  std::uint64_t seq = 0;
  ZoneKey zone;
  bool deleted = false;
};

struct User {
  UserIdentity identity;
  AccountStatus status = AccountStatus::available;
};

// One registered callback. It has its own lock because callbacks run without the service's lock,
// so that they may call the service themselves.
struct WatchEntry {
  std::mutex mu;  // held while the callback runs, so undoing waits for it
  // Read and written under `mu`. notify() works on a copied list, so an entry may be undone after
  // it was picked but before its turn.
  bool alive = true;
  std::function<void()> fn;
  std::string user;
  DatabaseScope scope{};
  // Compared with the notifying device to leave out its own watches; it is not dereferenced.
  const void* device = nullptr;
};

using Notices = std::set<std::pair<std::string, DatabaseScope>>;

// Rounded down to whole milliseconds, so the dates on records carry no finer part.
Date now() { return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()); }

// The whole text must be one number: "12x", "-1", an empty text and a value above 64 bits all give
// false.
bool parseNumber(std::string_view text, std::uint64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "prefix:a:b:..." split at ':' into numbers; false when the shape differs.
bool parseToken(const std::optional<ChangeToken>& token, std::string_view prefix, std::vector<std::uint64_t>& parts,
                std::size_t count) {
  // No token is a valid start from the beginning. `parts` then stays empty, so callers must test
  // the token before they index it.
  if (!token) return true;
  std::string_view text = token->data;
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  // With the prefix "d:", the token "d:1:42" leaves "1:42" and yields 1 and then 42.
  while (!text.empty()) {
    const auto colon = text.find(':');
    std::uint64_t n = 0;
    if (!parseNumber(text.substr(0, colon), n)) return false;
    parts.push_back(n);
    // Needed to end the loop: `npos + 1` wraps to 0, so removing that many characters would leave
    // the text as it is and read the last number forever.
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  return parts.size() == count;
}

// A user ID decides alone when the wanted identity has one. Otherwise email or phone is enough,
// and empty ones are skipped so that two people without a phone don't match.
bool identityMatches(const UserIdentity& wanted, const UserIdentity& user) {
  if (!wanted.userID.empty()) return wanted.userID == user.userID;
  return (!wanted.email.empty() && wanted.email == user.email) || (!wanted.phone.empty() && wanted.phone == user.phone);
}

}  // namespace

// Everything the devices share. Devices and the undo actions of watches hold it by shared pointer,
// so it outlives the FakeCloud when they do.
struct FakeCloud::State {
  mutable std::mutex mu;
  Options options;
  // Set when the constructor made the download directory itself; a directory given by the caller
  // is left in place by the destructor.
  bool ownDownloads = false;
  // One counter for all zones, so the numbers in a single zone's log have gaps. It must be raised
  // before feed() is called for a change.
  std::uint64_t seq = 0;
  std::uint64_t incarnations = 0;
  // Part of each token. Raising it makes all earlier tokens expire at once.
  std::uint64_t epoch = 1;
  // Numbers both the downloaded files and new share addresses, so neither repeats within one
  // service.
  std::uint64_t files = 0;
  std::map<std::string, User> users;
  std::map<ZoneKey, Zone> zones;
  // Who had joined a zone when its owner deleted it.
  std::map<ZoneKey, std::set<std::string>> formerMembers;
  // Appended to and not trimmed; databaseChanges() reduces a feed to one event for each zone when
  // it is read.
  std::map<std::pair<std::string, DatabaseScope>, std::vector<DbEvent>> feeds;
  // Entries are dropped together with the share or its zone, so an address found here leads to a
  // zone that has a share.
  std::map<std::string, ZoneKey> shareURLs;
  std::map<Call, std::deque<CloudError>> failures;
  std::map<Call, int> callCounts;
  std::function<void(Call)> hook;
  std::vector<std::shared_ptr<WatchEntry>> watches;

  // ---- under mu -------------------------------------------------------

  void feed(const std::string& user, DatabaseScope scope, const ZoneKey& zone, bool deleted, Notices& notices) {
    // Uses the current sequence number, so the caller must already have taken one for this change.
    // `notices` is a set: a user touched twice by one request is called once.
    feeds[{user, scope}].push_back(DbEvent{seq, zone, deleted});
    notices.emplace(user, scope);
  }

  // Everyone who sees the zone hears that it changed.
  void zoneChanged(const Zone& z, Notices& notices) {
    const ZoneKey key{z.owner, z.name};
    feed(z.owner, DatabaseScope::privateScope, key, false, notices);
    for (const std::string& m : z.members()) feed(m, DatabaseScope::sharedScope, key, false, notices);
  }

  // The pointer leads into `zones`, whose nodes stay put until erased, so it is good for as long
  // as the caller holds the lock.
  struct Access {
    Zone* zone = nullptr;
    bool owner = false;
    SharePermission permission = SharePermission::none;
  };

  // Finds the zone an ID means for this user and scope, and what the user may do there. The record
  // calls go through here, which makes it the single place where access to a zone is decided.
  CloudResult<Access> resolve(const std::string& user, DatabaseScope scope, const ZoneID& id) {
    if (scope == DatabaseScope::privateScope) {
      // In the private database the owner may be the default placeholder or the user's own ID;
      // either leads to the key with the real ID.
      if (id.owner != kDefaultOwner && id.owner != user) return cloudFail(CloudErrorCode::zoneNotFound, id.name);
      auto it = zones.find({user, id.name});
      if (it == zones.end()) return cloudFail(CloudErrorCode::zoneNotFound, id.name);
      return Access{&it->second, true, SharePermission::readWrite};
    }
    const ZoneKey key{id.owner, id.name};
    auto it = zones.find(key);
    // A user's own zones are not reachable through the shared database, even under the real owner
    // ID.
    if (id.owner != kDefaultOwner && id.owner != user && it != zones.end()) {
      if (const Participant* p = it->second.member(user)) return Access{&it->second, false, p->permission};
    }
    // Those who had joined learn that the owner deleted the zone; all others get the same answer
    // as for a zone that was never there.
    auto former = formerMembers.find(key);
    if (former != formerMembers.end() && former->second.contains(user)) {
      return cloudFail(CloudErrorCode::userDeletedZone, id.name);
    }
    return cloudFail(CloudErrorCode::zoneNotFound, id.name);
  }

  // The shared scope needs the real owner's ID: resolve() finds no shared zone under the default
  // placeholder.
  ZoneID zoneIDFor(const Zone& z, DatabaseScope scope) const {
    return ZoneID{z.name, scope == DatabaseScope::privateScope ? std::string(kDefaultOwner) : z.owner};
  }

  // Each download writes a new file, even for the same asset, so one that a caller already holds
  // is not overwritten.
  std::filesystem::path download(const Bytes& bytes) {
    const auto path = options.downloads / fmt::format("asset-{}", ++files);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // A stored record as `user` sees it through `scope`, with only the desired
  // keys; assets are downloaded when `download` is set and left out otherwise.
  Record render(const Zone& z, const std::string& name, const StoredRecord& s, const std::string& user,
                DatabaseScope scope, const DesiredKeys& keys, bool withAssets) {
    Record r(s.type, RecordID{name, zoneIDFor(z, scope)});
    RecordAccess::setSystem(r, s.system);
    // No key list means all keys, while an empty list means none.
    auto wanted = [&](const std::string& key) {
      return !keys || std::find(keys->begin(), keys->end(), key) != keys->end();
    };
    for (const auto& [key, value] : s.fields) {
      if (wanted(key)) RecordAccess::setStored(r, key, value);
    }
    if (withAssets) {
      for (const auto& [key, bytes] : s.assets) {
        if (wanted(key)) RecordAccess::setStored(r, key, Asset{download(bytes)});
      }
    }
    // The share goes out whatever keys were asked for. `currentUser` depends on who is looking, so
    // it is set on the copy and stays unset in the stored share.
    if (s.share) {
      Share share = *s.share;
      for (std::size_t i = 0; i < share.participants.size(); ++i) {
        if (share.participants[i].identity.userID == user) share.currentUser = i;
      }
      RecordAccess::setShare(r, std::move(share));
    }
    return r;
  }

  // Keeps `rec` as the record's new version: a new change tag, and its
  // place at the end of the zone's feed.
  void store(Zone& z, const std::string& name, StoredRecord rec) {
    // A name saved again after its deletion takes over the tombstone's log entry. Without that,
    // the log would hold the name twice.
    std::uint64_t oldSeq = 0;
    if (auto it = z.records.find(name); it != z.records.end()) {
      oldSeq = it->second.seq;
    } else if (auto gone = z.deleted.find(name); gone != z.deleted.end()) {
      oldSeq = gone->second.seq;
      z.deleted.erase(gone);
    }
    // The tag follows from the number: change 7 gives "t7". Each store therefore yields a new tag,
    // which is what a conditional save compares.
    rec.seq = ++seq;
    rec.system.changeTag = fmt::format("t{}", rec.seq);
    z.logChange(name, oldSeq, rec.seq);
    z.records.insert_or_assign(name, std::move(rec));
  }

  // Leaves the assets out, so reporting a conflict or a finished save writes no download files.
  // The record must exist.
  Record serverCopy(const Zone& z, const std::string& name, const std::string& user, DatabaseScope scope) {
    return render(z, name, z.records.at(name), user, scope, std::nullopt, false);
  }

  // Null when nobody known matches, as for an invitation sent to an email before that person has
  // an account.
  const User* findUser(const UserIdentity& wanted) const {
    for (const auto& [id, u] : users) {
      if (identityMatches(wanted, u.identity)) return &u;
    }
    return nullptr;
  }

  Participant ownerParticipant(const std::string& owner) const {
    return Participant{ShareRole::owner, SharePermission::readWrite, AcceptanceStatus::accepted,
                       users.at(owner).identity};
  }

  // The participants of a saved share: the owner first, then each invited
  // person, known users filled in and their acceptance kept.
  std::vector<Participant> settleParticipants(const std::string& owner, const std::vector<Participant>& asked,
                                              const Share* before) const {
    // The owner's entry is built afresh, so whatever the caller sent about the owner is dropped.
    std::vector<Participant> out{ownerParticipant(owner)};
    for (Participant p : asked) {
      if (p.role == ShareRole::owner) continue;
      if (const User* u = findUser(p.identity)) {
        // The owner may also be invited by email or phone; skipping that match keeps the owner
        // from being listed twice.
        if (u->identity.userID == owner) continue;
        p.identity = u->identity;
      }
      // The acceptance sent by the caller is ignored: an invitee starts as pending, and only a
      // match in the previous share carries an answer over. A caller thus cannot accept for
      // someone else by saving the share.
      p.acceptance = AcceptanceStatus::pending;
      if (p.role != ShareRole::publicUser) p.role = ShareRole::privateUser;
      if (before) {
        for (const Participant& old : before->participants) {
          // Matches by user ID, which is why known users are filled in first: someone invited by
          // email who has since accepted keeps that state. An empty ID matches nobody, so two
          // unknown invitees don't take each other's state.
          if (!p.identity.userID.empty() && old.identity.userID == p.identity.userID) p.acceptance = old.acceptance;
        }
      }
      // Being listed grants at least reading; an invitee without a permission gets read-only.
      if (p.permission == SharePermission::none) p.permission = SharePermission::readOnly;
      out.push_back(std::move(p));
    }
    return out;
  }
};

// ---- devices and databases --------------------------------------------

namespace {

class FakeDevice;

// One scope of a device's view of the service. It is a member of its device and refers back to it,
// so the pointers handed out keep the whole device alive.
class FakeDatabase final : public CloudDatabase {
 public:
  FakeDatabase(FakeDevice& device, DatabaseScope scope) : device_(device), scope_(scope) {}

  DatabaseScope scope() const override { return scope_; }
  CloudContainer& container() override;
  CloudResult<std::vector<ZoneID>> allZones() override;
  CloudResult<ModifyZonesResult> modifyZones(const std::vector<ZoneID>& save,
                                             const std::vector<ZoneID>& remove) override;
  CloudResult<DatabaseChanges> databaseChanges(const std::optional<ChangeToken>& since, int limit) override;
  CloudResult<ZoneChanges> recordZoneChanges(const ZoneID& zone, const std::optional<ChangeToken>& since,
                                             const DesiredKeys& keys, int limit) override;
  CloudResult<std::vector<RecordResult>> records(const std::vector<RecordID>& ids,
                                                      const DesiredKeys& keys) override;
  CloudResult<ModifyRecordsResult> modifyRecords(const std::vector<Record>& save, const std::vector<RecordID>& remove,
                                                 SavePolicy policy, bool atomic) override;
  CloudResult<void> deleteRecord(const RecordID& id) override;
  Watch watch(std::function<void()> onChange) override;

 private:
  // The outcome of checking one save. The zone pointer holds because planning and applying happen
  // under one hold of the lock and no zone is erased in between.
  struct PlannedSave {
    std::optional<CloudError> error;
    Zone* zone = nullptr;
    bool merge = false;  // write only the changed keys over the stored record
    // File contents read during planning, so an unreadable file refuses the save before anything
    // is written.
    std::map<std::string, Bytes> assets;
  };
  struct PlannedDelete {
    std::optional<CloudError> error;
    Zone* zone = nullptr;
    bool leave = false;  // a participant deleting the share leaves it
  };

  // Expects the caller to hold the lock and to send the notices after releasing it. Both
  // modifyRecords() and deleteRecord() use it, each counted under its own call.
  CloudResult<ModifyRecordsResult> modify(const std::vector<Record>& save, const std::vector<RecordID>& remove,
                                          SavePolicy policy, bool atomic, Notices& notices);
  PlannedSave planSave(const Record& r, SavePolicy policy);
  PlannedDelete planDelete(const RecordID& id);
  Record applySave(const Record& r, PlannedSave& plan, Notices& notices);
  void applyDelete(const RecordID& id, const PlannedDelete& plan, Notices& notices);
  FakeDevice& device_;
  DatabaseScope scope_;
};

// One signed-in device of a user. Devices of the same user share the account and its data, but
// each has its own watches. It must be owned by a shared pointer, as the database getters use
// shared_from_this().
class FakeDevice final : public CloudContainer, public std::enable_shared_from_this<FakeDevice> {
 public:
  FakeDevice(std::shared_ptr<FakeCloud::State> state, std::string user)
      : state_(std::move(state)),
        user_(std::move(user)),
        private_(*this, DatabaseScope::privateScope),
        shared_(*this, DatabaseScope::sharedScope) {}

  // Goes around enter(): no hook, no count and no injected failure, and it still answers when the
  // account is not available.
  CloudResult<AccountStatus> accountStatus() override {
    std::lock_guard lock(state_->mu);
    return state_->users.at(user_).status;
  }
  CloudResult<UserIdentity> currentUser() override {
    std::lock_guard lock(state_->mu);
    const User& u = state_->users.at(user_);
    if (u.status != AccountStatus::available) return cloudFail(CloudErrorCode::notAuthenticated);
    return u.identity;
  }
  std::shared_ptr<CloudDatabase> privateDatabase() override {
    // Points at the member but shares ownership of the device, so a caller may keep just the
    // database.
    return std::shared_ptr<CloudDatabase>(shared_from_this(), &private_);
  }
  std::shared_ptr<CloudDatabase> sharedDatabase() override {
    return std::shared_ptr<CloudDatabase>(shared_from_this(), &shared_);
  }
  CloudResult<ShareMetadata> shareMetadata(const std::string& url) override;
  CloudResult<void> accept(const ShareMetadata& metadata) override;

  // Starts a call: the test's hook, an injected failure, the account.
  // Returns holding the service's lock.
  CloudResult<std::unique_lock<std::mutex>> enter(FakeCloud::Call call) {
    // Copied under the lock and run without it, so a hook may itself use the service, for instance
    // to slip in another device's change first. Calls made by the hook run the hook again, so it
    // has to limit itself.
    std::function<void(FakeCloud::Call)> hook;
    {
      std::lock_guard lock(state_->mu);
      hook = state_->hook;
    }
    if (hook) hook(call);
    std::unique_lock lock(state_->mu);
    // Counted before the failure and account checks, so refused calls count too.
    ++state_->callCounts[call];
    auto& queued = state_->failures[call];
    // Each queued error is used up by one call and comes before the account check. Returning here
    // releases the lock.
    if (!queued.empty()) {
      CloudError error = std::move(queued.front());
      queued.pop_front();
      return std::unexpected(std::move(error));
    }
    if (state_->users.at(user_).status != AccountStatus::available) {
      return cloudFail(CloudErrorCode::notAuthenticated, "not signed in");
    }
    // The lock moves into the result: the service stays locked for as long as the caller keeps
    // `entered`.
    return lock;
  }

  // Tells the other devices' watches; call without the lock.
  void notify(const Notices& notices) {
    if (notices.empty()) return;
    // Shared pointers keep the entries alive once the service's lock is gone. Calling them under
    // that lock would deadlock as soon as a callback fetched changes.
    std::vector<std::shared_ptr<WatchEntry>> targets;
    {
      std::lock_guard lock(state_->mu);
      for (const auto& w : state_->watches) {
        // Only the device that made the change is left out; other devices of the same user are
        // told.
        if (w->device != this && notices.contains({w->user, w->scope})) targets.push_back(w);
      }
    }
    for (const auto& w : targets) {
      std::lock_guard lock(w->mu);
      if (w->alive) w->fn();
    }
  }

  const std::shared_ptr<FakeCloud::State>& state() { return state_; }
  const std::string& user() const { return user_; }

 private:
  std::shared_ptr<FakeCloud::State> state_;
  std::string user_;
  FakeDatabase private_;
  FakeDatabase shared_;
};

CloudContainer& FakeDatabase::container() { return device_; }

CloudResult<std::vector<ZoneID>> FakeDatabase::allZones() {
  auto entered = device_.enter(FakeCloud::Call::allZones);
  if (!entered) return std::unexpected(entered.error());
  auto& st = *device_.state();
  std::vector<ZoneID> out;
  for (const auto& [key, zone] : st.zones) {
    const bool mine = zone.owner == device_.user();
    // The private list holds the user's own zones, the shared list those the user has accepted; a
    // pending invitation shows in neither.
    if (scope_ == DatabaseScope::privateScope ? mine : zone.member(device_.user()) != nullptr) {
      out.push_back(st.zoneIDFor(zone, scope_));
    }
  }
  return out;
}

CloudResult<ModifyZonesResult> FakeDatabase::modifyZones(const std::vector<ZoneID>& save,
                                                         const std::vector<ZoneID>& remove) {
  // Declared outside the block so that the lock ends with the block, before notify() takes it
  // again.
  Notices notices;
  ModifyZonesResult out;
  {
    auto entered = device_.enter(FakeCloud::Call::modifyZones);
    if (!entered) return std::unexpected(entered.error());
    auto& st = *device_.state();
    const std::string& user = device_.user();
    // Checks what applies to saving and removing alike. A refusal concerns that zone alone and the
    // loop goes on with the rest.
    auto refuse = [&](const ZoneID& id) -> std::optional<CloudError> {
      if (scope_ == DatabaseScope::sharedScope) return CloudError(CloudErrorCode::permissionFailure, "zones are made by their owners");
      if (id.name.empty()) return CloudError(CloudErrorCode::invalidArguments, "a zone needs a name");
      if (id.owner != kDefaultOwner && id.owner != user) return CloudError(CloudErrorCode::permissionFailure, id.name);
      return std::nullopt;
    };
    for (const ZoneID& id : save) {
      if (auto error = refuse(id)) {
        out.saved.push_back({id, std::unexpected(*error)});
        continue;
      }
      const ZoneKey key{user, id.name};
      // Saving a zone that exists succeeds and changes nothing: no number, no event, and its
      // records stay.
      if (!st.zones.contains(key)) {
        ++st.seq;
        Zone& z = st.zones[key];
        z.owner = user;
        z.name = id.name;
        z.incarnation = ++st.incarnations;
        // With a new zone under this name, former members are told that they have no such zone
        // rather than that it was deleted.
        st.formerMembers.erase(key);
        st.zoneChanged(z, notices);
      }
      out.saved.push_back({id, {}});
    }
    // Runs after the saves, so a zone named in both lists is made and then deleted.
    for (const ZoneID& id : remove) {
      if (auto error = refuse(id)) {
        out.deleted.push_back({id, std::unexpected(*error)});
        continue;
      }
      const ZoneKey key{user, id.name};
      auto it = st.zones.find(key);
      if (it == st.zones.end()) {
        out.deleted.push_back({id, cloudFail(CloudErrorCode::zoneNotFound, id.name)});
        continue;
      }
      ++st.seq;
      // Taken before the zone is erased: the members are known only through its share, and they
      // need both the event and the entry in `formerMembers`.
      const auto members = it->second.members();
      st.feed(user, DatabaseScope::privateScope, key, true, notices);
      for (const std::string& m : members) st.feed(m, DatabaseScope::sharedScope, key, true, notices);
      st.formerMembers[key] = members;
      std::erase_if(st.shareURLs, [&](const auto& entry) { return entry.second == key; });
      st.zones.erase(it);
      out.deleted.push_back({id, {}});
    }
  }
  device_.notify(notices);
  return out;
}

CloudResult<DatabaseChanges> FakeDatabase::databaseChanges(const std::optional<ChangeToken>& since, int limit) {
  auto entered = device_.enter(FakeCloud::Call::databaseChanges);
  if (!entered) return std::unexpected(entered.error());
  auto& st = *device_.state();
  std::vector<std::uint64_t> parts;
  // A malformed token is answered like an outdated one, so the caller starts over without a token.
  if (!parseToken(since, "d:", parts, 2) || (since && parts[0] != st.epoch)) {
    return cloudFail(CloudErrorCode::changeTokenExpired, "the database's change token has expired");
  }
  const std::uint64_t start = since ? parts[1] : 0;
  // The latest event of each zone since the token, in the order of those events.
  std::map<ZoneKey, DbEvent> latest;
  for (const DbEvent& e : st.feeds[{device_.user(), scope_}]) {
    // Events are in the order they were appended, so a later one replaces an earlier one, even
    // under the same number. A zone changed and then deleted is reported as deleted only.
    if (e.seq > start) latest[e.zone] = e;
  }
  std::vector<DbEvent> ordered;
  for (auto& [key, e] : latest) ordered.push_back(e);
  // The map is sorted by owner and name; paging needs the order of the events.
  std::stable_sort(ordered.begin(), ordered.end(), [](const DbEvent& a, const DbEvent& b) { return a.seq < b.seq; });
  const std::size_t page = static_cast<std::size_t>(limit > 0 ? limit : st.options.pageSize);
  DatabaseChanges out;
  // When everything fits, the token moves to the service's latest number, past changes that don't
  // concern this user.
  std::uint64_t last = st.seq;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    // With a page of 2 and events 4, 7 and 9, the first call returns 4 and 7 with a token at 7,
    // and the next call starts at 9. A number belongs to one zone, so cutting after it loses
    // nothing.
    if (i == page) {
      out.moreComing = true;
      last = ordered[i - 1].seq;
      break;
    }
    const ZoneID id{ordered[i].zone.second,
                    scope_ == DatabaseScope::privateScope ? std::string(kDefaultOwner) : ordered[i].zone.first};
    (ordered[i].deleted ? out.deletedZones : out.changedZones).push_back(id);
  }
  out.token = ChangeToken{fmt::format("d:{}:{}", st.epoch, last)};
  return out;
}

CloudResult<ZoneChanges> FakeDatabase::recordZoneChanges(const ZoneID& zoneID, const std::optional<ChangeToken>& since,
                                                         const DesiredKeys& keys, int limit) {
  auto entered = device_.enter(FakeCloud::Call::recordZoneChanges);
  if (!entered) return std::unexpected(entered.error());
  auto& st = *device_.state();
  // Comes before the token check, so a deleted or unshared zone is reported as such and not as an
  // expired token.
  auto access = st.resolve(device_.user(), scope_, zoneID);
  if (!access) return std::unexpected(access.error());
  Zone& z = *access->zone;
  std::vector<std::uint64_t> parts;
  // The token "z:1:3:42" means epoch 1, incarnation 3, read up to change 42.
  if (!parseToken(since, "z:", parts, 3) || (since && (parts[0] != st.epoch || parts[1] != z.incarnation))) {
    return cloudFail(CloudErrorCode::changeTokenExpired, "the zone's change token has expired");
  }
  const std::size_t page = static_cast<std::size_t>(limit > 0 ? limit : st.options.pageSize);
  ZoneChanges out;
  std::uint64_t last = st.seq;
  std::size_t taken = 0;
  // Starts strictly after the token's number, so the last entry already delivered is not repeated.
  for (auto it = z.log.upper_bound(since ? parts[2] : 0); it != z.log.end(); ++it) {
    // Tested only when another entry exists, so a page that exactly empties the log doesn't
    // announce more. The page must hold at least one entry, as the token is taken from the one
    // before the cut.
    if (taken == page) {
      out.moreComing = true;
      last = std::prev(it)->first;
      break;
    }
    ++taken;
    // A logged name without a record has a tombstone, so the lookup by `at` below succeeds.
    if (auto rec = z.records.find(it->second); rec != z.records.end()) {
      out.modifications.push_back(st.render(z, it->second, rec->second, device_.user(), scope_, keys, true));
    } else {
      out.deletions.push_back({RecordID{it->second, st.zoneIDFor(z, scope_)}, z.deleted.at(it->second).type});
    }
  }
  out.token = ChangeToken{fmt::format("z:{}:{}:{}", st.epoch, z.incarnation, last)};
  return out;
}

CloudResult<std::vector<RecordResult>> FakeDatabase::records(const std::vector<RecordID>& ids,
                                                                  const DesiredKeys& keys) {
  auto entered = device_.enter(FakeCloud::Call::records);
  if (!entered) return std::unexpected(entered.error());
  auto& st = *device_.state();
  std::vector<RecordResult> out;
  for (const RecordID& id : ids) {
    // Resolved for each ID, as one request may span zones; a zone that can't be reached fails its
    // own items and not the request.
    auto access = st.resolve(device_.user(), scope_, id.zone);
    if (!access) {
      out.push_back({id, std::unexpected(access.error())});
      continue;
    }
    auto rec = access->zone->records.find(id.name);
    if (rec == access->zone->records.end()) {
      out.push_back({id, cloudFail(CloudErrorCode::unknownItem, id.name)});
      continue;
    }
    out.push_back({id, st.render(*access->zone, id.name, rec->second, device_.user(), scope_, keys, true)});
  }
  return out;
}

CloudResult<ModifyRecordsResult> FakeDatabase::modifyRecords(const std::vector<Record>& save,
                                                             const std::vector<RecordID>& remove, SavePolicy policy,
                                                             bool atomic) {
  Notices notices;
  // The lambda gives the lock a scope that ends on each return path, before notify() is called.
  CloudResult<ModifyRecordsResult> out = [&]() -> CloudResult<ModifyRecordsResult> {
    auto entered = device_.enter(FakeCloud::Call::modifyRecords);
    if (!entered) return std::unexpected(entered.error());
    return modify(save, remove, policy, atomic, notices);
  }();
  device_.notify(notices);
  return out;
}

CloudResult<void> FakeDatabase::deleteRecord(const RecordID& id) {
  Notices notices;
  CloudResult<void> out = [&]() -> CloudResult<void> {
    auto entered = device_.enter(FakeCloud::Call::deleteRecord);
    if (!entered) return std::unexpected(entered.error());
    // A batch of one. The policy has no effect on deletions, and a successful request holds
    // exactly one deletion result, which becomes the answer.
    auto result = modify({}, {id}, SavePolicy::ifServerRecordUnchanged, false, notices);
    if (!result) return std::unexpected(result.error());
    return result->deleted.front().result;
  }();
  device_.notify(notices);
  return out;
}

// Checks every item first, so an atomic request can refuse them all, then
// applies those that passed.
CloudResult<ModifyRecordsResult> FakeDatabase::modify(const std::vector<Record>& save,
                                                      const std::vector<RecordID>& remove, SavePolicy policy,
                                                      bool atomic, Notices& notices) {
  auto& st = *device_.state();
  // Saves and deletions count together, and the request is refused whole before any item is looked
  // at.
  if (save.size() + remove.size() > st.options.maxItemsPerRequest) {
    return cloudFail(CloudErrorCode::limitExceeded,
                     fmt::format("at most {} records in one request", st.options.maxItemsPerRequest));
  }
  std::vector<PlannedSave> saves;
  for (const Record& r : save) saves.push_back(planSave(r, policy));
  std::vector<PlannedDelete> deletes;
  for (const RecordID& id : remove) deletes.push_back(planDelete(id));

  ModifyRecordsResult out;
  const bool refused = std::any_of(saves.begin(), saves.end(), [](const auto& p) { return p.error.has_value(); }) ||
                       std::any_of(deletes.begin(), deletes.end(), [](const auto& p) { return p.error.has_value(); });
  if (atomic && refused) {
    // Items at fault keep their own error and the others get this one. If the second of three
    // saves conflicts, the results are batchRequestFailed, serverRecordChanged,
    // batchRequestFailed, and nothing is stored.
    const CloudError batch(CloudErrorCode::batchRequestFailed, "another record of the request failed");
    for (std::size_t i = 0; i < save.size(); ++i) {
      out.saved.push_back({save[i].id(), std::unexpected(saves[i].error.value_or(batch))});
    }
    for (std::size_t i = 0; i < remove.size(); ++i) {
      out.deleted.push_back({remove[i], std::unexpected(deletes[i].error.value_or(batch))});
    }
    return out;
  }
  for (std::size_t i = 0; i < save.size(); ++i) {
    if (saves[i].error) {
      out.saved.push_back({save[i].id(), std::unexpected(*saves[i].error)});
    } else {
      out.saved.push_back({save[i].id(), applySave(save[i], saves[i], notices)});
    }
  }
  for (std::size_t i = 0; i < remove.size(); ++i) {
    if (deletes[i].error) {
      out.deleted.push_back({remove[i], std::unexpected(*deletes[i].error)});
    } else {
      applyDelete(remove[i], deletes[i], notices);
      out.deleted.push_back({remove[i], {}});
    }
  }
  return out;
}

// Decides whether a save may go ahead and gathers what applySave() needs, without changing the
// service.
FakeDatabase::PlannedSave FakeDatabase::planSave(const Record& r, SavePolicy policy) {
  auto& st = *device_.state();
  PlannedSave plan;
  auto refuse = [&](CloudErrorCode code, std::string message) {
    plan.error = CloudError(code, std::move(message));
    return plan;
  };
  auto access = st.resolve(device_.user(), scope_, r.id().zone);
  if (!access) {
    plan.error = access.error();
    return plan;
  }
  plan.zone = access->zone;
  const std::string& name = r.id().name;
  const bool isShare = r.type() == kShareRecordType;
  // The share's type and its reserved name go together: neither may be used without the other, and
  // a share record must carry a share.
  if (isShare != (name == kZoneShareName) || (isShare && !r.share())) {
    return refuse(CloudErrorCode::invalidArguments, "a zone's share is the record named " + std::string(kZoneShareName));
  }
  // Only the owner may save the share, even when a participant may write; other records need write
  // permission.
  if ((isShare && !access->owner) || access->permission != SharePermission::readWrite) {
    return refuse(CloudErrorCode::permissionFailure, name);
  }
  auto existing = plan.zone->records.find(name);
  const bool exists = existing != plan.zone->records.end();
  if (exists && existing->second.type != r.type()) return refuse(CloudErrorCode::invalidArguments, "a record keeps its type");
  // A tag without a stored record means it was deleted since the caller read it. A stored record
  // with a missing or different tag is a conflict. Neither tag nor record is a plain creation.
  if (policy == SavePolicy::ifServerRecordUnchanged) {
    const std::string* tag = r.changeTag();
    if (tag && !exists) return refuse(CloudErrorCode::unknownItem, name);
    if (exists && (!tag || *tag != existing->second.system.changeTag)) {
      // Carries the stored version, without assets, so the caller can merge and retry without
      // fetching it.
      plan.error = CloudError(CloudErrorCode::serverRecordChanged, name)
                       .setServerRecord(st.serverCopy(*plan.zone, name, device_.user(), scope_));
      return plan;
    }
  }
  // Saving an existing record writes only the keys the caller changed,
  // unless the caller replaces it whole.
  plan.merge = exists && policy != SavePolicy::allKeys;
  for (const auto& [key, value] : r.fields()) {
    const Asset* asset = std::get_if<Asset>(&value);
    // In a merge, an asset the caller didn't change is not read, so its local file need not exist
    // any more.
    if (!asset || (plan.merge && !r.changedKeys().contains(key))) continue;
    std::ifstream in(asset->file, std::ios::binary);
    if (!in) return refuse(CloudErrorCode::assetFileNotFound, asset->file.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    plan.assets[key] = Bytes(bytes.begin(), bytes.end());
  }
  return plan;
}

FakeDatabase::PlannedDelete FakeDatabase::planDelete(const RecordID& id) {
  PlannedDelete plan;
  auto access = device_.state()->resolve(device_.user(), scope_, id.zone);
  if (!access) {
    plan.error = access.error();
    return plan;
  }
  plan.zone = access->zone;
  // Leaving needs no write permission, so a read-only participant can do it too; the owner
  // deleting the same record ends the share for all.
  plan.leave = id.name == kZoneShareName && !access->owner;
  // Permission is tested first, so a read-only participant gets the same error whether or not the
  // record exists.
  if (!plan.leave && access->permission != SharePermission::readWrite) {
    plan.error = CloudError(CloudErrorCode::permissionFailure, id.name);
  } else if (!plan.zone->records.contains(id.name)) {
    plan.error = CloudError(CloudErrorCode::unknownItem, id.name);
  }
  return plan;
}

Record FakeDatabase::applySave(const Record& r, PlannedSave& plan, Notices& notices) {
  auto& st = *device_.state();
  const std::string& user = device_.user();
  Zone& z = *plan.zone;
  const std::string& name = r.id().name;
  // Compared with the members after the store, to find those a new version of the share leaves
  // out.
  const std::set<std::string> membersBefore = z.members();
  auto existing = z.records.find(name);
  // A merge starts from the stored record. A new record or a whole replacement starts empty, so
  // keys the caller doesn't send vanish.
  StoredRecord next;
  const Share* before = nullptr;
  if (existing != z.records.end()) {
    if (plan.merge) next = existing->second;
    // Kept even in a whole replacement, so the creator and the creation date survive.
    next.system = existing->second.system;
    // Points into the stored record, so it may be used only up to the store() below.
    if (existing->second.share) before = &*existing->second.share;
  } else {
    next.system.creator = user;
    next.system.created = now();
  }
  next.type = r.type();
  for (const auto& [key, value] : r.fields()) {
    // Assets are skipped because their bytes are already in the plan.
    if ((plan.merge && !r.changedKeys().contains(key)) || std::holds_alternative<Asset>(value)) continue;
    next.fields.insert_or_assign(key, value);
    next.assets.erase(key);
  }
  for (auto& [key, bytes] : plan.assets) {
    next.fields.erase(key);
    next.assets[key] = std::move(bytes);
  }
  // A changed key without a value was removed by the caller. With a=1, b=2, c=3 stored, a caller
  // who set a to 5 and removed b leaves a=5 and c=3: c was not touched and stays.
  if (plan.merge) {
    for (const std::string& key : r.changedKeys()) {
      if (!r.field(key)) {
        next.fields.erase(key);
        next.assets.erase(key);
      }
    }
  }
  if (r.share()) {
    Share share = *r.share();
    share.currentUser.reset();
    share.participants = st.settleParticipants(z.owner, r.share()->participants, before);
    // The address is kept when a share is saved again, so links already sent go on working; one
    // sent in by the caller is ignored.
    share.url = before ? before->url : fmt::format("https://cloud.invalid/share/{}-{}", z.incarnation, ++st.files);
    st.shareURLs[share.url] = {z.owner, z.name};
    next.share = std::move(share);
  }
  next.system.lastModifier = user;
  next.system.modified = now();
  st.store(z, name, std::move(next));
  // Invitees taken off the share lose the zone.
  for (const std::string& m : membersBefore) {
    // If the members were A and B and the new share lists A alone, B gets a deletion in the shared
    // feed. A hears of an ordinary change through zoneChanged().
    if (!z.members().contains(m)) st.feed(m, DatabaseScope::sharedScope, {z.owner, z.name}, true, notices);
  }
  st.zoneChanged(z, notices);
  Record saved = st.serverCopy(z, name, user, scope_);
  // The server copy comes without assets, so the caller's own are put back, pointing at the files
  // they were saved from.
  for (const auto& [key, value] : r.fields()) {
    if (std::holds_alternative<Asset>(value)) RecordAccess::setStored(saved, key, value);
  }
  return saved;
}

void FakeDatabase::applyDelete(const RecordID& id, const PlannedDelete& plan, Notices& notices) {
  auto& st = *device_.state();
  Zone& z = *plan.zone;
  const ZoneKey key{z.owner, z.name};
  if (plan.leave) {
    // Leaving stores the share as a new version instead of deleting it, so the owner sees the
    // change and the other participants keep the zone.
    StoredRecord rec = z.records.at(id.name);
    for (Participant& p : rec.share->participants) {
      // The entry stays in the list but no longer counts as a member. If the owner saves the share
      // again the state is carried over, and accept() can still turn it back.
      if (p.identity.userID == device_.user()) p.acceptance = AcceptanceStatus::removed;
    }
    st.store(z, id.name, std::move(rec));
    st.feed(device_.user(), DatabaseScope::sharedScope, key, true, notices);
  } else {
    const auto membersBefore = z.members();
    // A reference into the map: its type and number must be read before the erase below.
    const StoredRecord& rec = z.records.at(id.name);
    if (rec.share) std::erase_if(st.shareURLs, [&](const auto& entry) { return entry.second == key; });
    const std::uint64_t seq = ++st.seq;
    z.deleted[id.name] = Tombstone{rec.type, seq};
    z.logChange(id.name, rec.seq, seq);
    z.records.erase(id.name);
    // If an ordinary record was deleted, zoneChanged() below adds a later event under the same
    // number, and members see a changed zone. If the share was deleted, no members remain to get
    // that event and the removal stands.
    for (const std::string& m : membersBefore) st.feed(m, DatabaseScope::sharedScope, key, true, notices);
  }
  st.zoneChanged(z, notices);
}

Watch FakeDatabase::watch(std::function<void()> onChange) {
  auto entry = std::make_shared<WatchEntry>();
  entry->fn = std::move(onChange);
  entry->user = device_.user();
  entry->scope = scope_;
  entry->device = &device_;
  auto state = device_.state();
  {
    std::lock_guard lock(state->mu);
    state->watches.push_back(entry);
  }
  // First marks the entry dead, waiting for a callback in progress, then drops it from the list.
  // The two locks are taken one after the other: holding the service's while waiting for the
  // entry's would deadlock with a callback that calls the service. For the same reason a callback
  // must not undo its own watch.
  return Watch([state, entry] {
    {
      std::lock_guard lock(entry->mu);
      entry->alive = false;
    }
    std::lock_guard lock(state->mu);
    std::erase(state->watches, entry);
  });
}

CloudResult<ShareMetadata> FakeDevice::shareMetadata(const std::string& url) {
  auto entered = enter(FakeCloud::Call::shareMetadata);
  if (!entered) return std::unexpected(entered.error());
  auto& st = *state_;
  auto found = st.shareURLs.find(url);
  if (found == st.shareURLs.end()) return cloudFail(CloudErrorCode::unknownItem, "no share at this address");
  Zone& z = st.zones.at(found->second);
  const Share& share = *z.share();
  // Rendered for someone who may not have joined yet, so it doesn't go through resolve(), which
  // would refuse a pending invitee.
  ShareMetadata out{.share = st.render(z, std::string(kZoneShareName), z.records.at(std::string(kZoneShareName)),
                                       user_, DatabaseScope::sharedScope, std::nullopt, false),
                    .zone = ZoneID{z.name, z.owner},
                    .ownerIdentity = st.users.at(z.owner).identity};
  const UserIdentity& me = st.users.at(user_).identity;
  for (const Participant& p : share.participants) {
    // Also matches an invitation made by email or phone that has no user ID yet. The owner is on
    // the list too and gets the owner's role.
    if (identityMatches(p.identity, me)) {
      out.role = p.role;
      out.permission = p.permission;
      out.participantStatus = p.acceptance;
      return out;
    }
  }
  // Answers exactly as for an unknown address, so an outsider doesn't learn that a private share
  // exists.
  if (share.publicPermission == SharePermission::none) {
    return cloudFail(CloudErrorCode::unknownItem, "no share at this address");
  }
  out.role = ShareRole::publicUser;
  out.permission = share.publicPermission;
  return out;
}

CloudResult<void> FakeDevice::accept(const ShareMetadata& metadata) {
  Notices notices;
  CloudResult<void> out = [&]() -> CloudResult<void> {
    auto entered = enter(FakeCloud::Call::accept);
    if (!entered) return std::unexpected(entered.error());
    auto& st = *state_;
    // Only the zone is taken from the metadata. Role and permission come from the stored share, so
    // metadata fetched before the owner changed it gives no outdated rights.
    auto it = st.zones.find({metadata.zone.owner, metadata.zone.name});
    if (it == st.zones.end() || !it->second.share()) return cloudFail(CloudErrorCode::unknownItem, "the share is gone");
    Zone& z = it->second;
    // The owner already has the zone, so accepting succeeds without a change.
    if (z.owner == user_) return {};
    StoredRecord& rec = z.records.at(std::string(kZoneShareName));
    const UserIdentity& me = st.users.at(user_).identity;
    Participant* mine = nullptr;
    for (Participant& p : rec.share->participants) {
      if (identityMatches(p.identity, me)) mine = &p;
    }
    if (!mine) {
      if (rec.share->publicPermission == SharePermission::none) {
        return cloudFail(CloudErrorCode::permissionFailure, "not invited to this share");
      }
      // Anyone may join a public share; the entry is kept so that member() finds the user from
      // then on.
      rec.share->participants.push_back(
          Participant{ShareRole::publicUser, rec.share->publicPermission, AcceptanceStatus::pending, me});
      mine = &rec.share->participants.back();
    }
    // Fills in the user ID for someone invited by email or phone; without it members() would leave
    // them out.
    mine->identity = me;
    mine->acceptance = AcceptanceStatus::accepted;
    // Gives the share a new change tag, so an owner who saves it from an older copy gets a
    // conflict instead of overwriting the acceptance.
    st.store(z, std::string(kZoneShareName), rec);
    st.formerMembers[{z.owner, z.name}].erase(user_);
    // Must follow the acceptance, so that the new member's shared feed gets the zone as well.
    st.zoneChanged(z, notices);
    return {};
  }();
  notify(notices);
  return out;
}

}  // namespace

// ---- the service ------------------------------------------------------

FakeCloud::FakeCloud(Options options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  if (state_->options.downloads.empty()) {
    // mkdtemp replaces the X's in place and makes the directory, so the string must be writable
    // and holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "norvo-fakecloud-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    state_->options.downloads = pattern;
    state_->ownDownloads = true;
  }
}

FakeCloud::~FakeCloud() {
  std::lock_guard lock(state_->mu);
  if (state_->ownDownloads) {
    // Errors go into `ec` and are dropped, as a destructor should not throw. Devices may outlive
    // the service, but files they downloaded into its own directory are gone.
    std::error_code ec;
    std::filesystem::remove_all(state_->options.downloads, ec);
  }
}

UserIdentity FakeCloud::addUser(PersonName name, std::string email, std::string phone) {
  std::lock_guard lock(state_->mu);
  // Numbered by the count of users, the first being "_user0001"; users are not removed, so an ID
  // doesn't repeat.
  UserIdentity identity{fmt::format("_user{:04}", state_->users.size() + 1), std::move(name), std::move(email),
                        std::move(phone)};
  state_->users.emplace(identity.userID, User{identity});
  return identity;
}

std::shared_ptr<CloudContainer> FakeCloud::device(const std::string& userID) {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->users.contains(userID)) std::abort();  // a test's own mistake
  }
  // A new device on each call, so two calls for one user give two devices that hear each other's
  // changes.
  return std::make_shared<FakeDevice>(state_, userID);
}

void FakeCloud::setAccountStatus(const std::string& userID, AccountStatus status) {
  std::lock_guard lock(state_->mu);
  state_->users.at(userID).status = status;
}

// Adds to the errors already queued for this call, which are used in order, one for each call;
// zero times adds nothing.
void FakeCloud::failNext(Call call, CloudError error, int times) {
  std::lock_guard lock(state_->mu);
  for (int i = 0; i < times; ++i) state_->failures[call].push_back(error);
}

void FakeCloud::expireChangeTokens() {
  std::lock_guard lock(state_->mu);
  // Records and feeds stay as they are; callers with an old token just have to read again from the
  // start.
  ++state_->epoch;
}

void FakeCloud::onCall(std::function<void(Call)> hook) {
  std::lock_guard lock(state_->mu);
  // Replaces the earlier hook, and an empty function removes it. A call that has already copied
  // the old one still runs it.
  state_->hook = std::move(hook);
}

int FakeCloud::calls(Call call) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->callCounts.find(call);
  return it == state_->callCounts.end() ? 0 : it->second;
}

}  // namespace norvo::clouddb
