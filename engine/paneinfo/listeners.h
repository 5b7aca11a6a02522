// Listening TCP sockets of this machine's network namespace, by socket inode.
//
// The kernel's socket diagnostics (NETLINK_SOCK_DIAG) answer with listeners
// only; the text tables /proc/<pid>/net/tcp and tcp6 list every TCP socket
// and serve where the netlink family is missing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <sys/types.h>

#include "engine/paneinfo/ports.h"

namespace norvo::paneinfo {

struct Listener {
  Address address;
  std::uint16_t port = 0;
};

using Listeners = std::map<ino_t, Listener>;

// Listeners through socket diagnostics; nothing when the kernel refuses.
std::optional<Listeners> diagListeners();

// Adds the listening sockets of one /proc/net/tcp (or tcp6, `v6`) table.
void parseTcpTable(std::string_view text, bool v6, Listeners& into);

}  // namespace norvo::paneinfo
