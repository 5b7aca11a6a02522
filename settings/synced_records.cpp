/*
 * Turns looks, theme records and font records into compact JSON text and back, merges two sets of
 * looks, and hashes all three kinds. Decoding goes from parsed text to a shape check to typed
 * readers of single keys, and a failure inside a field or list entry is wrapped with that field's
 * name or entry's index. Encoding builds an ordered JSON value and dumps it, so the order of the
 * assignments is the order of the keys in the text. The eight looks fields are listed by hand in
 * writing, reading, the emptiness test, the latest date, merging and hashing, so a new field has
 * to be added in each of them.
 */
#include "settings/synced_records.h"

#include <chrono>
#include <functional>
#include <cmath>
#include <limits>

#include "base/hash.h"
#include "base/json.h"

namespace norvo::settings {
namespace {

using Json = base::OrderedJson;

// Readers of one member each: the member must be there and of its type.
base::Result<const Json*> member(const Json& object, const char* key) {
  // The result points into `object`, which must outlive its use. A JSON null counts as present
  // here and is then refused by the callers' type checks.
  auto it = object.find(key);
  if (it == object.end()) return base::fail(std::string("missing \"") + key + "\"");
  return &*it;
}

base::Result<std::string> readString(const Json& object, const char* key) {
  NORVO_ASSIGN_OR_RETURN(const Json* value, member(object, key));
  if (!value->is_string()) return base::fail(std::string("\"") + key + "\" is not a string");
  return value->get<std::string>();
}

base::Result<double> readNumber(const Json& object, const char* key) {
  NORVO_ASSIGN_OR_RETURN(const Json* value, member(object, key));
  if (!value->is_number()) return base::fail(std::string("\"") + key + "\" is not a number");
  return value->get<double>();
}

base::Result<bool> readBool(const Json& object, const char* key) {
  NORVO_ASSIGN_OR_RETURN(const Json* value, member(object, key));
  if (!value->is_boolean()) return base::fail(std::string("\"") + key + "\" is not a bool");
  return value->get<bool>();
}

// A fraction is refused, not cut off: 1.5 fails instead of reading as 1.
base::Result<std::int64_t> readInteger(const Json& object, const char* key) {
  NORVO_ASSIGN_OR_RETURN(const Json* value, member(object, key));
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
    return static_cast<std::int64_t>(value->get<std::uint64_t>());
  }
  return base::fail(std::string("\"") + key + "\" is not a whole number");
}

// The stored number already counts from the reference date, so no Unix offset is applied: 0 reads
// as the start of 2001. Whole numbers and fractions are both accepted.
base::Result<Date> readDate(const Json& object, const char* key) {
  NORVO_ASSIGN_OR_RETURN(double seconds, readNumber(object, key));
  return Date{seconds};
}

// The looks' fields, one reader and one writer for each value type.
template <class T>
base::Result<T> readValue(const Json& object);
// T occurs only in the return type, so a caller has to name it, as readField does. The general
// template has no body; a looks field of a new type needs its own specialisation.
template <>
base::Result<std::string> readValue(const Json& object) { return readString(object, "value"); }
template <>
base::Result<bool> readValue(const Json& object) { return readBool(object, "value"); }
template <>
base::Result<double> readValue(const Json& object) { return readNumber(object, "value"); }

// A missing key and an explicit null both succeed and leave `field` as it was, which for fresh
// looks means not set. The field is assigned only after value and date have both been read, so a
// failure never leaves a value without its date.
template <class T>
base::Status readField(const Json& looks, const char* key, std::optional<Looks::Field<T>>& field) {
  auto it = looks.find(key);
  if (it == looks.end() || it->is_null()) return {};
  if (!it->is_object()) return base::fail(std::string("\"") + key + "\" is not an object");
  auto value = readValue<T>(*it);
  if (!value) return base::fail(std::string("\"") + key + "\"", value.error());
  auto set = readDate(*it, "set");
  if (!set) return base::fail(std::string("\"") + key + "\"", set.error());
  field = Looks::Field<T>{*std::move(value), *set};
  return {};
}

template <class T>
base::Status writeField(Json& looks, const char* key, const std::optional<Looks::Field<T>>& field) {
  if (!field) return {};
  // The check is chosen at compile time because std::isfinite does not accept a string, and of the
  // field types only double can be infinite or not a number.
  if constexpr (std::is_same_v<T, double>) {
    if (!std::isfinite(field->value)) return base::fail(std::string("\"") + key + "\" is not a finite number");
  }
  // The date is a double too, so it needs the same check whatever the type of the value.
  if (!std::isfinite(field->set.sinceReference)) return base::fail(std::string("\"") + key + "\" has no finite date");
  Json object = Json::object();
  object["value"] = field->value;
  object["set"] = field->set.sinceReference;
  looks[key] = std::move(object);
  return {};
}

// Stops at the first bad entry and returns only the error, so a caller never sees a partial list.
// Indexes count from zero: if the second of two themes lacks its file, the error is "entry 1"
// wrapped around the missing key.
template <class T, class Read>
base::Result<std::vector<T>> decodeList(std::string_view text, Read read) {
  NORVO_ASSIGN_OR_RETURN(Json list, base::parseOrderedJson(text));
  if (!list.is_array()) return base::fail("not a list");
  std::vector<T> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_object()) return base::fail("entry " + std::to_string(i) + " is not an object");
    auto one = read(list[i]);
    if (!one) return base::fail("entry " + std::to_string(i), one.error());
    out.push_back(*std::move(one));
  }
  return out;
}

