// Saves as text both ways, without a JSON tree: the client writes a batch
// straight to its text, the service reads it in place and keeps each
// record's fields as the text that came, once it is sure that text is what
// the tree would have dumped. A batch of 300 records was a tree of some
// fifteen thousand nodes at each end, built only to be copied and freed.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/json.h"
#include "sync/clouddb/detail/json_cursor.h"
#include "sync/clouddb/detail/record_access.h"
#include "sync/clouddb/detail/wire_values.h"
#include "sync/clouddb/wire.h"

namespace norvo::clouddb::wire {

namespace {

using detail::JsonCursor;
using detail::RecordAccess;
using namespace std::string_view_literals;

// ---- writing ----------------------------------------------------------------

void appendText(std::string& out, std::string_view text) {
  base::appendJSONString(out, text, Json::error_handler_t::replace);
}

// A double as the tree writes one: the shortest digits that read back the
// same, and the wire's words for what JSON has no number for.
void appendDouble(std::string& out, double d) {
  if (std::isnan(d)) {
    out += R"("nan")"sv;
  } else if (std::isinf(d)) {
    out += d > 0 ? R"("inf")" : R"("-inf")"sv;
  } else {
    out += Json(d).dump();
  }
}

CloudResult<void> appendValue(std::string& out, const std::string& key, const FieldValue& value,
                              const AssetRefs* assets) {
  if (auto s = std::get_if<std::string>(&value)) {
    out += R"({"s":)"sv;
    appendText(out, *s);
  } else if (auto i = std::get_if<std::int64_t>(&value)) {
    fmt::format_to(std::back_inserter(out), R"({{"i":{})", *i);
  } else if (auto d = std::get_if<double>(&value)) {
    out += R"({"d":)"sv;
    appendDouble(out, *d);
  } else if (auto b = std::get_if<bool>(&value)) {
    out += *b ? R"({"b":true)"sv : R"({"b":false)"sv;
  } else if (auto t = std::get_if<FieldDate>(&value)) {
    out += R"({"t":)"sv;
    appendDouble(out, t->sinceReference);
  } else if (auto l = std::get_if<TextList>(&value)) {
    out += R"({"l":[)"sv;
    for (std::size_t k = 0; k < l->size(); ++k) {
      if (k) out += ',';
      appendText(out, (*l)[k]);
    }
    out += ']';
  } else if (auto x = std::get_if<Bytes>(&value)) {
    out += R"({"x":")"sv;
    out += base::encodeBase64(std::string_view(reinterpret_cast<const char*>(x->data()), x->size()));
    out += '"';
  } else {
    auto ref = detail::uploadedAsset(key, std::get<Asset>(value), assets);
    if (!ref) return std::unexpected(ref.error());
    out += R"({"a":{"hash":)"sv;
    appendText(out, (*ref)->hash);
    fmt::format_to(std::back_inserter(out), R"(,"size":{}}})", (*ref)->size);
  }
  out += '}';
  return {};
}

void appendZone(std::string& out, const ZoneID& zone) {
  out += R"({"name":)"sv;
  appendText(out, zone.name);
  out += R"(,"owner":)"sv;
  appendText(out, zone.owner);
  out += '}';
}

// ---- reading ----------------------------------------------------------------

// A name as the tree reader checks one.
bool nameAt(JsonCursor& c, std::string& out) {
  return c.string(out) && nameProblem("", out).empty();
}

// {"name", "owner"}, other members passed over.
bool zoneAt(JsonCursor& c, ZoneID& zone) {
  if (!c.enterObject()) return false;
  bool name = false, owner = false;
  std::string key;
  while (c.nextMember(key)) {
    if (key == "name"sv) {
      if (name || !nameAt(c, zone.name)) return false;
      name = true;
    } else if (key == "owner"sv) {
      if (owner || !nameAt(c, zone.owner)) return false;
      owner = true;
    } else if (c.skip().empty()) {
      return false;
    }
  }
  return !c.failed() && name && owner;
}

// The system fields' change tag, the rest of them checked as the tree
// reader checks them; null counts as none.
bool systemAt(JsonCursor& c, std::optional<std::string>& tag, SystemFields* all = nullptr) {
  if (c.null()) return true;
  if (!c.enterObject()) return false;
  std::string key, text[3];
  std::int64_t number[2] = {0, 0};
  unsigned seen = 0;
  constexpr std::string_view kTexts[3] = {"tag", "creator", "modifier"};
  constexpr std::string_view kNumbers[2] = {"created", "modified"};
  while (c.nextMember(key)) {
    bool known = false;
    for (unsigned k = 0; k < 3 && !known; ++k) {
      if (key != kTexts[k]) continue;
      if ((seen & (1u << k)) || !c.string(text[k])) return false;
      seen |= 1u << k;
      known = true;
    }
    for (unsigned k = 0; k < 2 && !known; ++k) {
      if (key != kNumbers[k]) continue;
      if ((seen & (8u << k)) || !c.integer(number[k])) return false;
      seen |= 8u << k;
      known = true;
    }
    if (!known && c.skip().empty()) return false;
  }
  if (c.failed() || seen != 31) return false;
  if (all) {
    *all = SystemFields{std::move(text[0]), std::move(text[1]), std::move(text[2]),
                        Date(std::chrono::milliseconds(number[0])), Date(std::chrono::milliseconds(number[1]))};
    return true;
  }
  tag = std::move(text[0]);
  return true;
}

// One field's value, {tag: value}, checked as the tree reader checks it;
// `compact` cleared when its text is not the one the tree would dump.
bool valueAt(JsonCursor& c, std::vector<std::string>& assets, bool& compact, std::string& scratch) {
  std::string tag;
  if (!c.enterObject() || !c.nextMember(tag, &compact)) return false;
  if (tag.size() != 1) return false;
  switch (tag[0]) {
    case 's':
      if (!c.string(scratch, &compact)) return false;
      break;
    case 'i': {
      std::int64_t i = 0;
      if (!c.integer(i, &compact)) return false;
      break;
    }
    case 'd':
    case 't': {
      if (c.peek() == '"') {
        if (!c.string(scratch, &compact) || (scratch != "nan" && scratch != "inf" && scratch != "-inf")) return false;
        break;
      }
      double d = 0;
      std::string_view text;
      if (!c.number(d, text)) return false;
      // An integer stays one in the tree ("5", where a double is "5.0").
      if (text != Json(d).dump()) compact = false;
      break;
    }
    case 'b': {
      bool b = false;
      if (!c.boolean(b)) return false;
      break;
    }
    case 'l':
      if (!c.enterArray()) return false;
      while (c.nextElement()) {
        if (!c.string(scratch, &compact)) return false;
      }
      if (c.failed()) return false;
      break;
    case 'x':
      if (!c.string(scratch, &compact) || !base::decodeBase64(scratch)) return false;
      break;
    case 'a': {
      // {"hash", "size"} and nothing else.
      std::string key, hash;
      std::int64_t size = -1;
      if (!c.enterObject() || !c.nextMember(key, &compact) || key != "hash" || !c.string(hash, &compact) ||
          !c.nextMember(key, &compact) || key != "size" || !c.integer(size, &compact) || c.nextMember(key) ||
          c.failed() || !isAssetHash(hash) || size < 0) {
        return false;
      }
      assets.push_back(std::move(hash));
      break;
    }
    default: return false;
  }
  // Exactly one member.
  return !c.nextMember(tag) && !c.failed();
}

// The fields, their text kept when it is compact: keys in increasing
// order (which also means none twice) and no white space.
bool fieldsAt(JsonCursor& c, SaveRequest& out) {
  if (c.peek() != '{') return false;
  const std::size_t start = c.offset();
  const std::size_t spaces = c.spaceSkipped();
  if (!c.enterObject()) return false;
  bool compact = true;
  std::string key, previous, scratch;
  bool first = true;
  while (c.nextMember(key, &compact)) {
    if (!nameProblem("", key).empty()) return false;
    if (!first && !(previous < key)) compact = false;
    first = false;
    if (!valueAt(c, out.assets, compact, scratch)) return false;
    previous.swap(key);
  }
  if (c.failed() || !compact || c.spaceSkipped() != spaces) return false;
  out.fields.assign(c.textFrom(start));
  return true;
}

}  // namespace

