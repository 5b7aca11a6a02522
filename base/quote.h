// Texts shown inside messages: in double quotes, with backslash escapes for
// quotes, backslashes and control characters, so that a name holding a
// newline or a quote cannot change the look of the message around it.
#pragma once

#include <string>
#include <string_view>

namespace norvo::base {

// `say "hi"\n` becomes `"say \"hi\"\n"`; bytes from 0x80 up are kept as they are.
std::string quote(std::string_view s);

}  // namespace norvo::base
