#include "server/sync_service.h"

#include <charconv>
#include <map>
#include <set>

#include <fmt/format.h>

#include "server/service_support.h"
#include "sync/clouddb/ids.h"
#include "sync/clouddb/wire.h"

namespace norvo::server {

namespace {

using clouddb::CloudError;
using clouddb::CloudErrorCode;
using clouddb::CloudResult;
using clouddb::cloudFail;
namespace wire = clouddb::wire;

CloudResult<store::Scope> scopeOf(const Json& body) {
  auto it = body.find("scope");
  if (it == body.end() || !it->is_string()) return std::unexpected(wire::badValue("the scope"));
  if (*it == "private") return store::Scope::privateScope;
  if (*it == "shared") return store::Scope::sharedScope;
  return cloudFail(CloudErrorCode::invalidArguments, "the scope is neither private nor shared");
}

const Json* arrayAt(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end()) return nullptr;
  return it->is_array() ? &*it : nullptr;
}

// The optional token text; an error when present but not text.
CloudResult<std::optional<std::string>> tokenOf(const Json& body) {
  auto it = body.find("token");
  if (it == body.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(wire::badValue("the change token"));
  return std::optional<std::string>(it->get<std::string>());
}

CloudResult<std::size_t> limitOf(const Json& body, const SyncLimits& limits) {
  auto it = body.find("limit");
  if (it == body.end() || it->is_null()) return limits.pageSize;
  if (!it->is_number_integer()) return std::unexpected(wire::badValue("the limit"));
  const std::int64_t n = it->get<std::int64_t>();
  if (n <= 0) return limits.pageSize;
  return std::min<std::size_t>(static_cast<std::size_t>(n), limits.maxPageSize);
}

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
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  std::vector<std::int64_t> out;
  while (true) {
    const auto colon = text.find(':');
    const std::string_view part = text.substr(0, colon);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (ec != std::errc() || end != part.data() + part.size() || part.empty() || n < 0) return std::nullopt;
    out.push_back(n);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (out.size() != count) return std::nullopt;
  return out;
}

std::string changeTag(std::int64_t zone, std::int64_t seq) { return fmt::format("{}-{}", zone, seq); }

Json zoneJson(const std::string& name) { return wire::zoneToJson(clouddb::ZoneID{name}); }

Json systemJson(const store::Zone& zone, const store::StoredRecord& r) {
  return Json{{"tag", changeTag(zone.id, r.seq)},
              {"creator", r.creator},
              {"modifier", r.modifier},
              {"created", r.created},
              {"modified", r.modified}};
}

// A stored version as the wire carries it, with only the desired keys.
Json renderRecord(const store::Zone& zone, const store::StoredRecord& r,
                  const std::optional<std::set<std::string>>& keys) {
  Json fields = Json::parse(r.fields, nullptr, false);
  if (!fields.is_object()) fields = Json::object();
  if (keys) {
    for (auto it = fields.begin(); it != fields.end();) {
      it = keys->contains(it.key()) ? std::next(it) : fields.erase(it);
    }
  }
  return Json{{"type", r.type},
              {"name", r.name},
              {"zone", zoneJson(zone.name)},
              {"fields", std::move(fields)},
              {"system", systemJson(zone, r)}};
}

Json errorItem(const CloudError& error) { return Json{{"error", wire::errorToJson(error)}}; }

// The caller's own zone that `id` names, or why not. Shared zones are not
// offered yet, so the shared database finds none.
base::Result<CloudResult<store::Zone>> resolveZone(store::Transaction& tx, const Caller& caller, store::Scope scope,
                                                  const clouddb::ZoneID& id) {
  const auto notFound = [&] { return CloudResult<store::Zone>(cloudFail(CloudErrorCode::zoneNotFound, id.name)); };
  if (scope == store::Scope::sharedScope) return notFound();
  if (id.owner != clouddb::kDefaultOwner && id.owner != caller.userID) return notFound();
  auto zone = tx.zone(caller.account, id.name);
  if (!zone) return std::unexpected(zone.error());
  if (!*zone) return notFound();
  return CloudResult<store::Zone>(**zone);
}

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

CloudResult<std::string> SyncService::handle(const Caller& caller, std::string_view op, const Json& body) {
  if (!body.is_object()) return cloudFail(CloudErrorCode::invalidArguments, "the request's body is not an object");
  const auto text = [](const CloudResult<Json>& answer) -> CloudResult<std::string> {
    if (!answer) return std::unexpected(answer.error());
    return answer->dump();
  };
  try {
    if (op == "allZones") return text(allZones(caller));
    if (op == "modifyZones") return text(modifyZones(caller, body));
    if (op == "zoneChanges") return zoneChanges(caller, body);
    if (op == "records") return text(records(caller, body));
    if (op == "modifyRecords") return text(modifyRecords(caller, body));
    if (op == "databaseChanges") {
      auto scope = scopeOf(body);
      if (!scope) return std::unexpected(scope.error());
      return text(databaseChanges(caller, *scope, body));
    }
  } catch (const nlohmann::json::exception& e) {
    return cloudFail(CloudErrorCode::invalidArguments, fmt::format("a value of the request has the wrong type ({})", e.id));
  }
  return cloudFail(CloudErrorCode::invalidArguments, "no such request");
}

CloudResult<Json> SyncService::allZones(const Caller& caller) {
  Json zones = Json::array();
  auto done = store_.read([&](store::Transaction& tx) -> base::Status {
    auto all = tx.zonesOf(caller.account);
    if (!all) return std::unexpected(all.error());
    for (const store::Zone& z : *all) zones.push_back(zoneJson(z.name));
    return {};
  });
  if (!done) return std::unexpected(storeFailure("sync", done.error()));
  // The shared database holds no zones until shares are offered.
  return Json{{"private", std::move(zones)}, {"shared", Json::array()}};
}

CloudResult<Json> SyncService::modifyZones(const Caller& caller, const Json& body) {
  auto scope = scopeOf(body);
  if (!scope) return std::unexpected(scope.error());
  std::vector<clouddb::ZoneID> save, remove;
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
  Json saved = Json::array(), deleted = Json::array();
  auto done = store_.write([&](store::Transaction& tx) -> base::Status {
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
      if (!*zone) {
        if (auto z = tx.addZone(caller.account, id.name); !z) return std::unexpected(z.error());
        if (auto s = tx.touchFeed(caller.account, store::Scope::privateScope, caller.userID, id.name, false); !s) {
          return s;
        }
      }
      saved.push_back(Json::object());
    }
    for (const clouddb::ZoneID& id : remove) {
      if (auto error = refuse(id)) {
        deleted.push_back(errorItem(*error));
        continue;
      }
      auto zone = tx.zone(caller.account, id.name);
      if (!zone) return std::unexpected(zone.error());
      if (!*zone) {
        deleted.push_back(errorItem(CloudError(CloudErrorCode::zoneNotFound, id.name)));
        continue;
      }
      if (auto s = tx.removeZone((*zone)->id); !s) return s;
      if (auto s = tx.touchFeed(caller.account, store::Scope::privateScope, caller.userID, id.name, true); !s) return s;
      deleted.push_back(Json::object());
    }
    return {};
  });
  if (!done) return std::unexpected(storeFailure("sync", done.error()));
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
    if (!numbers) return cloudFail(CloudErrorCode::changeTokenExpired, "the database's change token has expired");
    after = (*numbers)[0];
  }
  std::optional<CloudError> refusal;
  Json out;
  auto done = store_.read([&](store::Transaction& tx) -> base::Status {
    auto latest = tx.feedSeq();
    if (!latest) return std::unexpected(latest.error());
    if (after > *latest) {
      refusal = CloudError(CloudErrorCode::changeTokenExpired, "the database's change token has expired");
      return {};
    }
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
CloudResult<std::string> SyncService::zoneChanges(const Caller& caller, const Json& body) {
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

  std::optional<CloudError> refusal;
  std::string out;
  auto done = store_.read([&](store::Transaction& tx) -> base::Status {
    auto zone = resolveZone(tx, caller, *scope, *zoneID);
    if (!zone) return std::unexpected(zone.error());
    if (!*zone) {
      refusal = zone->error();
      return {};
    }
    std::int64_t after = 0;
    if (*token) {
      auto numbers = tokenNumbers(**token, "z1:", 2);
      if (!numbers || (*numbers)[0] != (*zone)->id || (*numbers)[1] > (*zone)->seq) {
        refusal = CloudError(CloudErrorCode::changeTokenExpired, "the zone's change token has expired");
        return {};
      }
      after = (*numbers)[1];
    }
    auto changes = tx.changes((*zone)->id, after, *limit + 1);
    if (!changes) return std::unexpected(changes.error());
    const bool more = changes->size() > *limit;
    if (more) changes->resize(*limit);
    const std::string zoneText = zoneJson((*zone)->name).dump();
    Json deleted = Json::array();
    out.reserve(changes->size() * 256);
    out += R"({"modified":[)";
    bool first = true;
    for (const store::StoredRecord& r : *changes) {
      if (r.deleted) {
        deleted.push_back(Json{{"id", wire::recordIDToJson(clouddb::RecordID{r.name, clouddb::ZoneID{(*zone)->name}})},
                               {"type", r.type}});
        continue;
      }
      if (!std::exchange(first, false)) out += ',';
      out += R"({"type":)";
      out += Json(r.type).dump();
      out += R"(,"name":)";
      out += Json(r.name).dump();
      out += R"(,"zone":)";
      out += zoneText;
      out += R"(,"fields":)";
      if (*keys) {
        out += renderRecord(**zone, r, *keys).at("fields").dump();
      } else {
        out += r.fields;
      }
      out += R"(,"system":)";
      out += systemJson(**zone, r).dump();
      out += '}';
    }
    const std::int64_t last = more ? changes->back().seq : (*zone)->seq;
    out += fmt::format(R"(],"deleted":{},"token":"z1:{}:{}","more":{}}})", deleted.dump(), (*zone)->id, last, more);
    return {};
  });
  if (!done) return std::unexpected(storeFailure("sync", done.error()));
  if (refusal) return std::unexpected(*refusal);
  return out;
}

CloudResult<Json> SyncService::records(const Caller& caller, const Json& body) {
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

  Json results = Json::array();
  auto done = store_.read([&](store::Transaction& tx) -> base::Status {
    for (const clouddb::RecordID& id : ids) {
      auto zone = resolveZone(tx, caller, *scope, id.zone);
      if (!zone) return std::unexpected(zone.error());
      if (!*zone) {
        results.push_back(errorItem(zone->error()));
        continue;
      }
      auto r = tx.record((*zone)->id, id.name);
      if (!r) return std::unexpected(r.error());
      if (!*r || (*r)->deleted) {
        results.push_back(errorItem(CloudError(CloudErrorCode::unknownItem, id.name)));
        continue;
      }
      results.push_back(Json{{"record", renderRecord(**zone, **r, *keys)}});
    }
    return {};
  });
  if (!done) return std::unexpected(storeFailure("sync", done.error()));
  return Json{{"results", std::move(results)}};
}

// Checks every item first, so that an atomic request can refuse them all,
// then writes those that passed, in one transaction.
CloudResult<Json> SyncService::modifyRecords(const Caller& caller, const Json& body) {
  auto scope = scopeOf(body);
  if (!scope) return std::unexpected(scope.error());
  auto policy = policyOf(body);
  if (!policy) return std::unexpected(policy.error());
  auto atomicIt = body.find("atomic");
  if (atomicIt == body.end() || !atomicIt->is_boolean()) return std::unexpected(wire::badValue("atomic"));
  const bool atomic = atomicIt->get<bool>();
  const Json* saveList = arrayAt(body, "save");
  const Json* removeList = arrayAt(body, "remove");
  if (!saveList || !removeList) return std::unexpected(wire::badValue("the records to save or delete"));
  if (saveList->size() + removeList->size() > limits_.maxItemsPerRequest) {
    return cloudFail(CloudErrorCode::limitExceeded,
                     fmt::format("at most {} records in one request", limits_.maxItemsPerRequest));
  }
  std::vector<wire::SaveRequest> saves;
  saves.reserve(saveList->size());
  for (const Json& j : *saveList) {
    auto r = wire::saveRequestFromJson(j);
    if (!r) return std::unexpected(r.error());
    saves.push_back(std::move(*r));
  }
  std::vector<clouddb::RecordID> removes;
  for (const Json& j : *removeList) {
    auto id = wire::recordIDFromJson(j);
    if (!id) return std::unexpected(id.error());
    removes.push_back(std::move(*id));
  }

  struct Planned {
    std::optional<CloudError> error;
    store::Zone zone;
    store::StoredRecord next;
    std::optional<Json> merged;  // the fields, when they differ from the request's
  };
  std::vector<Planned> savePlans(saves.size()), deletePlans(removes.size());
  Json saved = Json::array(), deleted = Json::array();

  auto done = store_.write([&](store::Transaction& tx) -> base::Status {
    std::map<std::string, CloudResult<store::Zone>> zones;  // by the zone's name as asked
    auto zoneFor = [&](const clouddb::ZoneID& id) -> base::Result<const CloudResult<store::Zone>*> {
      const std::string key = id.owner + '\0' + id.name;
      auto it = zones.find(key);
      if (it == zones.end()) {
        auto z = resolveZone(tx, caller, *scope, id);
        if (!z) return std::unexpected(z.error());
        it = zones.emplace(key, std::move(*z)).first;
      }
      return &it->second;
    };
    const std::int64_t now = nowMillis();

    for (std::size_t i = 0; i < saves.size(); ++i) {
      const wire::SaveRequest& r = saves[i];
      Planned& plan = savePlans[i];
      auto zone = zoneFor(r.id.zone);
      if (!zone) return std::unexpected(zone.error());
      if (!**zone) {
        plan.error = (*zone)->error();
        continue;
      }
      plan.zone = ***zone;
      const std::string& name = r.id.name;
      if (r.type == clouddb::kShareRecordType || name == clouddb::kZoneShareName) {
        plan.error = CloudError(CloudErrorCode::invalidArguments, "shares are not offered by this service yet");
        continue;
      }
      auto stored = tx.record(plan.zone.id, name);
      if (!stored) return std::unexpected(stored.error());
      const bool exists = *stored && !(*stored)->deleted;
      if (exists && (*stored)->type != r.type) {
        plan.error = CloudError(CloudErrorCode::invalidArguments, "a record keeps its type");
        continue;
      }
      if (*policy == Policy::ifServerRecordUnchanged) {
        const auto& tag = r.changeTag;
        if (tag && !exists) {
          plan.error = CloudError(CloudErrorCode::unknownItem, name);
          continue;
        }
        if (exists && (!tag || *tag != changeTag(plan.zone.id, (*stored)->seq))) {
          CloudError error(CloudErrorCode::serverRecordChanged, name);
          if (auto server = wire::recordFromJson(renderRecord(plan.zone, **stored, std::nullopt))) {
            error.setServerRecord(std::move(*server));
          }
          plan.error = std::move(error);
          continue;
        }
      }
      // The request's own fields, which decoding the record checked.
      const Json& fields = *r.fields;
      const bool merge = exists && *policy != Policy::allKeys;
      if (merge) {
        Json next = Json::parse((*stored)->fields, nullptr, false);
        if (!next.is_object()) next = Json::object();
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
        plan.next.fields = fields.dump();
      }
      if (plan.next.fields.size() > limits_.maxFieldsBytes) {
        plan.error = CloudError(CloudErrorCode::invalidArguments,
                                fmt::format("the record's fields are larger than {} bytes", limits_.maxFieldsBytes));
        continue;
      }
      plan.next.name = name;
      plan.next.type = r.type;
      plan.next.creator = exists ? (*stored)->creator : caller.userID;
      plan.next.created = exists ? (*stored)->created : now;
      plan.next.modifier = caller.userID;
      plan.next.modified = now;
    }
    for (std::size_t i = 0; i < removes.size(); ++i) {
      const clouddb::RecordID& id = removes[i];
      Planned& plan = deletePlans[i];
      auto zone = zoneFor(id.zone);
      if (!zone) return std::unexpected(zone.error());
      if (!**zone) {
        plan.error = (*zone)->error();
        continue;
      }
      plan.zone = ***zone;
      auto stored = tx.record(plan.zone.id, id.name);
      if (!stored) return std::unexpected(stored.error());
      if (!*stored || (*stored)->deleted) {
        plan.error = CloudError(CloudErrorCode::unknownItem, id.name);
        continue;
      }
      plan.next = **stored;
      plan.next.deleted = true;
      plan.next.fields = "{}";
      plan.next.modifier = caller.userID;
      plan.next.modified = now;
    }

    const auto failed = [](const Planned& p) { return p.error.has_value(); };
    const bool refused = std::any_of(savePlans.begin(), savePlans.end(), failed) ||
                         std::any_of(deletePlans.begin(), deletePlans.end(), failed);
    if (atomic && refused) {
      const CloudError batch(CloudErrorCode::batchRequestFailed, "another record of the request failed");
      for (const Planned& p : savePlans) saved.push_back(errorItem(p.error.value_or(batch)));
      for (const Planned& p : deletePlans) deleted.push_back(errorItem(p.error.value_or(batch)));
      return {};
    }
    // Each zone's changes take its next numbers, in the order of the request.
    std::map<std::int64_t, std::pair<std::string, std::int64_t>> counts;  // zone id → name, changes
    for (auto* plans : {&savePlans, &deletePlans}) {
      for (const Planned& p : *plans) {
        if (!p.error) ++counts.try_emplace(p.zone.id, p.zone.name, 0).first->second.second;
      }
    }
    std::map<std::int64_t, std::int64_t> nextSeq;
    std::set<std::string> touched;
    for (const auto& [zone, entry] : counts) {
      auto last = tx.reserveZoneSeq(zone, entry.second);
      if (!last) return std::unexpected(last.error());
      nextSeq[zone] = *last - entry.second + 1;
      touched.insert(entry.first);
    }
    auto apply = [&](Planned& p) -> base::Status {
      p.next.seq = nextSeq[p.zone.id]++;
      return tx.putRecord(p.zone.id, p.next);
    };
    for (Planned& p : savePlans) {
      if (p.error) {
        saved.push_back(errorItem(*p.error));
        continue;
      }
      if (auto s = apply(p); !s) return s;
      // The caller has the fields it sent; only merged ones travel back.
      Json item{{"system", systemJson(p.zone, p.next)}};
      if (p.merged) item["fields"] = std::move(*p.merged);
      saved.push_back(std::move(item));
    }
    for (Planned& p : deletePlans) {
      if (p.error) {
        deleted.push_back(errorItem(*p.error));
        continue;
      }
      if (auto s = apply(p); !s) return s;
      deleted.push_back(Json::object());
    }
    for (const std::string& zone : touched) {
      if (auto s = tx.touchFeed(caller.account, store::Scope::privateScope, caller.userID, zone, false); !s) return s;
    }
    return {};
  });
  if (!done) return std::unexpected(storeFailure("sync", done.error()));
  return Json{{"saved", std::move(saved)}, {"deleted", std::move(deleted)}};
}

}  // namespace norvo::server