CloudResult<void> appendSaveText(std::string& out, const Record& record, const AssetRefs* assets) {
  out += R"({"changed":[)"sv;
  bool first = true;
  for (const std::string& key : record.changedKeys()) {
    if (!first) out += ',';
    first = false;
    appendText(out, key);
  }
  out += R"(],"fields":{)"sv;
  first = true;
  for (const auto& [key, value] : record.fields()) {
    if (!first) out += ',';
    first = false;
    appendText(out, key);
    out += ':';
    if (auto written = appendValue(out, key, value, assets); !written) return written;
  }
  out += R"(},"name":)"sv;
  appendText(out, record.id().name);
  if (const Share* share = record.share()) {
    out += R"(,"share":)"sv;
    out += shareToJson(*share).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  if (const auto& s = record.system()) {
    fmt::format_to(std::back_inserter(out), R"(,"system":{{"created":{},"creator":)", s->created.time_since_epoch().count());
    appendText(out, s->creator);
    fmt::format_to(std::back_inserter(out), R"(,"modified":{},"modifier":)", s->modified.time_since_epoch().count());
    appendText(out, s->lastModifier);
    out += R"(,"tag":)"sv;
    appendText(out, s->changeTag);
    out += '}';
  }
  out += R"(,"type":)"sv;
  appendText(out, record.type());
  out += R"(,"zone":)"sv;
  appendZone(out, record.id().zone);
  out += '}';
  return {};
}

void appendRecordIDText(std::string& out, const RecordID& id) {
  out += R"({"name":)"sv;
  appendText(out, id.name);
  out += R"(,"zone":)"sv;
  appendZone(out, id.zone);
  out += '}';
}

std::optional<SaveRequest> saveRequestAt(JsonCursor& c) {
  SaveRequest out;
  if (!c.enterObject()) return std::nullopt;
  enum : unsigned { kType = 1, kName = 2, kZone = 4, kFields = 8, kSystem = 16, kChanged = 32 };
  unsigned seen = 0;
  const auto once = [&](unsigned bit) {
    if (seen & bit) return false;
    seen |= bit;
    return true;
  };
  std::string key, changedKey;
  while (c.nextMember(key)) {
    bool ok = true;
    if (key == "type"sv) {
      ok = once(kType) && nameAt(c, out.type);
    } else if (key == "name"sv) {
      ok = once(kName) && nameAt(c, out.id.name);
    } else if (key == "zone"sv) {
      ok = once(kZone) && zoneAt(c, out.id.zone);
    } else if (key == "fields"sv) {
      ok = once(kFields) && fieldsAt(c, out);
    } else if (key == "system"sv) {
      ok = once(kSystem) && systemAt(c, out.changeTag);
    } else if (key == "changed"sv) {
      ok = once(kChanged) && c.enterArray();
      while (ok && c.nextElement()) {
        ok = c.string(changedKey);
        // A writer sends them in order: each goes at the end at once.
        if (ok) out.changed.insert(out.changed.end(), changedKey);
      }
      ok = ok && !c.failed();
    } else if (key == "share"sv) {
      // A share is read by the tree reader, which keeps its rules.
      ok = c.null();
    } else {
      ok = !c.skip().empty();
    }
    if (!ok) return std::nullopt;
  }
  if (c.failed() || (seen & (kType | kName | kZone | kFields)) != (kType | kName | kZone | kFields)) return std::nullopt;
  return out;
}

std::optional<RecordID> recordIDAt(JsonCursor& c) {
  RecordID id;
  bool name = false, zone = false;
  std::string key;
  if (!c.enterObject()) return std::nullopt;
  while (c.nextMember(key)) {
    bool ok = true;
    if (key == "name"sv) {
      ok = !name && nameAt(c, id.name);
      name = true;
    } else if (key == "zone"sv) {
      ok = !zone && zoneAt(c, id.zone);
      zone = true;
    } else {
      ok = !c.skip().empty();
    }
    if (!ok) return std::nullopt;
  }
  if (c.failed() || !name || !zone) return std::nullopt;
  return id;
}

std::optional<Record> savedRecordFromText(const Record& sent, std::string_view item) {
  JsonCursor c(item, base::kJsonDepthLimit);
  auto out = savedRecordAt(sent, c);
  if (!out || !c.finished()) return std::nullopt;
  return out;
}

std::optional<Record> savedRecordAt(const Record& sent, JsonCursor& c) {
  std::string key;
  std::optional<std::string> tag;
  SystemFields system;
  if (!c.enterObject() || !c.nextMember(key) || key != "system" || c.peek() == 'n' || !systemAt(c, tag, &system) ||
      c.nextMember(key) || c.failed()) {
    return std::nullopt;
  }
  // The record as sent, less the changed keys it no longer has.
  Record out(sent.type(), sent.id());
  RecordAccess::fields(out) = sent.fields();
  if (const Share* share = sent.share()) RecordAccess::setShare(out, *share);
  RecordAccess::setSystem(out, std::move(system));
  return out;
}

}  // namespace norvo::clouddb::wire
