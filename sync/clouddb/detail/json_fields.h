// Typed reads of one key of a JSON object, for the codecs of records.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace norvo::clouddb::detail {

// The text at `key`, or null when missing or not text.
inline const std::string* textAt(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The 64-bit integer at `key`, or none when missing, not an integer or too large.
inline std::optional<std::int64_t> integerAt(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return it->get<std::int64_t>();
}

}  // namespace norvo::clouddb::detail
