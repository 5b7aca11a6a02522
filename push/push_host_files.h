// The app's side of the push registrations that hosts' keepers keep, one per
// device (the keeper's `push add` and `push remove`): which
// registrations a host should have (`plan`), the fingerprint of one
// registration's inputs that the host book keeps beside it (`digest`), and
// one change each carried out through the keeper (`write`, `remove`).
//
// `plan` and `digest` are pure and safe on any thread. `write` and `remove`
// run on the main thread through a run operation the caller gives, which
// runs `push` on the host and completes on the main queue; they keep no
// state between calls. The keeper's answers are checked before anything is
// returned, and never kept or logged.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "platform/main_task.h"
#include "push/push_secrets.h"

namespace norvo::push {

struct PushHostFiles {
  // The relay a registration names, and how the host's keeper is to check
  // its certificate: the fingerprint the user trusted, or the CA the user
  // gave (its PEM text), or neither (the host's authorities).
  struct Relay {
    Relay(std::string address = {}, std::string fingerprint = {}, std::string caPem = {})  // NOLINT: an address alone
        : address(std::move(address)), fingerprint(std::move(fingerprint)), caPem(std::move(caPem)) {}
    std::string address;
    std::string fingerprint;
    std::string caPem;
    bool operator==(const Relay&) const = default;
  };

  // A device the host should notify.
  struct Receiver {
    std::string deviceID;
    std::string sealKey;  // standard base64 of the device's raw 32-byte X25519 public key
    // The name the keeper files the registration under.
    std::string tag() const;
    bool operator==(const Receiver&) const = default;
  };

  // A registration the host book records for the host.
  struct Recorded {
    std::string deviceID;
    std::string keyID;   // the registration's key identifier
    std::string digest;  // of the inputs last written
    bool operator==(const Recorded&) const = default;
  };

  // The outcome of one write.
  struct Written {
    std::string deviceID;
    std::string keyID;       // as the keeper answered it
    std::string signPublic;  // raw 32-byte Ed25519 public key whose key id is keyID
    std::string digest;      // of the inputs written
    bool operator==(const Written&) const = default;
  };

  // What to do on one host.
  struct Plan {
    std::vector<Receiver> write;       // in the order of the receivers
    std::vector<std::string> remove;   // device ids, ascending
    std::vector<std::string> drop;     // recorded key ids to forget
    std::set<std::string> newKey;      // receivers of `write` that want a new signing key
    // `newKey` only names receivers of `write`, so it is not looked at.
    bool isEmpty() const { return write.empty() && remove.empty() && drop.empty(); }
    bool operator==(const Plan&) const = default;
  };

  // The keeper's answer to "add" is unusable.
  enum class Failure { badAnswer };
  // A write's failure: the answer's, or the run operation's (or the
  // request's encoding) as it came.
  using WriteFailure = std::variant<Failure, base::Error>;

  // What "add" prints: {"key_id", "public"}, both text; other members (the
  // keeper's "replaced") are ignored.
  struct Added {
    std::string keyID;
    std::string publicKey;  // "public": standard base64
    [[nodiscard]] static base::Result<Added> fromJson(std::string_view text);
  };

  // Runs the keeper's `push` with a command, further arguments and its
  // standard input on the host, and completes on the main queue with what
  // it printed, or the caller's failure.
  using RunDone = std::function<void(base::Result<std::string>)>;
  using Run = std::function<void(const std::string& command, const std::vector<std::string>& args,
                                 const std::string& input, RunDone done)>;

  // The registrations to write, remove and forget so that the host notifies
  // exactly `receivers`; `digests` holds the current digest of each
  // receiver by device id.
  static Plan plan(const std::vector<Recorded>& recorded, const std::vector<Receiver>& receivers,
                   const std::map<std::string, std::string>& digests);
  // SHA-256 (64 lowercase hex digits) of the relay's address as given, the
  // seal key, the host reference, the sorted owners joined by "," and the
  // events as compact JSON, one a line; then, for a pinned relay, a line
  // "relay_pin <fingerprint>" and for a relay of the user's CA a line
  // "relay_ca <SHA-256 of its PEM>". The device id takes no part.
  static std::string digest(const Relay& relay, const Receiver& receiver, const std::string& hostRef,
                            const std::vector<std::string>& owners, const PushEvents& events);

  // Writes the receiver's registration with "push add" (a new signing key
  // only with `newKey`).
  static platform::Task<std::expected<Written, WriteFailure>> write(std::string hostRef, Relay relay,
                                                                    Receiver receiver, std::vector<std::string> owners,
                                                                    PushEvents events, bool newKey, Run run);
  // Removes the device's registration with "push remove <tag>".
  static platform::Task<base::Status> remove(std::string deviceID, Run run);

  // The request "push add" reads: compact JSON, members sorted; the relay's
  // pin as "relay_pin", its CA as "relay_ca".
  static std::string addRequest(const std::string& hostRef, const Relay& relay, const Receiver& receiver,
                                std::vector<std::string> owners, const PushEvents& events, bool newKey);
};

}  // namespace norvo::push
