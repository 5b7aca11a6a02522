/*
 * Talks to a sync service over HTTP and offers it as a cloud container with a private and a shared
 * database. Database methods build a JSON request, send it through the account store and check the
 * answer before handing out typed results. Those requests pass through withSession, which takes a
 * session token by signing a challenge with the device's key and renews it once if it is refused.
 * The store guards the live account with one mutex and does not hold it during requests. Assets
 * travel as separate files named by their hash, and one background thread long-polls for change
 * notices.
 */
#include "sync/clouddb/service_account.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/private_file.h"
#include "base/thread.h"
#include "engine/host/pushwire/crypto.h"
#include "base/json.h"
#include "sync/clouddb/detail/json_cursor.h"
#include "sync/clouddb/detail/record_access.h"
#include "sync/clouddb/wire.h"
#include "sync/clouddb/zone_changes_reader.h"

namespace norvo::clouddb {

namespace {

using Json = nlohmann::json;

// A device's signing key. Signing in sends only the public half to the service; the seed goes into
// the secret store, and newSession signs with it.
struct KeyPair {
  std::string seed;
  std::string publicKey;
};

// Gives nothing when random bytes cannot be had or the public key cannot be derived, so a caller
// never holds half a pair.
std::optional<KeyPair> makeKey() {
  auto seed = pushwire::crypto::randomBytes(pushwire::crypto::kKeySize);
  if (!seed) return std::nullopt;
  auto publicKey = pushwire::crypto::ed25519Public(*seed);
  if (!publicKey) return std::nullopt;
  return KeyPair{std::move(*seed), std::move(*publicKey)};
}

// An answer that arrived but cannot be read counts as internalError, not as an authentication
// failure. So it neither marks the account refused nor reads as signed out; status() turns it into
// temporarilyUnavailable.
CloudError unexplained(const std::string& what) {
  return CloudError(CloudErrorCode::internalError, fmt::format("the service's answer to {} is malformed", what));
}

std::string scopeName(DatabaseScope scope) { return scope == DatabaseScope::privateScope ? "private" : "shared"; }


// ---- the container and its databases --------------------------------------

class ServiceContainer;

class ServiceDatabase final : public CloudDatabase {
 public:
  // Keeps a plain reference to the container, which is being constructed at this moment, so
  // nothing may be called on the container here.
  ServiceDatabase(ServiceContainer& container, DatabaseScope scope) : container_(container), scope_(scope) {}

  DatabaseScope scope() const override { return scope_; }
  CloudContainer& container() override;
  CloudResult<std::vector<ZoneID>> allZones() override;
  CloudResult<ModifyZonesResult> modifyZones(const std::vector<ZoneID>& save,
                                             const std::vector<ZoneID>& remove) override;
  CloudResult<DatabaseChanges> databaseChanges(const std::optional<ChangeToken>& since, int limit) override;
  CloudResult<ZoneChanges> recordZoneChanges(const ZoneID& zone, const std::optional<ChangeToken>& since,
                                             const DesiredKeys& keys, int limit) override;
  CloudResult<std::unique_ptr<ZoneChangesPage>> requestZoneChanges(const ZoneID& zone,
                                                                   const std::optional<ChangeToken>& since,
                                                                   const DesiredKeys& keys, int limit) override;
  CloudResult<std::vector<RecordResult>> records(const std::vector<RecordID>& ids, const DesiredKeys& keys) override;
  CloudResult<ModifyRecordsResult> modifyRecords(const std::vector<Record>& save, const std::vector<RecordID>& remove,
                                                 SavePolicy policy, bool atomic) override;
  CloudResult<void> deleteRecord(const RecordID& id) override;
  Watch watch(std::function<void()> onChange) override;

 private:
  CloudResult<Json> request(const std::string& op, Json body);
  CloudResult<std::string> requestForText(const std::string& op, Json body);
  // Downloads the record's assets that this device does not have yet.
  CloudResult<void> fetchAssets(const Record& record);
  class Page;

  ServiceContainer& container_;
  DatabaseScope scope_;
};

// Owns both databases by value and holds the store by shared pointer, while the store points back
// at the container only weakly. That way the two do not keep each other alive.
class ServiceContainer final : public CloudContainer, public std::enable_shared_from_this<ServiceContainer> {
 public:
  explicit ServiceContainer(std::shared_ptr<ServiceAccountStore> store)
      : store_(std::move(store)), private_(*this, DatabaseScope::privateScope), shared_(*this, DatabaseScope::sharedScope) {}

  // A status that cannot be told is a failed request, never "no account":
  // an unreachable service must not read as a sign-out.
  CloudResult<AccountStatus> accountStatus() override { return store_->determinedStatus(); }
  CloudResult<UserIdentity> currentUser() override { return store_->currentUser(); }
  std::shared_ptr<CloudDatabase> privateDatabase() override {
    // The pointer aims at the member but shares ownership of the whole container. Whoever holds a
    // database thus keeps the container, and through it the store, alive, which is what makes the
    // database's plain reference back to the container hold.
    return std::shared_ptr<CloudDatabase>(shared_from_this(), &private_);
  }
  std::shared_ptr<CloudDatabase> sharedDatabase() override {
    return std::shared_ptr<CloudDatabase>(shared_from_this(), &shared_);
  }
  CloudResult<ShareMetadata> shareMetadata(const std::string& url) override;
  CloudResult<void> accept(const ShareMetadata& metadata) override;

  ServiceAccountStore& store() { return *store_; }

 private:
  std::shared_ptr<ServiceAccountStore> store_;
  ServiceDatabase private_;
  ServiceDatabase shared_;
};

CloudContainer& ServiceDatabase::container() { return container_; }

// Takes the body by value because it adds the scope to it. Methods that build a JSON tree need not
// name the scope themselves; modifyRecords writes its own text and has to add it by hand.
CloudResult<Json> ServiceDatabase::request(const std::string& op, Json body) {
  body["scope"] = scopeName(scope_);
  return container_.store().call("/v1/sync/" + op, body);
}

// The same request with the answer left as text, so that a page of changes can be kept and read
// later instead of being parsed into a tree here.
CloudResult<std::string> ServiceDatabase::requestForText(const std::string& op, Json body) {
  body["scope"] = scopeName(scope_);
  return container_.store().callForText("/v1/sync/" + op, body);
}

// A page of changes as the service's text, read without a tree when asked.
class ServiceDatabase::Page final : public ZoneChangesPage {
 public:
  // Takes only the position out of the text, so a caller can learn the token and whether more is
  // coming before paying for the decoding. The page refers to the database without owning it and
  // must not outlive it.
  Page(ServiceDatabase& db, ZoneID zone, std::string text)
      : db_(db), zone_(std::move(zone)), text_(std::move(text)), position_(wire::pagePosition(text_)) {}
  std::optional<FeedPosition> position() const override { return position_; }
  // Meant to be called once, since the text is dropped after the first reading. The changes are
  // handed out only when each modified record's assets are on this device; one failed download
  // fails the whole page, and the caller gets no new token from it.
  CloudResult<ZoneChanges> decode() override {
    auto page = wire::zoneChangesFromText(text_, zone_, ServiceAccountStore::assetFolder());
    text_ = {};
    // A position read earlier may already have been acted on, so it must agree with the token and
    // the more-coming flag of the full reading. When no position could be read there is nothing to
    // compare, and the full reading alone decides.
    if (!page || (position_ && *position_ != FeedPosition{page->token, page->moreComing}))
      return std::unexpected(unexplained("zoneChanges"));
    for (const Record& r : page->modifications)
      if (auto fetched = db_.fetchAssets(r); !fetched) return std::unexpected(fetched.error());
    return page;
  }

