// Listening TCP ports of a shell's processes.
//
// Only listeners a user on this machine can reach through the loopback
// interface count: a port bound to the loopback address or to every address.
// A port bound to one LAN address is someone else's business and is left out.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace norvo::paneinfo {

// One listening port as shown to the user.
struct Port {
  std::uint16_t port = 0;
  bool everywhere = false;  // some process listens on every address, not only loopback
  std::string process;      // the name of the process that holds it

  bool operator==(const Port&) const = default;
};

// A local socket address: IPv4 in the first 4 bytes when `v4`, else IPv6.
struct Address {
  bool v4 = false;
  std::array<std::uint8_t, 16> bytes{};

  static Address ipv4(std::uint32_t hostOrder);
  static Address ipv6(const std::array<std::uint8_t, 16>& bytes);

  bool loopback() const;     // 127.0.0.0/8, ::1, or ::ffff:127.0.0.0/104
  bool unspecified() const;  // 0.0.0.0, ::, or ::ffff:0.0.0.0
};

// The ports of one snapshot, keyed by port number.
class PortSet {
 public:
  // Records a listener; one on a non-loopback, specified address is ignored.
  // The lowest process identifier seen for a port holds it.
  void add(const Address& address, std::uint16_t port, pid_t pid);
  // One Port per entry, by port number ascending, named by `name` of its holder.
  std::vector<Port> list(const std::function<std::string(pid_t)>& name) const;

 private:
  struct Held {
    bool everywhere = false;
    pid_t pid = 0;
  };
  std::map<std::uint16_t, Held> held_;
};

}  // namespace norvo::paneinfo
