/*
 * Turns the untyped get of a settings store into typed reads, and implements the in-memory store.
 * Each typed read calls the virtual get once and works on the copy it returns, so the base class
 * needs no lock of its own. MemoryDefaults keeps stored and registered values in two maps under
 * one mutex, and a lookup tries the stored map first.
 */
#include "platform/defaults.h"

#include <cmath>
#include <limits>

namespace norvo::platform {

std::optional<bool> Defaults::getBool(std::string_view key) const {
  auto value = get(key);
  if (!value) return std::nullopt;
  if (const auto* b = std::get_if<bool>(&*value)) return *b;
  return std::nullopt;
}

std::optional<std::int64_t> Defaults::getInt(std::string_view key) const {
  auto value = get(key);
  if (!value) return std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(&*value)) return *i;
  if (const auto* d = std::get_if<double>(&*value)) {
    // 2^63 itself is out of range, so the upper bound is exclusive.
    constexpr double kLimit = 9223372036854775808.0;
    // Only a double with an exact whole value in range is converted: 14.0 gives 14, while 14.5,
    // infinity and 2^63 give none. The cast would be undefined outside this range, so the test
    // must come first.
    if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -kLimit && *d < kLimit) {
      return static_cast<std::int64_t>(*d);
    }
  }
  return std::nullopt;
}

std::optional<double> Defaults::getDouble(std::string_view key) const {
  auto value = get(key);
  if (!value) return std::nullopt;
  if (const auto* d = std::get_if<double>(&*value)) return *d;
  // Whole numbers beyond 2^53 may be rounded here, as a double cannot hold them all.
  if (const auto* i = std::get_if<std::int64_t>(&*value)) return static_cast<double>(*i);
  return std::nullopt;
}

std::optional<std::string> Defaults::getString(std::string_view key) const {
  auto value = get(key);
  if (!value) return std::nullopt;
  // `value` is this call's own copy, so moving the text out leaves the store untouched.
  if (auto* s = std::get_if<std::string>(&*value)) return std::move(*s);
  return std::nullopt;
}

std::optional<Defaults::Data> Defaults::getData(std::string_view key) const {
  auto value = get(key);
  if (!value) return std::nullopt;
  if (auto* d = std::get_if<Data>(&*value)) return std::move(*d);
  return std::nullopt;
}

namespace {

// Skips blanks, one sign and leading zeros, then judges a single character. " -007" stops at 7 and
// is true; "000" runs out and is false; "0.5" stops at the point and is false.
bool textReadsTrue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  if (i == text.size()) return false;
  const char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace

bool Defaults::readBool(std::string_view key, bool absent) const {
  auto value = get(key);
  if (!value) return absent;
  if (const auto* b = std::get_if<bool>(&*value)) return *b;
  if (const auto* i = std::get_if<std::int64_t>(&*value)) return *i != 0;
  if (const auto* d = std::get_if<double>(&*value)) return *d != 0;
  if (const auto* s = std::get_if<std::string>(&*value)) return textReadsTrue(*s);
  // Only raw Data gets here, and it reads as if the key were absent.
  return absent;
}

std::optional<Defaults::Value> MemoryDefaults::get(std::string_view key) const {
  std::lock_guard lock(mu_);
  // A stored value hides the registered one whatever its type: text stored over a registered bool
  // makes getBool give none, not the default.
  if (auto it = stored_.find(key); it != stored_.end()) return it->second;
  if (auto it = registered_.find(key); it != registered_.end()) return it->second;
  return std::nullopt;
}

void MemoryDefaults::set(std::string_view key, Value value) {
  std::lock_guard lock(mu_);
  stored_.insert_or_assign(std::string(key), std::move(value));
  ++writes_;
}

void MemoryDefaults::remove(std::string_view key) {
  std::lock_guard lock(mu_);
  if (auto it = stored_.find(key); it != stored_.end()) stored_.erase(it);
  // Counts the call even when the key had no stored value.
  ++writes_;
}

void MemoryDefaults::registerDefaults(const std::map<std::string, Value>& defaults) {
  std::lock_guard lock(mu_);
  for (const auto& [key, value] : defaults) registered_.insert_or_assign(key, value);
}

bool MemoryDefaults::contains(std::string_view key) const {
  std::lock_guard lock(mu_);
  return stored_.find(key) != stored_.end();
}

std::vector<std::string> MemoryDefaults::keys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  // The map is ordered by key, so the list comes out sorted without a further step.
  for (const auto& entry : stored_) out.push_back(entry.first);
  return out;
}

std::size_t MemoryDefaults::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

}  // namespace norvo::platform
