/*
 * Keeps a sync engine's state under one mutex and turns it into versioned JSON bytes and back.
 * Every setter hands an edit to change(), which applies it with the lock held and, if the edit
 * says something differed, calls onChange_ after unlocking. Each edit therefore has to report
 * correctly whether it altered anything, or updates would go missing or repeat. Reading bytes back
 * is all or nothing: one bad entry refuses the whole state.
 */
#include "sync/clouddb/sync_engine_state.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/base64.h"

namespace norvo::clouddb {

namespace {

using Json = nlohmann::json;

// The layout of state bytes; a new layout takes a new number, and an old
// engine then starts without state.
constexpr int kStateVersion = 1;

Json zoneJson(const ZoneID& zone) { return Json::array({zone.name, zone.owner}); }

// Accepts exactly [name, owner], both non-empty strings. Size and types are tested before the
// get() calls, which throw on another type.
std::optional<ZoneID> zoneFrom(const Json& j) {
  if (!j.is_array() || j.size() != 2 || !j[0].is_string() || !j[1].is_string()) return std::nullopt;
  ZoneID zone{j[0].get<std::string>(), j[1].get<std::string>()};
  if (zone.name.empty() || zone.owner.empty()) return std::nullopt;
  return zone;
}

// Tokens travel as base64 because they may hold any bytes, while a JSON string has to be valid
// UTF-8.
std::optional<ChangeToken> tokenFrom(const Json& j) {
  if (!j.is_string()) return std::nullopt;
  auto bytes = base::decodeBase64(j.get_ref<const std::string&>());
  if (!bytes) return std::nullopt;
  return ChangeToken{std::move(*bytes)};
}

// ["s" or "d", zone, and for records the record name].
template <class Kind>
std::optional<Kind> kindFrom(const Json& j, Kind save, Kind remove) {
  if (!j.is_string()) return std::nullopt;
  if (j == "s") return save;
  if (j == "d") return remove;
  // An unknown letter refuses the state; a wrong guess could turn a save into a delete.
  return std::nullopt;
}

std::optional<SyncEngineStateData> decode(const Json& j) {
  // The object test comes first because value() throws on other types; it also catches the
  // discarded value a failed parse leaves. A missing "v" reads as null, which does not equal 1.
  if (!j.is_object() || j.value("v", Json()) != kStateVersion) return std::nullopt;
  SyncEngineStateData out;
  const Json user = j.value("user", Json());
  if (!user.is_string()) return std::nullopt;
  out.userID = user.get<std::string>();
  // No "db" means no token yet and is accepted. One that is there but unreadable refuses the
  // state.
  if (j.contains("db")) {
    out.databaseToken = tokenFrom(j["db"]);
    if (!out.databaseToken) return std::nullopt;
  }
  // A missing list reads as empty; one of another type is refused below.
  const Json zones = j.value("zones", Json::array());
  const Json records = j.value("records", Json::array());
  const Json zoneChanges = j.value("zoneChanges", Json::array());
  if (!zones.is_array() || !records.is_array() || !zoneChanges.is_array()) return std::nullopt;
  for (const Json& entry : zones) {
    if (!entry.is_array() || entry.size() != 2) return std::nullopt;
    auto zone = zoneFrom(entry[0]);
    auto token = tokenFrom(entry[1]);
    if (!zone || !token) return std::nullopt;
    // If a zone is listed twice, the later token wins.
    out.zoneTokens.insert_or_assign(*zone, *token);
  }
  using RK = PendingRecordZoneChange::Kind;
  for (const Json& entry : records) {
    // The string test has to come before get_ref below, which throws on any other type.
    if (!entry.is_array() || entry.size() != 3 || !entry[2].is_string()) return std::nullopt;
    auto kind = kindFrom(entry[0], RK::saveRecord, RK::deleteRecord);
    auto zone = zoneFrom(entry[1]);
    const std::string& name = entry[2].get_ref<const std::string&>();
    if (!kind || !zone || name.empty()) return std::nullopt;
    out.pendingRecordZoneChanges.push_back({*kind, RecordID{name, *zone}});
  }
  using DK = PendingDatabaseChange::Kind;
  for (const Json& entry : zoneChanges) {
    if (!entry.is_array() || entry.size() != 2) return std::nullopt;
    auto kind = kindFrom(entry[0], DK::saveZone, DK::deleteZone);
    auto zone = zoneFrom(entry[1]);
    if (!kind || !zone) return std::nullopt;
    out.pendingDatabaseChanges.push_back({*kind, *zone});
  }
  return out;
}

}  // namespace

StateSerialization encodeState(const SyncEngineStateData& data) {
  Json j = {{"v", kStateVersion}, {"user", data.userID}};
  if (data.databaseToken) j["db"] = base::encodeBase64(data.databaseToken->data);
  Json zones = Json::array();
  // A zone is two strings and a JSON key only one, so the map is written as a list of [[name,
  // owner], token].
  for (const auto& [zone, token] : data.zoneTokens) zones.push_back({zoneJson(zone), base::encodeBase64(token.data)});
  Json records = Json::array();
  for (const auto& c : data.pendingRecordZoneChanges) {
    records.push_back({c.kind == PendingRecordZoneChange::Kind::saveRecord ? "s" : "d", zoneJson(c.id.zone), c.id.name});
  }
  Json zoneChanges = Json::array();
  for (const auto& c : data.pendingDatabaseChanges) {
    zoneChanges.push_back({c.kind == PendingDatabaseChange::Kind::saveZone ? "s" : "d", zoneJson(c.zone)});
  }
  j["zones"] = std::move(zones);
  j["records"] = std::move(records);
  j["zoneChanges"] = std::move(zoneChanges);
  // By default dump() throws on invalid UTF-8. With replace, bad bytes in a name are written as
  // U+FFFD and the rest of the state is still saved.
  const std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  return StateSerialization{Bytes(text.begin(), text.end())};
}

std::optional<SyncEngineStateData> decodeState(std::span<const std::uint8_t> bytes) {
  // Without exceptions, bad input parses to a discarded value, which decode() refuses at its first
  // check.
  const Json j = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  return decode(j);
}

// The edit `f` runs with mu_ held, so it must not call this object's locking methods: the mutex is
// not recursive. The callback runs unlocked and may call them, but another thread can change the
// state in between, so snapshot() there may already hold a later change.
template <class F>
void SyncEngineState::change(bool pendingAdded, F&& f) {
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    changed = f(data_);
  }
  if (changed && onChange_) onChange_(pendingAdded);
}

