// DeviceRemoval: one run that takes another of the user's devices off every
// host of the book (a lost or sold computer). The run lists the book's hosts
// with an outcome each; a pass logs in to them one after another and asks the
// core to take the device's key lines out of `~/.ssh/authorized_keys`. A later
// pass tries again exactly the hosts that failed: a host whose keys came out,
// or never were there, is final for the run.
//
// Hosts the user's other devices log in to later are cleaned by them, through
// the book's revoked keys; a run covers only the book's hosts, once a pass.
//
// Observed; main thread only. A pass runs to its end even when nobody shows
// the run any more: each answer it waits for keeps the run alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/observable.h"
#include "hosts/device.h"
#include "hosts/host_book.h"
#include "hosts/uuid.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::session {
class TerminalSession;
}

namespace norvo::connect {

namespace cv1 = ::norvo::core::v1;

// What a run says when the device has no key to look for.
inline constexpr const char* kNoKeyKnown = "No key of this device is known.";

class DeviceRemoval : public base::Observable, public std::enable_shared_from_this<DeviceRemoval> {
 public:
  struct Outcome {
    enum class Case {
      removed,   // `lines` lines (at least one) held the keys and were taken out
      failed,    // not cleaned; `failure` says why, as a sentence
      waiting,   // not tried yet in this run
      working,   // the request for this host is out
      notThere,  // reached, and no line held the keys
    };
    Case state = Case::waiting;
    std::uint32_t lines = 0;
    std::string failure;

    static Outcome removed(std::uint32_t lines) { return {Case::removed, lines, {}}; }
    static Outcome failed(std::string why) { return {Case::failed, 0, std::move(why)}; }
    static Outcome waiting() { return {}; }
    static Outcome working() { return {Case::working, 0, {}}; }
    static Outcome notThere() { return {Case::notThere, 0, {}}; }
    // Removed and not there stay for the rest of the run.
    bool final() const { return state == Case::removed || state == Case::notThere; }
    friend bool operator==(const Outcome&, const Outcome&) = default;
  };

  struct Host {
    hosts::Uuid id;      // the saved host's
    std::string name;    // as the book shows it
    cv1::Destination destination;
    Outcome outcome;
  };

  // Takes the keys with these blobs off one host and hands over the core's answer once.
  using Remove = std::function<void(const std::vector<std::string>& blobs, const cv1::Destination& destination,
                                    std::function<void(const cv1::KeysRemoved&)> answer)>;

  // Every host starts waiting. `remove` is required.
  static std::shared_ptr<DeviceRemoval> make(hosts::UserDevice device, std::vector<Host> hosts, Remove remove);

  const hosts::UserDevice& device() const { return device_; }
  const std::vector<Host>& hosts() const { return hosts_; }
  bool running() const { return running_; }
  std::size_t failedCount() const;

  // Runs one pass over the hosts not yet final; does nothing while a pass runs.
  void start();

 private:
  DeviceRemoval(hosts::UserDevice device, std::vector<Host> hosts, Remove remove);
  // Goes on with the pass from `position`, until it sends a request or ends.
  void passFrom(std::size_t position, const std::vector<std::string>& keys);
  void answered(std::size_t position, const cv1::KeysRemoved& answer);
  void setOutcome(std::size_t position, Outcome outcome);

  hosts::UserDevice device_;
  std::vector<Host> hosts_;
  Remove remove_;
  bool running_ = false;
};

// One row per saved host of `book`, in the book's order, through `destination`.
std::vector<DeviceRemoval::Host> removalHosts(
    const hosts::HostBook& book, const std::function<cv1::Destination(const hosts::SavedHost&)>& destination);

// A run's `remove` that sends the core `RemoveKeys` through `session`. The
// session is held weakly: once it is gone, every request fails at once.
DeviceRemoval::Remove removeThrough(std::weak_ptr<session::TerminalSession> session);

}  // namespace norvo::connect
