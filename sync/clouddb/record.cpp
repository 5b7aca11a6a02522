#include "sync/clouddb/record.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "sync/clouddb/detail/json_fields.h"
#include "sync/clouddb/detail/record_access.h"

namespace norvo::clouddb {

namespace {

// The layout of system-field bytes; a new layout takes a new number.
constexpr int kSystemFieldsVersion = 1;

using Json = nlohmann::json;

using detail::integerAt;
using detail::textAt;

}  // namespace

const Participant* Share::owner() const {
  for (const Participant& p : participants) {
    if (p.role == ShareRole::owner) return &p;
  }
  return nullptr;
}

Record Record::zoneShare(const ZoneID& zone, std::string title) {
  Record r(std::string(kShareRecordType), zoneShareID(zone));
  Share share;
  share.title = std::move(title);
  r.share_ = std::move(share);
  return r;
}

const FieldValue* Record::field(const std::string& key) const {
  auto it = fields_.find(key);
  return it == fields_.end() ? nullptr : &it->second;
}

void Record::set(const std::string& key, std::optional<FieldValue> value) {
  if (value) {
    fields_.insert_or_assign(key, std::move(*value));
  } else {
    fields_.erase(key);
  }
  changedKeys_.insert(key);
}

Bytes Record::systemFieldBytes() const {
  // The object as dump() writes it, its keys in order, without making it:
  // a zone read archives the bookkeeping of every record it takes.
  std::string text = "{";
  auto key = [&](std::string_view name) {
    if (text.size() > 1) text += ',';
    text += '"';
    text += name;
    text += "\":";
  };
  auto string = [&](std::string_view name, const std::string& value) {
    key(name);
    base::appendJSONString(text, value, Json::error_handler_t::replace);
  };
  auto integer = [&](std::string_view name, std::int64_t value) {
    key(name);
    text += std::to_string(value);
  };
  if (system_) {
    integer("created", system_->created.time_since_epoch().count());
    string("creator", system_->creator);
    integer("modified", system_->modified.time_since_epoch().count());
    string("modifier", system_->lastModifier);
  }
  string("name", id_.name);
  string("owner", id_.zone.owner);
  if (system_) string("tag", system_->changeTag);
  string("type", type_);
  integer("v", kSystemFieldsVersion);
  string("zone", id_.zone.name);
  text += '}';
  return Bytes(text.begin(), text.end());
}

namespace {

// The members of system-field bytes that a record is made back from.
struct SystemFieldsRead {
  std::optional<std::int64_t> version, created, modified;
  std::optional<std::string_view> type, name, zone, owner, tag, creator, modifier;
  bool hasTag = false;
};

std::optional<std::string_view> textOf(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  return std::string_view(*text);
}

SystemFieldsRead readJSON(const Json& j) {
  return SystemFieldsRead{.version = integerAt(j, "v"),
                          .created = integerAt(j, "created"),
                          .modified = integerAt(j, "modified"),
                          .type = textOf(textAt(j, "type")),
                          .name = textOf(textAt(j, "name")),
                          .zone = textOf(textAt(j, "zone")),
                          .owner = textOf(textAt(j, "owner")),
                          .tag = textOf(textAt(j, "tag")),
                          .creator = textOf(textAt(j, "creator")),
                          .modifier = textOf(textAt(j, "modifier")),
                          .hasTag = j.contains("tag")};
}

// One flat object of ASCII texts without escapes and of integers, without
// spaces: the bytes as systemFieldBytes() writes them. A ledger reads one
// for each of its thousands of entries when it loads, and a whole JSON
// document for each was most of that time. Whatever else the bytes hold,
// valid JSON or not, gives none, and the JSON parser decides. Of two
// members of one name the last counts, as with the parser.
std::optional<SystemFieldsRead> readFlat(std::span<const std::uint8_t> bytes) {
  const std::string_view in(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t at = 0;
  auto next = [&]() -> int { return at < in.size() ? static_cast<unsigned char>(in[at]) : -1; };
  auto digit = [](int c) { return c >= '0' && c <= '9'; };
  // Plain values and flags, not optionals: this runs once per entry of a
  // loading ledger, and optionals passed through memory stalled it.
  auto text = [&](std::string_view& out) {
    if (next() != '"') return false;
    const std::size_t from = ++at;
    const std::size_t end = in.find('"', from);
    if (end == std::string_view::npos) return false;
    // Plain ASCII without escapes; any other text is the parser's to read.
    bool plain = true;
    for (std::size_t i = from; i < end; ++i) {
      const auto u = static_cast<unsigned char>(in[i]);
      plain &= (u >= 0x20) & (u < 0x80) & (u != '\\');
    }
    out = in.substr(from, end - from);
    at = end + 1;
    return plain;
  };
  auto integer = [&](std::int64_t& out) {
    const bool negative = next() == '-';
    if (negative) ++at;
    if (!digit(next())) return false;
    // No leading zeros, and few enough digits that the value fits.
    if (next() == '0' && at + 1 < in.size() && digit(static_cast<unsigned char>(in[at + 1]))) return false;
    std::int64_t value = 0;
    for (int digits = 0; digit(next()); ++at, ++digits) {
      if (digits == 18) return false;
      value = value * 10 + (in[at] - '0');
    }
    out = negative ? -value : value;
    return true;
  };
  SystemFieldsRead out;
  if (next() != '{') return std::nullopt;
  ++at;
  if (next() == '}') return at + 1 == in.size() ? std::optional(out) : std::nullopt;
  for (;;) {
    std::string_view key, t;
    std::int64_t n = 0;
    if (!text(key) || next() != ':') return std::nullopt;
    ++at;
    const bool isText = next() == '"';
    if (isText ? !text(t) : !integer(n)) return std::nullopt;
    auto setText = [&](std::optional<std::string_view>& field) {
      if (isText) field = t;
      else field.reset();
    };
    auto setInteger = [&](std::optional<std::int64_t>& field) {
      if (isText) field.reset();
      else field = n;
    };
    out.hasTag |= key == "tag";
    if (key == "v") setInteger(out.version);
    else if (key == "created") setInteger(out.created);
    else if (key == "modified") setInteger(out.modified);
    else if (key == "type") setText(out.type);
    else if (key == "name") setText(out.name);
    else if (key == "zone") setText(out.zone);
    else if (key == "owner") setText(out.owner);
    else if (key == "tag") setText(out.tag);
    else if (key == "creator") setText(out.creator);
    else if (key == "modifier") setText(out.modifier);
    if (next() == ',') {
      ++at;
      continue;
    }
    if (next() != '}') return std::nullopt;
    return at + 1 == in.size() ? std::optional(out) : std::nullopt;
  }
}

// Calls `made` with what the bytes hold when they make a record.
template <class Made>
void readSystemFields(std::span<const std::uint8_t> bytes, Made made, bool flatFirst = true) {
  std::optional<Json> parsed;
  auto read = flatFirst ? readFlat(bytes) : std::nullopt;
  if (!read) {
    parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (!parsed->is_object()) return;
    read = readJSON(*parsed);
  }
  const SystemFieldsRead& f = *read;
  if (f.version != kSystemFieldsVersion) return;
  if (!f.type || !f.name || !f.zone || !f.owner || f.type->empty() || f.name->empty() || f.zone->empty() ||
      f.owner->empty()) {
    return;
  }
  if (f.hasTag && (!f.tag || f.tag->empty() || !f.creator || !f.modifier || !f.created || !f.modified)) return;
  made(f);
}

}  // namespace

std::optional<Record> Record::fromSystemFields(std::span<const std::uint8_t> bytes) {
  return detail::RecordAccess::fromSystemFields(bytes, true);
}

std::optional<Record> detail::RecordAccess::fromSystemFields(std::span<const std::uint8_t> bytes, bool flatFirst) {
  std::optional<Record> out;
  readSystemFields(bytes, [&](const SystemFieldsRead& f) {
    Record& r = out.emplace(std::string(*f.type),
                            RecordID{std::string(*f.name), ZoneID{std::string(*f.zone), std::string(*f.owner)}});
    if (f.hasTag) {
      r.system_ = SystemFields{std::string(*f.tag), std::string(*f.creator), std::string(*f.modifier),
                               Date(std::chrono::milliseconds(*f.created)),
                               Date(std::chrono::milliseconds(*f.modified))};
    }
  }, flatFirst);
  return out;
}

std::optional<std::string> Record::changeTagInSystemFields(std::span<const std::uint8_t> bytes) {
  std::optional<std::string> tag;
  readSystemFields(bytes, [&](const SystemFieldsRead& f) {
    if (f.hasTag) tag.emplace(*f.tag);
  });
  return tag;
}

}  // namespace norvo::clouddb
