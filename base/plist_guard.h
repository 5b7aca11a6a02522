// What libplist (2.2) must never be given. Its readers stop the process, by
// an assertion, on a NUL anywhere in an XML list and on a dictionary key that
// holds a NUL in a binary one; property lists come from files a user picks
// or a damaged disk left, so they are looked at first.
#pragma once

#include <string_view>

namespace norvo::base {

// Whether `bytes` may go to libplist's readers: an XML list without a NUL,
// or a binary list whose keys hold none. A binary list whose structure
// cannot be followed may not go either; libplist would refuse it anyway.
bool libplistCanRead(std::string_view bytes);

}  // namespace norvo::base
