// The service's TLS certificate: the one the operator put in the data
// folder ("cert.pem" with its key "key.pem"), or, on the first start, a
// self-signed one made there (the key 0600) that devices pin by its
// SHA-256 fingerprint. The pair is looked for and made under a lock on the
// folder: instances starting together on an empty folder make one pair,
// and all of them serve it.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "base/error.h"

namespace norvo::server {

struct TLSIdentity {
  std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  std::string fingerprint;  // SHA-256 of the certificate, "AB:CD:…"
  bool made = false;        // made by this start
};

base::Result<TLSIdentity> loadOrMakeCertificate(const std::string& folder);

}  // namespace norvo::server
