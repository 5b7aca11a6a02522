// Checking that the computer's owner is present before a sensitive act, such
// as signing with this computer's device key.
//
// A check fails closed: a back end that cannot ask, an answer that does not
// come in time, or anything but a plain yes declines. Asking is asynchronous:
// a dialog may stay on screen for a long time, and the caller's thread must
// not wait for it. Back ends: polkit where an authentication agent answers
// (platform/polkit_owner_check.h), else a confirmation inside the app
// (app/owner); tests script the answers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace norvo::platform {

class OwnerCheck {
 public:
  // Called once with the outcome: success only when the owner approved.
  using Answer = std::function<void(base::Status)>;

  virtual ~OwnerCheck() = default;

  // Whether the owner can be asked at all on this computer now. Answers
  // without waiting on anything.
  virtual bool canAsk() = 0;
  // Asks the owner, telling them `reason`. `answer` runs once, on any
  // thread, possibly before approve returns.
  virtual void approve(std::string reason, Answer answer) = 0;
  // As approve, for the terminal `terminalID` (0: none): a check that shows
  // a window of the app's own opens it over the window holding that
  // terminal, so the question stands where the user is looking and blocks
  // no other window. Checks with a window of their own ignore it.
  virtual void approveFor(std::uint64_t terminalID, std::string reason, Answer answer) {
    (void)terminalID;
    approve(std::move(reason), std::move(answer));
  }
  // What the owner is asked for, as a sentence names it ("asks for the
  // device's password each time"); never a biometric's name.
  virtual std::string ownerCheckName() { return std::string(kDevicePasswordName); }

  static constexpr std::string_view kDevicePasswordName = "the device's password";
};

// The error of a declined check.
base::Error ownerDeclined(std::string why);
// The error of a check the owner, the system or the app cancelled: the
// prompt went away without a yes.
base::Error ownerCancelled(std::string why);
bool isOwnerCancelled(const base::Error& error);
// The error of a back end that cannot ask here (no bus, no authority, no
// agent): a check behind it in FallbackOwnerCheck then asks instead.
base::Error ownerCannotAsk(std::string why);
bool isCannotAsk(const base::Error& error);

// Asks through `first`; when it cannot ask, through `then`. Every other
// outcome of `first`, a refusal included, stands.
class FallbackOwnerCheck final : public OwnerCheck {
 public:
  FallbackOwnerCheck(std::shared_ptr<OwnerCheck> first, std::shared_ptr<OwnerCheck> then)
      : first_(std::move(first)), then_(std::move(then)) {}

  bool canAsk() override;
  void approve(std::string reason, Answer answer) override;
  void approveFor(std::uint64_t terminalID, std::string reason, Answer answer) override;
  // The name of the check that would ask now.
  std::string ownerCheckName() override;

 private:
  std::shared_ptr<OwnerCheck> first_;
  std::shared_ptr<OwnerCheck> then_;
};

// Answers from a script. `canAsk` as set; while it is false every approval
// fails as unable to ask. Otherwise an approval takes the oldest answer
// queued by `answer`, or stays open until `answer` comes.
class ScriptedOwnerCheck final : public OwnerCheck {
 public:
  explicit ScriptedOwnerCheck(bool canAsk = true) : canAsk_(canAsk) {}

  void setCanAsk(bool canAsk);
  // Answers the oldest open approval, or queues the answer for the next one.
  void answer(bool approves);
  // The reasons the approvals were asked with, in order.
  std::vector<std::string> reasons() const;
  // Approvals asked and not yet answered ("on screen").
  std::size_t open() const;
  // The terminals the approvals were asked for, in order (0: none).
  std::vector<std::uint64_t> terminals() const;

  bool canAsk() override;
  void approve(std::string reason, Answer answer) override;
  void approveFor(std::uint64_t terminalID, std::string reason, Answer answer) override;

 private:
  static base::Status outcome(bool approves);

  mutable std::mutex mu_;  // never held while an answer runs
  bool canAsk_;                       // mu_
  std::deque<bool> answers_;          // mu_
  std::deque<Answer> open_;           // mu_
  std::vector<std::string> reasons_;  // mu_
  std::vector<std::uint64_t> terminals_;  // mu_
};

}  // namespace norvo::platform
