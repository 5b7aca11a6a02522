// Short texts many views share: how long ago something began, and an error
// message made into a sentence for display.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace norvo::kit {

// "59 s", "12 m", "3 h 0 m", "2 d": the whole seconds from `start` to `now`,
// truncated; a start in the future counts as no time at all.
std::string elapsedText(std::chrono::system_clock::time_point start, std::chrono::system_clock::time_point now);

// Without white space and line breaks (Unicode's) at either end; bytes that
// are not UTF-8 count as text.
std::string_view trimmed(std::string_view text);

// Trimmed of white space and line breaks, its first word capitalised when that
// word is all ASCII lower-case letters, and ended with a full stop. Nothing
// left after trimming gives the empty text.
std::string sentenceCased(std::string_view text);

// An error message made into a clause to follow a colon inside a sentence:
// one final full stop dropped, and the first character lower-cased unless a
// second character follows that is not a lower-case letter (so "SFTP" and
// "X11" keep their case). Nothing else is changed.
std::string clauseCased(std::string_view text);

}  // namespace norvo::kit
