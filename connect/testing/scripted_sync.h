// Tests only: sync as a test scripts it:
// a cloud whose phase and last send the test sets, and an app side with
// trust records and the team-hosts wait.
#pragma once

#include <map>
#include <optional>
#include <utility>

#include "connect/app_sync.h"

namespace norvo::connect::testing {

class ScriptedCloud : public CloudSync {
 public:
  SyncPhase phase() const override { return phase_; }
  std::optional<std::chrono::system_clock::time_point> lastSynced() const override { return last_; }
  void syncNow() override { ++syncNows; }
  void set(SyncPhase phase, std::optional<std::chrono::system_clock::time_point> last = std::nullopt) {
    phase_ = std::move(phase);
    last_ = last;
    notify();
  }
  int syncNows = 0;

 private:
  SyncPhase phase_;
  std::optional<std::chrono::system_clock::time_point> last_;
};

class ScriptedSync : public AppSync {
 public:
  CloudSync* cloud() const override { return hasCloud ? const_cast<ScriptedCloud*>(&cloud_) : nullptr; }
  std::optional<KeyTrust> trust(const TrustedKey& key) const override {
    for (const auto& [k, t] : trusts)
      if (k == key) return t;
    return std::nullopt;
  }
  bool waitingForTeamHosts() const override { return waiting; }
  bool enabled() const override { return on; }
  void setEnabled(bool value) override {
    on = value;
    notify();
  }
  ScriptedCloud& scriptedCloud() { return cloud_; }

  bool hasCloud = true;
  bool waiting = false;
  bool on = true;
  std::vector<std::pair<TrustedKey, KeyTrust>> trusts;

 private:
  ScriptedCloud cloud_;
};

}  // namespace norvo::connect::testing
