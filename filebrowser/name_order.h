// How names are compared for people.
//
// The localized comparison is an ICU collator for the user's locale
// (LC_ALL, LC_COLLATE, then LANG; the root order for C and POSIX) that
// ignores case and compares runs of digits by value: file9 before file10,
// "a" before "B". Its sort keys are byte strings whose plain order is the
// collator's, so a list sorted many times is keyed once; those of most
// ASCII names are made without the collator, byte for byte as it makes them
// (ascii_collation.h).
//
// The plain comparison orders the NFC forms of two texts by code point,
// case-sensitively and without locale rules: "Zeta" before "alpha", file10
// before file9. UTF-8 keeps code point order under byte comparison.
#pragma once

#include <string>
#include <string_view>

namespace norvo::filebrowser {

// The collator's sort key of `text`; keys compare with plain `<`.
std::string collationKey(std::string_view text);
// The same key appended to `out`, for keys of many names kept in one buffer.
void appendCollationKey(std::string& out, std::string_view text);
// Whether `a` comes before `b` in the localized order, without making keys.
bool localizedLess(std::string_view a, std::string_view b);

namespace detail {
// The collator's own key of `text`, which `collationKey` makes without the
// collator for most ASCII names: for tests that hold the two together.
std::string collatorKey(std::string_view text);
// Whether `collationKey` makes ASCII names' keys itself: under the root
// order and those of the locales that keep it.
bool keysAsciiNamesItself();
}  // namespace detail

// The NFC form of `text` (ASCII and invalid UTF-8 as they are).
std::string plainForm(std::string_view text);
// The same form appended to `out`.
void appendPlainForm(std::string& out, std::string_view text);
// Whether `a` comes before `b` in the plain order.
bool plainLess(std::string_view a, std::string_view b);

// `text` case-folded for matching without regard to case.
std::string folded(std::string_view text);
// `text` case-folded and without its combining marks ("É" gives "e"), for
// matching that ignores case and diacritics.
std::string foldedBare(std::string_view text);

}  // namespace norvo::filebrowser
