// Strict reading of stored JSON records: a null counts as a missing member,
// a member of the wrong type makes the whole file unreadable. The reader
// throws Unreadable inside the decoder, which catches it at its edge and
// turns it into an error value.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace norvo::layout::json {

struct Unreadable {
  std::string why;
};

// The member, or null when it is missing or null.
const base::Json* member(const base::Json& object, const char* key);
// The member; throws when it is missing or null.
const base::Json& required(const base::Json& object, const char* key);

const base::Json& asObject(const base::Json& value, const char* what);
const base::Json& asArray(const base::Json& value, const char* what);
std::string asText(const base::Json& value, const char* what);
double asNumber(const base::Json& value, const char* what);
// A whole number; 2.0 counts, 2.5 does not.
std::int64_t asInteger(const base::Json& value, const char* what);
bool asFlag(const base::Json& value, const char* what);

// Members that default when missing or null.
std::string textOr(const base::Json& object, const char* key);
std::int64_t integerOr(const base::Json& object, const char* key);
bool flagOr(const base::Json& object, const char* key);

// Whether every number in the value is finite (JSON has no form for the rest).
bool allFinite(const base::Json& value);

}  // namespace norvo::layout::json
