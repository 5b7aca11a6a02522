// Text codecs the operating-system commands need: base64 (RFC 4648,
// standard alphabet) and URL percent-coding.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norvo::term::detail {

// Standard base64: with padding when `padded`, else without any "=".
std::optional<std::string> decodeBase64Strict(std::string_view text, bool padded);
// Standard base64 with padding.
std::string encodeBase64(std::string_view bytes);

// Decodes "%XX" escapes; a "+" stays a "+". Fails on a "%" that is not
// followed by two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view text);
// Writes every byte that is not an ASCII letter or digit and not in `keep`
// as "%" and two upper-case hexadecimal digits.
std::string percentEncode(std::string_view text, std::string_view keep);

}  // namespace norvo::term::detail
