/*
 * Gives each kind of synced item its names, hash, date and coded form, and reads the coded form
 * back. For an existing item, std::visit picks an overload in PayloadHash, PayloadDate or
 * PayloadCoder, with a template taking the payload types that have no overload of their own. For
 * reading, the member name gives a kind, and the kind's number picks a reader. The name table, the
 * enum and the Payload variant are tied together only by that number, so a new kind must take the
 * same place in all three, and what PayloadCoder writes must match what its reader expects.
 */
#include "sync/synced_item.h"

#include <functional>

#include "base/hash.h"
#include "hosts/text.h"
#include "sync/payload_coding.h"

namespace norvo::sync {
namespace {

// The views point at string literals, so codedName() and recordType() can return them without any
// question of lifetime.
struct KindNames {
  std::string_view coded;
  std::string_view recordType;
};

// In kind number order.
constexpr std::array<KindNames, kSyncedKindCount> kKindNames{{
    {"host", "Host"},
    {"group", "HostGroup"},
    {"keepShells", "KeepShells"},
    {"hostKey", "HostKey"},
    {"snippet", "Snippet"},
    {"trigger", "Trigger"},
    {"forward", "Forward"},
    {"favourite", "Favourite"},
    {"device", "Device"},
    {"approval", "DeviceApproval"},
    {"revokedKey", "RevokedKey"},
    {"cloud", "CloudInventory"},
    {"memberKey", "MemberKey"},
    {"pushRules", "PushRules"},
    {"pushHostKey", "PushHostKey"},
    {"looks", "Looks"},
    {"theme", "Theme"},
    {"font", "Font"},
}};

using base::hashCombine;

// The host book compares texts as canonically equivalent Unicode, so its
// records hash their texts composed.
CodedValue composedTexts(const CodedValue& value) {
  // Only text values change; member names, numbers and flags pass through as they are. An "e"
  // followed by the combining accent U+0301 becomes the single U+00E9, so both spellings of a name
  // give one hash.
  if (const auto* text = value.as<std::string>()) return CodedValue(hosts::composed(*text));
  if (const auto* list = value.as<CodedList>()) {
    CodedList out;
    for (const CodedValue& v : *list) out.push_back(composedTexts(v));
    return CodedValue(std::move(out));
  }
  if (const auto* object = value.as<CodedObject>()) {
    CodedObject out;
    for (const auto& [name, v] : *object) out.emplace_back(name, composedTexts(v));
    return CodedValue(std::move(out));
  }
  return value;
}

// Hashing the coded form counts whatever the coder writes. It suits a type only if equal values
// also have equal coded forms once their texts are composed.
std::size_t bookHash(const CodedValue& coded) { return hashOf(composedTexts(coded)); }

struct PayloadHash {
  // The publisher is left out because equality ignores it; hashing it would give equal keys
  // different hashes. The device name does count in equality but is left out too, which is
  // allowed: such keys share a hash and are still told apart by ==.
  std::size_t operator()(const hosts::TeamMemberKey& k) const {
    return hashCombine(std::hash<std::string>{}(hosts::composed(k.deviceID)), std::hash<std::string>{}(hosts::composed(k.key)));
  }
  std::size_t operator()(const HostKey& k) const {
    // A missing trust mixes in 0, so the step is taken either way.
    return hashCombine(hashOf(k.key), k.trust ? hashOf(*k.trust) : 0);
  }
  // The host is hashed byte for byte, not composed, because KeepShells compares it as a plain
  // std::string.
  std::size_t operator()(const KeepShells& k) const { return hashCombine(std::hash<std::string>{}(k.host), hashOf(coded(k.choice))); }
  std::size_t operator()(const snippets::Snippet& s) const { return hashOf(coded(s)); }
  std::size_t operator()(const triggers::Trigger& t) const { return hashOf(coded(t)); }
  std::size_t operator()(const settings::Looks& l) const { return settings::hashOf(l); }
  std::size_t operator()(const settings::SyncedTheme& t) const { return settings::hashOf(t); }
  std::size_t operator()(const settings::SyncedFont& f) const { return settings::hashOf(f); }
  // Overload resolution prefers the exact overloads above, so a payload type lands here unless it
  // has its own. A new type whose equality does not follow canonical equivalence, or that skips a
  // field, needs an overload.
  template <class T>
  std::size_t operator()(const T& bookRecord) const {
    return bookHash(coded(bookRecord));
  }
};

// Chooses which field of a payload serves as the item's date. Some records have no general
// modification date and use the moment they were approved, revoked, written or added.
struct PayloadDate {
  std::optional<hosts::Date> operator()(const KeepShells& k) const { return k.choice.modified; }
  std::optional<hosts::Date> operator()(const HostKey&) const { return std::nullopt; }
  std::optional<hosts::Date> operator()(const snippets::Snippet& s) const { return hosts::Date{s.modified}; }
  std::optional<hosts::Date> operator()(const triggers::Trigger& t) const { return hosts::Date{t.modified}; }
  std::optional<hosts::Date> operator()(const hosts::DeviceApproval& a) const { return a.approved; }
  std::optional<hosts::Date> operator()(const hosts::RevokedKey& r) const { return r.revoked; }
  std::optional<hosts::Date> operator()(const hosts::PushHostKey& k) const { return k.written; }
  std::optional<hosts::Date> operator()(const settings::Looks& l) const {
    // Each look carries its own date, and the latest one speaks for the whole. With looks set at
    // 100 and 250 the item's date is 250; with none set there is no date.
    if (auto last = l.lastSet()) return hosts::Date{last->sinceReference};
    return std::nullopt;
  }
  std::optional<hosts::Date> operator()(const settings::SyncedTheme& t) const {
    return hosts::Date{t.modified.sinceReference};
  }
  std::optional<hosts::Date> operator()(const settings::SyncedFont& f) const { return hosts::Date{f.added.sinceReference}; }
  template <class T>
  std::optional<hosts::Date> operator()(const T& withModified) const {
    // A payload type without a modified member fails to compile here, so a new kind cannot end up
    // without a date unnoticed.
    return withModified.modified;
  }
};

struct PayloadCoder {
  CodedObject operator()(const KeepShells& k) const { return {{"host", CodedValue(k.host)}, {"choice", coded(k.choice)}}; }
  CodedObject operator()(const HostKey& k) const {
    CodedObject out{{"_0", coded(k.key)}};
    // An unknown trust is left out altogether rather than written as an empty value; readHostKey()
    // takes the missing member to mean no trust.
    if (k.trust) out.emplace_back("trust", coded(*k.trust));
    return out;
  }
  template <class T>
  CodedObject operator()(const T& payload) const {
    return {{"_0", coded(payload)}};
  }
};

// Reads the kinds whose whole payload sits under "_0". Constructing by type requires each payload
// type to occur just once in the variant.
template <class T>
base::Result<SyncedItem> readSingle(const CodedValue& inner) {
  const CodedValue* value = inner.member("_0");
  if (value == nullptr) return base::fail("\"_0\" is missing");
  NORVO_ASSIGN_OR_RETURN(T payload, decoded<T>(*value));
  return SyncedItem(SyncedItem::Payload(std::in_place_type<T>, std::move(payload)));
}

base::Result<SyncedItem> readKeepShells(const CodedValue& inner) {
  const CodedValue* host = inner.member("host");
  // The text check has to come before the return below, which dereferences the host without
  // testing it again.
  if (host == nullptr || host->as<std::string>() == nullptr) return base::fail("\"host\" is missing or not a text");
  const CodedValue* choice = inner.member("choice");
  if (choice == nullptr) return base::fail("\"choice\" is missing");
  NORVO_ASSIGN_OR_RETURN(hosts::KeepChoice read, decoded<hosts::KeepChoice>(*choice));
  return SyncedItem::keepShells(*host->as<std::string>(), read);
}

base::Result<SyncedItem> readHostKey(const CodedValue& inner) {
  const CodedValue* key = inner.member("_0");
  if (key == nullptr) return base::fail("\"_0\" is missing");
  NORVO_ASSIGN_OR_RETURN(TrustedKey trusted, decoded<TrustedKey>(*key));
  std::optional<KeyTrust> trust;
  // A missing trust is fine, but one that is present and cannot be read fails the whole item, so a
  // damaged mark is not mistaken for an absent one.
  if (const CodedValue* mark = inner.member("trust")) {
    NORVO_ASSIGN_OR_RETURN(trust, decoded<KeyTrust>(*mark));
  }
  return SyncedItem::hostKey(std::move(trusted), std::move(trust));
}

using Reader = base::Result<SyncedItem> (*)(const CodedValue&);

// The choice is made at compile time, and the result is a plain function pointer that fits the
// table in readPayload().
template <class T>
constexpr Reader readerFor() {
  if constexpr (std::is_same_v<T, KeepShells>)
    return &readKeepShells;
  else if constexpr (std::is_same_v<T, HostKey>)
    return &readHostKey;
  else
    return &readSingle<T>;
}

// One reader per kind, in kind number order.
template <std::size_t... I>
base::Result<SyncedItem> readPayload(SyncedKind kind, const CodedValue& inner, std::index_sequence<I...>) {
  // Built from the variant's own alternatives, so the table cannot fall out of order with the
  // payloads. The lookup below is unchecked: kind must be one of the enumerators.
  static constexpr std::array<Reader, sizeof...(I)> kReaders{readerFor<std::variant_alternative_t<I, SyncedItem::Payload>>()...};
  return kReaders[static_cast<std::size_t>(kind)](inner);
}

}  // namespace

std::string_view codedName(SyncedKind kind) { return kKindNames[static_cast<std::size_t>(kind)].coded; }

// The match is exact, including case: "host" gives kind 0, while "Host" gives none. The position
// in the table becomes the kind.
std::optional<SyncedKind> kindFromCodedName(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i].coded == name) return static_cast<SyncedKind>(i);
  }
  return std::nullopt;
}

