// The app's one push object: this device's registration with the relay
// (`device`), whether the desktop lets the app show notifications, this
// device's sealing key in the host book, and the registrations the user's
// hosts keep for every device of the user.
//
// Whichever device opens a terminal on a host brings that host's
// registrations in line for all the user's devices: a registration for each
// device of the book with a sealing key, none for the others. Each one
// written is recorded in the synced host book as a PushHostKey, so the other
// devices see it and this device tells the relay whose keys to accept.
//
// An observable model of the main thread; its tasks resume on the main
// queue. At most one registration task runs per host; a call for a host
// whose task runs is dropped and the change taken up at the next trigger.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/observable.h"
#include "connect/connect_model.h"
#include "platform/main_task.h"
#include "push/push_device.h"
#include "push/push_host_files.h"
#include "session/terminal_handle.h"
#include "session/terminal_session.h"

namespace norvo::push {

namespace cv1 = ::norvo::core::v1;

class PushModel {
 public:
  // A keeper `push` command failed on its host: the core's or the keeper's
  // own error text.
  struct HostCommandFailed {
    std::string message;
    std::string sentence() const;
  };

  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // The run operation for a terminal's destination (none: this computer).
  using RunOn = std::function<PushHostFiles::Run(const std::optional<cv1::Destination>&)>;

  struct Options {
    std::shared_ptr<session::TerminalSession> session;
    connect::ConnectModel* connect = nullptr;
    std::shared_ptr<PushDevice> device;
    std::shared_ptr<platform::MainQueue> queue;  // none: the app's main queue
    Clock now;                                   // none: the system clock
    // Asks the desktop's notification service; answers true when one answers.
    std::function<void(std::function<void(bool)>)> authorize;
    // Starts listening for this device's channel token (`tokenArrived`).
    std::function<void()> registerForRemote;
    // This device's name as published in the book.
    std::function<std::string()> deviceName;
    // None: `runOnHost` through the session.
    RunOn runOn;
    bool demo = false;
  };

  static constexpr std::chrono::seconds kCheckEvery{600};
  static constexpr std::string_view kNoService =
      "No notification service answers on this desktop, so Tovrel cannot show notifications.";

  explicit PushModel(Options options);
  ~PushModel();
  PushModel(const PushModel&) = delete;
  PushModel& operator=(const PushModel&) = delete;

  // Observed: told after each change of `failures` or `notAllowed`.
  base::Observable& changes() { return changes_; }
  PushDevice& device() { return *device_; }
  connect::ConnectModel& connect() { return connect_; }
  // By host reference: the sentence of the last failed write on that host.
  const std::map<std::string, std::string>& failures() const { return failures_; }
  const std::optional<std::string>& notAllowed() const { return notAllowed_; }
  bool working(const std::string& hostRef) const { return working_.contains(hostRef); }
  // When `hostConnected` last started a relay check; min() before the first.
  std::chrono::system_clock::time_point checked() const { return checked_; }

  void start();
  // Switching off fails when the relay keeps the registration; then nothing changes.
  platform::Task<PushResult<void>> setEnabled(bool on);
  platform::Task<void> askPermission();
  platform::Task<void> tokenArrived(std::string bytes);
  void updateAllHosts();
  std::optional<hosts::SavedHost> thisMacHost() const;
  bool pushesFromHost(const session::TerminalHandle& terminal) const;
  std::optional<std::string> hostTitle(const std::string& hostRef) const;
  void hostConnected(const hosts::SavedHost& host, const std::optional<cv1::Destination>& destination);
  void updateHost(const hosts::SavedHost& host, PushHostFiles::Run run);
  platform::Task<void> removeDevice(std::string deviceID, std::optional<cv1::Destination> destination);
  void hostsRemoved(const std::vector<hosts::Uuid>& ids);
  // One keeper `push` command on the destination's host, or here without one.
  platform::Task<std::expected<std::string, HostCommandFailed>> runOnHost(
      std::string command, std::vector<std::string> args, std::string input,
      std::optional<cv1::Destination> destination);
  // The run operation over `runOnHost` for a destination (none: this computer).
  PushHostFiles::Run runFor(const std::optional<cv1::Destination>& destination);

 private:
  platform::Task<void> registration(std::string hostRef, PushHostFiles::Plan plan, std::vector<std::string> owners,
                                    PushEvents events, PushHostFiles::Run run,
                                    std::vector<PushHostFiles::Recorded> recorded);
  void publishOwnKey();
  void setFailure(const std::string& hostRef, std::optional<std::string> sentence);
  void setNotAllowed(std::optional<std::string> why);
  std::string thisDeviceID() const;
  // The device's relay as registrations carry it: with the fingerprint the
  // user trusted, or the text of the CA the user gave.
  PushHostFiles::Relay relayForHosts() const;

  Options options_;
  std::shared_ptr<PushDevice> device_;
  connect::ConnectModel& connect_;
  std::shared_ptr<platform::MainQueue> queue_;
  base::Observable changes_;
  std::map<std::string, std::string> failures_;
  std::optional<std::string> notAllowed_;
  std::set<std::string> working_;
  std::chrono::system_clock::time_point checked_ = std::chrono::system_clock::time_point::min();
  // Tasks hold this weakly: one that resumes after the model went does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norvo::push
