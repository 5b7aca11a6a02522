// Checking that the computer's owner is present before a sensitive act, such
// as signing with this computer's device key.
//
// A check fails closed: a back end that cannot ask, an answer that does not
// come, or anything but a plain yes declines. Back ends: polkit where an
// authentication agent runs, else a confirmation inside the app; tests script
// the answers.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace norvo::platform {

class OwnerCheck {
 public:
  virtual ~OwnerCheck() = default;

  // Whether the owner can be asked at all on this computer now.
  virtual bool canAsk() = 0;
  // Asks the owner, telling them `reason`; success only when they approved.
  [[nodiscard]] virtual base::Status approve(std::string_view reason) = 0;
};

// The error of a declined check.
base::Error ownerDeclined(std::string why);

// Answers from a script: `canAsk` as set, and one queued answer per approval;
// with the queue empty, or `canAsk` false, the check declines.
class ScriptedOwnerCheck final : public OwnerCheck {
 public:
  explicit ScriptedOwnerCheck(bool canAsk = true) : canAsk_(canAsk) {}

  void setCanAsk(bool canAsk);
  // Queues the answer to the next approval.
  void answer(bool approves);
  // The reasons the approvals were asked with, in order.
  std::vector<std::string> reasons() const;

  bool canAsk() override;
  base::Status approve(std::string_view reason) override;

 private:
  mutable std::mutex mu_;
  bool canAsk_;                  // mu_
  std::deque<bool> answers_;     // mu_
  std::vector<std::string> reasons_;  // mu_
};

}  // namespace norvo::platform
