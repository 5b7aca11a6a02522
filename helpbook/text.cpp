/*
 * Text helpers over UTF-8: walking user-perceived characters, classifying code points, trimming,
 * lowercasing, normalizing, folding and percent-decoding. utf8proc decodes, finds character
 * boundaries and normalizes, while ICU answers questions about properties and does the
 * lowercasing. Malformed bytes do not stop the walking and mapping functions, which read a
 * replacement character or hand the text back unchanged; percentDecoded() refuses them. The
 * functions share no state, and the pieces given to callbacks and the trimmed text are views into
 * the argument.
 */
#include "helpbook/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/hex.h"

namespace norvo::helpbook {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point at `at` and its length in bytes; a byte that starts no
// well-formed sequence is one U+FFFD.
std::pair<char32_t, std::size_t> codePointAt(std::string_view text, std::size_t at) {
  utf8proc_int32_t c = 0;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at);
  const utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(text.size() - at), &c);
  // The length of 1 keeps callers' loops moving: a stray 0xFF is one replacement character and
  // decoding resumes at the next byte.
  if (n <= 0) return {kReplacement, 1};
  return {static_cast<char32_t>(c), static_cast<std::size_t>(n)};
}

// utf8proc_map over `text` with `options`; `text` itself when utf8proc
// refuses it (malformed UTF-8).
std::string mapped(std::string_view text, int options) {
  utf8proc_uint8_t* out = nullptr;
  const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                          static_cast<utf8proc_ssize_t>(text.size()), &out,
                                          static_cast<utf8proc_option_t>(options));
  // utf8proc_map allocates with malloc, so the buffer must go to free, on the failure path too.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> hold(out, &std::free);
  if (n < 0) return std::string(text);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

using base::hexValue;

}  // namespace

void forEachCharacter(std::string_view text, const std::function<void(std::string_view, char32_t)>& each) {
  std::size_t start = 0;
  std::size_t at = 0;
  char32_t first = 0;
  char32_t previous = 0;
  // Carried from one call to the next, because some boundaries depend on more than two code
  // points, such as flags made of paired regional indicators.
  utf8proc_int32_t state = 0;
  while (at < text.size()) {
    const auto [c, n] = codePointAt(text, at);
    // True for the first code point only: after a break, `at` moves past `start` in the same turn.
    if (at == start) {
      first = c;
    } else if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                                static_cast<utf8proc_int32_t>(c), &state)) {
      each(text.substr(start, at - start), first);
      start = at;
      first = c;
    }
    previous = c;
    at += n;
  }
  if (start < text.size()) each(text.substr(start), first);
}

bool isAlphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool isNumeric(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhiteSpace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

// Takes in the no-break space but not line feeds, which isWhiteSpace() accepts.
bool isHorizontalSpace(char32_t c) { return c == '\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

std::string_view trimHorizontal(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, n] = codePointAt(text, begin);
    if (!isHorizontalSpace(c)) break;
    begin += n;
  }
  // Backwards: step to the start of each code point before testing it.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto [c, n] = codePointAt(text, start);
    // The code point must reach exactly to `end`. In "a \x80" the step back lands on the space,
    // whose one byte stops short of the stray one, so nothing is trimmed.
    if (start + n != end || !isHorizontalSpace(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string lowercase(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = 0;
  // UTF-16 never needs more units than UTF-8 needs bytes; the extra one is for the terminator.
  std::vector<UChar> wide(text.size() + 1);
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), kReplacement, nullptr, &error);
  if (U_FAILURE(error)) return std::string(text);
  // Lowercasing can lengthen a text (İ becomes i and a combining dot).
  std::vector<UChar> lower(static_cast<std::size_t>(length) * 3 + 1);
  error = U_ZERO_ERROR;
  // The empty locale is ICU's root, so "I" becomes "i" whatever the system's language, Turkish
  // included.
  const int32_t lowered = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), length, "", &error);
  if (U_FAILURE(error)) return std::string(text);
  // Three bytes a unit is enough: a surrogate pair is two units and takes four bytes.
  std::string out(static_cast<std::size_t>(lowered) * 3, '\0');
  int32_t written = 0;
  error = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, lower.data(), lowered, &error);
  if (U_FAILURE(error)) return std::string(text);
  out.resize(static_cast<std::size_t>(written));
  return out;
}

bool isUtf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                                static_cast<utf8proc_ssize_t>(text.size() - at), &c);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

std::string composed(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  return mapped(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE);
}

bool sameText(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // ASCII has no second spelling under composition, so differing bytes already settle it.
  if (isAscii(a) && isAscii(b)) return false;
  return composed(a) == composed(b);
}

std::string folded(std::string_view text) {
  // Decomposing splits "É" into E and its accent, the accent is stripped and the letter folded,
  // which leaves "e".
  return mapped(text, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD | UTF8PROC_STRIPMARK);
}

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must exist: "%4" has size 2 and is refused at i = 0, while "%41" passes.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Checked once at the end because one character may span several escapes: "%C3%A9" is é, but
  // "%C3" alone gives none.
  if (!isUtf8(out)) return std::nullopt;
  return out;
}

}  // namespace norvo::helpbook
