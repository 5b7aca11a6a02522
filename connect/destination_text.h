// The texts that name destinations: the key everything stored per
// destination is filed under, the reading of a destination typed by the
// user, the login user that stands in for an empty user name, and the name
// of a host in known-hosts files.
//
// To trim is to remove spaces and tabs at both ends; line breaks stay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "norvo/core/v1/core.pb.h"

namespace norvo::connect {

// What the hosts page puts between the parts of a line.
inline constexpr std::string_view kDot = " \u00B7 ";

namespace cv1 = ::norvo::core::v1;

// "@this-device" for this computer; else user@host with ":port" unless the
// port is 0 or 22 (an IPv6 literal bracketed before a port). Nothing is
// trimmed or lower-cased; jump, agent forwarding and keeper play no part.
std::string destinationKey(const cv1::Destination& destination);

// The destination a user typed ("ann@box:2222", "[fe80::1]:2222"), or none
// for an empty text, a text holding a space, or one without a host. The user
// is everything before the last "@"; a port must lie in 1–65535.
std::optional<cv1::Destination> parseDestination(std::string_view text);

// The value of USER when set and not empty, else the account name of the
// process's user; read anew at every call.
std::string systemLoginUser();

// The user trimmed, or the login user when that leaves nothing.
std::string loginUserOrDefault(std::string_view user);

// The address trimmed and lower-cased for port 0 or 22, else "[address]:port".
std::string knownHostsName(std::string_view address, std::int64_t port);

// The user (everything before the last "@", empty without one) and the rest.
std::pair<std::string_view, std::string_view> splitUser(std::string_view text);

// Decimal digits after at most one "+" (or a "-" before only zeros), fitting
// in 32 bits without sign; none for any other text.
std::optional<std::uint32_t> readNumber(std::string_view text);

// `text` without spaces and tabs at either end.
std::string trimmed(std::string_view text);
// ASCII letters in lower case; other bytes as they are.
std::string lowered(std::string_view text);

}  // namespace norvo::connect
