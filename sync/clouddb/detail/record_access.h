// For the service, the codecs of its wire and their checks only: setting
// what callers may only read on a record.
#pragma once

#include <optional>
#include <span>
#include <utility>

#include "sync/clouddb/record.h"

namespace norvo::clouddb::detail {

struct RecordAccess {
  static void setSystem(Record& r, std::optional<SystemFields> system) { r.system_ = std::move(system); }
  static void setShare(Record& r, std::optional<Share> share) { r.share_ = std::move(share); }
  // Sets a field without counting it as a caller's change.
  static void setStored(Record& r, const std::string& key, FieldValue value) {
    r.fields_.insert_or_assign(key, std::move(value));
  }
  static void clearChangedKeys(Record& r) { r.changedKeys_.clear(); }
  static std::map<std::string, FieldValue>& fields(Record& r) { return r.fields_; }
  // Record::fromSystemFields, with the JSON parser alone when `flatFirst`
  // is false: what the direct reading of the flat form must agree with.
  static std::optional<Record> fromSystemFields(std::span<const std::uint8_t> bytes, bool flatFirst);
};

}  // namespace norvo::clouddb::detail
