#include "sync/clouddb/record.h"

#include <string>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "sync/clouddb/detail/json_fields.h"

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

std::optional<Record> Record::fromSystemFields(std::span<const std::uint8_t> bytes) {
  const Json j = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object() || integerAt(j, "v") != kSystemFieldsVersion) return std::nullopt;
  const std::string* type = textAt(j, "type");
  const std::string* name = textAt(j, "name");
  const std::string* zone = textAt(j, "zone");
  const std::string* owner = textAt(j, "owner");
  if (!type || !name || !zone || !owner || type->empty() || name->empty() || zone->empty() || owner->empty()) {
    return std::nullopt;
  }
  Record r(*type, RecordID{*name, ZoneID{*zone, *owner}});
  if (j.contains("tag")) {
    const std::string* tag = textAt(j, "tag");
    const std::string* creator = textAt(j, "creator");
    const std::string* modifier = textAt(j, "modifier");
    const auto created = integerAt(j, "created");
    const auto modified = integerAt(j, "modified");
    if (!tag || tag->empty() || !creator || !modifier || !created || !modified) return std::nullopt;
    r.system_ = SystemFields{*tag, *creator, *modifier, Date(std::chrono::milliseconds(*created)),
                             Date(std::chrono::milliseconds(*modified))};
  }
  return r;
}

}  // namespace norvo::clouddb
