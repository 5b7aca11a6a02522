#include "core/bus/known_hosts.h"

#include <cctype>
#include <cerrno>
#include <sstream>

#include "base/private_file.h"

namespace norvo::bus {
namespace {

bool isBase64(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return false;
  return true;
}

}  // namespace

base::Result<std::vector<TrustedKey>> KnownHosts::trusted() const {
  auto text = base::readFile(path_);
  if (!text) {
    if (text.error().findCode(ENOENT) != nullptr) return std::vector<TrustedKey>{};
    return std::unexpected(text.error());
  }
  std::vector<TrustedKey> keys;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string hosts, algorithm, blob;
    if (!(fields >> hosts >> algorithm >> blob)) continue;
    if (hosts[0] == '#' || hosts[0] == '@' || !isBase64(blob)) continue;
    std::istringstream names(hosts);
    std::string host;
    while (std::getline(names, host, ','))
      if (!host.empty()) keys.push_back({host, algorithm + " " + blob});
  }
  return keys;
}

}  // namespace norvo::bus
