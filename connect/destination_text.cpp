/*
 * Reads typed destinations and builds the names that destinations are filed under.
 * parseDestination trims the text, cuts the user off with splitUser, then takes a port off the
 * rest through portNumber, which puts a range on readNumber. Port 0 means "none given": parsing
 * leaves it so, and knownHostsName treats it like 22. Nothing is cached, and only systemLoginUser
 * looks outside its arguments, at the environment and the account database.
 */
#include "connect/destination_text.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "hosts/destination.h"
#include "hosts/text.h"

namespace norvo::connect {

std::string trimmed(std::string_view text) { return std::string(hosts::trimSpacesAndTabs(text)); }

std::string lowered(std::string_view text) {
  std::string out(text);
  // Compares byte ranges instead of calling tolower, so the locale has no effect and UTF-8 bytes
  // stay whole.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string destinationKey(const cv1::Destination& destination) {
  // Checked first, so user, host and port are ignored for this computer.
  if (destination.this_device()) return std::string(hosts::kThisDeviceKey);
  return hosts::destinationKey(destination.user(), destination.host(), destination.port());
}

std::optional<std::uint32_t> readNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, which keeps the 64-bit value far from overflowing however long the
    // text is.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  // "-0" reads as 0, while "-5" gives none.
  if (negative && value != 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

namespace {

std::optional<std::uint32_t> portNumber(std::string_view text) {
  auto n = readNumber(text);
  // 0 is refused because it already stands for a port that was not given.
  if (!n || *n < 1 || *n > 65535) return std::nullopt;
  return n;
}

}  // namespace

std::pair<std::string_view, std::string_view> splitUser(std::string_view text) {
  // The last "@" splits, so a user name may hold one: "ann@corp@box" gives "ann@corp" and "box".
  const auto at = text.rfind('@');
  if (at == std::string_view::npos) return {{}, text};
  return {text.substr(0, at), text.substr(at + 1)};
}

std::optional<cv1::Destination> parseDestination(std::string_view typed) {
  const std::string text = trimmed(typed);
  if (text.empty() || text.find(' ') != std::string::npos) return std::nullopt;
  const auto [user, rest] = splitUser(text);
  std::string_view host = rest;
  std::uint32_t port = 0;
  // A bracketed host is read before a single colon, so "[]:22" names no host
  // and "[box]:22" names box.
  const auto colon = rest.find(':');
  if (rest.starts_with('[')) {
    if (auto close = rest.rfind(']'); close != std::string_view::npos) {
      // The brackets come off here: "[fe80::1]:2222" leaves the host fe80::1 and port 2222.
      host = rest.substr(1, close - 1);
      std::string_view after = rest.substr(close + 1);
      if (!after.empty()) after.remove_prefix(1);
      if (auto n = portNumber(after)) port = *n;
    }
  } else if (colon != std::string_view::npos && rest.find(':', colon + 1) == std::string_view::npos &&
             portNumber(rest.substr(colon + 1))) {
    // Only a lone colon followed by a valid port splits the text. "fe80::1" has two colons and
    // stays a whole host with port 0.
    host = rest.substr(0, colon);
    port = *portNumber(rest.substr(colon + 1));
  }
  if (host.empty()) return std::nullopt;
  cv1::Destination d;
  d.set_host(std::string(host));
  d.set_user(std::string(user));
  d.set_port(port);
  return d;
}

std::string systemLoginUser() {
  if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // pw_name points into the local buffer, so it is copied into the returned string before the
  // buffer goes away.
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
  return {};
}

std::string loginUserOrDefault(std::string_view user) {
  std::string t = trimmed(user);
  return t.empty() ? systemLoginUser() : t;
}

std::string knownHostsName(std::string_view address, std::int64_t port) {
  std::string name = lowered(trimmed(address));
  // Both spellings of the default port give the bare name; "Box" with 2222 becomes "[box]:2222".
  if (port == 0 || port == 22) return name;
  return "[" + name + "]:" + std::to_string(port);
}

}  // namespace norvo::connect
