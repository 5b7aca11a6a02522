// UTF-8, as the emulator's files spell it.
#pragma once

#include "base/utf8.h"

namespace norvo::term::detail {

using base::appendUtf8;
using base::isUtf8;
using base::nextUtf8;

// U+FFFD, which stands for bytes that are not UTF-8.
inline constexpr char32_t kReplacement = base::kReplacementCharacter;

}  // namespace norvo::term::detail
