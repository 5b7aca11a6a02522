// KeyRecords: this device's own memory of what the synced host book does not
// keep. Where this device's login key was put, one placement per host and per
// key, so the keys page can tell the hosts that hold the current key from
// those an earlier key was taken off; the host keys that refused a connection
// because they changed, newest first and one per host, which the Known Hosts
// page lists; and the last failure to put the key on a host, which every main
// window shows until the user dismisses it (memory only).
//
// Placements and refusals live in "key-records.json" in the data folder: one
// compact JSON object {"placements": {key text: [placement]}, "refused":
// [refusal]}, dates as seconds since 2001-01-01 UTC with a fraction, host
// identifiers as upper-case UUID text. The whole file is read once, when the
// records are made, and rewritten (0600, atomically) after every change. A
// file that does not read as a whole is copied aside to
// "key-records.json.unreadable-<UTC time>" (0600) and the records start empty,
// so one damaged file never costs the history it held.
//
// Observed; main thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/held_store.h"
#include "base/observable.h"
#include "hosts/uuid.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::connect {

namespace cv1 = ::norvo::core::v1;

inline constexpr std::string_view kKeyRecordsFile = "key-records.json";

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
  std::optional<hosts::Uuid> hostID;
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

// By key text (the Base64 of the key's blob), in the order hosts were first recorded.
using KeyPlacements = std::map<std::string, std::vector<KeyPlacement>>;

// The stored form of the records, as bytes of "key-records.json".
struct SavedKeyRecords {
  KeyPlacements placements;
  std::vector<RefusedKey> refused;
  friend bool operator==(const SavedKeyRecords&, const SavedKeyRecords&) = default;
};
std::string encodeKeyRecords(const SavedKeyRecords& saved);
// Fails on anything but the whole format: a required member missing, a value
// of another type, a host identifier that is no UUID.
[[nodiscard]] base::Result<SavedKeyRecords> decodeKeyRecords(std::string_view bytes);

class KeyRecords : public base::Observable {
 public:
  // In memory only: nothing is read or saved.
  KeyRecords() = default;
  // The records of the file at `path`, read now; every change is saved there.
  explicit KeyRecords(std::string path);

  const std::vector<RefusedKey>& refused() const { return refused_; }
  const KeyPlacements& placements() const { return placements_; }
  const std::optional<InstallFailure>& installFailure() const { return installFailure_; }
  // The file; empty for records in memory.
  const std::string& path() const { return path_; }
  // Where an unreadable file's bytes were copied when the records were made;
  // empty when there was none.
  const std::string& unreadableCopy() const { return unreadableCopy_; }

  // Files a refusal in front; an earlier record of the same host goes.
  void recordRefused(const cv1::HostKeyChanged& changed, std::string destination,
                     std::chrono::system_clock::time_point at);
  // Drops the records of `host`; saves and tells observers only when one went.
  void forgetRefused(std::string_view host);
  // Drops the records met by terminals to `destination` (a destination key).
  void forgetRefusedAt(std::string_view destination);

  // `key` is on `host` now, and the `retired` keys are off it. A host
  // recorded before keeps its first date, and its identifier unless one is given.
  void recordPlacement(const std::string& key, const std::vector<std::string>& retired, const std::string& host,
                       const std::optional<hosts::Uuid>& hostID, std::chrono::system_clock::time_point at);
  // The placements of `key` still on their host, in stored order.
  std::vector<KeyPlacement> currentPlacements(const std::string& key) const;
  // Of the placements of `key`: how many were taken off, and how many there are.
  std::pair<std::size_t, std::size_t> removalCount(const std::string& key) const;

  // The last failure wins; only the user's dismissal clears it.
  void setInstallFailure(std::optional<InstallFailure> failure);

 private:
  // Writes the file; a failure is logged and the next change writes again.
  void save();
  void changed();

  std::string path_;
  std::optional<base::HeldStore> store_;
  std::string unreadableCopy_;
  std::vector<RefusedKey> refused_;
  KeyPlacements placements_;
  std::optional<InstallFailure> installFailure_;
};

}  // namespace norvo::connect
