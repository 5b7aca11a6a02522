// The owner check through polkit: CheckAuthorization over the system bus for
// the action the build installs ("share/polkit-1/actions/<action>.policy",
// implicit authorization auth_self), asked with user interaction allowed, so
// that the desktop's authentication agent asks the owner for their password.
//
// Outcomes:
//   authorized                          -> approved
//   not authorized, a challenge left    -> cannot ask: no agent took it
//   not authorized otherwise            -> declined (dismissed, or policy)
//   no system bus, no authority on it,
//   or the action not installed         -> cannot ask
//   no answer in time, any other error,
//   or an answer of another shape       -> declined
// "Cannot ask" lets FallbackOwnerCheck ask in the app instead. The subject
// is this process's own connection to the bus, and no details are passed:
// polkit takes details only from trusted callers, so the agent shows the
// action's own message rather than the reason.
//
// Each approval runs on a thread of its own, so a dialog on screen never
// blocks the caller; when the wait ends first, the check is cancelled.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/owner_check.h"

namespace norvo::platform {

inline constexpr std::string_view kPolkitAction = "app.norvo.Norvo.use-device-key";

class PolkitOwnerCheck final : public OwnerCheck {
 public:
  struct Options {
    std::string action = std::string(kPolkitAction);
    // How long the owner may take at the agent's dialog.
    std::chrono::milliseconds answerWait = std::chrono::minutes(5);
  };

  PolkitOwnerCheck() : PolkitOwnerCheck(Options{}) {}
  explicit PolkitOwnerCheck(Options options) : options_(std::move(options)) {}

  // Whether a system bus is there to ask on; a guess that asks nobody.
  bool canAsk() override;
  void approve(std::string reason, Answer answer) override;

  // One CheckAuthorization, waiting for its outcome (the approval's thread).
  base::Status ask() const;

 private:
  Options options_;
};

}  // namespace norvo::platform
