// Regular expressions as the core compiles them for output triggers and for
// the app's check of a pattern: RE2 syntax with the Perl classes and flags,
// leftmost-first matching, ^ and $ at the ends of the text unless (?m), and
// . not matching a newline unless (?s).
#pragma once

#include <memory>
#include <string_view>

#include <re2/re2.h>

#include "base/error.h"

namespace norvo::bus {

// The compiled pattern, or the compiler's error text.
[[nodiscard]] base::Result<std::unique_ptr<re2::RE2>> compilePattern(std::string_view pattern);

}  // namespace norvo::bus
