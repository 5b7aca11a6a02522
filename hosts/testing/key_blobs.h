// Tests only: made-up public keys that read as well-formed, whose blob in
// SSH wire form names its own type.
#pragma once

#include <string>
#include <string_view>

#include "base/base64.h"

namespace norvo::hosts::testing {

// Base64 of the wire blob: the type and the body as length-prefixed strings.
inline std::string wireKeyBlob(std::string_view type, std::string_view body = "0123456789abcdef0123456789abcdef") {
  std::string out;
  for (std::string_view part : {type, body}) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((part.size() >> shift) & 0xFF);
    out += part;
  }
  return base::encodeBase64(out);
}

// A distinct Ed25519-typed blob for each seed.
inline std::string seededKeyBlob(std::string_view seed) {
  return wireKeyBlob("ssh-ed25519", "body-" + std::string(seed));
}

}  // namespace norvo::hosts::testing
