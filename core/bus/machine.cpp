#include "core/bus/machine.h"

#include <openssl/evp.h>

#include "base/private_file.h"
#include "base/text.h"

namespace norvo::bus {
std::string machineIdentifier(std::string_view machineID) {
  machineID = base::trimmed(machineID);
  if (machineID.empty()) return {};
  std::string input = "Norvo machine " + std::string(machineID);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  std::string out;
  for (int i = 0; i < 16; ++i) {
    out += "0123456789abcdef"[digest[i] >> 4];
    out += "0123456789abcdef"[digest[i] & 15];
  }
  return out;
}

std::string thisMachine() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    auto id = base::readFile(path);
    if (id && !base::trimmed(*id).empty()) return machineIdentifier(*id);
  }
  return {};
}

}  // namespace norvo::bus