 private:
  ServiceDatabase& db_;
  ZoneID zone_;
  // Must stay declared before position_: members are initialised in declaration order, and
  // position_ is computed from this string after the constructor has moved the text into it.
  std::string text_;
  std::optional<FeedPosition> position_;
};

// Reads the list under the key, all or nothing: a missing key, a value that is not an array or a
// single undecodable item fails the whole list. A partly read list of zones would otherwise pass
// for a complete one.
template <class T>
CloudResult<std::vector<T>> decodeList(const Json& answer, const char* key,
                                       CloudResult<T> (*decode)(const Json&)) {
  auto it = answer.find(key);
  if (it == answer.end() || !it->is_array()) return std::unexpected(unexplained(key));
  std::vector<T> out;
  for (const Json& j : *it) {
    auto v = decode(j);
    if (!v) return std::unexpected(unexplained(key));
    out.push_back(std::move(*v));
  }
  return out;
}

// Per-item results: {} or {"error"} each, as many as asked.
CloudResult<std::vector<CloudResult<void>>> voidResults(const Json& answer, const char* key, std::size_t count) {
  auto it = answer.find(key);
  // The count must match because callers pair results with what they sent by position. With two
  // zones sent, [{}, {"error": ...}] means the first succeeded and the second failed; a list of
  // one could not be matched up and is refused.
  if (it == answer.end() || !it->is_array() || it->size() != count) return std::unexpected(unexplained(key));
  std::vector<CloudResult<void>> out;
  for (const Json& j : *it) {
    if (j.is_object() && j.contains("error")) {
      out.push_back(std::unexpected(wire::errorFromJson(j.at("error"))));
    } else {
      out.push_back({});
    }
  }
  return out;
}

// Per-item records: {"record"} or {"error"} each, as many as asked; or,
// for saves (`sent`), the saved record's bookkeeping.
CloudResult<std::vector<CloudResult<Record>>> recordResults(const Json& answer, const char* key, std::size_t count,
                                                            const std::vector<Record>* sent = nullptr) {
  auto it = answer.find(key);
  if (it == answer.end() || !it->is_array() || it->size() != count) return std::unexpected(unexplained(key));
  std::vector<CloudResult<Record>> out;
  for (std::size_t i = 0; i < count; ++i) {
    const Json& j = (*it)[i];
    if (j.is_object() && j.contains("error")) {
      out.push_back(std::unexpected(wire::errorFromJson(j.at("error"))));
      continue;
    }
    // For a save the answer holds only bookkeeping, so the record is put together from the one
    // that was sent at the same index. Otherwise the full record is decoded, its assets placed in
    // the asset folder.
    auto r = sent ? wire::savedRecord((*sent)[i], j)
                  : j.is_object() && j.contains("record")
                      ? wire::recordFromJson(j.at("record"), ServiceAccountStore::assetFolder())
                      : std::unexpected(unexplained(key));
    if (!r) return std::unexpected(unexplained(key));
    out.push_back(std::move(*r));
  }
  return out;
}

// Keeps "no list given" apart from "an empty list": the first is sent as null, the second as [].
Json keysJson(const DesiredKeys& keys) { return keys ? Json(*keys) : Json(nullptr); }

// A missing token is sent as an explicit null, so the field is present in the request either way.
Json tokenJson(const std::optional<ChangeToken>& token) { return token ? Json(token->data) : Json(nullptr); }

CloudResult<std::vector<ZoneID>> ServiceDatabase::allZones() {
  auto answer = request("allZones", Json::object());
  if (!answer) return std::unexpected(answer.error());
  // The answer keeps its zones in a list named after the scope, so the key has to follow the scope
  // that was asked for.
  return decodeList<ZoneID>(*answer, scope_ == DatabaseScope::privateScope ? "private" : "shared", wire::zoneFromJson);
}

CloudResult<ModifyZonesResult> ServiceDatabase::modifyZones(const std::vector<ZoneID>& save,
                                                            const std::vector<ZoneID>& remove) {
  Json saveJson = Json::array(), removeJson = Json::array();
  for (const ZoneID& z : save) saveJson.push_back(wire::zoneToJson(z));
  for (const ZoneID& z : remove) removeJson.push_back(wire::zoneToJson(z));
  auto answer = request("modifyZones", Json{{"save", std::move(saveJson)}, {"remove", std::move(removeJson)}});
  if (!answer) return std::unexpected(answer.error());
  auto saved = voidResults(*answer, "saved", save.size());
  if (!saved) return std::unexpected(saved.error());
  auto deleted = voidResults(*answer, "deleted", remove.size());
  if (!deleted) return std::unexpected(deleted.error());
  ModifyZonesResult out;
  // Indexing is sound here because voidResults has already made sure that there is one result for
  // each zone sent, in the same order.
  for (std::size_t i = 0; i < save.size(); ++i) out.saved.push_back({save[i], (*saved)[i]});
  for (std::size_t i = 0; i < remove.size(); ++i) out.deleted.push_back({remove[i], (*deleted)[i]});
  return out;
}

CloudResult<DatabaseChanges> ServiceDatabase::databaseChanges(const std::optional<ChangeToken>& since, int limit) {
  auto answer = request("databaseChanges", Json{{"token", tokenJson(since)}, {"limit", limit}});
  if (!answer) return std::unexpected(answer.error());
  auto changed = decodeList<ZoneID>(*answer, "changed", wire::zoneFromJson);
  if (!changed) return std::unexpected(changed.error());
  auto deleted = decodeList<ZoneID>(*answer, "deleted", wire::zoneFromJson);
  if (!deleted) return std::unexpected(deleted.error());
  const std::string* token = wire::textField(*answer, "token");
  auto more = answer->find("more");
  // Both the token and the flag are required. A guessed "more" could end a caller's loop early or
  // keep it going, and without a token there is nothing to resume from.
  if (!token || more == answer->end() || !more->is_boolean()) return std::unexpected(unexplained("databaseChanges"));
  return DatabaseChanges{std::move(*changed), std::move(*deleted), ChangeToken{*token}, more->get<bool>()};
}

CloudResult<ZoneChanges> ServiceDatabase::recordZoneChanges(const ZoneID& zone, const std::optional<ChangeToken>& since,
                                                            const DesiredKeys& keys, int limit) {
  // Requests a page and decodes it at once, so both ways of reading changes go through the same
  // checks and asset downloads.
  auto page = requestZoneChanges(zone, since, keys, limit);
  if (!page) return std::unexpected(page.error());
  return (*page)->decode();
}

CloudResult<std::unique_ptr<ZoneChangesPage>> ServiceDatabase::requestZoneChanges(
    const ZoneID& zone, const std::optional<ChangeToken>& since, const DesiredKeys& keys, int limit) {
  auto answer = requestForText("zoneChanges", Json{{"zone", wire::zoneToJson(zone)},
                                                   {"token", tokenJson(since)},
                                                   {"keys", keysJson(keys)},
                                                   {"limit", limit}});
  if (!answer) return std::unexpected(answer.error());
  return std::make_unique<Page>(*this, zone, std::move(*answer));
}

CloudResult<std::vector<RecordResult>> ServiceDatabase::records(const std::vector<RecordID>& ids,
                                                                const DesiredKeys& keys) {
  Json idsJson = Json::array();
  for (const RecordID& id : ids) idsJson.push_back(wire::recordIDToJson(id));
  auto answer = request("records", Json{{"ids", std::move(idsJson)}, {"keys", keysJson(keys)}});
  if (!answer) return std::unexpected(answer.error());
  auto results = recordResults(*answer, "results", ids.size());
  if (!results) return std::unexpected(results.error());
  for (auto& r : *results) {
    if (!r) continue;
    // Here a failed download costs only the record it belongs to; the others are still returned.
    // This differs from a page of zone changes, which fails as a whole.
    if (auto fetched = fetchAssets(*r); !fetched) r = std::unexpected(fetched.error());
  }
  std::vector<RecordResult> out;
  for (std::size_t i = 0; i < ids.size(); ++i) out.push_back({ids[i], std::move((*results)[i])});
  return out;
}

// A save's answer read in place, {"deleted": [...], "saved": [...]}: each
// item that is only a saved record's bookkeeping, or an empty deletion,
// without a tree; any other item through the tree readers. None when the
// answer is anything else, which the tree readers then settle.
std::optional<ModifyRecordsResult> savesInPlace(const std::string& text, const std::vector<Record>& save,
                                                const std::vector<RecordID>& remove) {
  detail::JsonCursor c(text, base::kJsonDepthLimit);
  ModifyRecordsResult out;
  out.saved.reserve(save.size());
  out.deleted.reserve(remove.size());
  bool saved = false, deleted = false;
  std::string key;
  if (!c.enterObject()) return std::nullopt;
  while (c.nextMember(key)) {
    // A second "saved" member, or one that is not an array, falls through to the last branch and
    // ends the fast reading. Were a repeated list accepted, its items would be appended to the
    // first list and be paired with the wrong records.
    if (key == "saved" && !saved && c.enterArray()) {
      saved = true;
      for (std::size_t i = 0; c.nextElement(); ++i) {
        // More items than were sent means that positions can't be trusted, and save[i] would read
        // past the end of the vector.
        if (i >= save.size()) return std::nullopt;
        // Read where it stands; only an item of another kind is passed
        // over again to be read by the tree.
        detail::JsonCursor before = c;
        // The fast attempt may move the cursor before it gives up, which is why a copy was taken:
        // the item is then read again from its start.
        if (auto r = wire::savedRecordAt(save[i], c)) {
          out.saved.emplace_back(save[i].id(), std::move(*r));
          continue;
        }
        c = before;
        const std::string_view item = c.skip();
        if (item.empty()) return std::nullopt;
        const Json j = Json::parse(item, nullptr, false);
        if (j.is_object() && j.contains("error")) {
          out.saved.push_back({save[i].id(), std::unexpected(wire::errorFromJson(j.at("error")))});
          continue;
        }
        auto r = wire::savedRecord(save[i], j);
        if (!r) return std::nullopt;
        out.saved.push_back({save[i].id(), std::move(*r)});
      }
    } else if (key == "deleted" && !deleted && c.enterArray()) {
      deleted = true;
      for (std::size_t i = 0; c.nextElement(); ++i) {
        const std::string_view item = c.skip();
        if (item.empty() || i >= remove.size()) return std::nullopt;
        // The usual answer to a deletion is exactly {}, and comparing the text spares a parse. Any
        // other spelling goes through the parser, which is told not to throw.
        const Json j = item == "{}" ? Json::object() : Json::parse(item, nullptr, false);
        if (j.is_object() && j.contains("error")) {
          out.deleted.push_back({remove[i], std::unexpected(wire::errorFromJson(j.at("error")))});
        } else {
          out.deleted.push_back({remove[i], {}});
        }
      }
    } else if (key == "saved" || key == "deleted" || c.skip().empty()) {
      return std::nullopt;
    }
    if (c.failed()) return std::nullopt;
  }
  // Both lists must be as long as what was sent and the text must end where the object does. If
  // two records were saved and one result came back, nothing is returned here and the tree readers
  // produce the error.
  if (!c.finished() || out.saved.size() != save.size() || out.deleted.size() != remove.size()) return std::nullopt;
  return out;
}

// Works in three steps: upload the files the save refers to, send the save as one text, and pair
// the results with the input by position. A file that can't be hashed or uploaded stops everything
// before the save is sent, so no record refers to a file the service did not get.
CloudResult<ModifyRecordsResult> ServiceDatabase::modifyRecords(const std::vector<Record>& save,
                                                                const std::vector<RecordID>& remove, SavePolicy policy,
                                                                bool atomic) {
  // Each file goes up before the save that refers to it, once per request;
  // one the save will not write (a key it leaves as it is) is only named.
  wire::AssetRefs assets;
  std::set<std::filesystem::path> uploaded;
  for (const Record& r : save) {
    // A record the service already knows, saved under a policy other than allKeys, sends only its
    // changed keys. If just "photo" changed, an asset under "thumbnail" is hashed to be named but
    // not uploaded.
    const bool merges = r.system() && policy != SavePolicy::allKeys;
    for (const auto& [key, value] : r.fields()) {
      const Asset* asset = std::get_if<Asset>(&value);
      if (!asset) continue;
      auto ref = assets.find(asset->file);
      // Digests are kept by path, so a file shared by several records is hashed once. The set of
      // uploaded files is separate because a file may be named first by an unchanged key and need
      // its upload only when a later record writes it.
      if (ref == assets.end()) {
        auto digest = ServiceAccountStore::digest(asset->file);
        if (!digest) return std::unexpected(digest.error());
        ref = assets.emplace(asset->file, std::move(*digest)).first;
      }
      if ((merges && !r.changedKeys().contains(key)) || uploaded.contains(asset->file)) continue;
      if (auto sent = container_.store().upload(asset->file, ref->second); !sent) return std::unexpected(sent.error());
      uploaded.insert(asset->file);
    }
  }
  // The request is written straight to its text, as the tree would dump it.
  const char* policyName = policy == SavePolicy::ifServerRecordUnchanged ? "ifServerRecordUnchanged"
                           : policy == SavePolicy::changedKeys           ? "changedKeys"
                                                                         : "allKeys";
  // Doubled braces are literal ones in the format string. The members come in alphabetical order
  // (atomic, policy, remove, save, scope), which is the order in which a JSON tree sorts its keys;
  // for example {"atomic":true,"policy":"changedKeys","remove":[ opens a request.
  std::string body = fmt::format(R"({{"atomic":{},"policy":"{}","remove":[)", atomic, policyName);
  for (std::size_t i = 0; i < remove.size(); ++i) {
    if (i) body += ',';
    wire::appendRecordIDText(body, remove[i]);
  }
  body += R"(],"save":[)";
  for (std::size_t i = 0; i < save.size(); ++i) {
    if (i) body += ',';
    // Needs the references gathered above, because asset fields are written by hash and size. A
    // record that can't be written gives up the request before it is sent.
    if (auto written = wire::appendSaveText(body, save[i], &assets); !written) return std::unexpected(written.error());
  }
  body += fmt::format(R"(],"scope":"{}"}})", scopeName(scope_));
  auto text = container_.store().callText("/v1/sync/modifyRecords", body);
  if (!text) return std::unexpected(text.error());
  if (auto out = savesInPlace(*text, save, remove)) return std::move(*out);
  // Reached only when the fast reading declined. The same text is read again and the request is
  // not repeated, so the save is not applied twice; this slower path also decides which error is
  // reported.
  auto answer = ServiceConnection::answerObject(*text);
  if (!answer) return std::unexpected(answer.error());
  auto saved = recordResults(*answer, "saved", save.size(), &save);
  if (!saved) return std::unexpected(saved.error());
  auto deleted = voidResults(*answer, "deleted", remove.size());
  if (!deleted) return std::unexpected(deleted.error());
  ModifyRecordsResult out;
  for (std::size_t i = 0; i < save.size(); ++i) out.saved.push_back({save[i].id(), std::move((*saved)[i])});
  for (std::size_t i = 0; i < remove.size(); ++i) out.deleted.push_back({remove[i], (*deleted)[i]});
  return out;
}

// Stops at the first failure. Files fetched before it stay in the asset folder, so asking again
// goes quickly past them.
CloudResult<void> ServiceDatabase::fetchAssets(const Record& record) {
  for (const auto& [key, value] : record.fields()) {
    if (const Asset* asset = std::get_if<Asset>(&value)) {
      if (auto got = container_.store().fetchAsset(asset->file); !got) return got;
    }
  }
  return {};
}

CloudResult<void> ServiceDatabase::deleteRecord(const RecordID& id) {
  auto out = modifyRecords({}, {id}, SavePolicy::ifServerRecordUnchanged, false);
  if (!out) return std::unexpected(out.error());
  // There is exactly one entry, since modifyRecords has checked that the number of deletions in
  // the answer equals the number sent. The outer error is that of the request, this one that of
  // the record.
  return out->deleted.at(0).result;
}

Watch ServiceDatabase::watch(std::function<void()> onChange) {
  return container_.store().watch(scope_, std::move(onChange));
}

CloudResult<ShareMetadata> ServiceContainer::shareMetadata(const std::string& url) {
  auto answer = store_->call("/v1/sync/shareMetadata", Json{{"url", url}});
  if (!answer) return std::unexpected(answer.error());
  const Json& a = *answer;
  auto share = a.contains("share") ? wire::recordFromJson(a.at("share"), ServiceAccountStore::assetFolder())
                                   : std::unexpected(unexplained("the share"));
  auto zone = a.contains("zone") ? wire::zoneFromJson(a.at("zone")) : std::unexpected(unexplained("the share"));
  // A named copy, because the text pointers taken below point into it and are used until the
  // return. A missing owner becomes an empty object, whose missing fields are then refused.
  const Json owner = a.value("owner", Json::object());
  const std::string* userID = wire::textField(owner, "userID");
  const std::string* given = wire::textField(owner, "given");
  const std::string* family = wire::textField(owner, "family");
  const std::string* email = wire::textField(owner, "email");
  const std::string* permission = wire::textField(a, "permission");
  const auto role = a.find("role");
  const auto acceptance = a.find("acceptance");
  const auto readPermission = permission ? wire::permissionFromName(*permission) : std::nullopt;
  // Everything is checked before the first use, and the record must really be a share. The numbers
  // are held to 0 through 3 because they are cast to enums below; a role of 4 makes the answer
  // malformed instead of becoming an unnamed value.
  if (!share || !share->share() || !zone || !userID || !given || !family || !email || !readPermission ||
      role == a.end() || !role->is_number_integer() || acceptance == a.end() || !acceptance->is_number_integer() ||
      role->get<int>() < 0 || role->get<int>() > 3 || acceptance->get<int>() < 0 || acceptance->get<int>() > 3) {
    return std::unexpected(unexplained("the share"));
  }
  // Accepting goes back to the address that was opened: an invitation's
  // link, whose secret only its holder has.
  share->share()->url = url;
  return ShareMetadata{.share = std::move(*share),
                       .zone = std::move(*zone),
                       .ownerIdentity = UserIdentity{*userID, PersonName{*given, *family}, *email, ""},
                       .role = static_cast<ShareRole>(role->get<int>()),
                       .permission = *readPermission,
                       .participantStatus = static_cast<AcceptanceStatus>(acceptance->get<int>())};
}

CloudResult<void> ServiceContainer::accept(const ShareMetadata& metadata) {
  const Share* share = metadata.share.share();
  // Works on metadata that shareMetadata filled in with the opened address. Without an address the
  // service could not tell which share is meant, so it is not asked.
  if (!share || share->url.empty()) return cloudFail(CloudErrorCode::invalidArguments, "the share has no address");
  auto answer = store_->call("/v1/sync/acceptShare", Json{{"url", share->url}});
  if (!answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace

// ---- the account store ----------------------------------------------------

// The change-notice channel: one thread that long-polls while anything is
// watched, and the watches it tells.
struct ServiceAccountStore::Channel {
  // Shared by the channel's list, the watch's undo function and the listener's copy of the list,
  // so it lives until the last of them lets go. Because the mutex is held during the callback, a
  // callback must not undo its own watch.
  struct Entry {
    std::mutex mu;  // held while the callback runs, so undoing waits for it
    bool alive = true;
    DatabaseScope scope{};
    std::function<void()> fn;
  };
  std::mutex mu;  // guards the rest; never held while calling out
  std::condition_variable cv;
  std::vector<std::shared_ptr<Entry>> entries;
  std::string containerID{kDefaultContainerID};
  // Atomic because the listener tests it outside the lock, and the running request reads it
  // through the pointer it is given.
  std::atomic<bool> stopping{false};
  std::jthread thread;
};

namespace {
// The wait doubles after each failure: 250 ms, 500 ms, 1 s and so on to 16 s, then 30 s from the
// eighth failure on. One good answer starts it again from 250 ms.
constexpr auto kFirstBackoff = std::chrono::milliseconds(250);
constexpr auto kLastBackoff = std::chrono::seconds(30);
}  // namespace

ServiceAccountStore::ServiceAccountStore(platform::SecretStore& secrets)
    : secrets_(secrets), channel_(std::make_shared<Channel>()) {}

ServiceAccountStore::~ServiceAccountStore() {
  channel_->stopping = true;
  channel_->cv.notify_all();
  // The listener calls methods of this store through a plain pointer, so it has to end before any
  // member is destroyed.
  if (channel_->thread.joinable()) channel_->thread.join();
}

void ServiceAccountStore::setContainerID(std::string id) {
  // Takes effect with the listener's next request. A poll already under way carries the earlier
  // name and its answer is judged against that one.
  std::lock_guard lock(channel_->mu);
  channel_->containerID = std::move(id);
}

Watch ServiceAccountStore::watch(DatabaseScope scope, std::function<void()> onChange) {
  auto entry = std::make_shared<Channel::Entry>();
  entry->scope = scope;
  entry->fn = std::move(onChange);
  Channel& channel = *channel_;
  {
    std::lock_guard lock(channel.mu);
    channel.entries.push_back(entry);
    // The thread starts with the first watch, so a store that nobody watches has none. Testing and
    // starting under the lock keeps two simultaneous first watches from starting two threads.
    if (!channel.thread.joinable()) channel.thread = std::jthread([this, &channel] { listen(channel); });
  }
  channel.cv.notify_all();
  // Undoing first marks the entry dead, waiting for a callback in progress, and then takes it off
  // the list. The two locks are taken one after the other, never together, so it can't deadlock
  // with the listener. After the first step the callback does not run again, even if the listener
  // already holds a copy of the entry.
  return Watch([channel = channel_, entry] {
    {
      std::lock_guard lock(entry->mu);
      entry->alive = false;
    }
    std::lock_guard lock(channel->mu);
    std::erase(channel->entries, entry);
  });
}

// Polls while the store lives; idle (no watches) it waits without polling.
void ServiceAccountStore::listen(Channel& channel) {
  base::nameThisThread("sync-notices");
  std::optional<std::string> cursor;
  auto backoff = kFirstBackoff;
  while (!channel.stopping) {
    std::string containerID;
    {
      std::unique_lock lock(channel.mu);
      channel.cv.wait(lock, [&] { return channel.stopping || !channel.entries.empty(); });
      if (channel.stopping) return;
      // Copied out so that the long request runs without the lock; watch() and setContainerID()
      // would otherwise block for as long as the poll lasts.
      containerID = channel.containerID;
    }
    auto answer = call("/v1/notices", Json{{"cursor", cursor ? Json(*cursor) : Json(nullptr)}, {"container", containerID}},
                       &channel.stopping);
    const std::string* next = answer ? wire::textField(*answer, "cursor") : nullptr;
    if (!next) {
      // Unreachable, refused or malformed: wait longer each time, then ask again.
      std::unique_lock lock(channel.mu);
      // The condition looks only at stopping. A new watch also wakes this wait, but it goes back
      // to sleep until the same deadline, so adding watches does not hammer a service that is
      // down.
      channel.cv.wait_for(lock, backoff, [&] { return channel.stopping.load(); });
      backoff = std::min<std::chrono::milliseconds>(backoff * 2, kLastBackoff);
      continue;
    }
    backoff = kFirstBackoff;
    // On a first answer the watchers look anyway: a change made while the
    // channel was connecting came before its cursor.
    const bool first = !cursor;
    cursor = *next;
    const std::string* container = wire::textField(*answer, "container");
    // An answer that names no container, or another than the one asked about, tells no watch,
    // though its cursor is kept for the next request.
    if (!container || *container != containerID) continue;
    // After the first answer only a flag set to true counts and a missing one means no change.
    // {"private": true} therefore tells the private watches and leaves the shared ones alone.
    const bool privateChanged = first || answer->value("private", false);
    const bool sharedChanged = first || answer->value("shared", false);
    // The entries are copied so that callbacks run without the channel's lock, which lets a
    // callback add another watch. An entry undone in the meantime is caught by its alive flag
    // below.
    std::vector<std::shared_ptr<Channel::Entry>> targets;
    {
      std::lock_guard lock(channel.mu);
      for (const auto& e : channel.entries) {
        if ((e->scope == DatabaseScope::privateScope && privateChanged) ||
            (e->scope == DatabaseScope::sharedScope && sharedChanged)) {
          targets.push_back(e);
        }
      }
    }
    for (const auto& e : targets) {
      std::lock_guard lock(e->mu);
      if (e->alive) e->fn();
    }
  }
}

// ---- assets ------------------------------------------------------------------

namespace {

using Digest = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Digest newDigest() {
  Digest d(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(d.get(), EVP_sha256(), nullptr);
  return d;
}

// Ends the digest, so it can be called once per context and nothing can be added afterwards.
// SHA-256 gives 32 bytes, hence 64 hex digits, the form in which assets are named.
std::string finish(EVP_MD_CTX* d) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(d, sum, &size);
  return pushwire::crypto::hex(std::string_view(reinterpret_cast<const char*>(sum), size));
}

}  // namespace

// Hashes and counts in one pass over the file, so the size belongs to the very bytes that were
// hashed. An empty file is valid and gives size 0.
CloudResult<wire::AssetRef> ServiceAccountStore::digest(const std::filesystem::path& file) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), std::fclose);
  if (!in) return cloudFail(CloudErrorCode::assetFileNotFound, file.string());
  Digest d = newDigest();
  // One mebibyte at a time keeps memory use the same for any file size. A file of 2.5 MiB takes
  // three reads with data and a fourth that returns 0.
  std::vector<char> buffer(1 << 20);
  std::int64_t size = 0;
  while (true) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (n == 0) break;
    EVP_DigestUpdate(d.get(), buffer.data(), n);
    size += static_cast<std::int64_t>(n);
  }
  // A read of 0 bytes means either the end or an error. Without this test a file that failed
  // halfway would get the hash of its first part.
  if (std::ferror(in.get())) return cloudFail(CloudErrorCode::assetFileNotFound, file.string() + " cannot be read");
  return wire::AssetRef{finish(d.get()), size};
}

