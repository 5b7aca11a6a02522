// KeyRecords: the host keys that refused a connection because they changed,
// newest first and one per host, kept in memory for this run. The session's
// changed-key reports fill it; forgetting a host's key drops that host's
// record, so its warning card and changed marks go at once.
//
// Observed; main thread only.
#pragma once

#include <chrono>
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

class KeyRecords : public base::Observable {
 public:
  const std::vector<RefusedKey>& refused() const { return refused_; }

  // Files a refusal in front; an earlier record of the same host goes.
  void recordRefused(const cv1::HostKeyChanged& changed, std::string destination,
                     std::chrono::system_clock::time_point at);
  // Drops the records of `host`; tells observers only when one went.
  void forgetRefused(std::string_view host);

 private:
  std::vector<RefusedKey> refused_;
};

}  // namespace norvo::connect
