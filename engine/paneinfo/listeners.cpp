/*
 * Asks the kernel over a netlink socket for the TCP sockets in the listening state, or picks the
 * same facts out of the text of a /proc table. Both ways fill a map keyed by socket inode, where a
 * later entry for an inode replaces an earlier one. diagListeners runs one dump per address family
 * over a single socket, IPv4 read to its end before IPv6 is asked for, and drops the whole map
 * when either fails. parseTcpTable adds to the caller's map, so both tables can be read into one.
 */
#include "engine/paneinfo/listeners.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <vector>

namespace norvo::paneinfo {

namespace {

// Dumps one address family's listeners into `into`; false when the kernel
// refuses or the answer cannot be read.
bool dumpFamily(int sock, std::uint8_t family, Listeners& into) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = family;
  message.request.sdiag_protocol = IPPROTO_TCP;
  // A bit mask indexed by state number: TCP_LISTEN is 10, so the mask is 0x400 and the kernel
  // sends no sockets in other states.
  message.request.idiag_states = 1U << TCP_LISTEN;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(sock, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return false;

  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    ssize_t got = ::recv(sock, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    // The messages in one read, walked as NLMSG_OK/NLMSG_NEXT do, in
    // unsigned sizes throughout.
    const auto size = static_cast<std::size_t>(got);
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
      const auto* h = reinterpret_cast<const nlmsghdr*>(buffer + at);
      // A length below a header's would keep the walk from moving on properly, and one above size
      // - at would read past what was received. The loop condition keeps at below size, so the
      // subtraction cannot wrap.
      if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > size - at) break;
      // Steps on before the checks below, so that each continue goes to the next message. Lengths
      // are rounded up to four: 70 moves on by 72.
      at += NLMSG_ALIGN(h->nlmsg_len);
      if (h->nlmsg_type == NLMSG_DONE) return true;
      if (h->nlmsg_type == NLMSG_ERROR) return false;
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (m->idiag_state != TCP_LISTEN || m->idiag_inode == 0) continue;
      Listener l;
      l.port = ntohs(m->id.idiag_sport);
      if (m->idiag_family == AF_INET) {
        l.address = Address::ipv4(ntohl(m->id.idiag_src[0]));
      } else {
        std::array<std::uint8_t, 16> bytes{};
        // The kernel gives the address in network order, which is the byte order Address::ipv6
        // takes; only ipv4 wants a host-order number.
        std::memcpy(bytes.data(), m->id.idiag_src, bytes.size());
        l.address = Address::ipv6(bytes);
      }
      into[m->idiag_inode] = l;
    }
  }
}

std::optional<std::uint32_t> hex32(std::string_view text) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  // from_chars stops at the first character that is no digit, so without the end check "0Ax" would
  // pass as 10. Empty text fails through ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The table prints each 32-bit word of an address as the machine holds it,
// so the bytes are the word's bytes in memory.
std::optional<Address> parseAddress(std::string_view hex, bool v6) {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t words = v6 ? 4 : 1;
  if (hex.size() != words * 8) return std::nullopt;
  for (std::size_t i = 0; i < words; ++i) {
    std::optional<std::uint32_t> w = hex32(hex.substr(i * 8, 8));
    if (!w) return std::nullopt;
    std::memcpy(bytes.data() + i * 4, &*w, 4);
  }
  if (v6) return Address::ipv6(bytes);
  std::uint32_t networkOrder = 0;
  std::memcpy(&networkOrder, bytes.data(), 4);
  return Address::ipv4(ntohl(networkOrder));
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::optional<Listeners> diagListeners() {
  int sock = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (sock < 0) return std::nullopt;
  Listeners out;
  bool ok = dumpFamily(sock, AF_INET, out) && dumpFamily(sock, AF_INET6, out);
  ::close(sock);
  if (!ok) return std::nullopt;
  return out;
}

void parseTcpTable(std::string_view text, bool v6, Listeners& into) {
  // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ..."
  constexpr std::string_view kListen = "0A";
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::vector<std::string_view> f = fields(line);
    // Ten fields make f[9], the inode, safe to index. The heading line falls out here too, as its
    // fourth field is "st".
    if (f.size() < 10 || f[3] != kListen) continue;
    std::size_t colon = f[1].find(':');
    if (colon == std::string_view::npos) continue;
    std::optional<Address> address = parseAddress(f[1].substr(0, colon), v6);
    std::optional<std::uint32_t> port = hex32(f[1].substr(colon + 1));
    ino_t inode = 0;
    auto [p, ec] = std::from_chars(f[9].data(), f[9].data() + f[9].size(), inode);
    // The port is printed as a plain number (1F90 is 8080), so it needs no byte swap, but hex32
    // takes up to eight digits and the range must be checked before the cast.
    if (!address || !port || *port > 0xFFFF || ec != std::errc() || inode == 0) continue;
    into[inode] = Listener{*address, static_cast<std::uint16_t>(*port)};
  }
}

}  // namespace norvo::paneinfo
