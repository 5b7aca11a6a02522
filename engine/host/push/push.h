// Push registrations: which devices a host notifies, and how it is going.
//
// The app writes registrations with `tovrel-keeper push add` (over SSH or on
// this computer); the sender reads them. Each registration lives in the push
// folder (`dir`) as two private files named by the device tag:
//
//   <tag>.json    the Registration: relay and how its certificate is
//                 checked, the host's signing seed, the device's seal key,
//                 the host's name for the device, owners and events;
//                 written indented, mode 0600
//   <tag>.state   its delivery State, absent while all is well
//
// The signing seed never leaves the host: answers carry only its public key
// and key id, and no error names it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace norvo::push {

inline constexpr std::string_view kUsage = "usage: push add | push remove <device tag> | push list";
inline constexpr std::string_view kRemoveUsage = "usage: push remove <device tag>";
inline constexpr std::size_t kReadLimit = 65536;  // bytes of a request or a private file
inline constexpr std::size_t kTagMin = 8;
inline constexpr std::size_t kTagMax = 64;

struct Events {
  bool blocked = false;
  bool done = false;
  bool notify = false;
  std::int64_t commandSeconds = 0;  // 0 sends no command notices
  std::string whenLooking;          // "send": even while an owner looks at the shell
};

// How a relay's certificate is checked: exactly the certificate whose
// SHA-256 the app pinned ("AB:CD:…", as the app shows it), or one the CA
// the user gave (PEM text) signed for the relay's name. Neither: one of the
// system's authorities signed it.
struct RelayPin {
  std::string fingerprint;
  std::string caPem;
  bool operator==(const RelayPin&) const = default;
};

// A fingerprint in the form the app pins: 32 bytes in hex, colon-separated.
bool isFingerprint(std::string_view text);

struct Registration {
  int version = 1;
  std::string relay;
  RelayPin relayPin;
  std::string keyId;
  std::string signKey;  // the seed in standard Base64
  std::string sealKey;  // standard Base64
  std::string hostRef;
  std::vector<std::string> owners;
  Events events;

  // In memory only.
  std::string tag;
  std::string seed;           // decoded signKey
  std::string publicKey;      // of seed
  std::string sealKeyBytes;   // decoded sealKey
};

struct AddRequest {
  std::string deviceTag;
  std::string relay;
  std::string sealKey;
  std::string hostRef;
  std::vector<std::string> owners;
  Events events;
  bool newKey = false;
  RelayPin relayPin;
};

struct AddResult {
  std::string keyId;
  std::string publicKey;  // standard Base64
  std::string replaced;   // the key id a new key replaced
};

struct ListEntry {
  std::string deviceTag;
  std::string keyId;
  std::string hostRef;
  std::string relay;
  bool givenUp = false;
};

struct State {
  std::int64_t unknownSince = 0;  // when the relay first said it does not know the device
  std::int64_t nextTry = 0;       // no notice before then
  bool givenUp = false;           // for 7 days the relay has not known the device
};

// A relay's base address, taken apart: request addresses are built from
// these parts, never by pasting onto the text the app sent.
struct RelayAddress {
  std::string scheme;  // "https", or "http" for a relay on this machine
  std::string host;    // a name, an IPv4 address or a bracketed IPv6 one
  std::string port;    // empty for the scheme's own
  std::string path;    // empty or starting with "/", without a trailing "/"
  // The address of `requestPath` ("/v1/push") on this relay.
  std::string join(std::string_view requestPath) const;
};

// The subcommand: `args` after "push", requests read from `in`. The answer
// line to print, without its newline.
[[nodiscard]] base::Result<std::string> command(const std::vector<std::string>& args, int in);

[[nodiscard]] base::Result<AddResult> add(const AddRequest& request);
// The removed registration's key id; empty when there was none.
[[nodiscard]] base::Result<std::string> remove(std::string_view deviceTag);
[[nodiscard]] base::Result<std::vector<ListEntry>> list();
// Every valid registration, in tag order; the rest are passed over.
[[nodiscard]] base::Result<std::vector<Registration>> registrations();

State loadState(std::string_view deviceTag);
void saveState(std::string_view deviceTag, const State& state);
// Removes both files of the tag.
void forget(std::string_view deviceTag);

// TOVREL_PUSH_DIR when set and not empty, else ~/.local/share/tovrel-push.
[[nodiscard]] base::Result<std::string> dir();
// The folder must be a folder of this user's that nobody else can reach;
// with `make`, it and its parents are made (0700) when missing.
[[nodiscard]] base::Status checkDir(const std::string& folder, bool make);
// A regular file, not through a link, without access for others; at most kReadLimit bytes.
[[nodiscard]] base::Result<std::string> readPrivate(const std::string& path);
// Replaces the file whole by way of a sibling of its own, made afresh with
// mode 0600 (base::makeTemporarySibling).
[[nodiscard]] base::Status writePrivate(const std::string& path, std::string_view bytes);

bool isDeviceTag(std::string_view tag);
// Checks the keys of `r` and fills its decoded fields.
[[nodiscard]] base::Status parse(Registration& r);
[[nodiscard]] base::Result<RelayAddress> parseRelay(std::string_view address);
[[nodiscard]] base::Status checkRelay(std::string_view address);
[[nodiscard]] base::Status checkPin(const RelayPin& pin);

base::OrderedJson toJson(const Registration& r);
[[nodiscard]] base::Result<Registration> registrationFromJson(std::string_view text);
base::OrderedJson toJson(const AddResult& r);
base::OrderedJson toJson(const ListEntry& e);
base::OrderedJson toJson(const State& s);
[[nodiscard]] base::Result<AddRequest> addRequestFromJson(std::string_view text);

}  // namespace norvo::push
