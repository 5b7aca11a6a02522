#include "sync/coded_value.h"

#include <plist/plist.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "base/hash.h"
#include "base/json.h"

namespace norvo::sync {
namespace {

using Json = base::OrderedJson;

using base::hashDouble;
using base::hashCombine;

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
    if (v.is_null()) continue;
    object.emplace_back(name, treeOf(v));
  }
  return CodedValue(std::move(object));
}

// ---- property lists ----

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// A binary property list holds a date as a double, but libplist 2.2 hands
// dates over only as 32-bit seconds and microseconds. To keep every date
// exact, a date node is made from, and read through, a one-object binary
// list of its own: "bplist00", the date (0x33 and the big-endian double),
// an offset table of one byte, and the 32-byte trailer.
constexpr std::size_t kDateObjectOffset = 8;
constexpr std::size_t kOneDateListSize = 8 + 9 + 1 + 32;

base::Result<Plist> dateNode(double seconds) {
  NORVO_TRY(finite(seconds));
  std::uint64_t bits = 0;
  std::memcpy(&bits, &seconds, sizeof bits);
  std::string list = "bplist00";
  list += '\x33';
  for (int shift = 56; shift >= 0; shift -= 8) list += static_cast<char>((bits >> shift) & 0xFF);
  list += static_cast<char>(kDateObjectOffset);  // the offset table
  const unsigned char trailer[32] = {0, 0, 0, 0, 0, 0, 1, 1,            // unused; offset and reference sizes
                                     0, 0, 0, 0, 0, 0, 0, 1,            // one object
                                     0, 0, 0, 0, 0, 0, 0, 0,            // the top object
                                     0, 0, 0, 0, 0, 0, 0, 8 + 9};      // where the offset table starts
  list.append(reinterpret_cast<const char*>(trailer), sizeof trailer);
  plist_t node = nullptr;
  plist_from_bin(list.data(), static_cast<std::uint32_t>(list.size()), &node);
  if (node == nullptr || plist_get_node_type(node) != PLIST_DATE) {
    if (node) plist_free(node);
    return base::fail("a date could not be written");
  }
  return Plist(node);
}

base::Result<double> dateSeconds(plist_t node) {
  Plist copy(plist_copy(node));
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(copy.get(), &bytes, &length);
  std::unique_ptr<char, decltype(&free)> held(bytes, &free);
  if (bytes == nullptr || length != kOneDateListSize ||
      static_cast<unsigned char>(bytes[kDateObjectOffset]) != 0x33)
    return base::fail("a date could not be read");
  std::uint64_t bits = 0;
  for (int i = 1; i <= 8; ++i) bits = (bits << 8) | static_cast<unsigned char>(bytes[kDateObjectOffset + i]);
  double seconds = 0;
  std::memcpy(&seconds, &bits, sizeof seconds);
  return seconds;
}

base::Result<Plist> plistOf(const CodedValue& value) {
  struct Visit {
    base::Result<Plist> operator()(const std::string& s) { return Plist(plist_new_string(s.c_str())); }
    base::Result<Plist> operator()(std::int64_t i) { return Plist(plist_new_uint(static_cast<std::uint64_t>(i))); }
    base::Result<Plist> operator()(double d) {
      NORVO_TRY(finite(d));
      return Plist(plist_new_real(d));
    }
    base::Result<Plist> operator()(bool b) { return Plist(plist_new_bool(b ? 1 : 0)); }
    base::Result<Plist> operator()(CodedDate d) { return dateNode(d.seconds); }
    base::Result<Plist> operator()(const CodedList& list) {
      Plist out(plist_new_array());
      for (const CodedValue& v : list) {
        NORVO_ASSIGN_OR_RETURN(Plist one, plistOf(v));
        plist_array_append_item(out.get(), one.release());
      }
      return out;
    }
    base::Result<Plist> operator()(const CodedObject& object) {
      Plist out(plist_new_dict());
      for (const auto& [name, v] : object) {
        NORVO_ASSIGN_OR_RETURN(Plist one, plistOf(v));
        plist_dict_set_item(out.get(), name.c_str(), one.release());
      }
      return out;
    }
  };
  return std::visit(Visit{}, value.value);
}

std::string textOf(plist_t node, void (*get)(plist_t, char**)) {
  char* raw = nullptr;
  get(node, &raw);
  std::string out = raw ? raw : "";
  free(raw);
  return out;
}

base::Result<CodedValue> treeOf(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING:
      return CodedValue(textOf(node, plist_get_string_val));
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return CodedValue(b != 0);
    }
    case PLIST_UINT: {
      // libplist keeps every integer as 64 bits without a sign.
      std::uint64_t u = 0;
      plist_get_uint_val(node, &u);
      return CodedValue(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return CodedValue(d);
    }
    case PLIST_DATE: {
      NORVO_ASSIGN_OR_RETURN(double seconds, dateSeconds(node));
      return CodedValue(CodedDate{seconds});
    }
    case PLIST_ARRAY: {
      CodedList list;
      const std::uint32_t n = plist_array_get_size(node);
      for (std::uint32_t i = 0; i < n; ++i) {
        NORVO_ASSIGN_OR_RETURN(CodedValue one, treeOf(plist_array_get_item(node, i)));
        list.push_back(std::move(one));
      }
      return CodedValue(std::move(list));
    }
    case PLIST_DICT: {
      CodedObject object;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      char* key = nullptr;
      plist_t item = nullptr;
      base::Status status;
      for (plist_dict_next_item(node, it, &key, &item); item != nullptr; plist_dict_next_item(node, it, &key, &item)) {
        std::string name = key ? key : "";
        free(key);
        key = nullptr;
        auto one = treeOf(item);
        if (!one) {
          status = std::unexpected(one.error());
          break;
        }
        object.emplace_back(std::move(name), *std::move(one));
      }
      free(key);
      free(it);
      NORVO_TRY(status);
      return CodedValue(std::move(object));
    }
    default:
      return base::fail("a property list holds a value of a kind synced values never use");
  }
}

}  // namespace

const CodedValue* CodedValue::member(std::string_view name) const {
  const auto* object = as<CodedObject>();
  if (object == nullptr) return nullptr;
  for (const auto& [key, v] : *object) {
    if (key == name) return &v;
  }
  return nullptr;
}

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
  if (json.is_null()) return base::fail("the text holds null, not a value");
  return treeOf(json);
}

base::Result<std::string> toPropertyList(const CodedValue& value) {
  NORVO_ASSIGN_OR_RETURN(Plist root, plistOf(value));
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root.get(), &bytes, &length);
  if (bytes == nullptr) return base::fail("the property list could not be written");
  std::string out(bytes, length);
  free(bytes);
  return out;
}

base::Result<CodedValue> fromPropertyList(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max())
    return base::fail("not a property list");
  const auto length = static_cast<std::uint32_t>(bytes.size());
  // libplist's XML reader stops the process on a NUL; XML never holds one.
  if (!plist_is_binary(bytes.data(), length) && bytes.find('\0') != std::string_view::npos)
    return base::fail("not a property list");
  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), length, &raw);
  if (raw == nullptr) return base::fail("not a property list");
  Plist root(raw);
  return treeOf(root.get());
}

}  // namespace norvo::sync
