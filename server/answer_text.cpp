/*
 * Decides whether a stored JSON object can be sent unchanged, by walking its text once with a
 * recursive-descent checker. onlyWantedMembers() makes a Checker for that one call; its methods
 * share a single cursor, p_, which only moves forward, and a value or string that fails ends the
 * whole walk. Member names are compared with the wanted set at the top level only, while nested
 * objects are checked for form alone.
 */
#include "server/answer_text.h"

#include <cstdint>

namespace norvo::server {

namespace {

// Nesting the check follows; stored fields go two or three deep.
constexpr int kMaxDepth = 64;

// UTF-8 lead and continuation bytes fail here whether char is signed (they are negative, so below
// 0x20) or unsigned (above 0x7e), which leaves them to sequence().
bool plain(char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }

// Follows one JSON text without building anything, refusing what a
// strict parser refuses.
class Checker {
 public:
  explicit Checker(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool onlyWanted(const std::set<std::string>& wanted) {
    space();
    if (!take('{')) return false;
    space();
    if (take('}')) return finished();
    for (;;) {
      std::string_view name;
      bool escaped = false;
      if (!string(&name, &escaped) || escaped || !wanted.contains(std::string(name))) return false;
      space();
      if (!take(':')) return false;
      space();
      // The outer object is not counted. Arrays nested 64 deep pass when the innermost is empty; a
      // 65th opening bracket, or a number inside the 64th, reaches value(65) and is refused.
      if (!value(1)) return false;
      space();
      if (take('}')) return finished();
      if (!take(',')) return false;
      // The loop now demands another name, so the trailing comma in {"a":1,} fails in string().
      space();
    }
  }

 private:
  bool finished() {
    space();
    return p_ == end_;
  }
  void space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool word(std::string_view w) {
    // The remaining length is tested first, so the view never reaches past end_. With truex this
    // succeeds, and the caller then refuses the x where it wants a comma or a closing bracket.
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  bool value(int depth) {
    // The limit also bounds the recursion through object() and array(), and with it the stack a
    // text can use.
    if (p_ == end_ || depth > kMaxDepth) return false;
    switch (*p_) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': return string(nullptr, nullptr);
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }

  bool object(int depth) {
    ++p_;
    space();
    if (take('}')) return true;
    for (;;) {
      if (!string(nullptr, nullptr)) return false;
      space();
      if (!take(':')) return false;
      space();
      if (!value(depth)) return false;
      space();
      if (take('}')) return true;
      if (!take(',')) return false;
      space();
    }
  }

  bool array(int depth) {
    ++p_;
    space();
    if (take(']')) return true;
    for (;;) {
      if (!value(depth)) return false;
      space();
      if (take(']')) return true;
      if (!take(',')) return false;
      space();
    }
  }

  bool digits() {
    const char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }
  bool number() {
    take('-');
    // For 01 this takes the 0 and the number ends there; the 1 left over is refused by the caller.
    if (take('0')) {
      // No digit may follow a leading zero.
    } else if (p_ == end_ || *p_ < '1' || *p_ > '9' || !digits()) {
      return false;
    }
    if (take('.') && !digits()) return false;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // The code unit of "\uXXXX" after its "\u", or -1.
  int unit() {
    if (end_ - p_ < 4) return -1;
    int u = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex(p_[i]);
      if (h < 0) return -1;
      u = u * 16 + h;
    }
    p_ += 4;
    return u;
  }
  bool escape() {
    if (p_ == end_) return false;
    const char c = *p_++;
    if (c != 'u') return c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't';
    const int u = unit();
    if (u < 0 || (u >= 0xdc00 && u <= 0xdfff)) return false;
    if (u < 0xd800 || u > 0xdbff) return true;
    // A high surrogate only with its low one.
    if (!word("\\u")) return false;
    const int low = unit();
    return low >= 0xdc00 && low <= 0xdfff;
  }
  // One UTF-8 sequence of more than one byte, as RFC 3629 allows it.
  bool sequence() {
    const auto byte = [&](std::ptrdiff_t i) { return static_cast<std::uint8_t>(p_[i]); };
    const std::uint8_t lead = byte(0);
    int length = 0;
    std::uint8_t low = 0x80, high = 0xbf;  // the second byte's range
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      // Four leads narrow the second byte: e0 and f0 to shut out overlong forms, ed to shut out
      // surrogates, f4 to stay within U+10FFFF. So ed a0 80 fails because a0 is above 9f.
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    // The length test must stay first, as byte(1) may otherwise lie past the end of the text.
    if (end_ - p_ < length || byte(1) < low || byte(1) > high) return false;
    for (int i = 2; i < length; ++i)
      if (byte(i) < 0x80 || byte(i) > 0xbf) return false;
    p_ += length;
    return true;
  }
  // A string; its raw text between the quotes in `raw`, and whether it
  // holds an escape, when asked.
  bool string(std::string_view* raw, bool* escaped) {
    if (!take('"')) return false;
    const char* start = p_;
    for (;;) {
      while (p_ != end_ && plain(*p_)) ++p_;
      if (p_ == end_) return false;
      const char c = *p_;
      if (c == '"') break;
      if (c == '\\') {
        ++p_;
        if (escaped) *escaped = true;
        if (!escape()) return false;
      } else if (static_cast<std::uint8_t>(c) >= 0x80) {
        if (!sequence()) return false;
      } else if (c == 0x7f) {
        ++p_;
      } else {
        return false;  // a control character
      }
    }
    if (raw) *raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

bool onlyWantedMembers(std::string_view fields, const std::set<std::string>& wanted) {
  return Checker(fields).onlyWanted(wanted);
}

}  // namespace norvo::server
