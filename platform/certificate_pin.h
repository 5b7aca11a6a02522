// A TLS peer trusted the way an SSH host key is: by the SHA-256 of its
// certificate, which the user accepted once (or which a registration
// carries), in place of a chain to an authority. The relay's and the sync
// service's clients both check their peers this way when no CA is given.
#pragma once

#include <string>

#include "base/error.h"

struct x509_st;

namespace norvo::platform {

// A certificate's SHA-256 fingerprint as people compare it: "AB:CD:…", of
// one this program made or read itself.
std::string certificateFingerprint(x509_st* cert);

// What the pinned check of one exchange saw.
struct PinCheck {
  std::string pinned;     // the fingerprint to accept; empty: none (the check only reads what is presented)
  std::string presented;  // the fingerprint the peer presented, once the handshake got that far
};

// Makes the libcurl handle `curl` accept exactly the certificate `check`
// pins, byte for byte, whatever name or authority it carries, and note in
// `check` what was presented. `check` must outlive the handle's exchanges.
void pinCertificate(void* curl, PinCheck* check);

// The fingerprint of the certificate the server at `origin`
// ("https://host:port") presents, for the user to accept before anything is
// sent: the handshake stops at the certificate. Else why it could not be
// read, in the HTTPS library's words.
base::Result<std::string> presentedFingerprint(const std::string& origin);

}  // namespace norvo::platform
