// The app's own file of trusted host keys, in the line format of OpenSSH's
// known_hosts: comma-separated host names, the key's algorithm, its base64
// wire form and an optional comment. Lines with a marker (@revoked,
// @cert-authority) name no trusted key and are left out.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace norvo::bus {

struct TrustedKey {
  std::string host;  // as the file names it
  std::string key;   // authorized-keys form: algorithm, a blank, base64
};

class KnownHosts {
 public:
  explicit KnownHosts(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // Every trusted key, one entry per host name of a line, in file order. A
  // missing file trusts nothing; a file that cannot be read is an error.
  [[nodiscard]] base::Result<std::vector<TrustedKey>> trusted() const;

 private:
  std::string path_;
};

}  // namespace norvo::bus
