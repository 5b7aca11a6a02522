#include "engine/host/names/name_lookup.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "engine/host/names/detail/hosts_file.h"

namespace norvo::names {
namespace {

// Seconds the resolver waits for one server's answer, and its rounds over the servers.
constexpr int kDnsWait = 2;
constexpr int kDnsRounds = 2;

bool caseEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<sockaddr_storage> numeric(std::string_view text, std::uint16_t port) {
  sockaddr_storage out{};
  const std::string s(text);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (::inet_pton(AF_INET, s.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    return out;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (::inet_pton(AF_INET6, s.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    return out;
  }
  return std::nullopt;
}

void askDns(res_state st, const std::string& name, int type, std::uint16_t port, std::vector<sockaddr_storage>& out) {
  unsigned char answer[4096];
  const int n = ::res_nquery(st, name.c_str(), ns_c_in, type, answer, sizeof answer);
  if (n <= 0) return;
  ns_msg msg;
  if (::ns_initparse(answer, n, &msg) != 0) return;
  for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
    ns_rr rr;
    if (::ns_parserr(&msg, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != type) continue;
    sockaddr_storage a{};
    if (type == ns_t_a && ns_rr_rdlen(rr) == 4) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      std::memcpy(&v4->sin_addr, ns_rr_rdata(rr), 4);
    } else if (type == ns_t_aaaa && ns_rr_rdlen(rr) == 16) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      std::memcpy(&v6->sin6_addr, ns_rr_rdata(rr), 16);
    } else {
      continue;
    }
    out.push_back(a);
  }
}

}  // namespace

namespace detail {

std::vector<std::string> hostsFileAddresses(std::string_view text, std::string_view name) {
  std::vector<std::string> out;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string address, alias;
    if (!(words >> address)) continue;
    while (words >> alias) {
      if (caseEqual(alias, name)) {
        out.push_back(address);
        break;
      }
    }
  }
  return out;
}

}  // namespace detail

base::Result<std::vector<sockaddr_storage>> lookUp(const std::string& host, std::uint16_t port) {
  std::string_view bare = host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  if (auto a = numeric(bare, port)) return std::vector<sockaddr_storage>{*a};
  std::vector<sockaddr_storage> out;
  if (caseEqual(bare, "localhost")) {
    out.push_back(*numeric("127.0.0.1", port));
    out.push_back(*numeric("::1", port));
    return out;
  }
  std::stringstream hosts;
  hosts << std::ifstream("/etc/hosts").rdbuf();
  for (const std::string& a : detail::hostsFileAddresses(hosts.str(), bare))
    if (auto n = numeric(a, port)) out.push_back(*n);
  if (!out.empty()) return out;

  struct __res_state st;
  std::memset(&st, 0, sizeof st);
  if (::res_ninit(&st) != 0) return base::fail("cannot read the name servers of /etc/resolv.conf");
  st.retrans = kDnsWait;
  st.retry = kDnsRounds;
  const std::string name(bare);
  askDns(&st, name, ns_t_a, port, out);
  askDns(&st, name, ns_t_aaaa, port, out);
  ::res_nclose(&st);
  if (out.empty()) return base::fail("cannot find the address of " + name);
  return out;
}

socklen_t addressLength(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

}  // namespace norvo::names
