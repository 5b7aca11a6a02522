#include "session/hangul_keys.h"

#include <utf8proc.h>

#include <array>
#include <map>
#include <vector>

namespace norvo::session {
namespace {

using Scalar = utf8proc_int32_t;

// The scalars of `text`; a byte that starts no valid sequence stands for itself.
std::vector<Scalar> scalars(std::string_view text) {
  std::vector<Scalar> out;
  const auto* at = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    Scalar c = -1;
    utf8proc_ssize_t used = utf8proc_iterate(at, left, &c);
    if (used <= 0) {
      c = -static_cast<Scalar>(*at) - 1;  // kept as a raw byte
      used = 1;
    }
    out.push_back(c);
    at += used;
    left -= used;
  }
  return out;
}

void append(std::string& out, Scalar c) {
  if (c < 0) {
    out.push_back(static_cast<char>(-(c + 1)));
    return;
  }
  utf8proc_uint8_t buffer[4];
  const auto n = utf8proc_encode_char(c, buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// The keys of each compatibility jamo, U+3131 to U+3163, on the 2-set layout.
const std::map<Scalar, std::string_view>& keyTable() {
  static const std::map<Scalar, std::string_view> table = [] {
    constexpr std::array<std::string_view, 51> keys = {
        // ㄱ ㄲ ㄳ ㄴ ㄵ ㄶ ㄷ ㄸ ㄹ ㄺ ㄻ ㄼ ㄽ ㄾ ㄿ ㅀ
        "r", "R", "rt", "s", "sw", "sg", "e", "E", "f", "fr", "fa", "fq", "ft", "fx", "fv", "fg",
        // ㅁ ㅂ ㅃ ㅄ ㅅ ㅆ ㅇ ㅈ ㅉ ㅊ ㅋ ㅌ ㅍ ㅎ
        "a", "q", "Q", "qt", "t", "T", "d", "w", "W", "c", "z", "x", "v", "g",
        // ㅏ ㅐ ㅑ ㅒ ㅓ ㅔ ㅕ ㅖ ㅗ ㅘ ㅙ ㅚ ㅛ ㅜ ㅝ ㅞ ㅟ ㅠ ㅡ ㅢ ㅣ
        "k", "o", "i", "O", "j", "p", "u", "P", "h", "hk", "ho", "hl", "y", "n", "nj", "np", "nl", "b", "m", "ml", "l"};
    std::map<Scalar, std::string_view> out;
    for (std::size_t i = 0; i < keys.size(); ++i) out[0x3131 + static_cast<Scalar>(i)] = keys[i];
    return out;
  }();
  return table;
}

// The orders of the syllable composition, written as compatibility jamo.
struct Orders {
  std::vector<Scalar> initials, vowels, finals;
};
const Orders& orders() {
  static const Orders o{scalars("ㄱㄲㄴㄷㄸㄹㅁㅂㅃㅅㅆㅇㅈㅉㅊㅋㅌㅍㅎ"), scalars("ㅏㅐㅑㅒㅓㅔㅕㅖㅗㅘㅙㅚㅛㅜㅝㅞㅟㅠㅡㅢㅣ"),
                        [] {
                          auto f = scalars("ㄱㄲㄳㄴㄵㄶㄷㄹㄺㄻㄼㄽㄾㄿㅀㅁㅂㅄㅅㅆㅇㅈㅊㅋㅌㅍㅎ");
                          f.insert(f.begin(), 0);  // no final consonant
                          return f;
                        }()};
  return o;
}

void appendKeys(std::string& out, Scalar jamo) {
  auto it = keyTable().find(jamo);
  if (it == keyTable().end()) return append(out, jamo);
  out += it->second;
}

// Tab and the space separators (Zs); line ends are not blank here.
bool blank(Scalar c) { return c == '\t' || (c >= 0 && utf8proc_category(c) == UTF8PROC_CATEGORY_ZS); }

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

bool plausibleCommandWord(std::string_view word) {
  for (char c : word) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> HangulKeys::latinKeys(std::string_view text) {
  std::string out;
  bool converted = false;
  for (Scalar c : scalars(text)) {
    if (c >= 0xAC00 && c <= 0xD7A3) {
      const Scalar n = c - 0xAC00;
      const Orders& o = orders();
      appendKeys(out, o.initials[static_cast<std::size_t>(n / 588)]);
      appendKeys(out, o.vowels[static_cast<std::size_t>((n % 588) / 28)]);
      if (n % 28 != 0) appendKeys(out, o.finals[static_cast<std::size_t>(n % 28)]);
      converted = true;
    } else if (keyTable().contains(c)) {
      appendKeys(out, c);
      converted = true;
    } else {
      append(out, c);
    }
  }
  if (!converted) return std::nullopt;
  return out;
}

std::optional<std::string> HangulKeys::meantCommand(std::string_view command, std::int32_t exitCode) {
  if (exitCode != 127) return std::nullopt;
  const std::vector<Scalar> all = scalars(command);
  std::size_t first = 0, last = all.size();
  while (first < last && blank(all[first])) ++first;
  while (last > first && blank(all[last - 1])) --last;
  std::string trimmed;
  for (std::size_t i = first; i < last; ++i) append(trimmed, all[i]);

  const auto pieces = words(trimmed);
  if (pieces.empty() || !latinKeys(pieces[0])) return std::nullopt;
  std::optional<std::string> meant = latinKeys(trimmed);
  const auto meantPieces = words(*meant);
  if (meantPieces.empty() || !plausibleCommandWord(meantPieces[0])) return std::nullopt;
  return meant;
}

}  // namespace norvo::session
