// The typed tree every synced value is coded through, with its two ends: the
// app's JSON (a date is a number of seconds since 2001-01-01T00:00:00Z) and
// the property lists of the ledger files (a date is a date value).
//
// A payload's coder builds one tree and marks which of its numbers are
// dates; each end then writes the dates in its own form. Reading a date
// accepts a date value or, since JSON has none, a number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace norvo::sync {

struct CodedValue;

// A point in time as seconds since 2001-01-01T00:00:00Z, kept apart from a
// plain double so that the property-list end can write a date value.
struct CodedDate {
  double seconds = 0;
  bool operator==(const CodedDate&) const = default;
};

using CodedList = std::vector<CodedValue>;
// Members in the order they were written; a name appears at most once.
using CodedObject = std::vector<std::pair<std::string, CodedValue>>;

struct CodedValue {
  using Variant = std::variant<std::string, std::int64_t, double, bool, CodedDate, CodedList, CodedObject>;
  Variant value;

  CodedValue() : value(CodedObject{}) {}
  CodedValue(std::string text) : value(std::move(text)) {}
  CodedValue(const char* text) : value(std::string(text)) {}
  CodedValue(std::int64_t number) : value(number) {}
  CodedValue(double number) : value(number) {}
  CodedValue(bool truth) : value(truth) {}
  CodedValue(CodedDate date) : value(date) {}
  CodedValue(CodedList list) : value(std::move(list)) {}
  CodedValue(CodedObject object) : value(std::move(object)) {}

  template <class T>
  const T* as() const { return std::get_if<T>(&value); }
  // The member of an object by name; null when absent or not an object.
  const CodedValue* member(std::string_view name) const;

  bool operator==(const CodedValue&) const = default;
};

// A hash over the whole tree that agrees with == (0.0 and -0.0 hash alike).
std::size_t hashOf(const CodedValue& value);

// Compact JSON, members in tree order. Fails on a number JSON cannot hold
// (infinity, not-a-number).
[[nodiscard]] base::Result<std::string> toJson(const CodedValue& value);
// Whole numbers read as integers, others as doubles; a member that is
// null is dropped from its object, as if it were absent.
[[nodiscard]] base::Result<CodedValue> fromJson(std::string_view text);

// A binary property list, dates exact to the bit. Fails on a non-finite
// number or date.
[[nodiscard]] base::Result<std::string> toPropertyList(const CodedValue& value);
// A binary or XML property list; integers read as 64-bit signed, and a
// data value (which no synced value holds) fails.
[[nodiscard]] base::Result<CodedValue> fromPropertyList(std::string_view bytes);

}  // namespace norvo::sync
