/*
 * Checks that encoding and decoding agree on fixed vectors in both directions, and that the
 * decoder refuses malformed or non-canonical text.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace norvo::base {
namespace {

TEST(Base64, RoundTripsRfcVectors) {
  // RFC 4648, section 10.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\0", 3), "//4A"},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(encodeBase64(bytes), text);
    EXPECT_EQ(decodeBase64(text), bytes) << text;
  }
}

// "Zh==" and "Zm9=" have valid length, alphabet and padding and fail only for their non-zero
// leftover bits; "Zg==Zm9v" fails because padding ends a group that is not the last.
TEST(Base64, RefusesAnythingButOneCanonicalText) {
  for (const char* bad : {"Zg", "Zg=", "Zg===", "Z===", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zm-v", "Zm_v", "=Zm9",
                          "Zg==Zm9v", "Zm=v"}) {
    EXPECT_FALSE(decodeBase64(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace norvo::base
