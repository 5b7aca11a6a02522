// Finding a host's addresses in a statically linked program.
//
// getaddrinfo follows the host's /etc/nsswitch.conf, and for any source but
// "files" and "dns" it loads that source's module, a shared library built
// for the host's own C library, into this process; with another C library
// version that fails or worse. The keeper, copied to hosts as it is, looks
// names up the way those two sources do, with nothing loaded.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace norvo::names {

// The addresses of `host` (a name, an IPv4 address or a bracketed IPv6 one)
// at `port`: a number at once, "localhost" as both loopbacks, then
// /etc/hosts, then the servers of /etc/resolv.conf for A and AAAA records.
[[nodiscard]] base::Result<std::vector<sockaddr_storage>> lookUp(const std::string& host, std::uint16_t port);

// The length of `address` as a socket call takes it.
socklen_t addressLength(const sockaddr_storage& address);

}  // namespace norvo::names
