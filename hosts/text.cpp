/*
 * Compares, composes, splits and trims UTF-8 texts, with utf8proc doing the Unicode work. Both
 * comparisons try byte equality first, then an ASCII shortcut, and only then build composed copies
 * of the two sides. Word splitting decodes one code point at a time and asks the white space test
 * about it. Trimming looks at bytes alone and returns a view into its argument, so that text must
 * outlive the result.
 */
#include "hosts/text.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace norvo::hosts {
namespace {

bool isAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string composed(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  utf8proc_uint8_t* out = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                   &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // Invalid UTF-8 gives a negative error code; the bytes then stand for themselves, so the
  // comparisons still have something to compare.
  if (n < 0) return std::string(text);
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

int compareText(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  if (isAscii(a) && isAscii(b)) return a.compare(b);
  return composed(a).compare(composed(b));
}

bool sameText(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Both sides must be ASCII for this shortcut: the Kelvin sign U+212A composes to a plain K, so a
  // non-ASCII text can equal an ASCII one.
  if (isAscii(a) && isAscii(b)) return false;
  return composed(a) == composed(b);
}

bool isWhiteSpace(char32_t c) {
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  auto* at = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t c = -1;
    utf8proc_ssize_t n = utf8proc_iterate(at, left, &c);
    const bool valid = n > 0;
    if (!valid) n = 1;  // a stray byte stays inside its word
    if (valid && isWhiteSpace(static_cast<char32_t>(c))) {
      if (!word.empty()) out.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is emptied before the next word
      // starts.
      word.clear();
    } else {
      word.append(reinterpret_cast<const char*>(at), static_cast<std::size_t>(n));
    }
    at += n;
    left -= n;
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace norvo::hosts
