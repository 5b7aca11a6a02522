// Standard base64 (RFC 4648, section 4): the "+/" alphabet with "=" padding.
//
// The decoder is strict, because key blobs are compared and fingerprinted by
// their text: it takes only whole groups of four characters, padding only at
// the end, no white space, and no bits set in the padding, so each byte
// string has exactly one text that decodes to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvo::base {

std::string encodeBase64(std::string_view bytes);

// The bytes of a strict base64 text, or none.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace norvo::base
