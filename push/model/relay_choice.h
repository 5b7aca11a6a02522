// Which push relay this device uses, and how it trusts the relay's
// certificate: the address the user typed on the Notifications pane, or,
// while none is typed, the relay of the sync service the device is signed
// in to (norvo-server serves both). Its certificate is trusted the way the
// sync service's is: pinned by its SHA-256 when first met, after the user
// compared it, or checked against a CA the user gave.
//
// What the user chose is kept in the user defaults ("push.relayURL",
// "push.relayFingerprint", "push.relayCA"): none of it is secret. While
// notifications are on, the relay in use is also written where the
// notification service finds it (platform/push_channel.h).
//
// Main thread; the network is asked on threads of their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/observable.h"
#include "platform/defaults.h"
#include "platform/main_task.h"
#include "platform/push_channel.h"

namespace norvo::push {

struct ChosenRelay {
  std::string base;  // "https://host:port/relay"
  platform::RelayTrust trust;
  bool fromSync = false;  // the signed-in sync service's, none typed
  bool operator==(const ChosenRelay&) const = default;
};

// The certificate an address presents, against what this device knew of it.
struct SeenRelay {
  std::string address;    // as typed, trimmed
  std::string presented;  // its certificate's fingerprint, "AB:CD:…"
  std::string known;      // the fingerprint trusted before at that origin; empty: none
  bool firstContact() const { return known.empty(); }
  bool changed() const { return !known.empty() && known != presented; }
};

class RelayChoice {
 public:
  static constexpr const char* kURLKey = "push.relayURL";
  static constexpr const char* kFingerprintKey = "push.relayFingerprint";
  static constexpr const char* kCAKey = "push.relayCA";
  // The relay's path under a norvo-server's address.
  static constexpr const char* kServerPath = "/relay";

  struct Options {
    std::shared_ptr<platform::Defaults> defaults;
    std::string supportFolder;  // where the notification service looks
    std::shared_ptr<platform::MainQueue> queue;
    // The signed-in sync service's address and trust, if any.
    std::function<std::optional<ChosenRelay>()> syncService;
  };
  explicit RelayChoice(Options options);

  // After every change of the typed relay.
  base::Observable& changes() { return changes_; }

  // The relay typed, else the sync service's; none without either.
  std::optional<ChosenRelay> inUse() const;

  // An https address ("https://host:port", perhaps with a path), trimmed;
  // none when it is not one.
  static std::optional<std::string> address(std::string_view typed);

  // Reads the certificate at the typed address's origin; nothing is sent.
  platform::Task<base::Result<SeenRelay>> examine(std::string typed);
  // Finds the relay at `typed` (or under it, at kServerPath) as `trust`
  // checks it, and keeps it as the relay typed.
  platform::Task<base::Result<ChosenRelay>> choose(std::string typed, platform::RelayTrust trust);
  // No relay typed: the sync service's, if any, is used.
  void forget();

  // Writes the relay in use where the notification service finds it, or
  // removes it (notifications are off).
  base::Status share(const std::optional<ChosenRelay>& relay) const;

 private:
  Options options_;
  base::Observable changes_;
};

}  // namespace norvo::push