std::string_view recordType(SyncedKind kind) { return kKindNames[static_cast<std::size_t>(kind)].recordType; }

// A name used by several kinds, such as "modified", is listed once. The count is part of the type,
// so adding a field means changing it here and in the header together.
const std::array<std::string_view, 96> SyncedItem::kRecordFields{
    "label",           "address",        "user",           "port",
    "jump",            "forwardAgent",   "created",        "modified",
    "kind",            "system",         "platform",       "os",
    "machine",         "colour",         "group",          "cloud",
    "cloudMachine",    "cloudName",      "cloudUser",      "cloudAdopted",
    "connection",      "serialDevice",   "serialSpeed",    "serialData",
    "serialParity",    "serialStop",     "serialFlow",     "through",
    "throughMachine",  "name",           "host",           "keep",
    "key",             "trusted",        "device",         "text",
    "pressReturn",     "hosts",          "order",          "pattern",
    "highlight",       "notify",         "remotePort",     "localPort",
    "startsWithConnection", "path",      "deviceName",     "listingKey",
    "loginKey",        "loginKeyMade",   "pushSealKey",    "approvedBy",
    "approver",        "approved",       "revokedBy",      "revoker",
    "revoked",         "provider",       "privateAddresses", "regions",
    "removed",         "needsYou",       "finished",       "fromPrograms",
    "commandSeconds",  "holdWhileLooking", "macAwayMinutes", "keyID",
    "signPublic",      "digest",         "writer",         "written",
    "font",            "fontSet",        "chineseFont",    "chineseFontSet",
    "ligatures",       "ligaturesSet",   "lineSpacing",    "lineSpacingSet",
    "minimumContrast", "minimumContrastSet", "themeMode",  "themeModeSet",
    "lightTheme",      "lightThemeSet",  "darkTheme",      "darkThemeSet",
    "id",              "themeFile",      "family",         "postScriptName",
    "fileName",        "size",           "hash",           "added",
};