namespace {

// Searches the list as it grows, so repeats within `changes` also go in once: [a] plus [b, b, a]
// gives [a, b]. Equality includes the kind, so a save and a delete of one record can both be
// pending.
template <class T>
bool addAll(std::vector<T>& list, const std::vector<T>& changes) {
  bool changed = false;
  for (const T& c : changes) {
    if (std::find(list.begin(), list.end(), c) == list.end()) {
      list.push_back(c);
      changed = true;
    }
  }
  return changed;
}

// Keeps the order of what stays. The kind has to match too: removing the save of a record leaves
// its pending delete.
template <class T>
bool removeAll(std::vector<T>& list, const std::vector<T>& changes) {
  return std::erase_if(list, [&](const T& c) { return std::find(changes.begin(), changes.end(), c) != changes.end(); }) > 0;
}

}  // namespace

std::vector<PendingRecordZoneChange> SyncEngineState::pendingRecordZoneChanges() const {
  std::lock_guard lock(mu_);
  return data_.pendingRecordZoneChanges;
}

std::vector<PendingDatabaseChange> SyncEngineState::pendingDatabaseChanges() const {
  std::lock_guard lock(mu_);
  return data_.pendingDatabaseChanges;
}

void SyncEngineState::add(const std::vector<PendingRecordZoneChange>& changes) {
  change(true, [&](SyncEngineStateData& d) { return addAll(d.pendingRecordZoneChanges, changes); });
}

void SyncEngineState::remove(const std::vector<PendingRecordZoneChange>& changes) {
  change(false, [&](SyncEngineStateData& d) { return removeAll(d.pendingRecordZoneChanges, changes); });
}

void SyncEngineState::add(const std::vector<PendingDatabaseChange>& changes) {
  change(true, [&](SyncEngineStateData& d) { return addAll(d.pendingDatabaseChanges, changes); });
}

void SyncEngineState::remove(const std::vector<PendingDatabaseChange>& changes) {
  change(false, [&](SyncEngineStateData& d) { return removeAll(d.pendingDatabaseChanges, changes); });
}

// One lock covers the whole copy, so tokens and pending changes belong to the same moment.
SyncEngineStateData SyncEngineState::snapshot() const {
  std::lock_guard lock(mu_);
  return data_;
}

std::optional<ChangeToken> SyncEngineState::zoneToken(const ZoneID& zone) const {
  std::lock_guard lock(mu_);
  auto it = data_.zoneTokens.find(zone);
  return it == data_.zoneTokens.end() ? std::nullopt : std::optional(it->second);
}

// No token means erase, which counts as a change only if the zone had one.
void SyncEngineState::setZoneToken(const ZoneID& zone, std::optional<ChangeToken> token) {
  change(false, [&](SyncEngineStateData& d) {
    if (!token) return d.zoneTokens.erase(zone) > 0;
    auto [it, added] = d.zoneTokens.try_emplace(zone, *token);
    // Returns true for a zone just added and false for an equal token; only a different token goes
    // on to the assignment.
    if (added || it->second == *token) return added;
    it->second = std::move(*token);
    return true;
  });
}

void SyncEngineState::setDatabaseToken(std::optional<ChangeToken> token) {
  change(false, [&](SyncEngineStateData& d) {
    if (d.databaseToken == token) return false;
    d.databaseToken = std::move(token);
    return true;
  });
}

void SyncEngineState::forgetTokens() {
  change(false, [&](SyncEngineStateData& d) {
    // Has to be read before the clearing below. Pending changes are kept, unlike in resetFor().
    const bool had = d.databaseToken || !d.zoneTokens.empty();
    d.databaseToken.reset();
    d.zoneTokens.clear();
    return had;
  });
}

// Reports a change even if the user is the same, and drops pending changes along with the tokens.
void SyncEngineState::resetFor(std::string userID) {
  change(false, [&](SyncEngineStateData& d) {
    d = SyncEngineStateData{};
    d.userID = std::move(userID);
    return true;
  });
}

}  // namespace norvo::clouddb
