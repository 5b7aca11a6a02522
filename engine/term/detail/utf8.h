// UTF-8 encoding of one code point, as the emulator's files spell it.
#pragma once

#include "base/utf8.h"

namespace norvo::term::detail {

using base::appendUtf8;

}  // namespace norvo::term::detail
