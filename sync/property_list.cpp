#include "sync/property_list.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/plist_guard.h"
#include "base/utf8.h"

namespace norvo::sync::plist {
namespace {

// A binary property list holds a date as a double, but libplist 2.2 hands
// dates over only as 32-bit seconds and microseconds. To read every date
// exact, a date node is written as a one-object binary list of its own:
// "bplist00", the date (0x33 and the big-endian double), an offset table of
// one byte, and the 32-byte trailer.
constexpr std::size_t kDateObjectOffset = 8;
constexpr std::size_t kOneDateListSize = 8 + 9 + 1 + 32;

base::Result<double> dateSeconds(plist_t node) {
  Node copy(plist_copy(node));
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

// A text node's text, read in place: a ledger's items hold tens of
// thousands of texts, and a copy made only to be freed was a good part of
// reading one. Up to a NUL, as a copied text ends. None when it is not
// UTF-8: the writer would put U+FFFD for its bad bytes, so what was read
// would not be what is written back.
std::optional<std::string> textIn(plist_t node) {
  const char* text = plist_get_string_ptr(node, nullptr);
  std::string read = text != nullptr ? std::string(text) : std::string();
  if (!base::isUtf8(read)) return std::nullopt;
  return read;
}

constexpr const char* kNotUtf8 = "a property list holds text that is not UTF-8";

}  // namespace

base::Result<CodedValue> valueOf(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      auto text = textIn(node);
      if (!text) return base::fail(kNotUtf8);
      return CodedValue(*std::move(text));
    }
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
      list.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        NORVO_ASSIGN_OR_RETURN(CodedValue one, valueOf(plist_array_get_item(node, i)));
        list.push_back(std::move(one));
      }
      return CodedValue(std::move(list));
    }
    case PLIST_DICT: {
      CodedObject object;
      object.reserve(plist_dict_get_size(node));
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      char* key = nullptr;
      plist_t item = nullptr;
      base::Status status;
      for (plist_dict_next_item(node, it, &key, &item); item != nullptr; plist_dict_next_item(node, it, &key, &item)) {
        std::string name = key ? key : "";
        free(key);
        key = nullptr;
        if (!base::isUtf8(name)) {
          status = base::fail(kNotUtf8);
          break;
        }
        auto one = valueOf(item);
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


base::Result<Node> parse(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max())
    return base::fail("not a property list");
  const auto length = static_cast<std::uint32_t>(bytes.size());
  if (!base::libplistCanRead(bytes)) return base::fail("not a property list");
  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), length, &raw);
  if (raw == nullptr) return base::fail("not a property list");
  return Node(raw);
}

std::optional<std::string> dataOf(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_DATA) return std::nullopt;
  std::uint64_t length = 0;
  const char* data = plist_get_data_ptr(node, &length);
  return data != nullptr ? std::string(data, length) : std::string();
}

std::optional<std::string> stringOf(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  return textIn(node);
}

}  // namespace norvo::sync::plist
