// Relay addresses. A relay sees who posts and when, so it must be reached
// over TLS; plain HTTP is allowed only to a relay on this machine (a test
// relay or a tunnel), and "on this machine" is decided on the parsed host,
// never on how the text begins ("http://localhost:80@elsewhere/" names
// elsewhere).
#include "engine/host/push/push.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/quote.h"

namespace norvo::push {
namespace {

bool isHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isIpv6Literal(std::string_view h) {
  if (h.size() < 4 || h.front() != '[' || h.back() != ']') return false;
  h = h.substr(1, h.size() - 2);
  return std::all_of(h.begin(), h.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
  });
}

bool isHost(std::string_view h) {
  if (isIpv6Literal(h)) return true;
  return !h.empty() && h.front() != '.' && h.front() != '-' && std::all_of(h.begin(), h.end(), isHostChar);
}

bool isPort(std::string_view p) {
  if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int n = std::stoi(std::string(p));
  return n >= 1 && n <= 65535;
}

bool isPath(std::string_view p) {
  if (p.empty()) return true;
  return p.front() == '/' && std::all_of(p.begin(), p.end(), [](char c) {
           const auto u = static_cast<unsigned char>(c);
           return u > 0x20 && u < 0x7f && c != '\\';
         });
}

bool isLoopback(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

}  // namespace

std::string RelayAddress::join(std::string_view requestPath) const {
  std::string out = scheme + "://" + host;
  if (!port.empty()) out += ":" + port;
  return out + path + std::string(requestPath);
}

base::Result<RelayAddress> parseRelay(std::string_view address) {
  RelayAddress r;
  const auto notHttps = [&] { return base::fail(fmt::format("relay {} is not https", base::quote(address))); };
  // A malformed plain-HTTP address is refused as what it is: not https.
  const auto reject = [&] {
    if (r.scheme != "https") return notHttps();
    return base::fail(fmt::format("relay {} is not a plain https address", base::quote(address)));
  };
  std::string_view rest;
  if (address.starts_with("https://")) {
    r.scheme = "https";
    rest = address.substr(8);
  } else if (address.starts_with("http://")) {
    r.scheme = "http";
    rest = address.substr(7);
  } else {
    return notHttps();
  }
  // No user part, query or fragment: each could make the address name another place than it seems to.
  if (rest.find_first_of("@?#") != std::string_view::npos) return reject();
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  std::string_view host = authority, port;
  const auto colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!isPort(port)) return reject();
  }
  if (!isHost(host) || !isPath(path)) return reject();
  if (r.scheme == "http" && (!isLoopback(host) || port.empty())) return notHttps();
  r.host = std::string(host);
  r.port = std::string(port);
  r.path = std::string(path);
  while (!r.path.empty() && r.path.back() == '/') r.path.pop_back();
  return r;
}

base::Status checkRelay(std::string_view address) {
  NORVO_TRY(parseRelay(address));
  return {};
}

}  // namespace norvo::push
