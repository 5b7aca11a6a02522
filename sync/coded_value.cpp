/*
 * Converts a value tree to JSON text or property-list bytes and back, and hashes it. The JSON end
 * walks the tree here, with one recursion in each direction, while the property-list end hands the
 * walk to the plist writer and parser. A number that fails its check at any depth of the JSON walk
 * ends the whole conversion, so no partial text is returned.
 */
#include "sync/coded_value.h"

#include <cmath>
#include <functional>
#include <limits>

#include "base/hash.h"
#include "base/json.h"
#include "sync/binary_plist.h"
#include "sync/property_list.h"

namespace norvo::sync {
namespace {

using Json = base::OrderedJson;

using base::hashDouble;
using base::hashCombine;

// Checked before a number enters the JSON tree, because the library would write NaN or infinity as
// null, and treeOf drops null members.
base::Status finite(double d) {
  if (!std::isfinite(d)) return base::fail("a number is not finite");
  return {};
}

// ---- JSON ----

base::Result<Json> jsonOf(const CodedValue& value) {
  struct Visit {
    base::Result<Json> operator()(const std::string& s) { return Json(s); }
    base::Result<Json> operator()(std::int64_t i) { return Json(i); }
    base::Result<Json> operator()(double d) {
      NORVO_TRY(finite(d));
      return Json(d);
    }
    base::Result<Json> operator()(bool b) { return Json(b); }
    // The date mark is lost here: CodedDate{5.5} is written as 5.5 and reads back as a plain
    // double.
    base::Result<Json> operator()(CodedDate d) {
      NORVO_TRY(finite(d.seconds));
      return Json(d.seconds);
    }
    base::Result<Json> operator()(const CodedList& list) {
      Json out = Json::array();
      for (const CodedValue& v : list) {
        NORVO_ASSIGN_OR_RETURN(Json one, jsonOf(v));
        out.push_back(std::move(one));
      }
      return out;
    }
    base::Result<Json> operator()(const CodedObject& object) {
      Json out = Json::object();
      for (const auto& [name, v] : object) {
        NORVO_ASSIGN_OR_RETURN(Json one, jsonOf(v));
        out[name] = std::move(one);
      }
      return out;
    }
  };
  return std::visit(Visit{}, value.value);
}

CodedValue treeOf(const Json& j) {
  if (j.is_string()) return CodedValue(j.get<std::string>());
  if (j.is_boolean()) return CodedValue(j.get<bool>());
  // Must come before the is_number_integer test, which is true for unsigned numbers too.
  // 9223372036854775807 still fits and stays an integer; 9223372036854775808 becomes a double,
  // which may round larger values.
  if (j.is_number_unsigned()) {
    const auto u = j.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return CodedValue(static_cast<std::int64_t>(u));
    return CodedValue(static_cast<double>(u));
  }
  if (j.is_number_integer()) return CodedValue(j.get<std::int64_t>());
  if (j.is_number_float()) return CodedValue(j.get<double>());
  if (j.is_array()) {
    CodedList list;
    for (const Json& v : j) list.push_back(treeOf(v));
    return CodedValue(std::move(list));
  }
  CodedObject object;
  for (const auto& [name, v] : j.items()) {
    // {"a":null,"b":1} gives an object holding only b.
    if (v.is_null()) continue;
    object.emplace_back(name, treeOf(v));
  }
  return CodedValue(std::move(object));
}

}  // namespace

// A linear scan; the pointer refers into this tree and is good only while the object is left
// unchanged.
const CodedValue* CodedValue::member(std::string_view name) const {
  const auto* object = as<CodedObject>();
  if (object == nullptr) return nullptr;
  for (const auto& [key, v] : *object) {
    if (key == name) return &v;
  }
  return nullptr;
}

// The variant's index is mixed in because == also tells kinds apart. Member order changes the
// hash, just as it changes equality.
std::size_t hashOf(const CodedValue& value) {
  struct Visit {
    std::size_t operator()(const std::string& s) { return std::hash<std::string>{}(s); }
    std::size_t operator()(std::int64_t i) { return std::hash<std::int64_t>{}(i); }
    std::size_t operator()(double d) { return hashDouble(d); }
    std::size_t operator()(bool b) { return b ? 1 : 2; }
    std::size_t operator()(CodedDate d) { return hashCombine(7, hashDouble(d.seconds)); }
    std::size_t operator()(const CodedList& list) {
      std::size_t h = 11;
      for (const CodedValue& v : list) h = hashCombine(h, hashOf(v));
      return h;
    }
    std::size_t operator()(const CodedObject& object) {
      std::size_t h = 13;
      for (const auto& [name, v] : object) h = hashCombine(hashCombine(h, std::hash<std::string>{}(name)), hashOf(v));
      return h;
    }
  };
  return hashCombine(value.value.index(), std::visit(Visit{}, value.value));
}

base::Result<std::string> toJson(const CodedValue& value) {
  NORVO_ASSIGN_OR_RETURN(Json json, jsonOf(value));
  return base::dumpLine(json);
}

base::Result<CodedValue> fromJson(std::string_view text) {
  NORVO_ASSIGN_OR_RETURN(Json json, base::parseOrderedJson(text));
  // Rejected here because the tree has no kind for null.
  if (json.is_null()) return base::fail("the text holds null, not a value");
  return treeOf(json);
}

base::Result<std::string> toPropertyList(const CodedValue& value) {
  plist::BinaryWriter w;
  // The root must be written first, since finish needs its reference.
  NORVO_ASSIGN_OR_RETURN(plist::BinaryWriter::Ref root, w.value(value));
  return w.finish(root);
}

base::Result<CodedValue> fromPropertyList(std::string_view bytes) {
  // root keeps the parsed nodes alive while valueOf reads them.
  NORVO_ASSIGN_OR_RETURN(plist::Node root, plist::parse(bytes));
  return plist::valueOf(root.get());
}

}  // namespace norvo::sync
