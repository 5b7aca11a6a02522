// This device's standing with the push relay: switched on or not, the
// device id the relay gave it, whether the relay has seen it answer its
// challenge ("active"), and which hosts' signing keys the relay was told to
// accept for it. The road: turnOn; a channel token arrives (tokenArrived)
// and registers the device; the relay's challenge arrives over the channel
// (pushArrived) and activates it; follow keeps `hosts` in line with the
// host book and gives the relay the hosts' keys; check repairs what the
// relay lost; turnOff withdraws and forgets.
//
// An observable model of the main thread. Relay requests run on threads of
// their own while the operation waits; the operations of one device run
// one at a time, in the order they start, so a token that arrives during a
// check cannot register the device twice. State persists in the user
// defaults under "push.*" and in the push secret store. No key, token,
// challenge or sealed byte reaches a log or `problem`.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/observable.h"
#include "platform/defaults.h"
#include "platform/main_task.h"
#include "push/push_host_files.h"
#include "push/push_relay.h"
#include "push/push_secrets.h"

namespace norvo::push {

class PushDevice {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // One host registration as the host book records it for this device.
  struct Recorded {
    std::string keyID;
    std::string signPublic;  // raw 32-byte Ed25519 public key
    std::string hostRef;
    std::string title;
    bool operator==(const Recorded&) const = default;
  };

  // How long a registration waits for its challenge before the next token registers anew.
  static constexpr std::chrono::seconds kChallengeWait{60};
  static constexpr std::string_view kNoRelay = "No notification relay is set.";

  // `clientID` is this installation's identifier ("app.deviceID");
  // `environment` what the relay is told ("production").
  PushDevice(std::shared_ptr<PushRelay> relay, std::shared_ptr<PushSecrets> secrets, std::string clientID,
             std::string environment, std::shared_ptr<platform::Defaults> defaults, Clock now = nullptr);
  PushDevice(const PushDevice&) = delete;
  PushDevice& operator=(const PushDevice&) = delete;

  // Observed: told after each change of enabled, deviceID, active, problem or hosts.
  base::Observable& changes() { return changes_; }
  bool enabled() const { return enabled_; }
  const std::optional<std::string>& deviceID() const { return deviceID_; }
  bool active() const { return active_; }
  const std::optional<std::string>& problem() const { return problem_; }
  // By the key id of each host's signing key.
  const std::map<std::string, PushHost>& hosts() const { return hosts_; }
  // Told the key ids dropped because the relay said another device holds them.
  std::function<void(const std::vector<std::string>&)> onDeadKeys;

  const std::string& relayURL() const { return relayURL_; }
  // How the relay's certificate is checked.
  const RelayTrust& relayTrust() const { return relay_->trust(); }
  // Another relay for the next switch-on. Refused (false) while switched on:
  // the registration lives with the relay that holds it until withdrawn.
  bool useRelay(std::shared_ptr<PushRelay> relay);
  const std::string& clientID() const { return clientID_; }
  const std::string& environment() const { return environment_; }
  // The last token of this run, as lowercase hex.
  const std::optional<std::string>& token() const { return token_; }
  // The tag hosts file this installation's registration under.
  std::string deviceTag() const;
  // Standard base64 of the seal key's public half while switched on; else empty.
  std::string sealPublicKey();

  void turnOn();
  // Withdraws the registration and forgets all push state; a failed
  // withdrawal changes nothing.
  platform::Task<PushResult<void>> turnOff();
  // The bytes of the channel's token.
  platform::Task<void> tokenArrived(std::string bytes);
  // True when the payload carried the relay's challenge.
  platform::Task<bool> pushArrived(base::Json payload);
  platform::Task<void> check();
  platform::Task<void> follow(std::vector<Recorded> records);
  // Withdraws another installation's registration by its withdrawal
  // record; false (nothing sent) without one.
  platform::Task<PushResult<bool>> withdrawLost(std::string clientID);

  // The user's sentence for a failure.
  static std::string sentence(const PushFailure& failure);
  static std::string sentence(PushHostFiles::Failure failure);

 private:
  // One operation at a time: `take` waits for the turn, which the returned
  // Turn hands on (to the next waiting operation, through the main queue)
  // when it goes.
  class Turns {
   public:
    class Turn {
     public:
      explicit Turn(Turns* owner) : owner_(owner) {}
      Turn(Turn&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
      Turn& operator=(Turn&&) = delete;
      ~Turn() {
        if (owner_ != nullptr) owner_->handOn();
      }

     private:
      Turns* owner_;
    };
    struct Wait {
      Turns& turns;
      bool await_ready() {
        if (turns.busy_) return false;
        turns.busy_ = true;
        return true;
      }
      void await_suspend(std::coroutine_handle<> h) { turns.waiting_.push_back(h); }
      Turn await_resume() { return Turn(&turns); }
    };
    explicit Turns(std::shared_ptr<platform::MainQueue> queue) : queue_(std::move(queue)) {}
    Wait take() { return Wait{*this}; }

   private:
    void handOn();
    std::shared_ptr<platform::MainQueue> queue_;
    bool busy_ = false;
    std::deque<std::coroutine_handle<>> waiting_;
  };

  template <class T>
  platform::OnWorker<PushResult<T>> onRelay(std::function<PushResult<T>(PushRelay&)> call) {
    return {queue_, [relay = relay_, call = std::move(call)] { return call(*relay); }};
  }

  platform::Task<PushResult<void>> renew(std::string token);
  platform::Task<PushResult<void>> refresh(std::string token);
  platform::Task<PushResult<void>> registerWith(std::string token);
  platform::Task<PushResult<void>> activate(std::string challenge);
  platform::Task<PushResult<void>> inspect(std::string deviceID);
  platform::Task<PushResult<void>> inspectOnce(std::string deviceID);
  platform::Task<PushResult<void>> giveKeys(std::optional<std::set<std::string>> known);
  platform::Task<void> removeHosts(std::set<std::string> wanted);
  void forget();
  void setActive(bool active);
  bool challengeOverdue() const;

  void setEnabled(bool enabled);
  void setDeviceID(std::optional<std::string> id);
  void setProblem(std::optional<std::string> problem);
  void setProblemFrom(const PushResult<void>& outcome);
  void putHost(const std::string& keyID, const PushHost& host);
  void eraseHost(const std::string& keyID);

  std::shared_ptr<PushRelay> relay_;
  std::shared_ptr<PushSecrets> secrets_;
  std::string clientID_;
  std::string environment_;
  std::shared_ptr<platform::Defaults> defaults_;
  Clock now_;
  std::shared_ptr<platform::MainQueue> queue_;
  std::string relayURL_;
  Turns turns_;
  base::Observable changes_;

  bool enabled_ = false;
  std::optional<std::string> deviceID_;
  bool active_ = false;
  std::optional<std::string> problem_;
  std::map<std::string, PushHost> hosts_;
  std::optional<std::string> token_;
};

}  // namespace norvo::push
