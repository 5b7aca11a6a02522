// What the app's views read and do of sync between the user's devices, as
// interfaces, so that views and their tests need no sync driver. `CloudSync`
// is the sending and receiving side with its phase; `AppSync` the app's
// side: the switch, when each trusted host key was trusted and whether team
// hosts are still awaited.
//
// Observed: implementations notify after each change of what they report.
// Main thread only.
//
// Why the interfaces live here and not beside their code: the connect model
// and the views read them (the known hosts' trust, the team items and
// captions, the sidebar's sync line), and the libraries that implement them
// build on the connect model, so the interfaces stand below both. The code
// behind them: appsync::AppSync in appsync/app_sync.h (appsync/app_sync.cpp,
// appsync/sync_source.cpp) and sync::CloudSync in sync/cloud_sync.h
// (sync/cloud_sync.cpp); tests script both in connect/testing/scripted_sync.h.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/observable.h"
#include "connect/connect_model.h"

namespace norvo::connect {

// The user default that turns sync on.
inline constexpr std::string_view kSyncEnabledKey = "sync.enabled";

struct SyncPhase {
  enum class Kind { kOff, kNoAccount, kWorking, kUpToDate, kProblem };
  Kind kind = Kind::kOff;
  std::string message;  // for a problem
};

class CloudSync : public base::Observable {
 public:
  virtual ~CloudSync() = default;
  virtual SyncPhase phase() const = 0;
  // When the last send finished; none before the first.
  virtual std::optional<std::chrono::system_clock::time_point> lastSynced() const = 0;
  // Reads every zone again, then sends what is pending; nothing while no
  // engine runs. Returns at once.
  virtual void syncNow() = 0;
};

// When and on which device a host key was trusted.
struct KeyTrust {
  std::chrono::system_clock::time_point trusted;
  std::string device;
};

class AppSync : public base::Observable {
 public:
  virtual ~AppSync() = default;
  // Present only while sync can run.
  virtual CloudSync* cloud() const = 0;
  // The switch "sync.enabled"; setting it starts or stops sync.
  virtual bool enabled() const = 0;
  virtual void setEnabled(bool on) = 0;
  // An account of the user's sync service is signed in on this device.
  virtual bool signedIn() const = 0;
  // What this device changes goes to the user's other devices now: sync can
  // run, its switch is on and an account is signed in. Every text that says
  // something is synced asks this.
  bool syncing() const { return cloud() != nullptr && enabled() && signedIn(); }
  virtual std::optional<KeyTrust> trust(const TrustedKey& key) const = 0;
  // Sync runs and the hosts shared with the user's teams are not known yet.
  virtual bool waitingForTeamHosts() const = 0;
};

}  // namespace norvo::connect
