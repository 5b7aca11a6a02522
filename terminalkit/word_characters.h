// The scalars a double click takes as part of a word: those with the
// Unicode property Alphabetic or any numeric type, from tables generated at
// build time from the Unicode data files.
#pragma once

namespace norvo::terminalkit {

bool isAlphabeticOrNumeric(char32_t scalar);

}  // namespace norvo::terminalkit