// The file is stored under its hash, so sending the same content again names the same asset. The
// exchange returns an empty object because only success matters, and it may run twice when the
// session has to be renewed.
CloudResult<void> ServiceAccountStore::upload(const std::filesystem::path& file, const wire::AssetRef& ref) {
  auto sent = withSession([&](ServiceConnection& connection, const std::string& token) -> CloudResult<Json> {
    auto put = connection.putFile("/v1/assets/" + ref.hash, file, ref.size, token);
    if (!put) return std::unexpected(put.error());
    return Json::object();
  });
  if (!sent) {
    // Not a request with too many items, which the engine would split.
    if (sent.error().code() == CloudErrorCode::limitExceeded) {
      return cloudFail(CloudErrorCode::invalidArguments,
                       fmt::format("{} is larger than the service takes: {}", file.string(), sent.error().message()));
    }
    return std::unexpected(sent.error());
  }
  return {};
}

// A cache directory that is unset or not absolute is ignored in favour of HOME, and without HOME
// of /tmp. With HOME=/home/u and no cache directory set, the result is
// /home/u/.cache/norvo/assets. Decoded records place their assets here and fetchAsset compares
// against it, so the environment must not change in between.
std::filesystem::path ServiceAccountStore::assetFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::filesystem::path base;
  if (cache && *cache == '/') {
    base = cache;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && *home ? home : "/tmp") / ".cache";
  }
  return base / "norvo" / "assets";
}

