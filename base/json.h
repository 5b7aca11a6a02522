// Small helpers over nlohmann::json.
//
// Two JSON shapes recur: stored and exchanged records whose empty fields are
// left out, and answers whose keys must come in a fixed order (OrderedJson
// keeps insertion order; plain Json sorts keys).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "base/error.h"

namespace norvo::base {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The deepest nesting of arrays and objects that parsed text may have. The
// tree's copy, comparison and dump recurse once a level, so text from outside
// that nests past this is refused before a tree is built; nothing the app
// stores or exchanges nests more than a few dozen levels.
inline constexpr int kJsonDepthLimit = 128;

// Whether text nests arrays and objects deeper than `limit`, brackets inside
// strings not counted. A linear scan with no tree, for readers of their own.
[[nodiscard]] bool nestsDeeperThan(std::string_view text, int limit);

// Parses text; a syntax error, or nesting past `depthLimit`, becomes an
// Error, never an exception.
[[nodiscard]] Result<Json> parseJson(std::string_view text, int depthLimit = kJsonDepthLimit);
[[nodiscard]] Result<OrderedJson> parseOrderedJson(std::string_view text, int depthLimit = kJsonDepthLimit);

// Sets key only when the value is not empty: a non-empty string or container,
// a non-zero number, true.
template <class J, class V>
void setOmitEmpty(J& object, const std::string& key, const V& value) {
  if constexpr (requires { value.empty(); }) {
    if (value.empty()) return;
  } else if constexpr (std::is_same_v<V, bool>) {
    if (!value) return;
  } else if constexpr (std::is_arithmetic_v<V>) {
    if (value == V{}) return;
  }
  object[key] = value;
}

// Reads key as T, or `fallback` when the key is missing, null or of another type.
template <class T, class J>
T valueOr(const J& object, const std::string& key, T fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  try {
    return it->template get<T>();
  } catch (const nlohmann::json::exception&) {
    return fallback;
  }
}

// Appends `text` as a JSON string, quotes included, byte for byte as dump()
// writes it, `invalid` saying what becomes of invalid UTF-8: for text
// written around parts that are JSON already, without a tree.
void appendJSONString(std::string& out, std::string_view text,
                      nlohmann::json::error_handler_t invalid = nlohmann::json::error_handler_t::strict);

// One line, no spaces, UTF-8 kept as is; invalid UTF-8 becomes U+FFFD rather than throwing.
template <class J>
std::string dumpLine(const J& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace norvo::base
