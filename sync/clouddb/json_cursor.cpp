/*
 * Reads JSON text in one forward pass without building a tree: the caller asks for the kind of
 * value it expects, and at_ moves past what was read. Malformed or unexpected text ends in fail(),
 * and finished() confirms at the end that nothing failed, no container is open and only space is
 * left. The code here only ever clears a compact flag, when a text is not spelled as a compact
 * writer would, so the caller must start it at true. Number texts and skipped values are views
 * into the input and must not outlive it.
 */
#include "sync/clouddb/detail/json_cursor.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/utf8.h"

namespace norvo::clouddb::detail {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The bytes a string holds as they are: not a quote, an escape, a control
// character or a byte of a multi-byte UTF-8 sequence.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  // DEL (0x7F) counts as plain, since JSON bars only control characters below 0x20 from strings.
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// The escape a compact writer uses for `c`, or 0 for \u00XX (the other
// control characters); only asked for characters that must be escaped.
char shortEscape(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
  }
}

}  // namespace

JsonCursor::JsonCursor(std::string_view text, int depthLimit)
    : text_(text), depthLimit_(std::min(depthLimit, kMaxDepth)) {}

bool JsonCursor::finished() {
  skipSpace();
  return !failed_ && depth_ == 0 && at_ == text_.size();
}


// False means either the closing brace or a failure, so callers must tell them apart by failed_.
// After true the cursor is just past the colon, and the value must be read or skipped before the
// next call.
bool JsonCursor::nextMember(std::string& key, bool* compact) {
  if (!nextIn('}')) return false;
  if (peek() != '"' || !string(key, compact) || peek() != ':') return fail();
  ++at_;
  return true;
}


bool JsonCursor::string(std::string& out, bool* compact) {
  if (peek() != '"') return fail();
  ++at_;
  out.clear();
  while (true) {
    // The plain run up to the next quote, escape, control or non-ASCII byte.
    std::size_t run = at_;
    while (run < text_.size() && kPlain[static_cast<unsigned char>(text_[run])]) ++run;
    out.append(text_.data() + at_, run - at_);
    at_ = run;
    if (at_ >= text_.size()) return fail();
    const auto c = static_cast<unsigned char>(text_[at_]);
    if (c == '"') {
      ++at_;
      return true;
    }
    if (c < 0x20) return fail();
    if (c >= 0x80) {
      const base::Utf8Step step = base::decodeUtf8At(text_, at_);
      if (!step.valid) return fail();
      out.append(text_.data() + at_, step.size);
      at_ += step.size;
      continue;
    }
    // An escape.
    if (at_ + 1 >= text_.size()) return fail();
    const char e = text_[at_ + 1];
    at_ += 2;
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return fail();
    }
    if (e != 'u') {
      // The slash has no short escape in a compact writer, so \/ clears the flag while \n keeps
      // it.
      if (compact && shortEscape(static_cast<unsigned char>(plain)) != e) *compact = false;
      out += plain;
      continue;
    }
    const auto hex4 = [&](char32_t& v) {
      if (at_ + 4 > text_.size()) return false;
      v = 0;
      for (int i = 0; i < 4; ++i) {
        const int h = hexValue(text_[at_ + i]);
        if (h < 0) return false;
        v = v * 16 + static_cast<char32_t>(h);
      }
      at_ += 4;
      return true;
    };
    // Marks the first hex digit for the case check below, because hex4 moves at_ on.
    const std::size_t escapeAt = at_;
    char32_t cp = 0;
    if (!hex4(cp)) return fail();
    // A low surrogate with no high one before it is no character.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail();
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      char32_t low = 0;
      if (at_ + 2 > text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u') return fail();
      at_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return fail();
      // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (compact) {
      // A compact writer spells only the other control characters this
      // way, in lower-case hexadecimal.
      const bool controlOnly = cp < 0x20 && shortEscape(static_cast<unsigned char>(cp)) == 0;
      const bool lower = std::all_of(text_.data() + escapeAt, text_.data() + escapeAt + 4,
                                     [](char h) { return !(h >= 'A' && h <= 'F'); });
      if (!controlOnly || !lower) *compact = false;
    }
    base::appendUtf8(out, cp);
  }
}