template <class T, class Write>
std::string encodeList(const std::vector<T>& records, Write write) {
  // Starting from an explicit array makes an empty vector come out as an empty list, which
  // decodeList accepts.
  Json list = Json::array();
  for (const auto& record : records) list.push_back(write(record));
  return base::dumpLine(list);
}

// The theme's file is taken as plain text and not parsed here, so even an empty string passes;
// only a missing or non-string member fails.
base::Result<SyncedTheme> readTheme(const Json& object) {
  SyncedTheme theme;
  NORVO_ASSIGN_OR_RETURN(theme.id, readString(object, "id"));
  NORVO_ASSIGN_OR_RETURN(theme.file, readString(object, "file"));
  NORVO_ASSIGN_OR_RETURN(theme.modified, readDate(object, "modified"));
  return theme;
}

// Any string is accepted as the hash at this point; SyncedFont::isDigest is the separate test for
// whether it may name a stored file.
base::Result<SyncedFont> readFont(const Json& object) {
  SyncedFont font;
  NORVO_ASSIGN_OR_RETURN(font.hash, readString(object, "hash"));
  NORVO_ASSIGN_OR_RETURN(font.family, readString(object, "family"));
  NORVO_ASSIGN_OR_RETURN(font.postScriptName, readString(object, "postScriptName"));
  NORVO_ASSIGN_OR_RETURN(font.fileName, readString(object, "fileName"));
  NORVO_ASSIGN_OR_RETURN(font.size, readInteger(object, "size"));
  NORVO_ASSIGN_OR_RETURN(font.added, readDate(object, "added"));
  return font;
}

}  // namespace

// The system clock counts from the Unix epoch, so fromUnix shifts the result: 978307201.5 Unix
// seconds become 1.5. Converting to a double duration keeps the fraction of a second.
Date Date::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return fromUnix(std::chrono::duration<double>(since).count());
}

// The first field that cannot be written ends the call with its error, so no text with some fields
// missing is ever returned. Empty looks give "{}".
base::Result<std::string> Looks::json() const {
  Json looks = Json::object();
  NORVO_TRY(writeField(looks, "font", font));
  NORVO_TRY(writeField(looks, "chineseFont", chineseFont));
  NORVO_TRY(writeField(looks, "ligatures", ligatures));
  NORVO_TRY(writeField(looks, "lineSpacing", lineSpacing));
  NORVO_TRY(writeField(looks, "minimumContrast", minimumContrast));
  NORVO_TRY(writeField(looks, "themeMode", themeMode));
  NORVO_TRY(writeField(looks, "lightTheme", lightTheme));
  NORVO_TRY(writeField(looks, "darkTheme", darkTheme));
  return base::dumpLine(looks);
}

// Only the known keys are looked up, so other members are ignored whatever their type. An empty
// object decodes to empty looks, while a list is refused.
base::Result<Looks> Looks::fromJson(std::string_view text) {
  NORVO_ASSIGN_OR_RETURN(Json object, base::parseOrderedJson(text));
  if (!object.is_object()) return base::fail("the looks are not an object");
  Looks looks;
  NORVO_TRY(readField(object, "font", looks.font));
  NORVO_TRY(readField(object, "chineseFont", looks.chineseFont));
  NORVO_TRY(readField(object, "ligatures", looks.ligatures));
  NORVO_TRY(readField(object, "lineSpacing", looks.lineSpacing));
  NORVO_TRY(readField(object, "minimumContrast", looks.minimumContrast));
  NORVO_TRY(readField(object, "themeMode", looks.themeMode));
  NORVO_TRY(readField(object, "lightTheme", looks.lightTheme));
  NORVO_TRY(readField(object, "darkTheme", looks.darkTheme));
  return looks;
}

namespace {

using base::hashCombine;
using base::hashDouble;

// Relies on hashDouble giving 0.0 and -0.0 the same hash, since dates holding them compare equal.
std::size_t hashDate(Date d) { return hashDouble(d.sinceReference); }

template <class T>
std::size_t hashField(std::size_t seed, const std::optional<LooksField<T>>& field) {
  // An unset field still mixes in a zero. If it were skipped, looks with only `font` set and looks
  // with only `chineseFont` set to the same value and date would hash alike.
  if (!field) return hashCombine(seed, 0);
  std::size_t value = 0;
  if constexpr (std::is_same_v<T, double>)
    value = hashDouble(field->value);
  else
    value = std::hash<T>{}(field->value);
  return hashCombine(hashCombine(seed, value), hashDate(field->set));
}

// The first set field replaces the empty result, and later ones only when their date is greater.
// With dates 3, none and 7 the result goes 3, 3, 7.
template <class T>
void latest(std::optional<Date>& out, const std::optional<LooksField<T>>& field) {
  if (field && (!out || field->set > *out)) out = field->set;
}

// Value and date are taken together from one side, never mixed. With local date 10, an arriving
// 10.5 wins and an arriving 10 does not; on such a tie, swapping the two sides can change the
// result.
template <class T>
std::optional<LooksField<T>> mergeField(const std::optional<LooksField<T>>& local,
                                        const std::optional<LooksField<T>>& arriving) {
  if (!local) return arriving;
  if (!arriving) return local;
  return arriving->set > local->set ? arriving : local;
}

}  // namespace