// Downloads into a partial file, hashing on the way, and gives it the final name only once it is
// complete and matches. A file under its hash name is therefore taken as whole, and its mere
// existence is enough to skip the download.
CloudResult<void> ServiceAccountStore::fetchAsset(const std::filesystem::path& file) {
  const std::filesystem::path folder = assetFolder();
  const std::string hash = file.filename().string();
  // Only a checked hash in the asset folder is ever written to.
  if (file.parent_path() != folder || !wire::isAssetHash(hash)) {
    return cloudFail(CloudErrorCode::invalidArguments, "an asset is named by its SHA-256 in the asset folder");
  }
  std::error_code ec;
  // With an error code nothing is thrown. A failed test reads as "not there" and leads on to the
  // download.
  if (std::filesystem::exists(file, ec)) return {};
  if (auto made = base::makePrivateFolders(folder.string()); !made) {
    return cloudFail(CloudErrorCode::internalError, "the asset folder cannot be made: " + made.error().text());
  }
  auto random = pushwire::crypto::randomBytes(8);
  if (!random) return cloudFail(CloudErrorCode::internalError, "no random bytes for a partial file");
  const std::filesystem::path partial =
      folder / (".partial-" + pushwire::crypto::hex(*random));
  // O_EXCL refuses a name that already exists. With the random name, two fetches of the same asset
  // write to different files, and whichever renames last replaces equal content. Mode 0600 keeps
  // the file to this user.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return cloudFail(CloudErrorCode::internalError, "the asset cannot be written: " + partial.string());
  Digest d = newDigest();
  bool written = true;
  // The hash is taken from the bytes as they arrive. write() may take fewer bytes than offered: of
  // 10000, a first write of 4096 leaves 5904 to go from offset 4096. An interrupted write is tried
  // again; any other failure is remembered in written.
  const ServiceConnection::Sink sink = [&](const char* data, std::size_t size) {
    EVP_DigestUpdate(d.get(), data, size);
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::write(fd, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return written = false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  auto got = withSession([&](ServiceConnection& connection, const std::string& token) -> CloudResult<Json> {
    auto r = connection.getInto("/v1/assets/" + hash, sink, token);
    if (!r) return std::unexpected(r.error());
    return Json::object();
  });
  // The data is forced to disk before the rename, so that a crash cannot leave the final name on
  // an incomplete file. The descriptor is closed on success and failure alike.
  const bool synced = written && ::fsync(fd) == 0;
  ::close(fd);
  const bool matches = got && synced && finish(d.get()) == hash;
  // The partial file is removed whatever went wrong. The request's own error is reported first,
  // then a local write failure, and a wrong hash only when the bytes arrived and were stored.
  if (!matches) {
    std::filesystem::remove(partial, ec);
    if (!got) return std::unexpected(got.error());
    if (!synced) return cloudFail(CloudErrorCode::internalError, "the asset cannot be written: " + partial.string());
    return cloudFail(CloudErrorCode::internalError,
                     fmt::format("the asset {} from the service does not match its hash; it was not kept", hash));
  }
  // Both names are in the same folder, so the rename is a single step: others see either no file
  // or the finished one.
  std::filesystem::rename(partial, file, ec);
  if (ec) {
    std::filesystem::remove(partial, ec);
    return cloudFail(CloudErrorCode::internalError, "the asset cannot be kept: " + file.string());
  }
  return {};
}

CloudResult<ShareInvitation> ServiceAccountStore::invite(const std::string& zone, SharePermission permission,
                                                         const std::string& contact) {
  Json body{{"zone", zone}, {"permission", wire::permissionName(permission)}};
  // Without a contact the field is left out altogether instead of being sent empty.
  if (!contact.empty()) body["contact"] = contact;
  auto answer = call("/v1/sync/invite", body);
  if (!answer) return std::unexpected(answer.error());
  const std::string* id = wire::textField(*answer, "id");
  const std::string* link = wire::textField(*answer, "link");
  if (!id || !link) return std::unexpected(unexplained("the invitation"));
  return ShareInvitation{*id, *link};
}

CloudResult<void> ServiceAccountStore::revokeInvitation(const std::string& id) {
  auto answer = call("/v1/sync/revokeInvitation", Json{{"id", id}});
  if (!answer) return std::unexpected(answer.error());
  return {};
}

CloudResult<void> ServiceAccountStore::revokeInvitationsFor(const std::string& zone, const std::string& contact) {
  // Uses the same address as revokeInvitation; the body tells them apart, naming a zone and a
  // contact here and a single invitation's id there.
  auto answer = call("/v1/sync/revokeInvitation", Json{{"zone", zone}, {"contact", contact}});
  if (!answer) return std::unexpected(answer.error());
  return {};
}

// Always gives a store, signed in only when the kept item can be read in full. A failed lookup, no
// item, text that is not JSON, a missing field or a seed that is not 32 bytes long all leave it
// signed out. No token is kept, so the first call takes a new session.
std::shared_ptr<ServiceAccountStore> ServiceAccountStore::open(platform::SecretStore& secrets) {
  auto store = std::make_shared<ServiceAccountStore>(secrets);
  auto item = secrets.find(kServiceAccountKey);
  if (item && *item) {
    const Json j = Json::parse((*item)->value, nullptr, false);
    const std::string* address = wire::textField(j, "address");
    const std::string* device = wire::textField(j, "device");
    const std::string* userID = wire::textField(j, "userID");
    const std::string* account = wire::textField(j, "account");
    const std::string* pin = wire::textField(j, "pin");
    const std::string* ca = wire::textField(j, "caFile");
    const std::string* key = wire::textField(j, "key");
    auto seed = key ? base::decodeBase64(*key) : std::nullopt;
    if (address && device && userID && account && pin && ca && seed && seed->size() == 32) {
      Live live;
      live.kept = Kept{*address, ServiceTrust{*pin, *ca}, *device, *userID, *account, std::move(*seed)};
      live.connection = std::make_shared<ServiceConnection>(live.kept.address, live.kept.trust);
      store->live_ = std::move(live);
    }
  }
  return store;
}

std::shared_ptr<CloudContainer> ServiceAccountStore::container() {
  std::lock_guard lock(mu_);
  // The same container is handed out for as long as someone holds it, and a new one is made
  // afterwards. Making one needs the store itself to be owned by a shared pointer, as open()
  // arranges.
  auto out = container_.lock();
  if (!out) {
    out = std::make_shared<ServiceContainer>(shared_from_this());
    container_ = out;
  }
  return out;
}

// Gives a copy so that requests can run without the lock. The copy shares the connection, which
// stays usable for a request in progress even if the account is signed out meanwhile.
std::optional<ServiceAccountStore::Live> ServiceAccountStore::snapshot() const {
  std::lock_guard lock(mu_);
  return live_;
}

bool ServiceAccountStore::signedIn() const {
  std::lock_guard lock(mu_);
  return live_.has_value();
}

// Proves possession of the device key in two requests: the service gives a challenge, and its
// signature is exchanged for a token. Neither the lock nor live_ is touched; the caller decides
// where the token goes, so signIn can use this before the account is in place.
CloudResult<std::string> ServiceAccountStore::newSession(const Live& live) {
  auto challenge = live.connection->post("/v1/challenge", Json{{"device", live.kept.device}});
  if (!challenge) return std::unexpected(challenge.error());
  const std::string* id = wire::textField(*challenge, "id");
  const std::string* text = wire::textField(*challenge, "challenge");
  auto bytes = text ? base::decodeBase64(*text) : std::nullopt;
  if (!id || !bytes) return std::unexpected(unexplained("the sign-in challenge"));
  auto signature = pushwire::crypto::ed25519Sign(live.kept.seed, wire::sessionChallengeMessage(*bytes));
  if (!signature) return cloudFail(CloudErrorCode::internalError, "the device key cannot sign");
  auto session = live.connection->post("/v1/session", Json{{"id", *id}, {"signature", base::encodeBase64(*signature)}});
  if (!session) return std::unexpected(session.error());
  const std::string* token = wire::textField(*session, "token");
  if (!token) return std::unexpected(unexplained("the sign-in"));
  return *token;
}

// The new account is enrolled, tried and written to the secret store before it replaces the
// current one, so a failure at any step leaves the earlier account in use.
CloudResult<void> ServiceAccountStore::signIn(const ServiceSignIn& request) {
  if (auto checked = checkServiceAddress(request.address); !checked) return checked;
  // Without a fingerprint or a CA there is nothing to check the service's certificate against, so
  // that is allowed only for plain HTTP to this machine itself.
  if (request.trust.pinnedFingerprint.empty() && request.trust.caFile.empty() && !isLoopbackHTTP(request.address)) {
    return cloudFail(CloudErrorCode::invalidArguments,
                     "accept the service's certificate fingerprint or give the CA that signed it");
  }
  auto key = makeKey();
  if (!key) return cloudFail(CloudErrorCode::internalError, "a device key cannot be made");
  Live live;
  live.connection = std::make_shared<ServiceConnection>(request.address, request.trust);
  auto enrolled = live.connection->post(
      "/v1/enrol",
      Json{{"code", request.code}, {"publicKey", base::encodeBase64(key->publicKey)}, {"name", request.deviceName}});
  if (!enrolled) return std::unexpected(enrolled.error());
  const std::string* device = wire::textField(*enrolled, "device");
  const std::string* userID = wire::textField(*enrolled, "userID");
  const std::string* account = wire::textField(*enrolled, "account");
  if (!device || !userID || !account) return std::unexpected(unexplained("the enrolment"));
  live.kept = Kept{live.connection->address(), request.trust, *device, *userID, *account, key->seed};
  // Taking a session at once shows that the service accepts the new key before the account is
  // kept, and it spares the first call a renewal.
  auto token = newSession(live);
  if (!token) return std::unexpected(token.error());
  live.token = std::move(*token);

  // The field names must match those open() reads, and all seven are required there. Leaving one
  // out would work until the next start and then come up signed out.
  const std::string value = Json{{"address", live.kept.address},
                                 {"pin", live.kept.trust.pinnedFingerprint},
                                 {"caFile", live.kept.trust.caFile},
                                 {"device", live.kept.device},
                                 {"userID", live.kept.userID},
                                 {"account", live.kept.account},
                                 {"key", base::encodeBase64(live.kept.seed)}}
                                .dump();
  // Taken only after the network requests are done. It is held from the lookup to the change of
  // live_, so that a sign-in and a sign-out on two threads can't leave the secret of one beside
  // the account of the other.
  std::lock_guard lock(mu_);
  auto existing = secrets_.find(kServiceAccountKey);
  if (!existing) return cloudFail(CloudErrorCode::internalError, "the account cannot be kept: " + existing.error().text());
  auto kept = *existing ? secrets_.update(kServiceAccountKey, value)
                        : secrets_.add(kServiceAccountKey, "Norvo sync service account", value);
  if (!kept) return cloudFail(CloudErrorCode::internalError, "the account cannot be kept: " + kept.error().text());
  live_ = std::move(live);
  return {};
}

CloudResult<void> ServiceAccountStore::signOut() {
  std::lock_guard lock(mu_);
  // The secret goes first. If it can't be removed the account stays signed in, instead of
  // appearing signed out now and returning at the next start. The service is not told; that is
  // what removeDevice is for.
  if (auto s = secrets_.remove(kServiceAccountKey); !s) {
    return cloudFail(CloudErrorCode::internalError, "the account cannot be forgotten: " + s.error().text());
  }
  live_.reset();
  return {};
}

CloudResult<Json> ServiceAccountStore::call(const std::string& path, const Json& body,
                                            const std::atomic<bool>* cancel) {
  return withSession([&](ServiceConnection& connection, const std::string& token) {
    return connection.post(path, body, token, cancel);
  });
}

CloudResult<std::string> ServiceAccountStore::callForText(const std::string& path, const Json& body) {
  return withSession([&](ServiceConnection& connection, const std::string& token) {
    return connection.postForText(path, body, token);
  });
}

CloudResult<std::string> ServiceAccountStore::callText(const std::string& path, std::string_view body) {
  return withSession([&](ServiceConnection& connection, const std::string& token) {
    return connection.postText(path, body, token);
  });
}

// Runs an exchange with a valid session, at most twice. A missing token is fetched first; if the
// exchange is then refused as not authenticated, the token is renewed and the exchange runs once
// more, and its second answer stands whatever it is. Other errors are returned without a retry.
// The exchange must therefore bear being run again from the start.
template <class Exchange>
std::invoke_result_t<const Exchange&, ServiceConnection&, const std::string&> ServiceAccountStore::withSession(
    const Exchange& exchange) {
  auto live = snapshot();
  if (!live || live->refused) return cloudFail(CloudErrorCode::notAuthenticated, "not signed in to the sync service");
  // Takes a new session; a refusal means the service no longer knows the device.
  auto renew = [&]() -> CloudResult<void> {
    auto token = newSession(*live);
    std::lock_guard lock(mu_);
    // The session was taken without the lock, so the account may have been signed out or replaced
    // meanwhile. Only if the device is still the same may the shared account be changed; this
    // call's own copy gets the new token either way.
    const bool same = live_ && live_->kept.device == live->kept.device;
    if (!token) {
      // Only an explicit refusal marks the account; an unreachable service does not. Once it is
      // marked, calls fail at the top without a request until a new sign-in replaces the account.
      if (same && token.error().code() == CloudErrorCode::notAuthenticated) live_->refused = true;
      return std::unexpected(token.error());
    }
    live->token = *token;
    if (same) live_->token = *token;
    return {};
  };
  if (live->token.empty()) {
    if (auto r = renew(); !r) return std::unexpected(r.error());
  }
  auto answer = exchange(*live->connection, live->token);
  if (answer || answer.error().code() != CloudErrorCode::notAuthenticated) return answer;
  if (auto r = renew(); !r) return std::unexpected(r.error());
  return exchange(*live->connection, live->token);
}

std::optional<ServiceAccountInfo> ServiceAccountStore::account() const {
  std::lock_guard lock(mu_);
  if (!live_) return std::nullopt;
  const Kept& k = live_->kept;
  return ServiceAccountInfo{k.address, k.account, k.userID, k.trust, live_->refused};
}

CloudResult<AccountStatus> ServiceAccountStore::determinedStatus() {
  // Being signed out locally is known without asking. Otherwise the service is asked, and only its
  // refusal becomes noAccount; other failures are passed on as errors.
  if (!signedIn()) return AccountStatus::noAccount;
  auto me = call("/v1/me", Json::object());
  if (me) return AccountStatus::available;
  if (me.error().code() == CloudErrorCode::notAuthenticated) return AccountStatus::noAccount;
  return std::unexpected(me.error());
}

// For callers that need a plain status: errors that may pass by themselves become
// temporarilyUnavailable, the rest couldNotDetermine. It asks the service, so it can block.
AccountStatus ServiceAccountStore::status() {
  auto status = determinedStatus();
  if (status) return *status;
  switch (status.error().code()) {
    case CloudErrorCode::serviceUnavailable:
    case CloudErrorCode::requestRateLimited:
    case CloudErrorCode::internalError: return AccountStatus::temporarilyUnavailable;
    default: return AccountStatus::couldNotDetermine;
  }
}

CloudResult<UserIdentity> ServiceAccountStore::currentUser() {
  std::string device;
  {
    std::lock_guard lock(mu_);
    // The remembered identity holds only for the token it was told under. A renewed session makes
    // the next call ask again, which picks up a changed name or contact.
    if (live_ && !live_->refused && live_->identity && live_->toldUnder == live_->token)
      return *live_->identity;
    // Noted before the request so that the answer can later be matched to the account it was
    // about. When signed out it stays empty, and the call below fails.
    if (live_) device = live_->kept.device;
  }
  auto me = call("/v1/me", Json::object());
  if (!me) return std::unexpected(me.error());
  const std::string* userID = wire::textField(*me, "userID");
  const std::string* name = wire::textField(*me, "name");
  const std::string* contact = wire::textField(*me, "contact");
  if (!userID || !name || !contact) return std::unexpected(unexplained("the account"));
  UserIdentity out;
  out.userID = *userID;
  // The person's name when the operator gave one; the account's name otherwise.
  const std::string* given = wire::textField(*me, "givenName");
  const std::string* family = wire::textField(*me, "familyName");
  // One non-empty part is enough: a given name with an empty family name is used as it is. Only
  // when both are empty or one is missing does the account's name take the place of the given
  // name.
  if (given && family && !(given->empty() && family->empty())) {
    out.name = PersonName{*given, *family};
  } else {
    out.name.given = *name;
  }
  out.email = *contact;
  std::lock_guard lock(mu_);
  // The token the call ended with is the one it was answered under, unless
  // another thread renewed it meanwhile, for the same device.
  if (live_ && live_->kept.device == device && !live_->refused) {
    live_->identity = std::make_shared<const UserIdentity>(out);
    live_->toldUnder = live_->token;
  }
  return out;
}

CloudResult<std::string> ServiceAccountStore::enrolmentCode() {
  auto made = newEnrolmentCode();
  if (!made) return std::unexpected(made.error());
  return std::move(made->code);
}

CloudResult<EnrolmentCode> ServiceAccountStore::newEnrolmentCode() {
  auto answer = call("/v1/devices/code", Json::object());
  if (!answer) return std::unexpected(answer.error());
  const std::string* code = wire::textField(*answer, "code");
  const auto life = answer->find("expiresIn");
  if (!code || life == answer->end() || !life->is_number_integer()) return std::unexpected(unexplained("the code"));
  // The lifetime counts in seconds from the answer; it is not a point in time.
  return EnrolmentCode{*code, std::chrono::seconds(life->get<std::int64_t>())};
}

CloudResult<std::vector<ServiceDevice>> ServiceAccountStore::devices() {
  auto answer = call("/v1/devices", Json::object());
  if (!answer) return std::unexpected(answer.error());
  auto list = answer->find("devices");
  if (list == answer->end() || !list->is_array()) return std::unexpected(unexplained("the devices"));
  std::vector<ServiceDevice> out;
  for (const Json& d : *list) {
    const std::string* id = wire::textField(d, "id");
    const std::string* name = wire::textField(d, "name");
    auto created = d.find("created");
    auto current = d.find("current");
    if (!id || !name || created == d.end() || !created->is_number_integer() || current == d.end() ||
        !current->is_boolean()) {
      // One unreadable entry fails the list, so that a device is not silently missing from it.
      return std::unexpected(unexplained("the devices"));
    }
    // The creation time arrives as whole milliseconds, unlike the code's lifetime, which comes in
    // seconds.
    out.push_back(ServiceDevice{*id, *name, Date(std::chrono::milliseconds(created->get<std::int64_t>())),
                                current->get<bool>()});
  }
  return out;
}

// Only the service is told. The local account is left as it is even when the id is this device's
// own; it is marked refused later, when a renewal is turned down.
CloudResult<void> ServiceAccountStore::removeDevice(const std::string& id) {
  auto answer = call("/v1/devices/remove", Json{{"device", id}});
  if (!answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace norvo::clouddb
