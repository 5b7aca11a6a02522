/*
 * Reads single values out of parsed JSON and throws Unreadable on the first one that does not have
 * the expected type. The lookups build on member, which treats null as missing, and the typed
 * readers report through wrongType with the name the caller passes. The defaulting readers fall
 * back only for a missing or null member; one of the wrong type still throws.
 */
#include "layout/json_fields.h"

#include <cmath>

namespace norvo::layout::json {
namespace {

// Never returns, which is why asInteger can end with a call to it instead of a return.
[[noreturn]] void wrongType(const char* what, const char* expected) {
  throw Unreadable{std::string(what) + " is not " + expected};
}

}  // namespace

// The pointer leads into the object itself, so it is usable only while that object lives and keeps
// the member.
const base::Json* member(const base::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

const base::Json& required(const base::Json& object, const char* key) {
  const base::Json* value = member(object, key);
  if (value == nullptr) throw Unreadable{std::string("missing ") + key};
  return *value;
}

const base::Json& asObject(const base::Json& value, const char* what) {
  if (!value.is_object()) wrongType(what, "an object");
  return value;
}

const base::Json& asArray(const base::Json& value, const char* what) {
  if (!value.is_array()) wrongType(what, "an array");
  return value;
}

std::string asText(const base::Json& value, const char* what) {
  if (!value.is_string()) wrongType(what, "a string");
  return value.get<std::string>();
}

double asNumber(const base::Json& value, const char* what) {
  if (!value.is_number()) wrongType(what, "a number");
  return value.get<double>();
}

std::int64_t asInteger(const base::Json& value, const char* what) {
  // Tested before the signed case because an unsigned number also counts as an integer:
  // 9223372036854775808 read as signed would turn negative.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) wrongType(what, "a 64-bit integer");
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    // NaN fails the first comparison since it never equals itself; an infinity passes it but fails
    // the range. The lower bound is included because -2^63 fits.
    const double d = value.get<double>();
    // 2^63 itself is out of range; every double below it converts exactly.
    if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
      return static_cast<std::int64_t>(d);
  }
  wrongType(what, "an integer");
}

bool asFlag(const base::Json& value, const char* what) {
  if (!value.is_boolean()) wrongType(what, "true or false");
  return value.get<bool>();
}

std::string textOr(const base::Json& object, const char* key) {
  const base::Json* value = member(object, key);
  return value ? asText(*value, key) : std::string();
}

std::int64_t integerOr(const base::Json& object, const char* key) {
  const base::Json* value = member(object, key);
  return value ? asInteger(*value, key) : 0;
}

bool flagOr(const base::Json& object, const char* key) {
  const base::Json* value = member(object, key);
  return value ? asFlag(*value, key) : false;
}

bool allFinite(const base::Json& value) {
  // Only a float can hold NaN or an infinity, so other scalars pass, as does an empty array or
  // object.
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured())
    for (const auto& item : value)
      if (!allFinite(item)) return false;
  return true;
}

}  // namespace norvo::layout::json