// A field holding an empty string, false or zero still counts as set.
bool Looks::isEmpty() const {
  return !font && !chineseFont && !ligatures && !lineSpacing && !minimumContrast && !themeMode && !lightTheme &&
         !darkTheme;
}

std::optional<Date> Looks::lastSet() const {
  std::optional<Date> out;
  latest(out, font);
  latest(out, chineseFont);
  latest(out, ligatures);
  latest(out, lineSpacing);
  latest(out, minimumContrast);
  latest(out, themeMode);
  latest(out, lightTheme);
  latest(out, darkTheme);
  return out;
}

// Neither side is modified. Each field is decided on its own, so the result may take its font from
// one device and its theme from the other.
Looks Looks::merging(const Looks& arriving) const {
  Looks out;
  out.font = mergeField(font, arriving.font);
  out.chineseFont = mergeField(chineseFont, arriving.chineseFont);
  out.ligatures = mergeField(ligatures, arriving.ligatures);
  out.lineSpacing = mergeField(lineSpacing, arriving.lineSpacing);
  out.minimumContrast = mergeField(minimumContrast, arriving.minimumContrast);
  out.themeMode = mergeField(themeMode, arriving.themeMode);
  out.lightTheme = mergeField(lightTheme, arriving.lightTheme);
  out.darkTheme = mergeField(darkTheme, arriving.darkTheme);
  return out;
}

// Each call takes the previous hash as its seed, chaining the fields in a fixed order. A field
// left out would not break agreement with ==, but looks differing only in it would collide.
std::size_t hashOf(const Looks& l) {
  std::size_t h = 0;
  h = hashField(h, l.font);
  h = hashField(h, l.chineseFont);
  h = hashField(h, l.ligatures);
  h = hashField(h, l.lineSpacing);
  h = hashField(h, l.minimumContrast);
  h = hashField(h, l.themeMode);
  h = hashField(h, l.lightTheme);
  h = hashField(h, l.darkTheme);
  return h;
}

std::size_t hashOf(const SyncedTheme& t) {
  const std::hash<std::string> text;
  return hashCombine(hashCombine(text(t.id), text(t.file)), hashDate(t.modified));
}

std::size_t hashOf(const SyncedFont& f) {
  const std::hash<std::string> text;
  std::size_t h = hashCombine(text(f.hash), text(f.family));
  h = hashCombine(hashCombine(h, text(f.postScriptName)), text(f.fileName));
  return hashCombine(hashCombine(h, std::hash<std::int64_t>{}(f.size)), hashDate(f.added));
}

// A SHA-256 digest is 32 bytes, two digits each, hence 64. Upper case is refused so that one
// digest has one spelling, and dots and slashes are refused as well, so an accepted text holds no
// path.
bool SyncedFont::isDigest(std::string_view hash) {
  if (hash.size() != 64) return false;
  for (char c : hash) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The file's text goes in as a JSON string, not as a nested object, so its quotes and line breaks
// are escaped and its spacing and key order come back unchanged.
std::string encodeThemes(const std::vector<SyncedTheme>& themes) {
  return encodeList(themes, [](const SyncedTheme& theme) {
    Json object = Json::object();
    object["id"] = theme.id;
    object["file"] = theme.file;
    object["modified"] = theme.modified.sinceReference;
    return object;
  });
}

// Records are not compared with one another, so entries with the same id are all kept, in their
// order.
base::Result<std::vector<SyncedTheme>> decodeThemes(std::string_view text) {
  return decodeList<SyncedTheme>(text, readTheme);
}

// Fonts above kSyncLimit are written like the others; leaving them out is up to the caller. The
// size goes in as an integer, which readInteger needs to accept it again.
std::string encodeFonts(const std::vector<SyncedFont>& fonts) {
  return encodeList(fonts, [](const SyncedFont& font) {
    Json object = Json::object();
    object["hash"] = font.hash;
    object["family"] = font.family;
    object["postScriptName"] = font.postScriptName;
    object["fileName"] = font.fileName;
    object["size"] = font.size;
    object["added"] = font.added.sinceReference;
    return object;
  });
}

base::Result<std::vector<SyncedFont>> decodeFonts(std::string_view text) {
  return decodeList<SyncedFont>(text, readFont);
}

}  // namespace norvo::settings
