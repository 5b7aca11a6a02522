// Cleaning a notice's text before it is sealed: what the device shows must
// not be able to reorder itself, ring a bell or hide behind invisible space.
#include "engine/host/pushwire/pushwire.h"

#include "base/utf8.h"

namespace norvo::pushwire {
namespace {

bool isControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

bool isBidiFormat(char32_t r) {
  return r == 0x061C || r == 0x200E || r == 0x200F || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

// Unicode's White_Space property but for the controls, which go before it is asked.
bool isWhiteSpace(char32_t r) {
  return r == 0x20 || r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 ||
         r == 0x202F || r == 0x205F || r == 0x3000;
}

}  // namespace

std::string cleanText(std::string_view text) {
  std::string out;
  bool blank = false;  // white space seen since the last kept character
  for (std::size_t at = 0; at < text.size();) {
    const char32_t r = base::nextUtf8(text, at);
    if (r == base::kReplacementCharacter || isControl(r) || isBidiFormat(r)) continue;
    if (isWhiteSpace(r)) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    base::appendUtf8(out, r);
  }
  return std::string(base::utf8Prefix(out, kTextCap));
}

}  // namespace norvo::pushwire
