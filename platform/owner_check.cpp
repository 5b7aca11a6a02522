#include "platform/owner_check.h"

namespace norvo::platform {

base::Error ownerDeclined(std::string why) { return base::Error("the owner check declined: " + std::move(why)); }

void ScriptedOwnerCheck::setCanAsk(bool canAsk) {
  std::lock_guard lock(mu_);
  canAsk_ = canAsk;
}

void ScriptedOwnerCheck::answer(bool approves) {
  std::lock_guard lock(mu_);
  answers_.push_back(approves);
}

std::vector<std::string> ScriptedOwnerCheck::reasons() const {
  std::lock_guard lock(mu_);
  return reasons_;
}

bool ScriptedOwnerCheck::canAsk() {
  std::lock_guard lock(mu_);
  return canAsk_;
}

base::Status ScriptedOwnerCheck::approve(std::string_view reason) {
  std::lock_guard lock(mu_);
  reasons_.emplace_back(reason);
  if (!canAsk_) return std::unexpected(ownerDeclined("the owner cannot be asked on this computer"));
  if (answers_.empty()) return std::unexpected(ownerDeclined("no answer came"));
  const bool approves = answers_.front();
  answers_.pop_front();
  if (!approves) return std::unexpected(ownerDeclined("the owner said no"));
  return {};
}

}  // namespace norvo::platform
