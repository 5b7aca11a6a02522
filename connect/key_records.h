// KeyRecords: the host keys that refused a connection because they changed,
// newest first and one per host, kept in memory for this run. The session's
// changed-key reports fill it; forgetting a host's key drops that host's
// record, so its warning card and changed marks go at once. Beside them: the
// hosts this device's login key was put on, per key, and the last failure to
// put it on one, which the app shows until the user dismisses it.
//
// Observed; main thread only.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/observable.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::connect {

namespace cv1 = ::norvo::core::v1;

struct RefusedKey {
  std::string host;         // the connection's host label
  std::string destination;  // the destination key, when the terminal had one
  std::chrono::system_clock::time_point at;
  std::string algorithm;
  std::string presented;  // the fingerprint the host presented
  std::string trusted;    // the fingerprint trusted before
  friend bool operator==(const RefusedKey&, const RefusedKey&) = default;
};

// Where one of this device's keys was put, and when it was taken off again.
struct KeyPlacement {
  std::string host;  // the host as the core names it
  std::optional<std::string> hostID;
  std::chrono::system_clock::time_point added;
  std::optional<std::chrono::system_clock::time_point> removed;
  friend bool operator==(const KeyPlacement&, const KeyPlacement&) = default;
};

// A failure to put this device's key on a host, with the core's reason.
struct InstallFailure {
  std::string host;
  std::string reason;
  friend bool operator==(const InstallFailure&, const InstallFailure&) = default;
};

class KeyRecords : public base::Observable {
 public:
  const std::vector<RefusedKey>& refused() const { return refused_; }
  // By key text (the Base64 of the key's blob), in the order hosts were first recorded.
  const std::map<std::string, std::vector<KeyPlacement>>& placements() const { return placements_; }
  const std::optional<InstallFailure>& installFailure() const { return installFailure_; }

  // Files a refusal in front; an earlier record of the same host goes.
  void recordRefused(const cv1::HostKeyChanged& changed, std::string destination,
                     std::chrono::system_clock::time_point at);
  // Drops the records of `host`; tells observers only when one went.
  void forgetRefused(std::string_view host);
  // Drops the records met by terminals to `destination` (a destination key).
  void forgetRefusedAt(std::string_view destination);

  // `key` is on `host` now, and the `retired` keys are off it.
  void recordPlacement(const std::string& key, const std::vector<std::string>& retired, const std::string& host,
                       const std::optional<std::string>& hostID, std::chrono::system_clock::time_point at);
  // The last failure wins; only the user's dismissal clears it.
  void setInstallFailure(std::optional<InstallFailure> failure);

 private:
  std::vector<RefusedKey> refused_;
  std::map<std::string, std::vector<KeyPlacement>> placements_;
  std::optional<InstallFailure> installFailure_;
};

}  // namespace norvo::connect
