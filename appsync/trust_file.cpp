/*
 * Turns the table of trusted keys into JSON text and back. The text is an array of entries, each
 * with a `key` object (host and key) and a `trust` object (time and device). Writing sorts the
 * entries, so equal tables give equal bytes whatever order the table yields them in. Reading takes
 * the whole array or fails, using lookups that pass a missing member on as null.
 */
#include "appsync/trust_file.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "base/json.h"

namespace norvo::appsync {
namespace {

// A member of an object; none when either is missing.
const base::OrderedJson* trustMember(const base::OrderedJson* object, const char* name) {
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto it = object->find(name);
  return it == object->end() ? nullptr : &*it;
}

const std::string* trustText(const base::OrderedJson* object, const char* name) {
  // Also null when the member is there but is not a string, since `get_ptr` checks the type.
  const auto* value = trustMember(object, name);
  return value != nullptr ? value->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::string encodeTrust(const TrustTable& table) {
  std::vector<const TrustTable::value_type*> entries;
  entries.reserve(table.size());
  for (const auto& entry : table) entries.push_back(&entry);
  // std::string compares bytes, and UTF-8 bytes sort as their code points.
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
    return std::tie(a->first.host, a->first.key) < std::tie(b->first.host, b->first.key);
  });
  base::OrderedJson array = base::OrderedJson::array();
  for (const auto* entry : entries) {
    base::OrderedJson key{{"host", entry->first.host}, {"key", entry->first.key}};
    base::OrderedJson trust{{"trusted", entry->second.trusted.seconds}, {"device", entry->second.device}};
    array.push_back(base::OrderedJson{{"key", std::move(key)}, {"trust", std::move(trust)}});
  }
  // A slash can stand only inside a text, where the file writes it escaped.
  std::string out;
  // A key text `AB/C` goes out as `AB\/C`; JSON reads `\/` as a plain slash, so decoding has
  // nothing to undo.
  for (char c : base::dumpLine(array)) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

base::Result<TrustTable> decodeTrust(std::string_view bytes) {
  NORVO_ASSIGN_OR_RETURN(auto json, base::parseOrderedJson(bytes));
  if (!json.is_array()) return base::fail("the trust file is not an array");
  TrustTable table;
  for (const auto& element : json) {
    const auto* key = trustMember(&element, "key");
    const auto* trust = trustMember(&element, "trust");
    const auto* trusted = trustMember(trust, "trusted");
    const auto* host = trustText(key, "host");
    const auto* text = trustText(key, "key");
    const auto* device = trustText(trust, "device");
    // One bad entry fails the whole file. An empty text passes, and so does a whole number as the
    // time.
    if (trusted == nullptr || !trusted->is_number() || host == nullptr || text == nullptr || device == nullptr)
      return base::fail("the trust file holds an entry without its members");
    // If a host and key pair comes twice, the first entry stays.
    table.try_emplace(sync::TrustedKey{*host, *text}, sync::KeyTrust{hosts::Date{trusted->get<double>()}, *device});
  }
  return table;
}

}  // namespace norvo::appsync
