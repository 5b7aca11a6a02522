/*
 * Sorts addresses into loopback, every address and the rest, and gathers listening ports for
 * display. PortSet::add drops the rest and merges what remains into one entry per port, and list
 * asks for a process name only once per port, at the end.
 */
#include "engine/paneinfo/ports.h"

namespace norvo::paneinfo {

namespace {

// The IPv4 address inside an IPv4-mapped IPv6 address (::ffff:a.b.c.d), as a
// dual-stack socket reports an IPv4 peer or bind.
bool mappedV4(const std::array<std::uint8_t, 16>& b) {
  for (int i = 0; i < 10; ++i)
    if (b[i] != 0) return false;
  return b[10] == 0xff && b[11] == 0xff;
}

}  // namespace

Address Address::ipv4(std::uint32_t hostOrder) {
  Address a;
  a.v4 = true;
  a.bytes[0] = static_cast<std::uint8_t>(hostOrder >> 24);
  a.bytes[1] = static_cast<std::uint8_t>(hostOrder >> 16);
  a.bytes[2] = static_cast<std::uint8_t>(hostOrder >> 8);
  a.bytes[3] = static_cast<std::uint8_t>(hostOrder);
  return a;
}

Address Address::ipv6(const std::array<std::uint8_t, 16>& bytes) {
  Address a;
  a.bytes = bytes;
  return a;
}

bool Address::loopback() const {
  if (v4) return bytes[0] == 127;
  if (mappedV4(bytes)) return bytes[12] == 127;
  for (int i = 0; i < 15; ++i)
    if (bytes[i] != 0) return false;
  return bytes[15] == 1;
}

bool Address::unspecified() const {
  int from = v4 ? 0 : (mappedV4(bytes) ? 12 : 0);
  int to = v4 ? 4 : 16;
  for (int i = from; i < to; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

void PortSet::add(const Address& address, std::uint16_t port, pid_t pid) {
  bool everywhere = address.unspecified();
  if (!everywhere && !address.loopback()) return;
  // When the port is already held, try_emplace leaves the entry alone and the lines below merge
  // into it. Process 40 on loopback, then 50 on every address, gives everywhere with process 40.
  auto [it, fresh] = held_.try_emplace(port, Held{everywhere, pid});
  if (fresh) return;
  it->second.everywhere = it->second.everywhere || everywhere;
  if (pid < it->second.pid) it->second.pid = pid;
}

std::vector<Port> PortSet::list(const std::function<std::string(pid_t)>& name) const {
  std::vector<Port> out;
  out.reserve(held_.size());
  for (const auto& [port, held] : held_) out.push_back(Port{port, held.everywhere, name(held.pid)});
  return out;
}

}  // namespace norvo::paneinfo
