/*
 * Answers the sync requests of a signed-in caller: handle() picks the method by the request's
 * name, and the method reads the JSON body, runs one store transaction and builds the answer.
 * Failures take two ways: a failed Status from a transaction undoes it and goes out through
 * storeFailure(), while a refusal meant for the caller is put in a variable or in that item's
 * answer and the transaction ends normally. Record writes pass through a Batch: zones opened,
 * stored versions read, every item decided, then written, fed and, where needed, confirmed.
 * Databases that changed are gathered on the way and announced once the store has reported
 * success.
 */
#include "server/sync_service.h"

#include <charconv>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/json.h"
#include "server/answer_text.h"
#include "server/service_support.h"
#include "server/secrets.h"
#include "server/zone_access.h"
#include "engine/host/pushwire/crypto.h"
#include "sync/clouddb/detail/json_cursor.h"
#include "sync/clouddb/ids.h"
#include "sync/clouddb/wire.h"

namespace norvo::server {

namespace {

using clouddb::CloudError;
using clouddb::CloudErrorCode;
using clouddb::CloudResult;
using clouddb::cloudFail;
namespace wire = clouddb::wire;

// There is no default: a missing scope is refused like a wrong one, because the same zone name can
// lead to different zones in the two scopes.
CloudResult<store::Scope> scopeOf(const Json& body) {
  auto it = body.find("scope");
  if (it == body.end() || !it->is_string()) return std::unexpected(wire::badValue("the scope"));
  if (*it == "private") return store::Scope::privateScope;
  if (*it == "shared") return store::Scope::sharedScope;
  return cloudFail(CloudErrorCode::invalidArguments, "the scope is neither private nor shared");
}

// Null stands for both a missing member and one that is not an array, and the callers refuse both,
// so a request with nothing to remove still has to send an empty list. The pointer leads into
// `body` and lives no longer than it.
const Json* arrayAt(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end()) return nullptr;
  return it->is_array() ? &*it : nullptr;
}

// The optional token text; an error when present but not text.
CloudResult<std::optional<std::string>> tokenOf(const Json& body) {
  auto it = body.find("token");
  // The result has two layers: the outer one fails on a token of the wrong type, the inner one is
  // empty when there is none. A null token counts as none, which makes the callers start from
  // change number 0.
  if (it == body.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(wire::badValue("the change token"));
  return std::optional<std::string>(it->get<std::string>());
}

// Callers ask the store for one row more than this number, so what comes back here is the page the
// client sees and not the count that is read.
CloudResult<std::size_t> limitOf(const Json& body, const SyncLimits& limits) {
  auto it = body.find("limit");
  if (it == body.end() || it->is_null()) return limits.pageSize;
  if (!it->is_number_integer()) return std::unexpected(wire::badValue("the limit"));
  // Zero and negative numbers mean the default page, and an unsigned number too large for 64
  // signed bits turns negative in this conversion and ends there too. With a maxPageSize of 500, a
  // request for 2000 gets 500 and a request for 0 gets pageSize.
  const std::int64_t n = it->get<std::int64_t>();
  if (n <= 0) return limits.pageSize;
  return std::min<std::size_t>(static_cast<std::size_t>(n), limits.maxPageSize);
}

// No set and an empty set differ: without the member, or with null, every field is sent, while an
// empty list keeps no field at all. Keys named twice fall together in the set.
CloudResult<std::optional<std::set<std::string>>> keysOf(const Json& body) {
  auto it = body.find("keys");
  if (it == body.end() || it->is_null()) return std::optional<std::set<std::string>>();
  if (!it->is_array()) return std::unexpected(wire::badValue("the desired keys"));
  std::set<std::string> keys;
  for (const Json& k : *it) {
    if (!k.is_string()) return std::unexpected(wire::badValue("the desired keys"));
    keys.insert(k.get<std::string>());
  }
  return std::optional<std::set<std::string>>(std::move(keys));
}

// Numbers of a token "<prefix><a>:<b>..."; none when it has another shape.
std::optional<std::vector<std::int64_t>> tokenNumbers(std::string_view text, std::string_view prefix,
                                                      std::size_t count) {
  // The prefix tells the kinds of token apart, so a database token ("d1:") handed to a zone
  // request is not read as a zone's. For "z1:7:42" with the prefix "z1:" and a count of 2, the
  // loop takes "7", then "42", and gives {7, 42}.
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  std::vector<std::int64_t> out;
  while (true) {
    const auto colon = text.find(':');
    const std::string_view part = text.substr(0, colon);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // The whole part has to be digits that fit 64 bits: "7x", "-1", an empty part and a number out
    // of range all spoil the token. A trailing colon, as in "7:", leaves an empty last part and is
    // refused here too.
    if (ec != std::errc() || end != part.data() + part.size() || part.empty() || n < 0) return std::nullopt;
    out.push_back(n);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (out.size() != count) return std::nullopt;
  return out;
}

// The tag joins the zone's id and the change number, so change 42 of zone 7 is "7-42". Since zone
// ids are never reused, a tag from a deleted zone cannot match a record in a new zone of the same
// name. refuseSave() compares tags as text, so a new format would make the tags that clients hold
// look out of date.
std::string changeTag(std::int64_t zone, std::int64_t seq) { return fmt::format("{}-{}", zone, seq); }

// zoneChanges() and answerBatch() write these same five members by hand as text. A member added or
// renamed here has to change there as well, or clients get different system fields depending on
// the request.
Json systemJson(const store::Zone& zone, const store::StoredRecord& r) {
  return Json{{"tag", changeTag(zone.id, r.seq)},
              {"creator", r.creator},
              {"modifier", r.modifier},
              {"created", r.created},
              {"modified", r.modified}};
}

// The stored fields with only the desired keys.
Json fieldsOf(const store::StoredRecord& r, const std::optional<std::set<std::string>>& keys) {
  // Parsing is told not to throw. Stored text that does not parse, or is not an object, is shown
  // as a record without fields, so one such row does not fail the whole answer.
  Json fields = Json::parse(r.fields, nullptr, false);
  if (!fields.is_object()) fields = Json::object();
  if (keys) {
    for (auto it = fields.begin(); it != fields.end();) {
      // Erasing gives the iterator after the erased member, which is why the loop header does not
      // advance: an increment there would skip the member that follows an erased one.
      it = keys->contains(it.key()) ? std::next(it) : fields.erase(it);
    }
  }
  return fields;
}

// Goes by the name alone. That is enough because refuseSave() turns away a save in which the
// share's name and the share's type do not come together.
bool isShareRecord(const store::StoredRecord& r) { return r.name == clouddb::kZoneShareName; }

// A stored version as the wire carries it to `reader`, with only the
// desired keys; a share record with its share.
base::Result<Json> renderRecord(store::Transaction& tx, const ZoneAccess& access, const store::StoredRecord& r,
                                const std::optional<std::set<std::string>>& keys, std::int64_t reader,
                                const std::string& origin) {
  // The zone is written as `access.seenAs`, the name under which this reader reaches it, while the
  // tag is built from the stored zone's id.
  Json out{{"type", r.type},
           {"name", r.name},
           {"zone", wire::zoneToJson(access.seenAs)},
           {"fields", fieldsOf(r, keys)},
           {"system", systemJson(access.zone, r)}};
  if (isShareRecord(r)) {
    auto share = tx.share(access.zone.id);
    if (!share) return std::unexpected(share.error());
    // The share's row is kept apart from its record. Without a row the record still goes out, just
    // without a "share" member; only a failed read is an error.
    if (*share) {
      auto j = renderShare(tx, **share, reader, origin);
      if (!j) return std::unexpected(j.error());
      out["share"] = std::move(*j);
    }
  }
  return out;
}

Json errorItem(const CloudError& error) { return Json{{"error", wire::errorToJson(error)}}; }

// The first policy compares change tags before it writes; the other two do not. The first two lay
// the changed keys over the stored fields, while allKeys replaces the stored fields whole with
// those of the request.
enum class Policy { ifServerRecordUnchanged, changedKeys, allKeys };

CloudResult<Policy> policyOf(const Json& body) {
  auto it = body.find("policy");
  if (it == body.end() || !it->is_string()) return std::unexpected(wire::badValue("the save policy"));
  if (*it == "ifServerRecordUnchanged") return Policy::ifServerRecordUnchanged;
  if (*it == "changedKeys") return Policy::changedKeys;
  if (*it == "allKeys") return Policy::allKeys;
  return cloudFail(CloudErrorCode::invalidArguments, "the save policy is not one this service knows");
}

}  // namespace

CloudResult<std::string> SyncService::handle(const Caller& caller, std::string_view op, const Json& body,
                                             const std::string& origin) {
  if (!body.is_object()) return cloudFail(CloudErrorCode::invalidArguments, "the request's body is not an object");
  // Dumping with the replace handler puts a replacement character where a string is not valid
  // UTF-8. The default handler would throw there, and the caller would lose the whole answer over
  // one bad string.
  const auto text = [](const CloudResult<Json>& answer) -> CloudResult<std::string> {
    if (!answer) return std::unexpected(answer.error());
    return answer->dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  // The methods read values with calls that throw on a wrong type, and this block turns such an
  // exception into a refusal. zoneChanges and modifyRecords already give text and so do not pass
  // through `text`.
  try {
    if (op == "allZones") return text(allZones(caller));
    if (op == "modifyZones") return text(modifyZones(caller, body));
    if (op == "zoneChanges") return zoneChanges(caller, body, origin);
    if (op == "records") return text(records(caller, body, origin));
    if (op == "modifyRecords") return modifyRecords(caller, body, origin);
    if (op == "databaseChanges") {
      auto scope = scopeOf(body);
      if (!scope) return std::unexpected(scope.error());
      return text(databaseChanges(caller, *scope, body));
    }
    if (op == "shareMetadata") return text(shareMetadata(caller, body, origin));
    if (op == "acceptShare") return text(acceptShare(caller, body));
    if (op == "invite") return text(invite(caller, body, origin));
    if (op == "revokeInvitation") return text(revokeInvitation(caller, body));
  } catch (const nlohmann::json::exception& e) {
    // Only the number of the library's exception goes back, not its message.
    return cloudFail(CloudErrorCode::invalidArguments, fmt::format("a value of the request has the wrong type ({})", e.id));
  }
  return cloudFail(CloudErrorCode::invalidArguments, "no such request");
}

// Called after the store has reported success, so listeners are not told of a change that was
// rolled back. The notices are optional, and the caller's device goes along with the set of
// changed databases.
void SyncService::notify(const ChangedDatabases& changed, const Caller& caller) {
  if (notices_) notices_->changed(changed, caller.device);
}

CloudResult<Json> SyncService::allZones(const Caller& caller) {
  Json own = Json::array(), shared = Json::array();
  // Both lists come from one read transaction, so they show the same moment. An own zone is named
  // without an owner, another's with its owner's user id, which is the form a client has to send
  // back to reach it.
  auto done = store_.read([&](store::Transaction& tx) -> base::Status {
    auto all = tx.zonesOf(caller.account);
    if (!all) return std::unexpected(all.error());
    for (const store::Zone& z : *all) own.push_back(wire::zoneToJson(clouddb::ZoneID{z.name}));
    auto others = tx.sharedZonesOf(caller.account);
    if (!others) return std::unexpected(others.error());
    for (const store::Zone& z : *others) {
      auto owner = tx.accountByID(z.account);
      if (!owner) return std::unexpected(owner.error());
      // A shared zone whose owner's account is not found is left out, since without the owner's
      // user id it could not be named.
      if (*owner) shared.push_back(wire::zoneToJson(clouddb::ZoneID{z.name, (*owner)->userID}));
    }
    return {};
  });
  if (!done) return std::unexpected(storeFailure("sync", done.error()));
  return Json{{"private", std::move(own)}, {"shared", std::move(shared)}};
}

CloudResult<Json> SyncService::modifyZones(const Caller& caller, const Json& body) {
  auto scope = scopeOf(body);
  if (!scope) return std::unexpected(scope.error());
  std::vector<clouddb::ZoneID> save, remove;
  // Both lists are required and are read in full before the transaction opens, so one malformed
  // zone refuses the request with nothing written.
  for (auto [key, into] : {std::pair{"save", &save}, std::pair{"remove", &remove}}) {
    const Json* list = arrayAt(body, key);
    if (!list) return std::unexpected(wire::badValue(fmt::format("the zones to {}", key)));
    for (const Json& z : *list) {
      auto id = wire::zoneFromJson(z);
      if (!id) return std::unexpected(id.error());
      into->push_back(std::move(*id));
    }
  }
  if (save.size() + remove.size() > limits_.maxItemsPerRequest) {
    return cloudFail(CloudErrorCode::limitExceeded, fmt::format("at most {} zones in one request", limits_.maxItemsPerRequest));
  }
  // The transaction fills these three through references, and they are used only when it has
  // succeeded. Each answer array gets one entry per zone asked, in the order asked, which is how
  // the client matches them.
  Json saved = Json::array(), deleted = Json::array();
  ChangedDatabases changed;
  auto done = store_.write([&](store::Transaction& tx) -> base::Status {
    // A refusal belongs to one zone and does not stop the others. The caller's own zones may be
    // named by the default owner or by the caller's user id; any other owner is refused, and so is
    // everything in the shared scope.
    auto refuse = [&](const clouddb::ZoneID& id) -> std::optional<CloudError> {
      if (*scope == store::Scope::sharedScope) {
        return CloudError(CloudErrorCode::permissionFailure, "zones are made by their owners");
      }
      if (id.owner != clouddb::kDefaultOwner && id.owner != caller.userID) {
        return CloudError(CloudErrorCode::permissionFailure, id.name);
      }
      return std::nullopt;
    };
    for (const clouddb::ZoneID& id : save) {
      if (auto error = refuse(id)) {
        saved.push_back(errorItem(*error));
        continue;
      }
      auto zone = tx.zone(caller.account, id.name);
      if (!zone) return std::unexpected(zone.error());
      // Saving a zone that exists succeeds without writing anything: its feed entry does not move
      // and no one is notified. A client may therefore repeat the request.
      if (!*zone) {
        if (auto z = tx.addZone(caller.account, id.name); !z) return std::unexpected(z.error());
        if (auto s = tx.touchFeed(caller.account, store::Scope::privateScope, caller.userID, id.name, false); !s) {
          return s;
        }
        changed.emplace(caller.account, store::Scope::privateScope);
      }
      saved.push_back(Json::object());
    }
    // Removals run after the saves in the same transaction, so a zone named in both lists is made
    // first and then deleted: "saved" and "deleted" both hold an empty object for it, and the zone
    // is gone.
    for (const clouddb::ZoneID& id : remove) {
      if (auto error = refuse(id)) {
        deleted.push_back(errorItem(*error));
        continue;
      }
      auto access = resolveZone(tx, caller, store::Scope::privateScope, id);
      if (!access) return std::unexpected(access.error());
      if (!*access) {
        deleted.push_back(errorItem(access->error()));
        continue;
      }
      // Its members lose it, and are told that its owner deleted it.
      auto members = membersOf(tx, (*access)->zone.id);
      if (!members) return std::unexpected(members.error());
      // The members have to be read before removeZone(), which deletes the share with its
      // participants; afterwards nobody would be left to tell. The note of a former member is kept
      // by owner and zone name, so it outlasts the zone.
      for (std::int64_t m : *members) {
        if (auto s = tx.addFormerMember(caller.account, id.name, m); !s) return s;
        if (auto s = zoneLeft(tx, m, (*access)->owner, id.name, changed); !s) return s;
      }
      if (auto s = tx.removeZone((*access)->zone.id); !s) return s;
      // The deleted zone gets a new entry in the owner's feed instead of vanishing from it, so the
      // owner's other devices learn of the deletion from databaseChanges().
      if (auto s = tx.touchFeed(caller.account, store::Scope::privateScope, caller.userID, id.name, true); !s) return s;
      changed.emplace(caller.account, store::Scope::privateScope);
      deleted.push_back(Json::object());
    }
    return {};
  });
  if (!done) return std::unexpected(storeFailure("sync", done.error()));
  notify(changed, caller);
  return Json{{"saved", std::move(saved)}, {"deleted", std::move(deleted)}};
}

CloudResult<Json> SyncService::databaseChanges(const Caller& caller, store::Scope scope, const Json& body) {
  auto token = tokenOf(body);
  if (!token) return std::unexpected(token.error());
  auto limit = limitOf(body, limits_);
  if (!limit) return std::unexpected(limit.error());
  std::int64_t after = 0;
  if (*token) {
    auto numbers = tokenNumbers(**token, "d1:", 1);
    // A token that cannot be read gets the same answer as one that is too old, so a client needs
    // one way of recovering: asking again without a token.
    if (!numbers) return cloudFail(CloudErrorCode::changeTokenExpired, "the database's change token has expired");
    after = (*numbers)[0];
  }
  std::optional<CloudError> refusal;
  Json out;
  auto done = store_.read([&](store::Transaction& tx) -> base::Status {
    auto latest = tx.feedSeq();
    if (!latest) return std::unexpected(latest.error());
    // A number beyond the newest one in any feed cannot have come from the feeds as they stand.
    // Going on with it would answer "nothing new" until the numbers caught up, and the changes in
    // between would be missed.
    if (after > *latest) {
      refusal = CloudError(CloudErrorCode::changeTokenExpired, "the database's change token has expired");
      return {};
    }
    // One entry more than the page shows whether another page follows, without a count. With a
    // limit of 100, getting 101 entries sets `more`, the last is dropped, and the next page begins
    // after the 100th.
    auto entries = tx.feed(caller.account, scope, after, *limit + 1);
    if (!entries) return std::unexpected(entries.error());
    const bool more = entries->size() > *limit;
    if (more) entries->resize(*limit);
    Json changed = Json::array(), deleted = Json::array();
    for (const store::FeedEntry& e : *entries) {
      const clouddb::ZoneID id{e.zoneName, scope == store::Scope::privateScope ? std::string(clouddb::kDefaultOwner)
                                                                               : e.zoneOwner};
      (e.deleted ? deleted : changed).push_back(wire::zoneToJson(id));
    }
    // A cut page has to continue from its own last entry. A full answer moves on to the newest
    // number of all feeds, read in the same transaction: if the caller's last entry is 40 and the
    // newest anywhere is 57, the token is "d1:57", and the next request need not look at 41 to 57
    // again.
    const std::int64_t last = more ? entries->back().seq : *latest;
    out = Json{{"changed", std::move(changed)},
               {"deleted", std::move(deleted)},
               {"token", fmt::format("d1:{}", last)},
               {"more", more}};
    return {};
  });
  if (!done) return std::unexpected(storeFailure("sync", done.error()));
  if (refusal) return std::unexpected(*refusal);
  return out;
}

// The answer is written as text: the stored fields are already the wire's
// JSON, and go out as they lie unless only some keys are wanted.
CloudResult<std::string> SyncService::zoneChanges(const Caller& caller, const Json& body, const std::string& origin) {
  auto scope = scopeOf(body);
  if (!scope) return std::unexpected(scope.error());
  if (!body.contains("zone")) return std::unexpected(wire::badValue("the zone"));
  auto zoneID = wire::zoneFromJson(body.at("zone"));
  if (!zoneID) return std::unexpected(zoneID.error());
  auto token = tokenOf(body);
  if (!token) return std::unexpected(token.error());
  auto limit = limitOf(body, limits_);
  if (!limit) return std::unexpected(limit.error());
  auto keys = keysOf(body);
  if (!keys) return std::unexpected(keys.error());

  // A refusal is carried out of the transaction in this variable. Returned as a Status, it would
  // reach the caller as a store failure in place of its own code.
  std::optional<CloudError> refusal;
  std::string out;
  auto done = store_.read([&](store::Transaction& tx) -> base::Status {
    auto access = resolveZone(tx, caller, *scope, *zoneID);
    if (!access) return std::unexpected(access.error());
    if (!*access) {
      refusal = access->error();
      return {};
    }
    const store::Zone& zone = (*access)->zone;
    std::int64_t after = 0;
    if (*token) {
      auto numbers = tokenNumbers(**token, "z1:", 2);
      // The token has to name this very zone and a change the zone has reached. For zone 7 at
      // change 42, "z1:7:40" is taken, while "z1:7:50" and "z1:5:40" have expired. A zone deleted
      // and made again under its name has a new id, so old tokens fail and the client reads it
      // from the start.
      if (!numbers || (*numbers)[0] != zone.id || (*numbers)[1] > zone.seq) {
        refusal = CloudError(CloudErrorCode::changeTokenExpired, "the zone's change token has expired");
        return {};
      }
      after = (*numbers)[1];
    }
    // The store keeps one row per record, its latest version or tombstone. A record changed at 5
    // and again at 9 is listed once, at 9, and a client that was at 3 does not see the version
    // between.
    auto changes = tx.changes(zone.id, after, *limit + 1);
    if (!changes) return std::unexpected(changes.error());
    const bool more = changes->size() > *limit;
    if (more) changes->resize(*limit);
    // The zone reads the same in every record of the page, so it is turned into text once.
    const std::string zoneText = wire::zoneToJson((*access)->seenAs).dump();
    Json deleted = Json::array();
    out.reserve(changes->size() * 256);
    out += R"({"modified":[)";
    bool first = true;
    // Tombstones are set aside in their own array, which is written after the modified records.
    // They still count towards the page and its token.
    for (const store::StoredRecord& r : *changes) {
      if (r.deleted) {
        deleted.push_back(Json{{"id", wire::recordIDToJson(clouddb::RecordID{r.name, (*access)->seenAs})},
                               {"type", r.type}});
        continue;
      }
      // Puts a comma before each record but the first one written. Tombstones have left the loop
      // above, so a page that starts with deletions does not begin its list with a comma.
      if (!std::exchange(first, false)) out += ',';
      // The share record cannot be copied out as it lies, because its share is read from other
      // rows and rendered for this reader.
      if (isShareRecord(r)) {
        auto whole = renderRecord(tx, **access, r, *keys, caller.account, origin);
        if (!whole) return std::unexpected(whole.error());
        out += whole->dump(-1, ' ', false, Json::error_handler_t::replace);
        continue;
      }
      out += R"({"type":)";
      base::appendJSONString(out, r.type);
      out += R"(,"name":)";
      base::appendJSONString(out, r.name);
      out += R"(,"zone":)";
      out += zoneText;
      out += R"(,"fields":)";
      // The stored text is parsed and cut down only when keys were asked for and
      // onlyWantedMembers() does not vouch for the text as it is; otherwise it is appended
      // unparsed.
      if (*keys && !onlyWantedMembers(r.fields, **keys)) {
        out += fieldsOf(r, *keys).dump(-1, ' ', false, Json::error_handler_t::replace);
      } else {
        out += r.fields;
      }
      // As systemJson() dumps it, its keys in order.
      fmt::format_to(std::back_inserter(out), R"(,"system":{{"created":{},"creator":)", r.created);
      base::appendJSONString(out, r.creator);
      fmt::format_to(std::back_inserter(out), R"(,"modified":{},"modifier":)", r.modified);
      base::appendJSONString(out, r.modifier);
      // In a format string a doubled brace stands for a single one, so the four at the end close
      // "system" and then the record that was opened above.
      fmt::format_to(std::back_inserter(out), R"(,"tag":"{}"}}}})", changeTag(zone.id, r.seq));
    }
    // A cut page continues after its last row, which may be a tombstone. A full one ends at the
    // zone's own change number, which also serves when there are no rows: a client at the zone's
    // newest change gets an empty page and the same token again.
    const std::int64_t last = more ? changes->back().seq : zone.seq;
    out += fmt::format(R"(],"deleted":{},"token":"z1:{}:{}","more":{}}})", deleted.dump(), zone.id, last, more);
    return {};
  });
  if (!done) return std::unexpected(storeFailure("sync", done.error()));
  if (refusal) return std::unexpected(*refusal);
  return out;
}

CloudResult<Json> SyncService::records(const Caller& caller, const Json& body, const std::string& origin) {
  auto scope = scopeOf(body);
  if (!scope) return std::unexpected(scope.error());
  const Json* list = arrayAt(body, "ids");
  if (!list) return std::unexpected(wire::badValue("the record ids"));
  if (list->size() > limits_.maxItemsPerRequest) {
    return cloudFail(CloudErrorCode::limitExceeded, fmt::format("at most {} records in one request", limits_.maxItemsPerRequest));
  }
  std::vector<clouddb::RecordID> ids;
  for (const Json& j : *list) {
    auto id = wire::recordIDFromJson(j);
    if (!id) return std::unexpected(id.error());
    ids.push_back(std::move(*id));
  }
  auto keys = keysOf(body);
  if (!keys) return std::unexpected(keys.error());

  // The results stand in the order of the ids, one for each, with an error item in place of a
  // record that cannot be shown. A client pairs them by position, so no branch of the loop may
  // leave an item out.
  Json results = Json::array();
  auto done = store_.read([&](store::Transaction& tx) -> base::Status {
    for (const clouddb::RecordID& id : ids) {
      auto access = resolveZone(tx, caller, *scope, id.zone);
      if (!access) return std::unexpected(access.error());
      if (!*access) {
        results.push_back(errorItem(access->error()));
        continue;
      }
      auto r = tx.record((*access)->zone.id, id.name);
      if (!r) return std::unexpected(r.error());
      // A tombstone and a record that never was get the same answer; the deletion itself is
      // reported by zoneChanges().
      if (!*r || (*r)->deleted) {
        results.push_back(errorItem(CloudError(CloudErrorCode::unknownItem, id.name)));
        continue;
      }
      auto record = renderRecord(tx, **access, **r, *keys, caller.account, origin);
      if (!record) return std::unexpected(record.error());
      results.push_back(Json{{"record", std::move(*record)}});
    }
    return {};
  });
  if (!done) return std::unexpected(storeFailure("sync", done.error()));
  return Json{{"results", std::move(results)}};
}

namespace {

// The people of a saved share: the owner first, then each one the owner
// named, found by user id or contact when they have an account, keeping
// the acceptance they had.
base::Result<std::vector<store::Participant>> settleParticipants(store::Transaction& tx, const store::Account& owner,
                                                                 const clouddb::Share& asked,
                                                                 const std::vector<store::Participant>& before) {
  // The owner's entry is built here, and owner entries in the request are skipped, so a save can
  // neither drop the owner nor name a second one, nor lower the owner's permission.
  std::vector<store::Participant> out{store::Participant{owner.id, "", "", store::Role::owner,
                                                         store::Permission::readWrite, store::Acceptance::accepted}};
  for (const clouddb::Participant& p : asked.participants) {
    if (p.role == clouddb::ShareRole::owner) continue;
    store::Participant next;
    next.email = p.identity.email;
    next.phone = p.identity.phone;
    std::optional<store::Account> found;
    // The user id decides when there is one, and the e-mail address is looked up only without it.
    // A phone number is kept but finds no account.
    if (!p.identity.userID.empty()) {
      auto a = tx.accountByUserID(p.identity.userID);
      if (!a) return std::unexpected(a.error());
      found = *a;
    } else if (!p.identity.email.empty()) {
      auto a = tx.accountByContact(p.identity.email);
      if (!a) return std::unexpected(a.error());
      found = *a;
    }
    // A removed account counts as not found. Named by user id, the person is then dropped; named
    // by e-mail, they stay as a contact without an account.
    if (found && found->removed) found.reset();
    if (found) {
      if (found->id == owner.id) continue;
      next.account = found->id;
      // The account's own contact replaces what the owner typed, so later look-ups by contact, as
      // in invitedEntry(), compare with the address the account really has.
      next.email = found->contact;
    } else if (!p.identity.userID.empty()) {
      continue;  // an id the service does not know names no one
    } else if (next.email.empty() && next.phone.empty()) {
      continue;  // nobody: people join by an invitation link, not by an empty entry
    }
    // One person gets one entry, and the first one wins. Someone named by user id and again by
    // e-mail resolves to the same account both times, so the second is skipped. Entries without an
    // account are the same only when both e-mail and phone agree.
    if (std::any_of(out.begin(), out.end(), [&](const store::Participant& q) {
          return next.account != 0 ? q.account == next.account : q.account == 0 && q.email == next.email && q.phone == next.phone;
        })) {
      continue;
    }
    next.role = p.role == clouddb::ShareRole::publicUser ? store::Role::publicUser : store::Role::privateUser;
    // An entry without a permission is raised to read-only: being on the share implies at least
    // reading.
    next.permission = p.permission == clouddb::SharePermission::none ? store::Permission::readOnly
                                                                     : storePermission(p.permission);
    next.acceptance = store::Acceptance::pending;
    // What the request says about acceptance is ignored. Someone with an account keeps the state
    // stored before, also `removed` if they had left; anybody new, or known only by contact, stays
    // pending. The owner thus cannot accept on another's behalf.
    for (const store::Participant& old : before) {
      if (next.account != 0 && old.account == next.account) next.acceptance = old.acceptance;
    }
    out.push_back(std::move(next));
  }
  return out;
}

// Whether `who` is the person a participant entry names.
bool names(const store::Participant& p, const store::Account& who) {
  // Once an entry is tied to an account, its contact no longer counts. The test for an empty
  // address matters for entries with only a phone number, which would otherwise match an account
  // that has no contact.
  if (p.account != 0) return p.account == who.id;
  return !p.email.empty() && p.email == who.contact;
}

}  // namespace

namespace {

// One record of a batch: what the service decided for it, and then did.
struct Planned {
  // Once set, the later steps pass over this item. An item without it may still stay unwritten,
  // when the batch is refused as a whole.
  std::optional<CloudError> error;
  ZoneAccess access;
  std::optional<store::StoredRecord> stored;  // the version stored before, or its tombstone
  // decideSave() or decideRemove() fills all of this but the change number, which writeBatch()
  // gives it.
  store::StoredRecord next;
  std::optional<Json> merged;            // the fields, when they differ from the request's
  // Points into the batch's `saves`, so that vector must not grow or be replaced once deciding has
  // begun.
  const clouddb::Share* share = nullptr;  // a share record's share as asked
  bool leave = false;                     // a participant deleting the share leaves it
  std::optional<Json> serverRecord;       // with serverRecordChanged
  std::vector<std::string> assets;        // the version's assets
  // Stays true unless the old fields were looked at and held no assets. With allKeys they are not
  // parsed, and the references are then replaced to be sure that none is left over.
  bool storedAssets = true;               // the version stored before may refer to assets
  std::optional<Json> shareAnswer;        // a saved share as its owner now sees it
};

// A modifyRecords request as it goes through its steps: every item is
// decided first, so that an atomic request can refuse them all, and those
// that passed are written in the same transaction.
struct Batch {
  store::Scope scope{};
  Policy policy{};
  bool atomic = false;
  std::vector<wire::SaveRequest> saves;
  std::vector<clouddb::RecordID> removes;
  // These run parallel to `saves` and `removes`: plan i belongs to item i. The answer is written
  // in this order too.
  std::vector<Planned> savePlans, deletePlans;
  bool refused = false;  // an atomic batch with a failed item writes nothing
  ChangedDatabases changed;
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> numbers;  // zone → the (first, last] it took
  std::map<std::int64_t, std::int64_t> shifts;  // zone → from the numbers taken late to those kept
  std::map<std::int64_t, std::vector<std::int64_t>> members;  // zone → who saw it move in their feed

  // Plain records only: no share changes, which are decided holding the lock.
  bool plain() const {
    // A save is judged by its type and a removal by its name, as a removal carries no type. A save
    // that uses the share's name with another type passes as plain here, and refuseSave() then
    // refuses it.
    return std::none_of(saves.begin(), saves.end(), [](const wire::SaveRequest& r) { return r.type == clouddb::kShareRecordType; }) &&
           std::none_of(removes.begin(), removes.end(), [](const clouddb::RecordID& id) { return id.name == clouddb::kZoneShareName; });
  }
  // Back to what the request asked, to be decided again.
  void reset() {
    // The plans are assigned afresh, since resize() would keep them as they are: errors, stored
    // versions and merged fields of the first try would otherwise leak into the second. The
    // request's own items stay untouched.
    savePlans.assign(saves.size(), Planned{});
    deletePlans.assign(removes.size(), Planned{});
    refused = false;
    changed.clear();
    numbers.clear();
    shifts.clear();
    members.clear();
  }
};

// The request: its scope, policy, and the records to save and to delete.
CloudResult<Batch> readBatch(const Json& body, const SyncLimits& limits) {
  Batch b;
  auto scope = scopeOf(body);
  if (!scope) return std::unexpected(scope.error());
  auto policy = policyOf(body);
  if (!policy) return std::unexpected(policy.error());
  auto atomicIt = body.find("atomic");
  // "atomic" has no default. A client that leaves it out is refused and not left to guess whether
  // half of its batch may be written.
  if (atomicIt == body.end() || !atomicIt->is_boolean()) return std::unexpected(wire::badValue("atomic"));
  b.scope = *scope;
  b.policy = *policy;
  b.atomic = atomicIt->get<bool>();
  const Json* saveList = arrayAt(body, "save");
  const Json* removeList = arrayAt(body, "remove");
  if (!saveList || !removeList) return std::unexpected(wire::badValue("the records to save or delete"));
  // Saves and deletes share one limit: with a limit of 200, 150 saves and 51 deletes are refused.
  // The check comes before the items are read, so an oversized request costs little.
  if (saveList->size() + removeList->size() > limits.maxItemsPerRequest) {
    return cloudFail(CloudErrorCode::limitExceeded, fmt::format("at most {} records in one request", limits.maxItemsPerRequest));
  }
  b.saves.reserve(saveList->size());
  for (const Json& j : *saveList) {
    auto r = wire::saveRequestFromJson(j);
    if (!r) return std::unexpected(r.error());
    b.saves.push_back(std::move(*r));
  }
  for (const Json& j : *removeList) {
    auto id = wire::recordIDFromJson(j);
    if (!id) return std::unexpected(id.error());
    b.removes.push_back(std::move(*id));
  }
  b.savePlans.resize(b.saves.size());
  b.deletePlans.resize(b.removes.size());
  return b;
}

// The same request read in place from its text; none for anything the tree
// reader must settle, the refusals first (each is worded there once).
std::optional<Batch> readBatchInPlace(std::string_view text, const SyncLimits& limits) {
  // An empty result is no refusal; it says that the caller has to read the text the other way.
  // Nothing outside the local batch is touched before that, so giving up is possible at any point.
  clouddb::detail::JsonCursor c(text, base::kJsonDepthLimit);
  Batch b;
  enum : unsigned { kScope = 1, kPolicy = 2, kAtomic = 4, kSave = 8, kRemove = 16 };
  unsigned seen = 0;
  // A member that appears twice makes the reader give up, so the reading of such a request is
  // settled in one place, by the tree reader.
  const auto once = [&](unsigned bit) {
    if (seen & bit) return false;
    seen |= bit;
    return true;
  };
  std::string key, word;
  // Room for as many records as the text can hold (no record is shorter
  // than 64 bytes), within the limit: growing would move them all.
  b.saves.reserve(std::min(limits.maxItemsPerRequest, text.size() / 64));
  if (!c.enterObject()) return std::nullopt;
  while (c.nextMember(key)) {
    bool ok = true;
    if (key == "scope") {
      ok = once(kScope) && c.string(word) && (word == "private" || word == "shared");
      b.scope = word == "shared" ? store::Scope::sharedScope : store::Scope::privateScope;
    } else if (key == "policy") {
      ok = once(kPolicy) && c.string(word);
      // `word` is shared with the scope, and when the string could not be read it may hold old
      // text. That does no harm, because `ok` is already false then and the loop's end returns
      // before the policy is used.
      if (word == "ifServerRecordUnchanged") {
        b.policy = Policy::ifServerRecordUnchanged;
      } else if (word == "changedKeys") {
        b.policy = Policy::changedKeys;
      } else if (word == "allKeys") {
        b.policy = Policy::allKeys;
      } else {
        ok = false;
      }
    } else if (key == "atomic") {
      ok = once(kAtomic) && c.boolean(b.atomic);
    } else if (key == "save") {
      ok = once(kSave) && c.enterArray();
      // The cursor has to be left at the end of each item, since the next element is read from
      // where saveRequestAt() stopped. The first item that does not read ends the loop, and the
      // function with it.
      while (ok && c.nextElement()) {
        auto r = wire::saveRequestAt(c);
        ok = r.has_value();
        if (ok) b.saves.push_back(std::move(*r));
      }
    } else if (key == "remove") {
      ok = once(kRemove) && c.enterArray();
      while (ok && c.nextElement()) {
        auto id = wire::recordIDAt(c);
        ok = id.has_value();
        if (ok) b.removes.push_back(std::move(*id));
      }
    } else {
      // Unknown members are passed over, as the tree reader does by not asking for them. An empty
      // span from skip() means that there was no readable value.
      ok = !c.skip().empty();
    }
    if (!ok || c.failed()) return std::nullopt;
  }
  // All five members must have been seen, which makes `seen` 1 + 2 + 4 + 8 + 16 = 31, and the text
  // must have been read to its end. A batch over the limit is handed back as well, so readBatch()
  // words that refusal.
  if (!c.finished() || seen != (kScope | kPolicy | kAtomic | kSave | kRemove) ||
      b.saves.size() + b.removes.size() > limits.maxItemsPerRequest) {
    return std::nullopt;
  }
  b.savePlans.resize(b.saves.size());
  b.deletePlans.resize(b.removes.size());
  return b;
}

// Session and zone: each item's zone as the caller may use it, each zone
// looked up once.
base::Status openZones(store::Transaction& tx, const Caller& caller, Batch& b) {
  std::map<std::string, CloudResult<ZoneAccess>> zones;  // by the zone's name as asked
  const auto open = [&](const clouddb::ZoneID& id, Planned& plan) -> base::Status {
    // The zero byte keeps the halves apart: without it the owner "ab" with zone "c" and the owner
    // "a" with zone "bc" would share a key, and one would get the other's access.
    const std::string key = id.owner + '\0' + id.name;
    auto it = zones.find(key);
    if (it == zones.end()) {
      auto z = resolveZone(tx, caller, b.scope, id);
      if (!z) return std::unexpected(z.error());
      it = zones.emplace(key, std::move(*z)).first;
    }
    // Refusals are remembered like successes, so all items of a zone that cannot be opened carry
    // the same error after one look-up. A store error is different: it ends the whole transaction.
    if (it->second) {
      plan.access = *it->second;
    } else {
      plan.error = it->second.error();
    }
    return {};
  };
  for (std::size_t i = 0; i < b.saves.size(); ++i) NORVO_TRY(open(b.saves[i].id.zone, b.savePlans[i]));
  for (std::size_t i = 0; i < b.removes.size(); ++i) NORVO_TRY(open(b.removes[i].zone, b.deletePlans[i]));
  return {};
}

// Stored change tags: the version each item's record has now, if any.
base::Status readStored(store::Transaction& tx, Batch& b) {
  // Each zone's records are read together.
  std::map<std::int64_t, std::pair<std::vector<Planned*>, std::vector<const std::string*>>> zones;
  // Items already refused are passed over, as they have no access and so no zone id. Grouping by
  // the stored id also brings together a zone named once by the default owner and once by the user
  // id. The pointers lead into the batch, which must keep its vectors as they are until the
  // answers are handed out.
  const auto ask = [&](Planned& plan, const std::string& name) {
    if (plan.error) return;
    auto& [plans, names] = zones[plan.access.zone.id];
    plans.push_back(&plan);
    names.push_back(&name);
  };
  for (std::size_t i = 0; i < b.saves.size(); ++i) ask(b.savePlans[i], b.saves[i].id.name);
  for (std::size_t i = 0; i < b.removes.size(); ++i) ask(b.deletePlans[i], b.removes[i].name);
  for (auto& [zone, asked] : zones) {
    auto stored = tx.records(zone, asked.second);
    if (!stored) return std::unexpected(stored.error());
    // records() answers in the order of the names, so position i here is the plan that asked for
    // it.
    for (std::size_t i = 0; i < asked.first.size(); ++i) asked.first[i]->stored = std::move((*stored)[i]);
  }
  return {};
}

// Whether one save may go over what is stored: the share record's rules, the
// caller's permission, the record's type, and (saving only over an unchanged
// version) its change tag; the refusal goes on the plan.
base::Status refuseSave(store::Transaction& tx, const Caller& caller, const std::string& origin, Policy policy,
                        const wire::SaveRequest& r, Planned& plan) {
  const std::string& name = r.id.name;
  const bool isShare = r.type == clouddb::kShareRecordType;
  // Share type, share name and share contents come together or not at all. Otherwise a plain
  // record could take the share's reserved name, or a second share record could appear under
  // another name.
  if (isShare != (name == clouddb::kZoneShareName) || (isShare && !r.share)) {
    plan.error = CloudError(CloudErrorCode::invalidArguments,
                            fmt::format("a zone's share is the record named {}", clouddb::kZoneShareName));
    return {};
  }
  // Write permission on a shared zone is not enough for its share: only the owner may change who
  // is on it.
  if ((isShare && !plan.access.isOwner) || !plan.access.canWrite()) {
    plan.error = CloudError(CloudErrorCode::permissionFailure, name);
    return {};
  }
  if (isShare) plan.share = &*r.share;
  const std::optional<store::StoredRecord>& stored = plan.stored;
  // A tombstone counts as no record, so a deleted name can be saved again, even with another type.
  const bool exists = stored && !stored->deleted;
  if (exists && stored->type != r.type) {
    plan.error = CloudError(CloudErrorCode::invalidArguments, "a record keeps its type");
    return {};
  }
  if (policy != Policy::ifServerRecordUnchanged) return {};
  const auto& tag = r.changeTag;
  // With a tag, the record has to exist and carry it; without one, it must not exist. If zone 7
  // keeps the record at change 42, only "7-42" passes: "7-40" or no tag gets serverRecordChanged
  // together with the stored version, from which the client can merge. A tag for a record that is
  // gone gets unknownItem.
  if (tag && !exists) {
    plan.error = CloudError(CloudErrorCode::unknownItem, name);
  } else if (exists && (!tag || *tag != changeTag(plan.access.zone.id, stored->seq))) {
    // The service's version goes back as the wire's JSON it keeps.
    auto rendered = renderRecord(tx, plan.access, *stored, std::nullopt, caller.account, origin);
    if (!rendered) return std::unexpected(rendered.error());
    plan.error = CloudError(CloudErrorCode::serverRecordChanged, name);
    plan.serverRecord = std::move(*rendered);
  }
  return {};
}

// Decides one save: its error, or the version it writes, with the stored
// fields the policy keeps, and the assets it refers to, every one uploaded.
base::Status decideSave(store::Transaction& tx, const Caller& caller, const std::string& origin, const SyncLimits& limits,
                        Policy policy, const wire::SaveRequest& r, Planned& plan, std::int64_t now) {
  if (plan.error) return {};
  NORVO_TRY(refuseSave(tx, caller, origin, policy, r, plan));
  if (plan.error) return {};
  const std::optional<store::StoredRecord>& stored = plan.stored;
  const bool exists = stored && !stored->deleted;
  if (exists && policy != Policy::allKeys) {
    Json next = Json::parse(stored->fields, nullptr, false);
    if (!next.is_object()) next = Json::object();
    // Taken before the loop below changes `next`, as it is about the old version: writeBatch()
    // uses it to tell whether there are references to replace.
    plan.storedAssets = !wire::assetHashes(next).empty();
    // The request's own fields, which reading the record checked.
    const Json fields = Json::parse(r.fields, nullptr, false);
    // A key listed as changed but absent from the sent fields is deleted. Over the stored
    // {"a":1,"b":2}, the changed keys a and b with the fields {"a":5} give {"a":5}. A field that
    // is sent but not listed as changed is ignored.
    for (const std::string& key : r.changed) {
      if (auto it = fields.find(key); it != fields.end()) {
        next[key] = *it;
      } else {
        next.erase(key);
      }
    }
    plan.next.fields = next.dump();
    plan.merged = std::move(next);
  } else {
    plan.next.fields = r.fields;
  }
  // Measured after merging, because a small change can push a large stored record over the limit.
  if (plan.next.fields.size() > limits.maxFieldsBytes) {
    plan.error = CloudError(CloudErrorCode::invalidArguments,
                            fmt::format("the record's fields are larger than {} bytes", limits.maxFieldsBytes));
    return {};
  }
  // Merged fields are searched as a whole, since they can refer to assets of the old version which
  // the request does not mention. The check below covers those too.
  plan.assets = plan.merged ? wire::assetHashes(*plan.merged) : r.assets;
  for (const std::string& hash : plan.assets) {
    auto asset = tx.asset(hash);
    if (!asset) return std::unexpected(asset.error());
    if (!*asset) {
      plan.error = CloudError(CloudErrorCode::assetFileNotFound, fmt::format("the asset {} was not uploaded", hash));
      return {};
    }
  }
  plan.next.name = r.id.name;
  plan.next.type = r.type;
  // A record keeps its first creator and creation time through later saves. One saved over a
  // tombstone starts anew, with the caller as its creator.
  plan.next.creator = exists ? stored->creator : caller.userID;
  plan.next.created = exists ? stored->created : now;
  plan.next.modifier = caller.userID;
  plan.next.modified = now;
  return {};
}

// Decides one delete: its error, or the tombstone it writes.
void decideRemove(const Caller& caller, const clouddb::RecordID& id, Planned& plan, std::int64_t now) {
  if (plan.error) return;
  // For anyone but the owner, deleting the share record means leaving the share. This needs no
  // write permission, so someone who may only read can leave as well.
  plan.leave = id.name == clouddb::kZoneShareName && !plan.access.isOwner;
  if (!plan.leave && !plan.access.canWrite()) {
    plan.error = CloudError(CloudErrorCode::permissionFailure, id.name);
    return;
  }
  if (!plan.stored || plan.stored->deleted) {
    plan.error = CloudError(CloudErrorCode::unknownItem, id.name);
    return;
  }
  // Starting from the stored version keeps the type on the tombstone, and zoneChanges() sends that
  // type along with the deletion.
  plan.next = *plan.stored;
  plan.next.modifier = caller.userID;
  plan.next.modified = now;
  // Leaving keeps the share: it only records that this person left.
  if (!plan.leave) {
    plan.next.deleted = true;
    // An empty object drops the contents while the column still holds JSON that fieldsOf() can
    // read.
    plan.next.fields = "{}";
  }
}

// Decide each record; an atomic batch with one failure is refused whole.
base::Status decideBatch(store::Transaction& tx, const Caller& caller, const std::string& origin, const SyncLimits& limits,
                    Batch& b) {
  // One clock reading serves the whole batch, so records saved together carry the same time.
  const std::int64_t now = nowMillis();
  for (std::size_t i = 0; i < b.saves.size(); ++i) {
    NORVO_TRY(decideSave(tx, caller, origin, limits, b.policy, b.saves[i], b.savePlans[i], now));
  }
  for (std::size_t i = 0; i < b.removes.size(); ++i) decideRemove(caller, b.removes[i], b.deletePlans[i], now);
  const auto failed = [](const Planned& p) { return p.error.has_value(); };
  // Without `atomic`, a failed item keeps its error and the rest is written. The refusal is
  // decided after all items were looked at, so the answer can name each item that failed and not
  // just the first.
  b.refused = b.atomic && (std::any_of(b.savePlans.begin(), b.savePlans.end(), failed) ||
                           std::any_of(b.deletePlans.begin(), b.deletePlans.end(), failed));
  return {};
}

// A saved share record's share: its people settled, those taken off losing
// the zone.
base::Status writeShare(store::Transaction& tx, const Caller& caller, const std::string& origin, Planned& p,
                        ChangedDatabases& changed) {
  const std::int64_t zone = p.access.zone.id;
  auto existing = tx.share(zone);
  if (!existing) return std::unexpected(existing.error());
  // The old list is needed twice: to carry over who has accepted, and to find those who lose the
  // zone. It has to be read before setParticipants() replaces it.
  auto before = tx.participants(zone);
  if (!before) return std::unexpected(before.error());
  auto people = settleParticipants(tx, p.access.owner, *p.share, *before);
  if (!people) return std::unexpected(people.error());
  // The address is made once and kept through later saves, so links already handed out go on
  // working.
  store::Share row{zone, p.share->title, storePermission(p.share->publicPermission),
                   *existing ? (*existing)->urlID : randomHex(16)};
  NORVO_TRY(tx.putShare(row));
  NORVO_TRY(tx.setParticipants(zone, *people));
  for (const store::Participant& old : *before) {
    // Only people who had accepted have the zone in their shared database. Pending entries and
    // bare contacts have nothing to lose and are passed over.
    if (old.role == store::Role::owner || old.account == 0 || old.acceptance != store::Acceptance::accepted) continue;
    const bool kept = std::any_of(people->begin(), people->end(), [&](const store::Participant& q) {
      return q.account == old.account && q.acceptance == store::Acceptance::accepted;
    });
    if (!kept) NORVO_TRY(zoneLeft(tx, old.account, p.access.owner, p.access.zone.name, changed));
  }
  // Rendered after the people are stored, so the owner gets back the settled list: duplicates
  // gone, contacts filled in, new people pending.
  auto rendered = renderShare(tx, row, caller.account, origin);
  if (!rendered) return std::unexpected(rendered.error());
  p.shareAnswer = std::move(*rendered);
  return {};
}

// A delete of the share record: a participant leaves it, its owner ends it
// and every member loses the zone.
base::Status writeShareEnd(store::Transaction& tx, const Caller& caller, const Planned& p, ChangedDatabases& changed) {
  const std::int64_t zone = p.access.zone.id;
  if (p.leave) {
    auto people = tx.participants(zone);
    if (!people) return std::unexpected(people.error());
    for (store::Participant& q : *people) {
      // The entry stays on the share, marked as removed, and does not vanish. The owner can see
      // that the person left, and invitedEntry() still finds them when they are invited again.
      if (q.account == caller.account && q.role != store::Role::owner) q.acceptance = store::Acceptance::removed;
    }
    NORVO_TRY(tx.setParticipants(zone, *people));
    return zoneLeft(tx, caller.account, p.access.owner, p.access.zone.name, changed);
  }
  // Read before removeShare() forgets the participants, for the same reason as when a zone is
  // deleted.
  auto members = membersOf(tx, zone);
  if (!members) return std::unexpected(members.error());
  for (std::int64_t m : *members) NORVO_TRY(zoneLeft(tx, m, p.access.owner, p.access.zone.name, changed));
  return tx.removeShare(zone);
}

// Write: each zone's changes take its next numbers, in the order of the
// request; each version goes over the one stored, with its assets.
base::Status writeBatch(store::Transaction& tx, const Caller& caller, const std::string& origin, Batch& b) {
  std::map<std::int64_t, std::int64_t> counts;  // zone id → changes
  for (auto* plans : {&b.savePlans, &b.deletePlans}) {
    for (const Planned& p : *plans) {
      if (!p.error) ++counts[p.access.zone.id];
    }
  }
  std::map<std::int64_t, std::int64_t> nextSeq;
  // Plain records need their numbers only in the writes and their check:
  // those may travel with the numbers' statement.
  const bool late = b.plain();
  for (const auto& [zone, count] : counts) {
    // The address of the map's element stays valid while other zones are added, which the store
    // relies on if it writes the shift later.
    auto last = late ? tx.reserveZoneSeqLate(zone, count, &b.shifts[zone]) : tx.reserveZoneSeq(zone, count);
    if (!last) return std::unexpected(last.error());
    // The store gives the last of the reserved numbers. A zone at 40 with three changes gets 43,
    // so the first change takes 41, and `numbers` notes (40, 43], the range that confirmBatch()
    // counts in.
    nextSeq[zone] = *last - count + 1;
    b.numbers[zone] = {*last - count, *last};
  }
  // Each version goes only over the one it was decided against.
  const auto put = [&](Planned& p) {
    // Reads the zone's next number and moves it on, so the count taken above has to match the
    // number of calls here exactly: one for each plan without an error, leaving a share included.
    p.next.seq = nextSeq[p.access.zone.id]++;
    return tx.putRecordIf(p.access.zone.id, p.next, p.stored ? std::optional(p.stored->seq) : std::nullopt);
  };
  for (Planned& p : b.savePlans) {
    if (p.error) continue;
    NORVO_TRY(put(p));
    // A new record, or a version that had no assets, has no references to
    // replace.
    if (!p.assets.empty() || (p.stored && !p.stored->deleted && p.storedAssets)) {
      NORVO_TRY(tx.setAssetRefs(p.access.zone.id, p.next.name, p.assets));
    }
    if (p.share) NORVO_TRY(writeShare(tx, caller, origin, p, b.changed));
  }
  for (Planned& p : b.deletePlans) {
    if (p.error) continue;
    // The people have to be dealt with while the share's row and its participants still exist. The
    // share record then gets its new version or tombstone like any other record, so readers of the
    // zone learn of it.
    if (p.next.name == clouddb::kZoneShareName) NORVO_TRY(writeShareEnd(tx, caller, p, b.changed));
    NORVO_TRY(put(p));
    // Someone leaving has not deleted the record, so its asset references stay.
    if (p.next.deleted) NORVO_TRY(tx.setAssetRefs(p.access.zone.id, p.next.name, {}));
  }
  return {};
}

// Feed: every zone that changed moves to the end of the feeds of those who
// see it.
base::Status feedBatch(store::Transaction& tx, Batch& b) {
  // Keyed by zone, so ten records in one zone move it once in the feeds and cause one notice for
  // its owner.
  std::map<std::int64_t, const ZoneAccess*> touched;
  for (auto* plans : {&b.savePlans, &b.deletePlans}) {
    for (const Planned& p : *plans) {
      if (!p.error) touched.emplace(p.access.zone.id, &p.access);
    }
  }
  for (const auto& [zone, access] : touched) {
    // The store may fill the members only when its next answer arrives, so the list must not be
    // read here. It lives on the batch, at a fixed place in the map, and saveBatch() turns it into
    // notices after the commit.
    NORVO_TRY(tx.touchZoneFeeds(access->zone, access->owner, &b.members[zone]));
    b.changed.emplace(access->owner.id, store::Scope::privateScope);
  }
  return {};
}

// A late write's check, once it holds the lock: every version went over the
// one it was decided against, the caller may still write to each zone, and
// the assets are still there; otherwise the batch is decided again.
base::Status confirmBatch(store::Transaction& tx, const Caller& caller, const Batch& b) {
  const base::Error changed("what the batch was decided on changed before it was written", store::kStoreReadsChanged);
  std::map<std::int64_t, std::pair<std::int64_t, const ZoneAccess*>> zones;  // zone → writes, access
  for (auto* plans : {&b.savePlans, &b.deletePlans}) {
    for (const Planned& p : *plans) {
      if (p.error) continue;
      auto& [count, access] = zones[p.access.zone.id];
      ++count;
      access = &p.access;
      // The assets were looked up before the lock was held, and an asset that no record referred
      // to may have been removed since.
      for (const std::string& hash : p.assets) {
        auto asset = tx.asset(hash);
        if (!asset) return std::unexpected(asset.error());
        if (!*asset) return std::unexpected(changed);
      }
    }
  }
  for (const auto& [zone, written] : zones) {
    // If three records of a zone were written with the numbers (40, 43], exactly three rows must
    // now carry numbers in that range. A write that did not go, since another writer had changed
    // the record, leaves two, and the batch fails with kStoreReadsChanged.
    const auto& [after, last] = b.numbers.at(zone);
    NORVO_TRY(tx.expectWrites(zone, after, last, caller.account, written.first, written.second->isOwner));
  }
  return {};
}

// The text of one item's failure, with the service's version when it has one.
std::string failureText(const Planned& p, const CloudError& error) {
  // The stored version goes along only with the error it belongs to.
  Json item = errorItem(error);
  if (p.serverRecord && error.code() == CloudErrorCode::serverRecordChanged) item["error"]["serverRecord"] = *p.serverRecord;
  return base::dumpLine(item);
}

// Answer: {"saved": [...], "deleted": [...]}, written as text: a saved
// record is only its system fields, unless the service merged its fields or
// it is a share.
std::string answerBatch(const Batch& b) {
  const CloudError batchFailed(CloudErrorCode::batchRequestFailed, "another record of the request failed");
  std::string out = R"({"deleted":[)";
  for (std::size_t i = 0; i < b.deletePlans.size(); ++i) {
    const Planned& p = b.deletePlans[i];
    if (i) out += ',';
    // In a refused batch, an item with an error of its own reports that one, and the items that
    // would have passed report batchRequestFailed. The client can so tell the cause from the
    // consequence.
    if (p.error || b.refused) {
      out += failureText(p, p.error.value_or(batchFailed));
    } else {
      out += "{}";
    }
  }
  out += R"(],"saved":[)";
  for (std::size_t i = 0; i < b.savePlans.size(); ++i) {
    const Planned& p = b.savePlans[i];
    if (i) out += ',';
    if (p.error || b.refused) {
      out += failureText(p, p.error.value_or(batchFailed));
      continue;
    }
    // The client cannot work out merged fields or a settled share from what it sent, so these go
    // back in full.
    if (p.merged || p.shareAnswer) {
      Json item{{"system", systemJson(p.access.zone, p.next)}};
      if (p.merged) item["fields"] = *p.merged;
      if (p.shareAnswer) item["share"] = *p.shareAnswer;
      out += base::dumpLine(item);
      continue;
    }
    // The caller has the fields it sent; only the system fields go back.
    out += fmt::format(R"({{"system":{{"created":{},"creator":)", p.next.created);
    base::appendJSONString(out, p.next.creator, Json::error_handler_t::replace);
    out += fmt::format(R"(,"modified":{},"modifier":)", p.next.modified);
    base::appendJSONString(out, p.next.modifier, Json::error_handler_t::replace);
    out += R"(,"tag":)";
    base::appendJSONString(out, changeTag(p.access.zone.id, p.next.seq));
    out += "}}";
  }
  out += "]}";
  return out;
}

// Decides and writes a batch; the zones it changed are left on the batch.
CloudResult<std::string> saveBatch(store::Store& store, const SyncLimits& limits, const Caller& caller, Batch& batch,
                                   const std::string& origin, const SessionCheck* check = nullptr) {
  // Set inside the transaction and read after it: the failed Status there only serves to undo the
  // work, and the caller gets notAuthenticated in place of a store failure.
  bool sessionEnded = false;
  // This may run twice for one request, so whatever it leaves outside the transaction must be
  // reset by Batch::reset() or be harmless when repeated.
  const auto steps = [&](store::Transaction& tx) -> base::Status {
    // The session comes with the zones' lookup, and is settled before
    // anything is decided.
    struct Proof {
      bool came = false;
      std::optional<store::SignedIn> stored;
    };
    // Shared with the callback, which the store may keep and call later: if the steps return
    // early, the callback still has a valid place to write to.
    const auto proof = std::make_shared<Proof>();
    if (check) {
      tx.signedInSoon(check->session, [proof](std::optional<store::SignedIn> s) {
        proof->stored = std::move(s);
        proof->came = true;
      });
    }
    const auto soon = [&](const clouddb::RecordID& id) {
      // The store looks zones up by the owner's real user id, so the default owner, which means
      // the caller, is replaced by the caller's own id.
      tx.readSoon(id.zone.owner == clouddb::kDefaultOwner ? caller.userID : id.zone.owner, id.zone.name, id.name);
    };
    for (const wire::SaveRequest& r : batch.saves) soon(r.id);
    for (const clouddb::RecordID& id : batch.removes) soon(id);
    NORVO_TRY(openZones(tx, caller, batch));
    if (check) {
      // A store that reads cheaply does not call the callback, and the session is then read here.
      // Either way it is settled in the same transaction as the writes.
      if (!proof->came) {
        auto s = tx.signedIn(check->session);
        if (!s) return std::unexpected(s.error());
        proof->stored = std::move(*s);
      }
      if (!proof->stored || !check->holds(*proof->stored, caller)) {
        sessionEnded = true;
        return base::fail("the request's session has ended");
      }
    }
    NORVO_TRY(readStored(tx, batch));
    NORVO_TRY(decideBatch(tx, caller, origin, limits, batch));
    // Returns success although nothing was written: the refusals are on the plans, and
    // answerBatch() reports them.
    if (batch.refused) return {};
    // All writes come after this. The answer tells whether the reads above already held the lock;
    // only if they did not does confirmBatch() have to check them at the end.
    auto locked = tx.holdWrites();
    if (!locked) return std::unexpected(locked.error());
    NORVO_TRY(writeBatch(tx, caller, origin, batch));
    NORVO_TRY(feedBatch(tx, batch));
    return *locked ? base::Status() : confirmBatch(tx, caller, batch);
  };
  // Plain records are decided beside other writers, so the write lock is
  // held only for their writes; a batch whose reads changed meanwhile, or one
  // that changes a share, is decided holding it.
  auto done = batch.plain() ? store.writeLate(steps) : store.write(steps);
  // The second try uses write(), which holds the lock from its beginning, so its reads cannot go
  // stale and one repeat is enough. Other errors are not tried again.
  if (!done && done.error().findCode(store::kStoreReadsChanged)) {
    batch.reset();
    done = store.write(steps);
  }
  if (sessionEnded) return cloudFail(CloudErrorCode::notAuthenticated, "not signed in to the service");
  if (!done) return std::unexpected(storeFailure("sync", done.error()));
  for (auto* plans : {&batch.savePlans, &batch.deletePlans}) {
    for (Planned& p : *plans) {
      if (auto it = batch.shifts.find(p.access.zone.id); !p.error && it != batch.shifts.end()) p.next.seq += it->second;
    }
  }
  for (const auto& [zone, people] : batch.members) {
    for (std::int64_t m : people) batch.changed.emplace(m, store::Scope::sharedScope);
  }
  return answerBatch(batch);
}

}  // namespace

CloudResult<std::string> SyncService::modifyRecords(const Caller& caller, const Json& body, const std::string& origin) {
  auto batch = readBatch(body, limits_);
  if (!batch) return std::unexpected(batch.error());
  auto answer = saveBatch(store_, limits_, caller, *batch, origin);
  // The batch is passed by reference, so the changed databases are on it by now. A refused atomic
  // batch also gives an answer, but with an empty set.
  if (answer) notify(batch->changed, caller);
  return answer;
}

// The outer optional tells whether the request was handled at all. When it is empty, nothing was
// read from or written to the store, and the caller has to parse the body and use modifyRecords().
// With `check`, the session is confirmed inside the write's own transaction.
std::optional<CloudResult<std::string>> SyncService::modifyRecordsInPlace(const Caller& caller, std::string_view body,
                                                                          const std::string& origin,
                                                                          const SessionCheck* check) {
  auto batch = readBatchInPlace(body, limits_);
  if (!batch) return std::nullopt;
  auto answer = saveBatch(store_, limits_, caller, *batch, origin, check);
  if (answer) notify(batch->changed, caller);
  return answer;
}

// ---- shares by address, and invitations -------------------------------------

namespace {

// "<origin>/share/<id>" or "<origin>/invite/<id>.<secret>": the origin is
// the caller's business, only what follows it is read.
struct ShareAddress {
  bool invitation = false;
  std::string id;
  std::string secret;
};

// The length must match exactly and capitals are refused, so an address has just one accepted
// spelling.
bool isHex(std::string_view text, std::size_t size) {
  return text.size() == size &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Counted in bytes, with two hexadecimal digits to a byte: a share's id is 32 characters long.
// writeShare() makes it with randomHex(16), and that number has to stay equal to this one, or new
// shares could not be opened.
constexpr std::size_t kShareIDBytes = 16;
constexpr std::size_t kInvitationIDBytes = 8;
constexpr std::size_t kInvitationSecretBytes = 16;  // 128 bits

std::optional<ShareAddress> parseAddress(std::string_view url) {
  // The last match is taken, so an origin whose own path contains "/share/" does no harm. Nothing
  // may follow the id: a trailing slash or a query makes it too long, and the address is refused.
  if (auto at = url.rfind("/share/"); at != std::string_view::npos) {
    const std::string_view id = url.substr(at + 7);
    if (isHex(id, 2 * kShareIDBytes)) return ShareAddress{false, std::string(id), {}};
  }
  if (auto at = url.rfind("/invite/"); at != std::string_view::npos) {
    const std::string_view rest = url.substr(at + 8);
    const auto dot = rest.find('.');
    if (dot != std::string_view::npos && isHex(rest.substr(0, dot), 2 * kInvitationIDBytes) &&
        isHex(rest.substr(dot + 1), 2 * kInvitationSecretBytes)) {
      return ShareAddress{true, std::string(rest.substr(0, dot)), std::string(rest.substr(dot + 1))};
    }
  }
  return std::nullopt;
}

// Several cases share this answer, among them a malformed address, an unknown one and a share the
// caller is not on, so that the answer does not tell them apart.
CloudError noShare() { return CloudError(CloudErrorCode::unknownItem, "no share at this address"); }

// The entry of the person an invitation was made for: someone the owner
// names by that contact, also one who left and is invited again.
std::optional<std::size_t> invitedEntry(const std::vector<store::Participant>& people, const std::string& contact) {
  for (std::size_t i = 0; i < people.size(); ++i) {
    const store::Participant& p = people[i];
    if (p.role != store::Role::owner && p.email == contact) return i;
  }
  return std::nullopt;
}

// What an address leads to, for the caller.
struct Opened {
  store::Zone zone;
  store::Account owner;
  store::Account reader;
  store::Share share;
  std::vector<store::Participant> people;
  // An index and not a pointer, because `people` moves along with this struct when openAddress()
  // returns it.
  std::optional<std::size_t> mine;  // the reader's entry among people
  std::optional<store::Invitation> invitation;
  clouddb::ShareRole role = clouddb::ShareRole::unknown;
  store::Permission permission = store::Permission::none;
  store::Acceptance acceptance = store::Acceptance::pending;
};

// The share an address names, if the caller may open it: someone it names,
// anyone signed in when it is public, or whoever holds a live invitation.
base::Result<CloudResult<Opened>> openAddress(store::Transaction& tx, const Caller& caller, const Json& body) {
  using Out = CloudResult<Opened>;
  const std::string* url = wire::textField(body, "url");
  if (!url) return Out(std::unexpected(wire::badValue("the share's address")));
  auto address = parseAddress(*url);
  if (!address) return Out(std::unexpected(noShare()));
  Opened out;
  std::optional<store::Share> share;
  if (address->invitation) {
    auto invitation = tx.invitation(address->id);
    if (!invitation) return std::unexpected(invitation.error());
    // The id finds the row and the secret proves the holder's right to it. A wrong secret is
    // answered like a missing invitation, and before the checks below, so only a holder of the
    // real link learns that it was revoked or used.
    if (!*invitation || !sameSecret((*invitation)->hash, pushwire::crypto::sha256(address->secret))) {
      return Out(std::unexpected(CloudError(CloudErrorCode::unknownItem, "no invitation at this address")));
    }
    if ((*invitation)->revoked) {
      return Out(std::unexpected(CloudError(CloudErrorCode::permissionFailure, "this invitation was revoked")));
    }
    if ((*invitation)->usedBy != 0) {
      return Out(std::unexpected(CloudError(CloudErrorCode::permissionFailure, "this invitation has been used")));
    }
    out.invitation = **invitation;
    auto s = tx.share((*invitation)->zone);
    if (!s) return std::unexpected(s.error());
    share = *s;
  } else {
    auto s = tx.shareByURL(address->id);
    if (!s) return std::unexpected(s.error());
    share = *s;
  }
  if (!share) return Out(std::unexpected(noShare()));
  out.share = *share;
  auto zone = tx.zoneByID(share->zone);
  if (!zone) return std::unexpected(zone.error());
  // When the zone is gone, a default result stands in, which holds no account and is no error. The
  // request then ends as "no share" a few lines below.
  auto owner = zone && *zone ? tx.accountByID((*zone)->account) : base::Result<std::optional<store::Account>>();
  if (!owner) return std::unexpected(owner.error());
  auto reader = tx.accountByID(caller.account);
  if (!reader) return std::unexpected(reader.error());
  if (!*zone || !*owner || !*reader) return Out(std::unexpected(noShare()));
  out.zone = **zone;
  out.owner = **owner;
  out.reader = **reader;
  auto people = tx.participants(share->zone);
  if (!people) return std::unexpected(people.error());
  out.people = std::move(*people);
  // A link made for someone is theirs only while they are on the share:
  // taking the person off withdraws it, whoever holds it, and it then
  // shows nothing of the share.
  if (out.invitation && !out.invitation->contact.empty() && !invitedEntry(out.people, out.invitation->contact)) {
    return Out(std::unexpected(CloudError(CloudErrorCode::permissionFailure, "this invitation was withdrawn")));
  }
  for (std::size_t i = 0; i < out.people.size(); ++i) {
    if (names(out.people[i], out.reader)) out.mine = i;
  }
  if (out.invitation) {
    // An invitation goes before an existing entry on the share: the permission shown is the one
    // the link grants, and the acceptance stays pending even for someone who has accepted.
    out.role = out.owner.id == out.reader.id ? clouddb::ShareRole::owner : clouddb::ShareRole::privateUser;
    out.permission = out.invitation->permission;
  } else if (out.mine) {
    const store::Participant& p = out.people[*out.mine];
    // A plain cast, which relies on the two role enums using the same numbers. Renumbering either
    // of them would show people in the wrong role.
    out.role = static_cast<clouddb::ShareRole>(p.role);
    out.permission = p.permission;
    out.acceptance = p.acceptance;
  } else if (share->publicPermission != store::Permission::none) {
    out.role = clouddb::ShareRole::publicUser;
    out.permission = share->publicPermission;
  } else {
    // Someone not invited learns nothing, not even that the share exists.
    return Out(std::unexpected(noShare()));
  }
  return Out(std::move(out));
}

// The share record takes a new version, so every reader fetches its people.
base::Status touchShareRecord(store::Transaction& tx, const store::Zone& zone) {
  auto record = tx.record(zone.id, std::string(clouddb::kZoneShareName));
  if (!record) return std::unexpected(record.error());
  // Without a live share record there is nothing to renew, and that counts as success.
  if (!*record || (*record)->deleted) return {};
  auto seq = tx.reserveZoneSeq(zone.id, 1);
  if (!seq) return std::unexpected(seq.error());
  store::StoredRecord next = **record;
  // The contents stay the same; only the change number moves on, and the tag with it. An owner who
  // then saves the share with the older tag gets serverRecordChanged, and so does not overwrite
  // the list without having seen who joined.
  next.seq = *seq;
  return tx.putRecord(zone.id, next);
}

}  // namespace

CloudResult<Json> SyncService::shareMetadata(const Caller& caller, const Json& body, const std::string& origin) {
  Json out;
  std::optional<CloudError> refusal;
  auto done = store_.read([&](store::Transaction& tx) -> base::Status {
    auto opened = openAddress(tx, caller, body);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) {
      refusal = opened->error();
      return {};
    }
    const Opened& o = **opened;
    const clouddb::ZoneID zone{o.zone.name, o.owner.userID};
    auto record = tx.record(o.zone.id, std::string(clouddb::kZoneShareName));
    if (!record) return std::unexpected(record.error());
    // The share's row alone is not enough: the record supplies the fields and the tag of the
    // answer.
    if (!*record || (*record)->deleted) {
      refusal = noShare();
      return {};
    }
    const ZoneAccess seen{o.zone, o.owner, false, o.permission, zone};
    auto share = renderRecord(tx, seen, **record, std::nullopt, caller.account, origin);
    if (!share) return std::unexpected(share.error());
    out = Json{{"share", std::move(*share)},
               {"zone", wire::zoneToJson(zone)},
               {"owner", Json{{"userID", o.owner.userID},
                              {"given", o.owner.givenName},
                              {"family", o.owner.familyName},
                              {"email", o.owner.contact}}},
               {"role", static_cast<int>(o.role)},
               {"permission", wire::permissionName(sharePermission(o.permission))},
               {"acceptance", static_cast<int>(o.acceptance)}};
    return {};
  });
  if (!done) return std::unexpected(storeFailure("sync", done.error()));
  if (refusal) return std::unexpected(*refusal);
  return out;
}

CloudResult<Json> SyncService::acceptShare(const Caller& caller, const Json& body) {
  std::optional<CloudError> refusal;
  ChangedDatabases changed;
  auto done = store_.write([&](store::Transaction& tx) -> base::Status {
    auto opened = openAddress(tx, caller, body);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) {
      refusal = opened->error();
      return {};
    }
    Opened& o = **opened;
    // This comes before the invitation is marked as used, so an owner who opens their own link
    // does not spend it. On the plain address of their share, the owner gets a success that
    // changes nothing.
    if (o.owner.id == o.reader.id) {
      if (o.invitation) refusal = CloudError(CloudErrorCode::invalidArguments, "one cannot accept one's own invitation");
      return {};  // the owner has the zone already
    }
    // Adding to `people` can move its elements and leave old pointers dangling. The code below
    // adds an entry only while `mine` is null and takes the pointer from that very call, and this
    // order has to be kept.
    store::Participant* mine = o.mine ? &o.people[*o.mine] : nullptr;
    if (o.invitation) {
      // openAddress has refused a link whose person is off the share.
      std::optional<std::size_t> invited;
      if (!o.invitation->contact.empty()) invited = invitedEntry(o.people, o.invitation->contact);
      // The link grants what it was made with, no more, and only once.
      if (auto s = tx.useInvitation(o.invitation->id, o.reader.id); !s) return s;
      // Whoever takes it takes the place of the person it was made for,
      // unless they are on the share already.
      if (!mine && invited) mine = &o.people[*invited];
      if (!mine) {
        mine = &o.people.emplace_back();
        mine->role = store::Role::privateUser;
      }
      // This also replaces the permission of someone who is on the share already: a participant
      // with readWrite who takes a read-only link ends with readOnly.
      mine->permission = o.invitation->permission;
    } else if (!mine) {
      mine = &o.people.emplace_back();
      mine->role = store::Role::publicUser;
      mine->permission = o.share.publicPermission;
    }
    // Ties the entry to the account. An entry that was only a contact gets its account here, and
    // names() goes by the account from then on. Who had left before becomes accepted again.
    mine->account = o.reader.id;
    mine->email = o.reader.contact;
    mine->acceptance = store::Acceptance::accepted;
    if (auto s = tx.setParticipants(o.zone.id, o.people); !s) return s;
    // The note that this person lost a zone of this name is out of date once they are a member
    // again.
    if (auto s = tx.forgetFormerMember(o.owner.id, o.zone.name, o.reader.id); !s) return s;
    if (auto s = touchShareRecord(tx, o.zone); !s) return s;
    return zoneChanged(tx, o.zone, o.owner, changed);
  });
  if (!done) return std::unexpected(storeFailure("sync", done.error()));
  if (refusal) return std::unexpected(*refusal);
  notify(changed, caller);
  return Json::object();
}

CloudResult<Json> SyncService::invite(const Caller& caller, const Json& body, const std::string& origin) {
  const std::string* zoneName = wire::textField(body, "zone");
  const std::string* permissionText = wire::textField(body, "permission");
  if (!zoneName || !permissionText) return std::unexpected(wire::badValue("the zone or the permission"));
  const auto permission = wire::permissionFromName(*permissionText);
  if (!permission || *permission == clouddb::SharePermission::none) {
    return cloudFail(CloudErrorCode::invalidArguments, "an invitation is read-only or read-write");
  }
  // Whom the link is for: someone the owner named on the share. A link for
  // no one in particular stays possible for callers that name nobody.
  std::string contact;
  // Leaving the contact out makes a link for anyone, but an empty contact is refused, so a client
  // that forgot to fill it in does not create an open link by mistake.
  if (auto it = body.find("contact"); it != body.end()) {
    if (!it->is_string() || it->get_ref<const std::string&>().empty()) return std::unexpected(wire::badValue("the contact"));
    contact = it->get<std::string>();
  }
  store::Invitation invitation;
  invitation.id = randomHex(kInvitationIDBytes);
  invitation.permission = storePermission(*permission);
  invitation.created = nowSeconds();
  invitation.contact = contact;
  const std::string secret = randomHex(kInvitationSecretBytes);
  std::optional<CloudError> refusal;
  auto done = store_.write([&](store::Transaction& tx) -> base::Status {
    // Looked up under the caller's own account, so a participant cannot invite people to a zone
    // that belongs to someone else, whatever their permission.
    auto zone = tx.zone(caller.account, *zoneName);
    if (!zone) return std::unexpected(zone.error());
    auto share = *zone ? tx.share((*zone)->id) : base::Result<std::optional<store::Share>>();
    if (!share) return std::unexpected(share.error());
    if (!*zone) {
      refusal = CloudError(CloudErrorCode::zoneNotFound, *zoneName);
      return {};
    }
    if (!*share) {
      refusal = CloudError(CloudErrorCode::invalidArguments, "share the zone before inviting people to it");
      return {};
    }
    if (!contact.empty()) {
      auto people = tx.participants((*zone)->id);
      if (!people) return std::unexpected(people.error());
      if (!invitedEntry(*people, contact)) {
        refusal = CloudError(CloudErrorCode::invalidArguments, "name the person on the share before inviting them");
        return {};
      }
    }
    store::Invitation row = invitation;
    row.zone = (*zone)->id;
    // The hash is taken over the hexadecimal text and not over the bytes it stands for, just as
    // openAddress() hashes the text it finds in the address.
    row.hash = pushwire::crypto::sha256(secret);
    return tx.addInvitation(row);
  });
  if (!done) return std::unexpected(storeFailure("sync", done.error()));
  if (refusal) return std::unexpected(*refusal);
  // The one place the secret appears: the owner hands the link on.
  return Json{{"id", invitation.id}, {"link", fmt::format("{}/invite/{}.{}", origin, invitation.id, secret)}};
}

CloudResult<Json> SyncService::revokeInvitation(const Caller& caller, const Json& body) {
  const std::string* id = wire::textField(body, "id");
  const std::string* zoneName = wire::textField(body, "zone");
  const std::string* contact = wire::textField(body, "contact");
  // There are two forms: one invitation by its id, or all open ones of a person by zone and
  // contact. When the id is given, the other two are ignored.
  if (!id && (!zoneName || !contact || contact->empty())) {
    return std::unexpected(wire::badValue("the invitation, or the zone and the person"));
  }
  bool found = false;
  auto done = store_.write([&](store::Transaction& tx) -> base::Status {
    if (!id) {
      // Every link made for that person that nobody took: the owner took
      // them off the share.
      auto zone = tx.zone(caller.account, *zoneName);
      if (!zone) return std::unexpected(zone.error());
      if (!*zone) return {};
      // Set as soon as the zone is found, so the request succeeds also when no link was open for
      // that person, and can be repeated.
      found = true;
      return tx.revokeInvitationsFor((*zone)->id, *contact);
    }
    auto invitation = tx.invitation(*id);
    if (!invitation) return std::unexpected(invitation.error());
    if (!*invitation) return {};
    auto zone = tx.zoneByID((*invitation)->zone);
    if (!zone) return std::unexpected(zone.error());
    // Another owner's invitation is as unknown as a missing one.
    if (!*zone || (*zone)->account != caller.account) return {};
    found = true;
    return tx.revokeInvitation(*id);
  });
  if (!done) return std::unexpected(storeFailure("sync", done.error()));
  // The first message answers the form with an id. Past it, `id` is null, and the check at the top
  // has then made sure that `zoneName` is there to be read.
  if (!found && id) return cloudFail(CloudErrorCode::unknownItem, "no such invitation");
  if (!found) return cloudFail(CloudErrorCode::zoneNotFound, *zoneName);
  return Json::object();
}

}  // namespace norvo::server