std::optional<hosts::Date> SyncedItem::modified() const { return std::visit(PayloadDate{}, payload_); }

// The index goes in so that payloads of two kinds with alike contents still tend to hash apart.
std::size_t SyncedItem::hash() const { return hashCombine(payload_.index(), std::visit(PayloadHash{}, payload_)); }

CodedValue SyncedItem::coded() const {
  CodedObject inner = std::visit(PayloadCoder{}, payload_);
  return CodedValue(CodedObject{{std::string(codedName(kind())), CodedValue(std::move(inner))}});
}

base::Result<SyncedItem> SyncedItem::fromCoded(const CodedValue& value) {
  const auto* object = value.as<CodedObject>();
  if (object == nullptr) return base::fail("a synced item is not an object");
  std::optional<SyncedKind> kind;
  const CodedValue* inner = nullptr;
  int named = 0;
  // The loop runs to the end rather than stopping at the first match, since an object naming two
  // kinds must be refused. inner points into value, which outlives this call.
  for (const auto& [name, member] : *object) {
    if (auto k = kindFromCodedName(name)) {
      ++named;
      kind = k;
      inner = &member;
    }
  }
  // From here on both kind and inner are set, which the dereferences below rely on.
  if (named != 1) return base::fail(std::string(kNotOneKindMessage));
  if (inner->as<CodedObject>() == nullptr) return base::fail(std::string(codedName(*kind)) + " is not an object");
  auto item = readPayload(*kind, *inner, std::make_index_sequence<kSyncedKindCount>{});
  // Puts the kind's name with the reader's error; otherwise a message such as "_0" missing would
  // not tell which kind was being read.
  if (!item) return base::fail(std::string(codedName(*kind)), item.error());
  return item;
}

}  // namespace norvo::sync
