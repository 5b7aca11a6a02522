// iTerm colour presets: a property list whose top level is a dictionary of
// colour entries, each a dictionary of "Red Component", "Green Component" and
// "Blue Component" (0 ... 1) with an optional "Color Space".
#include <plist/plist.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "base/plist_guard.h"
#include "terminalkit/color_spaces.h"
#include "terminalkit/contrast.h"
#include "terminalkit/detail/theme_readers.h"

namespace norvo::terminalkit::detail {
namespace {

// plist_free releases the whole tree. Nodes obtained through plist_dict_get_item belong to that
// tree, so they are not freed singly and must not be used after the owning Plist is gone.
struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// Returns null for any input that cannot be read. libplist takes a 32-bit length, so larger data
// is refused before the cast; otherwise a size of 2^32 + 5 would be parsed as 5 bytes.
Plist parsePlist(std::string_view data) {
  if (data.empty() || data.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  const auto length = static_cast<std::uint32_t>(data.size());
  // The guard has to see the data before libplist starts parsing it.
  if (!base::libplistCanRead(data)) return nullptr;
  plist_t root = nullptr;
  // root stays null when parsing fails, so the caller gets an empty Plist.
  plist_from_memory(data.data(), length, &root);
  return Plist(root);
}

// Keep this list in step with the keys readITermColors asks for: a colour that is read but not
// named here would also be reported as ignored.
constexpr const char* kUsedKeys[] = {"Background Color", "Foreground Color",   "Cursor Color",
                                     "Cursor Text Color", "Selection Color", "Selected Text Color"};

std::string ansiKey(int i) { return fmt::format("Ansi {} Color", i); }

// Integers are accepted beside reals because a component may be written as 1 instead of 1.0. Other
// node types, and a missing node, give nullopt.
std::optional<double> numberOf(plist_t node) {
  if (node == nullptr) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return v;
    }
    case PLIST_UINT: {
      std::uint64_t v = 0;
      // A stored -1 arrives as 0xFFFFFFFFFFFFFFFF, and the casts below turn it into -1.0.
      plist_get_uint_val(node, &v);
      // Negative integers come back in two's complement.
      return static_cast<double>(static_cast<std::int64_t>(v));
    }
    default:
      return std::nullopt;
  }
}

// A missing, non-text or unknown colour space counts as generic RGB and is not an error. The
// comparison ignores case, so "sRGB" and "P3" are both recognised.
RgbSpace spaceOf(plist_t color) {
  plist_t node = plist_dict_get_item(color, "Color Space");
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return RgbSpace::genericRgb;
  char* text = nullptr;
  plist_get_string_val(node, &text);
  std::string space = text ? text : "";
  // libplist hands out an allocated copy, which is released once the std::string holds the text.
  std::free(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char can hold.
  std::transform(space.begin(), space.end(), space.begin(), [](unsigned char c) { return std::tolower(c); });
  if (space == "srgb") return RgbSpace::srgb;
  if (space == "p3") return RgbSpace::displayP3;
  return RgbSpace::genericRgb;
}

// The caller must already know that color is a dictionary. Errors begin with the key, so a preset
// without that value fails with "Ansi 3 Color has no Red Component".
base::Result<Rgb> convertColor(const std::string& key, plist_t color) {
  std::array<double, 3> components{};
  const char* words[] = {"Red", "Green", "Blue"};
  for (int i = 0; i < 3; ++i) {
    auto value = numberOf(plist_dict_get_item(color, fmt::format("{} Component", words[i]).c_str()));
    if (!value) return base::fail(key + " has no " + words[i] + " Component");
    components[i] = *value;
  }
  auto srgb = matchToSrgb(spaceOf(color), components);
  if (!srgb) return base::fail(key + " cannot be converted to sRGB");
  return TerminalContrastCache::rgb(*srgb);
}

// A colour entry that may be absent; present, it must be a dictionary.
base::Result<std::optional<Rgb>> optionalColor(plist_t root, const std::string& key) {
  plist_t entry = plist_dict_get_item(root, key.c_str());
  // Absence is a success that holds no colour, which lets the caller decide whether the key was
  // required.
  if (entry == nullptr) return std::optional<Rgb>();
  if (plist_get_node_type(entry) != PLIST_DICT) return base::fail(key + " is not a colour");
  NORVO_ASSIGN_OR_RETURN(Rgb color, convertColor(key, entry));
  return std::optional<Rgb>(color);
}

std::vector<std::string> unusedKeys(plist_t root) {
  std::vector<std::string> keys;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(root, &it);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root, it, &key, &value);
    // A null key marks the end of the dictionary. Each key is an allocated copy and is freed here,
    // while value still belongs to the tree and is left alone.
    if (key == nullptr) break;
    keys.emplace_back(key);
    std::free(key);
  }
  std::free(it);
  // "Ansi 0 Color" to "Ansi 15 Color" and the names in kUsedKeys are dropped; "Ansi 16 Color"
  // would stay in the list.
  std::erase_if(keys, [](const std::string& key) {
    for (int i = 0; i < 16; ++i) {
      if (key == ansiKey(i)) return true;
    }
    return std::find(std::begin(kUsedKeys), std::end(kUsedKeys), key) != std::end(kUsedKeys);
  });
  return keys;
}

}  // namespace

bool isPropertyListDictionary(std::string_view data) {
  Plist root = parsePlist(data);
  return root && plist_get_node_type(root.get()) == PLIST_DICT;
}

base::Result<ReadTheme> readITermColors(std::string_view data, const std::string& name) {
  Plist owner = parsePlist(data);
  plist_t root = owner.get();
  if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) {
    return base::fail("not an .itermcolors property list");
  }
  ReadTheme read;
  TerminalTheme::Fields& f = read.fields;
  // All sixteen colours are required, and the first one that is missing or malformed ends the
  // read.
  for (int i = 0; i < 16; ++i) {
    const std::string key = ansiKey(i);
    plist_t entry = plist_dict_get_item(root, key.c_str());
    if (entry == nullptr) return base::fail("no " + key);
    if (plist_get_node_type(entry) != PLIST_DICT) return base::fail(key + " is not a colour");
    NORVO_ASSIGN_OR_RETURN(f.ansi[static_cast<std::size_t>(i)], convertColor(key, entry));
  }
  NORVO_ASSIGN_OR_RETURN(auto background, optionalColor(root, "Background Color"));
  // Only a missing entry gets this message; a malformed one fails earlier with the text from
  // optionalColor or convertColor.
  if (!background) return base::fail("no Background Color or Foreground Color");
  NORVO_ASSIGN_OR_RETURN(auto foreground, optionalColor(root, "Foreground Color"));
  if (!foreground) return base::fail("no Background Color or Foreground Color");
  f.background = *background;
  f.foreground = *foreground;
  // These four may be absent, which leaves the field empty, but a malformed one still fails the
  // whole theme.
  NORVO_ASSIGN_OR_RETURN(f.cursor, optionalColor(root, "Cursor Color"));
  NORVO_ASSIGN_OR_RETURN(f.cursorText, optionalColor(root, "Cursor Text Color"));
  NORVO_ASSIGN_OR_RETURN(f.selectionBackground, optionalColor(root, "Selection Color"));
  NORVO_ASSIGN_OR_RETURN(f.selectionForeground, optionalColor(root, "Selected Text Color"));
  f.source = name + ".itermcolors";
  read.ignored = unusedKeys(root);
  return read;
}

}  // namespace norvo::terminalkit::detail
