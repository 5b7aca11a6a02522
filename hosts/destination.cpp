/*
 * Builds the key by plain appending, with no trimming or change of case, so callers must pass the
 * parts in one spelling.
 */
#include "hosts/destination.h"

namespace norvo::hosts {

std::string destinationKey(std::string_view user, std::string_view host, std::int64_t port) {
  std::string key;
  if (!user.empty()) key.append(user).append("@");
  const bool withPort = port != 0 && port != 22;
  // A host that already starts with "[" is not bracketed twice; "fe80::1" with port 22 stays bare.
  const bool bracket = withPort && host.find(':') != std::string_view::npos && !host.starts_with('[');
  if (bracket) key.append("[");
  key.append(host);
  if (bracket) key.append("]");
  if (withPort) key += ":" + std::to_string(port);
  return key;
}

}  // namespace norvo::hosts
