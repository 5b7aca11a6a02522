#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvo::base {

// `s` without the ASCII blanks (space, tab, CR, LF, VT, FF) at either end.
inline std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) + 1 - first);
}

// `s` with the ASCII capitals made small; every other byte as it was.
inline std::string asciiLowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// `host` as it stands before a port: an IPv6 address, which holds colons of
// its own, in square brackets, so that "[::1]:2222" does not read as the
// address ::1:2222.
inline std::string bracketedHost(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return std::string(host);
  std::string out;
  out.reserve(host.size() + 2);
  return out.append("[").append(host).append("]");
}

// `host` joined with `port` as an address is written.
inline std::string hostAndPort(std::string_view host, std::int64_t port) {
  return bracketedHost(host) + ":" + std::to_string(port);
}

}  // namespace norvo::base
