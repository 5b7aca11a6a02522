// The JSON that norvo-server and its client exchange: records, zone and
// record ids, errors and per-item results. Both ends use these functions,
// so a value encoded by one decodes to the same value at the other.
//
// A record is {"type", "name", "zone": {"name", "owner"}, "system"?,
// "fields": {key: {tag: value}}, "changed"?: [keys]}, each field tagged by
// its kind: "s" text, "i" integer, "d" double ("nan", "inf", "-inf" as
// text), "b" Boolean, "t" date as seconds since 2001 (a double, written with
// the digits that read back to the very same value, like "d"), "l" list of
// texts, "x" bytes in base64. A share record also carries "share": {"title",
// "publicPermission", "url", "participants": [{"role", "permission",
// "acceptance", "identity": {"userID", "given", "family", "email",
// "phone"}}], "currentUser"?: index}. An asset travels as "a": {"hash",
// "size"}: the SHA-256 of its bytes (64 lower-case hexadecimal digits),
// which move apart from the record, by that hash.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/clouddb/cloud_database.h"

namespace norvo::clouddb::detail {
class JsonCursor;
}

namespace norvo::clouddb::wire {

using Json = nlohmann::json;

// Names of zones, records, record types and field keys are at most this
// many bytes and hold no NUL.
inline constexpr std::size_t kMaxNameBytes = 255;

// The text at `key` of an object, or null when missing or not text.
const std::string* textField(const Json& j, const char* key);

// Why a name cannot be used, or empty when it can.
std::string nameProblem(const std::string& what, const std::string& name);

Json zoneToJson(const ZoneID& zone);
CloudResult<ZoneID> zoneFromJson(const Json& j);

Json recordIDToJson(const RecordID& id);
CloudResult<RecordID> recordIDFromJson(const Json& j);

// An asset's content address.
struct AssetRef {
  std::string hash;
  std::int64_t size = 0;
};
// The uploaded assets of a save, by the file each field names. A record
// with a file this does not name cannot be encoded.
using AssetRefs = std::map<std::filesystem::path, AssetRef>;

// Whether `text` is a SHA-256 as assets are named: 64 lower-case hex digits.
bool isAssetHash(std::string_view text);

// The fields alone, as a record carries them. A decoded asset names the
// file `assetFolder` / hash, which the caller fetches.
CloudResult<Json> fieldsToJson(const std::map<std::string, FieldValue>& fields, const AssetRefs* assets = nullptr);
CloudResult<std::map<std::string, FieldValue>> fieldsFromJson(const Json& j,
                                                              const std::filesystem::path& assetFolder = {});

// `withChanges` adds the keys the caller changed (what a save sends).
CloudResult<Json> recordToJson(const Record& record, bool withChanges, const AssetRefs* assets = nullptr);
// A record as the other end sent it: its bookkeeping kept, its changed
// keys marked as the caller's changes.
CloudResult<Record> recordFromJson(const Json& j, const std::filesystem::path& assetFolder = {});

// The hashes of the assets among fields in the wire's JSON (checked ones).
std::vector<std::string> assetHashes(const Json& fields);

Json shareToJson(const Share& share);
CloudResult<Share> shareFromJson(const Json& j);
std::string_view permissionName(SharePermission permission);
std::optional<SharePermission> permissionFromName(std::string_view name);

// A record to save as the service reads it: checked, but its fields left
// as JSON, in the compact form the service stores (keys in order, no
// white space).
struct SaveRequest {
  std::string type;
  RecordID id;
  std::optional<std::string> changeTag;
  std::set<std::string> changed;
  std::string fields;
  std::vector<std::string> assets;  // the hashes of the assets among the fields
  std::optional<Share> share;
};
CloudResult<SaveRequest> saveRequestFromJson(const Json& j);

// The same, read in place at the cursor (one record of a request's text),
// for a batch the service takes without a tree. None, and the cursor
// failed, for anything the tree reader must settle: a value it refuses, a
// share, a member named twice, fields not already in the compact form.
std::optional<SaveRequest> saveRequestAt(detail::JsonCursor& cursor);
// A record id read in place, as recordIDFromJson takes one; none as above.
std::optional<RecordID> recordIDAt(detail::JsonCursor& cursor);

// A record's save as text: recordToJson(record, true, assets) as the
// wire's text, byte for byte, written without the tree.
CloudResult<void> appendSaveText(std::string& out, const Record& record, const AssetRefs* assets = nullptr);
void appendRecordIDText(std::string& out, const RecordID& id);

// A saved record read in place from one item of a save's answer: only
// {"system": {...}}, the bookkeeping the service gave the record it was
// sent; none for any other item, which savedRecord then reads.
std::optional<Record> savedRecordFromText(const Record& sent, std::string_view item);
// The same read at the cursor, which is left past the item; on none it may
// have failed anywhere inside, so a caller that reads the item another way
// reads it from a copy of the cursor taken before.
std::optional<Record> savedRecordAt(const Record& sent, detail::JsonCursor& cursor);

// A saved record as the service answers it: {"system", "fields"?, "share"?}, the
// fields only when the service merged them with what it had; otherwise
// the record keeps the fields it was sent with.
CloudResult<Record> savedRecord(const Record& sent, const Json& answer);

Json errorToJson(const CloudError& error);
CloudError errorFromJson(const Json& j);

// What a device signs, with its enrolled key, to get a session.
std::string sessionChallengeMessage(std::string_view challenge);

// The whole-call failure a malformed value gives.
CloudError badValue(std::string what);

}  // namespace norvo::clouddb::wire