// Checks the JSON number grammar before any conversion. An empty view means failure, and at_ moves
// only on success.
std::string_view JsonCursor::numberText() {
  const char first = peek();
  if (first != '-' && !isDigit(first)) {
    fail();
    return {};
  }
  const std::size_t start = at_;
  std::size_t i = at_;
  if (text_[i] == '-') ++i;
  if (i >= text_.size() || !isDigit(text_[i])) {
    fail();
    return {};
  }
  // A leading zero stands alone: 01 yields 0 and leaves the 1 unread for the next step.
  if (text_[i] == '0') {
    ++i;
  } else {
    while (i < text_.size() && isDigit(text_[i])) ++i;
  }
  if (i < text_.size() && text_[i] == '.') {
    ++i;
    if (i >= text_.size() || !isDigit(text_[i])) {
      fail();
      return {};
    }
    while (i < text_.size() && isDigit(text_[i])) ++i;
  }
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    ++i;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (i >= text_.size() || !isDigit(text_[i])) {
      fail();
      return {};
    }
    while (i < text_.size() && isDigit(text_[i])) ++i;
  }
  at_ = i;
  return text_.substr(start, i - start);
}

bool JsonCursor::integer(std::int64_t& out, bool* compact) {
  const std::string_view t = numberText();
  if (t.empty()) return false;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  // A fraction, an exponent or a value past int64 is left to the tree reader.
  if (ec != std::errc() || end != t.data() + t.size()) return fail();
  // As an integer -0 becomes 0, so writing it back would not give the same text.
  if (compact && t == "-0") *compact = false;
  return true;
}

bool JsonCursor::number(double& out, std::string_view& text) {
  text = numberText();
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // A value too large for a double, such as 1e999, fails rather than becoming infinity.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(out)) return fail();
  return true;
}

// Compares at at_ without skipping space, so callers peek() first. What follows the word is not
// checked: truex matches true and leaves the x.
bool JsonCursor::literal(std::string_view word) {
  if (text_.substr(at_, word.size()) != word) return fail();
  at_ += word.size();
  return true;
}

bool JsonCursor::boolean(bool& out) {
  const char c = peek();
  if (c == 't') {
    out = true;
    return literal("true");
  }
  if (c == 'f') {
    out = false;
    return literal("false");
  }
  return fail();
}

// Another first character gives false without failing, so the caller can go on to try another kind
// of value; a misspelled null does fail.
bool JsonCursor::null() {
  if (peek() != 'n') return false;
  return literal("null");
}

// Returns the value's exact text without leading space, since start is taken after peek(). Empty
// means failure, as no JSON value is empty. Calls itself once per nesting level.
std::string_view JsonCursor::skip() {
  const char c = peek();
  const std::size_t start = at_;
  bool ok = false;
  switch (c) {
    case '{': {
      if (!enterObject()) break;
      // Nested calls overwrite the same scratch_, which is fine because keys and strings are only
      // checked here, not kept.
      while (nextMember(scratch_)) {
        if (skip().empty()) break;
      }
      ok = !failed_;
      break;
    }
    case '[': {
      if (!enterArray()) break;
      while (nextElement()) {
        if (skip().empty()) break;
      }
      ok = !failed_;
      break;
    }
    case '"': ok = string(scratch_); break;
    case 't':
    case 'f': {
      bool b = false;
      ok = boolean(b);
      break;
    }
    case 'n': ok = null(); break;
    default: {
      double d = 0;
      std::string_view t;
      // Anything else must be a number. Reading it as a double lets integers past int64 be
      // skipped, which integer() would refuse.
      ok = number(d, t);
    }
  }
  if (!ok) {
    fail();
    return {};
  }
  return text_.substr(start, at_ - start);
}

}  // namespace norvo::clouddb::detail
