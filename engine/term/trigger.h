// Output triggers: regular expressions the emulator matches against each
// finished output line, and the record it reports a match with.
//
// Patterns use RE2 syntax with its Perl extensions (\d, \w, \s, non-greedy
// repetition, flags such as (?i), Unicode classes such as \p{L}); ^ and $
// match only at the ends of a line's text unless (?m) is set, and . does not
// match a newline unless (?s) is set. Matching is leftmost-first.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace re2 {
class RE2;
}

namespace norvo::term {

struct Trigger {
  std::string id;  // the app's identifier of the trigger
  // Null or a pattern that did not compile: the trigger never matches.
  std::shared_ptr<const re2::RE2> pattern;
  bool highlight = false;  // give matched cells the highlight attribute
  bool notify = false;     // report matches through the Triggered callback
};

struct Triggered {
  std::string id;
  std::string line;  // the matched line's text, trailing spaces removed
};

// Compiles a pattern in the trigger dialect; the error is the compiler's
// message. Also the check for patterns the app asks about.
[[nodiscard]] base::Result<std::shared_ptr<const re2::RE2>> compilePattern(std::string_view pattern);

// A trigger with its compiled pattern, or the error
// "trigger \"<id>\": <compiler's message>".
[[nodiscard]] base::Result<Trigger> compileTrigger(std::string id, std::string_view pattern, bool highlight,
                                                   bool notify);

}  // namespace norvo::term
