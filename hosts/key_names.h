// How a public key is named to people: its type's display name and the
// SHA-256 fingerprint of a whole public key line, as OpenSSH prints them.
#pragma once

#include <string>
#include <string_view>

namespace norvo::hosts {

// From the first space-separated word: "ssh-ed25519" is "ED25519", "ssh-rsa"
// "RSA", "ecdsa-sha2-nistp256" "ECDSA P-256", another "ecdsa-sha2-" name
// "ECDSA " and the rest in capitals; anything else as it is.
std::string keyAlgorithmName(std::string_view keyType);

// "SHA256:" and the unpadded base64 of the SHA-256 of the line's decoded
// second word; empty with fewer than two words or a second that is not base64.
std::string publicKeyFingerprint(std::string_view line);

// The key line of a bare blob in base64: the algorithm name the blob
// records (its first SSH wire string, valid UTF-8, not empty), one space and
// the argument unchanged; empty when the blob cannot be read.
std::string keyLineFromBlob(std::string_view blob);

}  // namespace norvo::hosts
