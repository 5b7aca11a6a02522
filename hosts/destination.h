// The destination key: the one text that names a connection target. It keys
// the book's keep choices and seen systems, and the connect model and the
// running shells form it with this same function.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvo::hosts {

// The key of this computer's own shells.
inline constexpr std::string_view kThisDeviceKey = "@this-device";

// "user@host:port": the user and "@" when a user is given, ":" and the port
// when it is neither 0 nor 22. An IPv6 literal is bracketed when a port
// follows ("[fe80::1]:2222"), so that no two targets share a key.
std::string destinationKey(std::string_view user, std::string_view host, std::int64_t port);

}  // namespace norvo::hosts
