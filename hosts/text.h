// How the host book compares and trims texts.
//
// Two texts are equal when they are canonically equivalent Unicode, and
// ordered by the scalar values of their composed (NFC) forms, never by a
// locale. UTF-8 keeps scalar order in byte order, so after composing a byte
// comparison is enough. Identifiers and key texts are ASCII, where this is
// plain byte equality and byte order; those skip the composing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvo::hosts {

// The canonically composed form; bytes that are not valid UTF-8 stay as they are.
std::string composed(std::string_view text);

// Negative, zero or positive as `a` sorts before, with or after `b`.
int compareText(std::string_view a, std::string_view b);
bool sameText(std::string_view a, std::string_view b);
inline bool textBefore(std::string_view a, std::string_view b) { return compareText(a, b) < 0; }

// Whether a code point is white space in Unicode's sense: spaces, tabs, line
// ends and the separators.
bool isWhiteSpace(char32_t c);

// The pieces of `text` between runs of white space; bytes that are not valid
// UTF-8 count as part of a word.
std::vector<std::string> words(std::string_view text);

// Without spaces and tabs at either end; line breaks stay.
std::string_view trimSpacesAndTabs(std::string_view text);

}  // namespace norvo::hosts
