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

void KeyRecords::forgetRefusedAt(std::string_view destination) {
  if (std::erase_if(refused_, [&](const RefusedKey& r) { return r.destination == destination; }) > 0) notify();
}

void KeyRecords::recordPlacement(const std::string& key, const std::vector<std::string>& retired,
                                 const std::string& host, const std::optional<std::string>& hostID,
                                 std::chrono::system_clock::time_point at) {
  auto& list = placements_[key];
  auto on = std::ranges::find(list, host, &KeyPlacement::host);
  if (on == list.end()) {
    list.push_back(KeyPlacement{host, hostID, at, std::nullopt});
  } else {
    on->removed.reset();
    if (hostID) on->hostID = hostID;
  }
  for (const auto& old : retired) {
    auto found = placements_.find(old);
    if (found == placements_.end()) continue;
    for (auto& p : found->second)
      if (p.host == host && !p.removed) p.removed = at;
  }
  notify();
}

void KeyRecords::setInstallFailure(std::optional<InstallFailure> failure) {
  if (installFailure_ == failure) return;
  installFailure_ = std::move(failure);
  notify();
}

}  // namespace norvo::connect
