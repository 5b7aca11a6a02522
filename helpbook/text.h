// The Unicode questions the help asks of its texts: characters (extended
// grapheme clusters) and their first code points' properties, trimming of
// horizontal white space, equality under canonical equivalence, the fold
// that search compares through, and percent-decoding of link names.
//
// Properties come from ICU (Alphabetic, Numeric_Type, White_Space, the
// space separators); characters, normalisation and folding from utf8proc.
// Bytes that are not UTF-8 count as one U+FFFD character each, so no text
// makes these functions fail.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norvo::helpbook {

// Calls `each` with every character of `text` in order and its first code
// point.
void forEachCharacter(std::string_view text, const std::function<void(std::string_view, char32_t)>& each);

bool isAlphabetic(char32_t c);
// Any Unicode numeric type: digits of every script, fractions, numerals.
bool isNumeric(char32_t c);
bool isWhiteSpace(char32_t c);
// Tab or a space separator: white space that never ends a line.
bool isHorizontalSpace(char32_t c);

// `text` without horizontal white space at both ends.
std::string_view trimHorizontal(std::string_view text);
// The full Unicode lowercase mapping, without a locale.
std::string lowercase(std::string_view text);
// Whether `text` is well-formed UTF-8.
bool isUtf8(std::string_view text);

// The canonical composition of `text` (NFC).
std::string composed(std::string_view text);
// Equal under canonical equivalence: "é" equals "e" and a combining acute.
bool sameText(std::string_view a, std::string_view b);

// `text` case-folded, decomposed and stripped of combining marks: two texts
// that differ only in letter case or accents fold alike.
std::string folded(std::string_view text);

// "%" and two hexadecimal digits read as one byte, the bytes as UTF-8;
// nothing when an escape is malformed or the bytes are not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace norvo::helpbook
