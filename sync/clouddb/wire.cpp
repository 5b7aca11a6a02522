/*
 * Turns records, zones, shares and errors into tagged JSON and back. recordToJson builds a record
 * out of fieldsToJson, zoneToJson and shareToJson, and recordFromJson takes the same parts apart
 * again, putting system fields, share and stored values in place through RecordAccess. The readers
 * under recordFromJson check that a value is an object before they look inside it, and stop at the
 * first bad part with a CloudError, so no half-read record comes out. saveRequestFromJson runs the
 * same checks but keeps the fields as JSON text, and savedRecord folds an answer into a copy of
 * the record that was sent. No state is kept between calls; the name tables are constants.
 */
#include "sync/clouddb/wire.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/base64.h"
#include "sync/clouddb/detail/json_fields.h"
#include "sync/clouddb/detail/record_access.h"
#include "sync/clouddb/detail/wire_values.h"

namespace norvo::clouddb {

// Looks the asset up by its file path. The pointer handed back points into the caller's map, so it
// is good only while that entry stays there. A null map counts as nothing uploaded and gives the
// same error as a file that is not in it.
CloudResult<const wire::AssetRef*> detail::uploadedAsset(const std::string& key, const Asset& asset,
                                                         const wire::AssetRefs* assets) {
  // The default iterator is just a placeholder for a null map: the next line tests the map first,
  // so the placeholder is never compared or read.
  auto ref = assets ? assets->find(asset.file) : wire::AssetRefs::const_iterator();
  if (!assets || ref == assets->end()) {
    return cloudFail(CloudErrorCode::invalidArguments, fmt::format("the file of the field \"{}\" was not uploaded", key));
  }
  return &ref->second;
}

// The match is exact, so "NaN" or "+inf" gives no value. These three spellings are the ones
// doubleToJson writes, and the two must change together.
std::optional<double> detail::nonFiniteFromText(std::string_view text) {
  if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (text == "inf") return std::numeric_limits<double>::infinity();
  if (text == "-inf") return -std::numeric_limits<double>::infinity();
  return std::nullopt;
}

namespace wire {

namespace {

using detail::RecordAccess;

using detail::integerAt;
using detail::textAt;

// JSON has no number for NaN or the infinities, so they travel as text and doubleFromJson turns
// them back. Finite values stay plain numbers.
Json doubleToJson(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  return d;
}

// Whole numbers are taken too: 3 reads as 3.0, so a double survives a writer that drops the
// fraction.
std::optional<double> doubleFromJson(const Json& j) {
  if (j.is_number()) return j.get<double>();
  if (!j.is_string()) return std::nullopt;
  return detail::nonFiniteFromText(j.get_ref<const std::string&>());
}

// Each value becomes an object with one member whose key names the type. That keeps apart values
// that bare JSON would blur, such as the integer 1 and the double 1.0, or a text and base64 bytes.
// Only an asset can fail here, when it has no upload reference.
CloudResult<Json> valueToJson(const std::string& key, const FieldValue& value, const AssetRefs* assets) {
  Json out = Json::object();
  if (auto s = std::get_if<std::string>(&value)) {
    out["s"] = *s;
  } else if (auto i = std::get_if<std::int64_t>(&value)) {
    out["i"] = *i;
  } else if (auto d = std::get_if<double>(&value)) {
    out["d"] = doubleToJson(*d);
  } else if (auto b = std::get_if<bool>(&value)) {
    out["b"] = *b;
  } else if (auto t = std::get_if<FieldDate>(&value)) {
    out["t"] = doubleToJson(t->sinceReference);
  } else if (auto l = std::get_if<TextList>(&value)) {
    out["l"] = *l;
  } else if (auto x = std::get_if<Bytes>(&value)) {
    out["x"] = base::encodeBase64(std::string_view(reinterpret_cast<const char*>(x->data()), x->size()));
  } else {
    // The last branch takes whatever is left to be an Asset. A new alternative in FieldValue needs
    // its own branch above, or std::get throws here.
    auto ref = detail::uploadedAsset(key, std::get<Asset>(value), assets);
    if (!ref) return std::unexpected(ref.error());
    out["a"] = Json{{"hash", (*ref)->hash}, {"size", (*ref)->size}};
  }
  return out;
}

// Reverses valueToJson and is strict about the type behind the tag: {"i": 5} gives the integer 5,
// {"i": 5.0} is refused, and {"d": 5} gives the double 5.0. An unknown tag falls through to the
// error at the end.
CloudResult<FieldValue> valueFromJson(const std::string& key, const Json& j, const std::filesystem::path& assetFolder) {
  auto bad = [&] { return std::unexpected(badValue(fmt::format("the field \"{}\"", key))); };
  // The size test also makes the read of the first member below valid, since an empty object has
  // none. With two members it would be unclear which tag counts.
  if (!j.is_object() || j.size() != 1) return bad();
  const auto first = j.begin();
  const std::string& tag = first.key();
  const Json& v = first.value();
  if (tag == "s" && v.is_string()) return FieldValue{v.get<std::string>()};
  if (tag == "i" && v.is_number_integer()) {
    // is_number_integer is true for unsigned numbers as well, and get would wrap the large ones to
    // negative values. So 9223372036854775807 passes and 9223372036854775808 is refused.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      return bad();
    }
    return FieldValue{v.get<std::int64_t>()};
  }
  if (tag == "d") {
    if (auto d = doubleFromJson(v)) return FieldValue{*d};
    return bad();
  }
  if (tag == "b" && v.is_boolean()) return FieldValue{v.get<bool>()};
  if (tag == "t") {
    if (auto d = doubleFromJson(v)) return FieldValue{FieldDate{*d}};
    return bad();
  }
  if (tag == "l" && v.is_array()) {
    TextList list;
    for (const Json& e : v) {
      if (!e.is_string()) return bad();
      list.push_back(e.get<std::string>());
    }
    return FieldValue{std::move(list)};
  }
  if (tag == "x" && v.is_string()) {
    auto bytes = base::decodeBase64(v.get_ref<const std::string&>());
    if (!bytes) return bad();
    return FieldValue{Bytes(bytes->begin(), bytes->end())};
  }
  // The size must be present and not negative, but it is not kept: the field holds just the path,
  // the folder joined with the hash. Whether that file exists is not looked at here.
  if (tag == "a" && v.is_object() && v.size() == 2) {
    const std::string* hash = textAt(v, "hash");
    const auto size = integerAt(v, "size");
    // Only a checked hash ever becomes part of a path.
    if (!hash || !isAssetHash(*hash) || !size || *size < 0) return bad();
    return FieldValue{Asset{assetFolder / *hash}};
  }
  return bad();
}

// Tells two failures apart: a missing or non-text value gets the badValue message, while a text
// that is empty, too long or holds a NUL gets the message from nameProblem. Callers make sure that
// j is an object first.
CloudResult<std::string> nameAt(const Json& j, const char* key, const std::string& what) {
  const std::string* s = textAt(j, key);
  if (!s) return std::unexpected(badValue(what));
  if (std::string problem = nameProblem(what, *s); !problem.empty()) {
    return cloudFail(CloudErrorCode::invalidArguments, problem);
  }
  return *s;
}

// The later lookups hang on the tag, so a value that is not an object, or has no tag, leaves them
// all unset and ends in the one error below. All five members are required. The two times are read
// as milliseconds since the epoch.
CloudResult<SystemFields> systemFromJson(const Json& s) {
  const std::string* tag = s.is_object() ? textAt(s, "tag") : nullptr;
  const std::string* creator = tag ? textAt(s, "creator") : nullptr;
  const std::string* modifier = tag ? textAt(s, "modifier") : nullptr;
  const auto created = tag ? integerAt(s, "created") : std::nullopt;
  const auto modified = tag ? integerAt(s, "modified") : std::nullopt;
  if (!tag || !creator || !modifier || !created || !modified) return std::unexpected(badValue("a record's system fields"));
  return SystemFields{*tag, *creator, *modifier, Date(std::chrono::milliseconds(*created)),
                      Date(std::chrono::milliseconds(*modified))};
}

// A name that is not in the table gives no value, and the callers in shareFromJson then refuse the
// whole share instead of picking a default.
template <class E, std::size_t N>
std::optional<E> enumFromName(const std::array<std::pair<E, std::string_view>, N>& names, std::string_view name) {
  for (const auto& [value, text] : names) {
    if (text == name) return value;
  }
  return std::nullopt;
}

// A value missing from the table gets the name of the first entry. The table must therefore not be
// empty, and its first entry must be the one that claims least.
template <class E, std::size_t N>
std::string_view enumName(const std::array<std::pair<E, std::string_view>, N>& names, E value) {
  for (const auto& [v, text] : names) {
    if (v == value) return text;
  }
  return names[0].second;
}

// These texts are the wire form, so changing one stops the other side from reading it. "none" has
// to stay first: enumName falls back to it, and an unlisted permission must not turn into an
// access right.
constexpr std::array kPermissions{std::pair{SharePermission::none, std::string_view("none")},
                                  std::pair{SharePermission::readOnly, std::string_view("readOnly")},
                                  std::pair{SharePermission::readWrite, std::string_view("readWrite")}};
// The text need not equal the enumerator: privateUser travels as "private" and publicUser as
// "public".
constexpr std::array kRoles{std::pair{ShareRole::unknown, std::string_view("unknown")},
                            std::pair{ShareRole::owner, std::string_view("owner")},
                            std::pair{ShareRole::privateUser, std::string_view("private")},
                            std::pair{ShareRole::publicUser, std::string_view("public")}};
constexpr std::array kAcceptances{std::pair{AcceptanceStatus::unknown, std::string_view("unknown")},
                                  std::pair{AcceptanceStatus::pending, std::string_view("pending")},
                                  std::pair{AcceptanceStatus::accepted, std::string_view("accepted")},
                                  std::pair{AcceptanceStatus::removed, std::string_view("removed")}};

}  // namespace

// The view points at a string literal, so it stays valid however long the caller keeps it.
std::string_view permissionName(SharePermission permission) { return enumName(kPermissions, permission); }

std::optional<SharePermission> permissionFromName(std::string_view name) { return enumFromName(kPermissions, name); }

// currentUser is a position in participants, so the array must keep the order of the list. It is
// left out when unset, which the reader takes as no current user.
Json shareToJson(const Share& share) {
  Json people = Json::array();
  for (const Participant& p : share.participants) {
    people.push_back(Json{{"role", enumName(kRoles, p.role)},
                          {"permission", enumName(kPermissions, p.permission)},
                          {"acceptance", enumName(kAcceptances, p.acceptance)},
                          {"identity", Json{{"userID", p.identity.userID},
                                            {"given", p.identity.name.given},
                                            {"family", p.identity.name.family},
                                            {"email", p.identity.email},
                                            {"phone", p.identity.phone}}}});
  }
  Json j{{"title", share.title},
         {"publicPermission", enumName(kPermissions, share.publicPermission)},
         {"url", share.url},
         {"participants", std::move(people)}};
  if (share.currentUser) j["currentUser"] = *share.currentUser;
  return j;
}

// Title, address and the identity texts must be present as text, but they do not go through
// nameProblem, so its limits on length and NUL do not apply to them. One bad participant refuses
// the whole share, because dropping it would shift the positions that currentUser counts on.
CloudResult<Share> shareFromJson(const Json& j) {
  auto bad = [] { return std::unexpected(badValue("a share")); };
  if (!j.is_object()) return bad();
  const std::string* title = textAt(j, "title");
  const std::string* publicPermission = textAt(j, "publicPermission");
  const std::string* url = textAt(j, "url");
  auto people = j.find("participants");
  if (!title || !publicPermission || !url || people == j.end() || !people->is_array()) return bad();
  Share out;
  out.title = *title;
  out.url = *url;
  auto pp = enumFromName(kPermissions, *publicPermission);
  if (!pp) return bad();
  out.publicPermission = *pp;
  for (const Json& p : *people) {
    // Each lookup runs only if the one before it succeeded, so a non-null acceptance proves that p
    // is an object and that role and permission are there too. The dereferences below rely on
    // that.
    const std::string* role = p.is_object() ? textAt(p, "role") : nullptr;
    const std::string* permission = role ? textAt(p, "permission") : nullptr;
    const std::string* acceptance = permission ? textAt(p, "acceptance") : nullptr;
    auto identity = acceptance ? p.find("identity") : p.end();
    if (!acceptance || identity == p.end() || !identity->is_object()) return bad();
    auto r = enumFromName(kRoles, *role);
    auto pm = enumFromName(kPermissions, *permission);
    auto a = enumFromName(kAcceptances, *acceptance);
    const std::string* userID = textAt(*identity, "userID");
    const std::string* given = textAt(*identity, "given");
    const std::string* family = textAt(*identity, "family");
    const std::string* email = textAt(*identity, "email");
    const std::string* phone = textAt(*identity, "phone");
    if (!r || !pm || !a || !userID || !given || !family || !email || !phone) return bad();
    out.participants.push_back(Participant{*r, *pm, *a, UserIdentity{*userID, PersonName{*given, *family}, *email, *phone}});
  }
  // This has to follow the loop, since the bound is the number of participants read. With two
  // participants 0 and 1 pass and 2 is refused; with none, any position is refused. The sign is
  // tested before the cast, which would turn -1 into a huge number.
  if (auto c = integerAt(j, "currentUser")) {
    if (*c < 0 || static_cast<std::size_t>(*c) >= out.participants.size()) return bad();
    out.currentUser = static_cast<std::size_t>(*c);
  }
  return out;
}

// Unlike a bare textAt, this may be called on any JSON value; one that is not an object gives
// null.
const std::string* textField(const Json& j, const char* key) { return j.is_object() ? textAt(j, key) : nullptr; }

// Takes exactly 64 lower-case hex digits. No slash or dot can get through, so a hash that passes
// names one entry directly inside the asset folder. Upper case is refused, which leaves one
// spelling for each hash.
bool isAssetHash(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Skips whatever is not a well-formed asset instead of failing, so it can run on fields that
// nobody has checked. A hash used by two fields appears twice in the result.
std::vector<std::string> assetHashes(const Json& fields) {
  std::vector<std::string> out;
  if (!fields.is_object()) return out;
  for (const auto& [key, value] : fields.items()) {
    auto a = value.is_object() ? value.find("a") : value.end();
    if (a == value.end() || !a->is_object()) continue;
    if (const std::string* hash = textAt(*a, "hash"); hash && isAssetHash(*hash)) out.push_back(*hash);
  }
  return out;
}

// An empty result means the name is fine. The limit counts bytes, not characters, and a name of
// exactly kMaxNameBytes passes.
std::string nameProblem(const std::string& what, const std::string& name) {
  if (name.empty()) return what + " is empty";
  if (name.size() > kMaxNameBytes) return fmt::format("{} is longer than {} bytes", what, kMaxNameBytes);
  if (name.find('\0') != std::string::npos) return what + " holds a NUL character";
  return {};
}

CloudError badValue(std::string what) {
  return CloudError(CloudErrorCode::invalidArguments, what + " is missing or of the wrong type");
}

// The NUL is added as a char, because a string built from a literal ends at its first NUL. The
// text before it holds none, so the first NUL marks where the challenge starts, whatever bytes the
// challenge contains.
std::string sessionChallengeMessage(std::string_view challenge) {
  std::string message = "norvo.sync.v1 session";
  message += '\0';
  message += challenge;
  return message;
}

Json zoneToJson(const ZoneID& zone) { return Json{{"name", zone.name}, {"owner", zone.owner}}; }

CloudResult<ZoneID> zoneFromJson(const Json& j) {
  if (!j.is_object()) return std::unexpected(badValue("a zone"));
  auto name = nameAt(j, "name", "a zone's name");
  if (!name) return std::unexpected(name.error());
  auto owner = nameAt(j, "owner", "a zone's owner");
  if (!owner) return std::unexpected(owner.error());
  return ZoneID{std::move(*name), std::move(*owner)};
}

Json recordIDToJson(const RecordID& id) { return Json{{"name", id.name}, {"zone", zoneToJson(id.zone)}}; }

// The zone is tested for up front because at() throws when the key is missing.
CloudResult<RecordID> recordIDFromJson(const Json& j) {
  if (!j.is_object() || !j.contains("zone")) return std::unexpected(badValue("a record id"));
  auto name = nameAt(j, "name", "a record's name");
  if (!name) return std::unexpected(name.error());
  auto zone = zoneFromJson(j.at("zone"));
  if (!zone) return std::unexpected(zone.error());
  return RecordID{std::move(*name), std::move(*zone)};
}

// The first field that cannot be written fails the whole call, so a caller never sends a record
// with a field silently left out.
CloudResult<Json> fieldsToJson(const std::map<std::string, FieldValue>& fields, const AssetRefs* assets) {
  Json out = Json::object();
  for (const auto& [key, value] : fields) {
    auto v = valueToJson(key, value, assets);
    if (!v) return std::unexpected(v.error());
    out[key] = std::move(*v);
  }
  return out;
}

CloudResult<std::map<std::string, FieldValue>> fieldsFromJson(const Json& j, const std::filesystem::path& assetFolder) {
  if (!j.is_object()) return std::unexpected(badValue("a record's fields"));
  std::map<std::string, FieldValue> out;
  for (const auto& [key, value] : j.items()) {
    if (std::string problem = nameProblem("a field's key", key); !problem.empty()) {
      return cloudFail(CloudErrorCode::invalidArguments, problem);
    }
    auto v = valueFromJson(key, value, assetFolder);
    if (!v) return std::unexpected(v.error());
    out.emplace(key, std::move(*v));
  }
  return out;
}

// The system and share members are written only when the record has them. "changed" may name a key
// that is absent from "fields": recordFromJson reads that as a removed field, so the list must be
// sent along if removals are to arrive.
CloudResult<Json> recordToJson(const Record& record, bool withChanges, const AssetRefs* assets) {
  auto fields = fieldsToJson(record.fields(), assets);
  if (!fields) return std::unexpected(fields.error());
  Json j{{"type", record.type()},
         {"name", record.id().name},
         {"zone", zoneToJson(record.id().zone)},
         {"fields", std::move(*fields)}};
  if (const auto& s = record.system()) {
    // The times go out as raw tick counts of Date, while systemFromJson reads them as
    // milliseconds. Giving Date another tick would change the meaning of the wire form.
    j["system"] = Json{{"tag", s->changeTag},
                       {"creator", s->creator},
                       {"modifier", s->lastModifier},
                       {"created", s->created.time_since_epoch().count()},
                       {"modified", s->modified.time_since_epoch().count()}};
  }
  if (const Share* share = record.share()) j["share"] = shareToJson(*share);
  if (withChanges) j["changed"] = record.changedKeys();
  return j;
}

// Rebuilds the record together with its pending changes. Given fields a and b and changed keys b
// and c, a goes in through setStored, b is set as a change, and c, which has no value, is set to
// nullopt.
CloudResult<Record> recordFromJson(const Json& j, const std::filesystem::path& assetFolder) {
  if (!j.is_object() || !j.contains("zone") || !j.contains("fields")) return std::unexpected(badValue("a record"));
  auto type = nameAt(j, "type", "a record's type");
  if (!type) return std::unexpected(type.error());
  auto name = nameAt(j, "name", "a record's name");
  if (!name) return std::unexpected(name.error());
  auto zone = zoneFromJson(j.at("zone"));
  if (!zone) return std::unexpected(zone.error());
  auto fields = fieldsFromJson(j.at("fields"), assetFolder);
  if (!fields) return std::unexpected(fields.error());

  Record r(std::move(*type), RecordID{std::move(*name), std::move(*zone)});
  // An explicit null counts the same as a missing member, here and for the share below.
  if (auto s = j.find("system"); s != j.end() && !s->is_null()) {
    auto system = systemFromJson(*s);
    if (!system) return std::unexpected(system.error());
    RecordAccess::setSystem(r, std::move(*system));
  }
  if (auto sh = j.find("share"); sh != j.end() && !sh->is_null()) {
    auto share = shareFromJson(*sh);
    if (!share) return std::unexpected(share.error());
    RecordAccess::setShare(r, std::move(*share));
  }
  // A set, so a key listed twice is applied once. Without it the second pass would set the field
  // again from a value already moved out.
  std::set<std::string> changed;
  if (auto c = j.find("changed"); c != j.end()) {
    if (!c->is_array()) return std::unexpected(badValue("a record's changed keys"));
    for (const Json& key : *c) {
      if (!key.is_string()) return std::unexpected(badValue("a record's changed keys"));
      changed.insert(key.get<std::string>());
    }
  }
  // This loop moves out only the values of unchanged keys; those of the changed keys stay whole in
  // the map for the loop below.
  for (auto& [key, value] : *fields) {
    if (!changed.contains(key)) RecordAccess::setStored(r, key, std::move(value));
  }
  for (const std::string& key : changed) {
    auto it = fields->find(key);
    r.set(key, it == fields->end() ? std::nullopt : std::optional<FieldValue>(std::move(it->second)));
  }
  return r;
}

// Makes the same demands on type, name, zone and fields as recordFromJson, but builds no Record.
CloudResult<SaveRequest> saveRequestFromJson(const Json& j) {
  if (!j.is_object() || !j.contains("zone") || !j.contains("fields")) return std::unexpected(badValue("a record"));
  SaveRequest out;
  auto type = nameAt(j, "type", "a record's type");
  if (!type) return std::unexpected(type.error());
  out.type = std::move(*type);
  auto name = nameAt(j, "name", "a record's name");
  if (!name) return std::unexpected(name.error());
  auto zone = zoneFromJson(j.at("zone"));
  if (!zone) return std::unexpected(zone.error());
  out.id = RecordID{std::move(*name), std::move(*zone)};
  const Json& fields = j.at("fields");
  if (!fields.is_object()) return std::unexpected(badValue("a record's fields"));
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    if (std::string problem = nameProblem("a field's key", it.key()); !problem.empty()) {
      return cloudFail(CloudErrorCode::invalidArguments, problem);
    }
    // Runs for the check alone, and the value is dropped. The empty folder does no harm, because
    // the asset path made from it is thrown away too.
    if (auto v = valueFromJson(it.key(), it.value(), {}); !v) return std::unexpected(v.error());
  }
  // Both lines depend on the loop above having passed: the text holds well-formed values only, and
  // assetHashes, which skips bad assets, has none left to skip.
  out.fields = fields.dump();
  out.assets = assetHashes(fields);
  if (auto s = j.find("system"); s != j.end() && !s->is_null()) {
    auto system = systemFromJson(*s);
    if (!system) return std::unexpected(system.error());
    // The system fields must be complete to be accepted, yet only the change tag is carried on;
    // the creator, modifier and times a sender states are ignored.
    out.changeTag = std::move(system->changeTag);
  }
  if (auto sh = j.find("share"); sh != j.end() && !sh->is_null()) {
    auto share = shareFromJson(*sh);
    if (!share) return std::unexpected(share.error());
    out.share = std::move(*share);
  }
  if (auto c = j.find("changed"); c != j.end()) {
    if (!c->is_array()) return std::unexpected(badValue("a record's changed keys"));
    for (const Json& key : *c) {
      if (!key.is_string()) return std::unexpected(badValue("a record's changed keys"));
      out.changed.insert(key.get<std::string>());
    }
  }
  return out;
}

// Works on a copy, so if the answer turns out to be bad the caller still has the sent record with
// its changes pending. On success the copy has the new system fields and an empty list of changed
// keys.
CloudResult<Record> savedRecord(const Record& sent, const Json& answer) {
  if (!answer.is_object() || !answer.contains("system")) return std::unexpected(badValue("a saved record"));
  auto system = systemFromJson(answer.at("system"));
  if (!system) return std::unexpected(system.error());
  Record out = sent;
  RecordAccess::setSystem(out, std::move(*system));
  RecordAccess::clearChangedKeys(out);
  // Fields in the answer replace the sent ones as a whole and are not merged: a key the answer
  // lacks is gone. Writing to the map directly, not through set, keeps them from counting as new
  // changes. Without this member the sent fields stand.
  if (auto f = answer.find("fields"); f != answer.end()) {
    auto fields = fieldsFromJson(*f);
    if (!fields) return std::unexpected(fields.error());
    RecordAccess::fields(out) = std::move(*fields);
  }
  // A saved share comes back as the service settled it: the owner, the
  // people it found, their acceptance and the address.
  if (auto sh = answer.find("share"); sh != answer.end()) {
    auto share = shareFromJson(*sh);
    if (!share) return std::unexpected(share.error());
    RecordAccess::setShare(out, std::move(*share));
  }
  return out;
}

// A server record that cannot be written is left out, so that the code and message still reach the
// other side.
Json errorToJson(const CloudError& error) {
  Json j{{"code", static_cast<int>(error.code())}, {"message", error.message()}};
  if (const Record* server = error.serverRecord()) {
    if (auto r = recordToJson(*server, false)) j["serverRecord"] = std::move(*r);
  }
  if (auto delay = error.retryAfter()) j["retryAfterMs"] = delay->count();
  return j;
}

// Always yields an error, even from a broken answer. A missing code, or one codeName does not
// know, becomes internalError with a fixed message, and the rest of the answer is ignored.
CloudError errorFromJson(const Json& j) {
  const auto code = j.is_object() ? integerAt(j, "code") : std::nullopt;
  if (!code || codeName(static_cast<CloudErrorCode>(*code)) == "unknown") {
    return CloudError(CloudErrorCode::internalError, "the service answered with an error it did not explain");
  }
  // Reaching this line means a code was found, so j is known to be an object and the lookups below
  // are valid.
  const std::string* message = textAt(j, "message");
  CloudError error(static_cast<CloudErrorCode>(*code), message ? *message : std::string());
  // The extras are optional: a server record that does not parse, or a negative delay, is dropped
  // while the error keeps its code and message.
  if (auto s = j.find("serverRecord"); s != j.end()) {
    if (auto r = recordFromJson(*s)) error.setServerRecord(std::move(*r));
  }
  if (auto delay = integerAt(j, "retryAfterMs"); delay && *delay >= 0) {
    error.setRetryAfter(std::chrono::milliseconds(*delay));
  }
  return error;
}

}  // namespace wire
}  // namespace norvo::clouddb
