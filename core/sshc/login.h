// How a login to one hop went, and the words of a failed one. The login's
// methods run on the connection's handshake while the bus may read the
// record from other threads, so every field sits behind the record's lock.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "core/sshc/key_lines.h"
#include "core/sshc/route.h"

namespace norvo::sshc {

// The codes that let callers tell these failures apart after wrapping.
inline constexpr int kLoginRefusedCode = -4111;

class Login {
 public:
  // Keeps the first error that ended the login; later ones are dropped.
  void stop(base::Error error);
  std::optional<base::Error> stoppedBy() const;
  // Adds the marks; they are never cleared.
  void mark(bool keySigned, bool typed);
  void markDevice();
  bool signedWithKey() const;
  bool typedOnly() const;
  // "with this device's key", "with a key", "with what was typed", or
  // "without a key or a password".
  std::string how() const;

 private:
  mutable std::mutex mu_;
  bool keySigned_ = false;
  bool deviceSigned_ = false;
  bool typed_ = false;
  std::optional<base::Error> stopped_;
};

// The error a failed login reports: a declined question and a changed host
// key unchanged; a host that refused every method as "<label> did not let
// this device log in (<why>)"; anything else as "<label>: <why>".
base::Error loginError(const base::Error& error, const Hop& hop);

// An SSH signature: its format name and blob.
struct Signature {
  std::string format;
  std::string blob;
};

// The SSH signature of the app's raw answer for this device's key: 64 bytes
// of Ed25519, or r and s of P-256 (32 bytes each) as two mpints.
[[nodiscard]] base::Result<Signature> deviceSignature(const PublicKey& device, std::string_view raw);

// An unsigned big-endian number as an SSH mpint (RFC 4251 §5): length,
// then the bytes without leading zeros, a zero byte first when the top bit
// is set; zero has length 0.
std::string mpint(std::string_view bigEndian);

// The path with the home folder written as "~".
std::string tilde(const std::string& path, const std::string& home);

}  // namespace norvo::sshc
