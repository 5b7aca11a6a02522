// Random values and codes of the service's sign-ins.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvo::server {

// `n` bytes from the system's random source; without them no secret of
// the service is safe, so their failure ends the process.
std::string randomBytes(std::size_t n);
// `n` random bytes as lower-case hex: the ids of devices, sessions, users.
std::string randomHex(std::size_t n);
// Compares in time that depends only on the sizes.
bool sameSecret(std::string_view a, std::string_view b);

// An enrolment code as people type it: eight characters that find it, then
// twenty-four secret ones, in groups ("K7F3QX2M-ABCDEF-…"); case and dashes
// do not matter.
struct EnrolmentCode {
  std::string id;
  std::string secret;
  std::string text() const;
  static EnrolmentCode make();
  // None when `text` is not shaped like a code.
  static std::optional<EnrolmentCode> parse(std::string_view text);
};

}  // namespace norvo::server
