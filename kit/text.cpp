/*
 * Formats elapsed times and reshapes messages for display. The message functions walk the text
 * character by character through `characterAt`, which always moves forward, so malformed UTF-8 is
 * kept as text and cannot stall a loop. `sentenceCased` builds on `trimmed`, while `clauseCased`
 * leaves white space as it finds it.
 */
#include "kit/text.h"

#include <algorithm>
#include <cstdint>
#include <utf8proc.h>

#include <fmt/format.h>

namespace norvo::kit {
namespace {

// One character at `at`: its code point (-1 when the bytes are not UTF-8) and length.
std::pair<std::int32_t, std::size_t> characterAt(std::string_view text, std::size_t at) {
  utf8proc_int32_t point = -1;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                  static_cast<utf8proc_ssize_t>(text.size() - at), &point);
  // On an error or an empty rest `n` is not positive; a length of 1 steps over the bad byte.
  return {point, n > 0 ? static_cast<std::size_t>(n) : 1};
}

// Spaces and line breaks: the ASCII controls among them, NEL, and Unicode's
// space, line and paragraph separators.
bool isWhiteSpace(std::int32_t point) {
  if (point < 0) return false;
  // Unicode files these under control characters, so the category test below would miss them.
  if ((point >= 0x09 && point <= 0x0D) || point == 0x85) return true;
  const auto category = utf8proc_category(point);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

std::size_t firstWordLength(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto [point, length] = characterAt(text, at);
    if (isWhiteSpace(point)) return at;
    at += length;
  }
  return text.size();
}

}  // namespace

std::string elapsedText(std::chrono::system_clock::time_point start, std::chrono::system_clock::time_point now) {
  // The clamp comes before the formatting, so no branch sees a negative count.
  const auto n = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now - start).count());
  if (n < 60) return fmt::format("{} s", n);
  if (n < 3600) return fmt::format("{} m", n / 60);
  // For example 5025 s is 1 h with 1425 s left over, which gives "1 h 23 m".
  if (n < 86400) return fmt::format("{} h {} m", n / 3600, (n % 3600) / 60);
  return fmt::format("{} d", n / 86400);
}

std::string_view trimmed(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [point, length] = characterAt(text, begin);
    if (!isWhiteSpace(point)) break;
    begin += length;
  }
  std::size_t end = begin;  // one past the last character that is not white space
  // Scans forward because characters are decoded from their first byte. For "a b " `end` moves to
  // 1, then to 3, and the last space leaves it there.
  for (std::size_t at = begin; at < text.size();) {
    const auto [point, length] = characterAt(text, at);
    at += length;
    if (!isWhiteSpace(point)) end = at;
  }
  return text.substr(begin, end - begin);
}

std::string sentenceCased(std::string_view text) {
  std::string sentence(trimmed(text));
  if (sentence.empty()) return sentence;
  // This view points into `sentence`, so it must not be used after the `push_back` below, which
  // may reallocate. It is never empty, as trimming leaves a first character that is not white
  // space.
  const std::string_view word = std::string_view(sentence).substr(0, firstWordLength(sentence));
  if (std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
  }
  if (sentence.back() != '.') sentence.push_back('.');
  return sentence;
}

std::string clauseCased(std::string_view text) {
  std::string clause(text);
  // Dropped first, so that "A." counts as a single character below.
  if (!clause.empty() && clause.back() == '.') clause.pop_back();
  if (clause.empty()) return clause;
  const auto [first, firstLength] = characterAt(clause, 0);
  if (first < 0) return clause;
  if (firstLength < clause.size()) {
    const auto [second, secondLength] = characterAt(clause, firstLength);
    if (second < 0 || utf8proc_category(second) != UTF8PROC_CATEGORY_LL) return clause;
  }
  const utf8proc_int32_t lower = utf8proc_tolower(first);
  if (lower == first) return clause;
  utf8proc_uint8_t bytes[4];
  const auto n = utf8proc_encode_char(lower, bytes);
  // Rebuilt, not overwritten, because the lower-case form can take fewer bytes: the Kelvin sign
  // has three and its "k" one.
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n)) + clause.substr(firstLength);
}

}  // namespace norvo::kit
