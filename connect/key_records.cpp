#include "connect/key_records.h"

#include <algorithm>

namespace norvo::connect {

void KeyRecords::recordRefused(const cv1::HostKeyChanged& changed, std::string destination,
                               std::chrono::system_clock::time_point at) {
  std::erase_if(refused_, [&](const RefusedKey& r) { return r.host == changed.host(); });
  refused_.insert(refused_.begin(), RefusedKey{changed.host(), std::move(destination), at, changed.algorithm(),
                                               changed.fingerprint(), changed.trusted_fingerprint()});
  notify();
}

void KeyRecords::forgetRefused(std::string_view host) {
  if (std::erase_if(refused_, [&](const RefusedKey& r) { return r.host == host; }) > 0) notify();
}

}  // namespace norvo::connect
