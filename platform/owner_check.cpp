#include "platform/owner_check.h"

namespace norvo::platform {
namespace {

constexpr std::string_view kCannotAsk = "the owner cannot be asked here";
constexpr std::string_view kCancelled = "the owner check was cancelled";

}  // namespace

base::Error ownerDeclined(std::string why) { return base::Error("the owner check declined: " + std::move(why)); }

base::Error ownerCannotAsk(std::string why) {
  return base::Error(std::string(kCannotAsk), base::Error(std::move(why)));
}

bool isCannotAsk(const base::Error& error) { return error.has(kCannotAsk); }

base::Error ownerCancelled(std::string why) {
  return base::Error(std::string(kCancelled), base::Error(std::move(why)));
}

bool isOwnerCancelled(const base::Error& error) { return error.has(kCancelled); }

bool FallbackOwnerCheck::canAsk() { return first_->canAsk() || then_->canAsk(); }

std::string FallbackOwnerCheck::ownerCheckName() {
  return first_->canAsk() ? first_->ownerCheckName() : then_->ownerCheckName();
}

void FallbackOwnerCheck::approve(std::string reason, Answer answer) {
  approveFor(0, std::move(reason), std::move(answer));
}

void FallbackOwnerCheck::approveFor(std::uint64_t terminalID, std::string reason, Answer answer) {
  first_->approveFor(terminalID, reason,
                     [then = then_, terminalID, reason, answer = std::move(answer)](base::Status outcome) mutable {
                       if (!outcome && isCannotAsk(outcome.error()))
                         return then->approveFor(terminalID, std::move(reason), std::move(answer));
                       answer(std::move(outcome));
                     });
}

void ScriptedOwnerCheck::setCanAsk(bool canAsk) {
  std::lock_guard lock(mu_);
  canAsk_ = canAsk;
}

base::Status ScriptedOwnerCheck::outcome(bool approves) {
  if (!approves) return std::unexpected(ownerCancelled("the owner said no"));
  return {};
}

void ScriptedOwnerCheck::answer(bool approves) {
  Answer waiting;
  {
    std::lock_guard lock(mu_);
    if (open_.empty()) {
      answers_.push_back(approves);
      return;
    }
    waiting = std::move(open_.front());
    open_.pop_front();
  }
  waiting(outcome(approves));
}

std::vector<std::string> ScriptedOwnerCheck::reasons() const {
  std::lock_guard lock(mu_);
  return reasons_;
}

std::size_t ScriptedOwnerCheck::open() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

std::vector<std::uint64_t> ScriptedOwnerCheck::terminals() const {
  std::lock_guard lock(mu_);
  return terminals_;
}

bool ScriptedOwnerCheck::canAsk() {
  std::lock_guard lock(mu_);
  return canAsk_;
}

void ScriptedOwnerCheck::approve(std::string reason, Answer answer) {
  approveFor(0, std::move(reason), std::move(answer));
}

void ScriptedOwnerCheck::approveFor(std::uint64_t terminalID, std::string reason, Answer answer) {
  base::Status result;
  {
    std::lock_guard lock(mu_);
    reasons_.push_back(std::move(reason));
    terminals_.push_back(terminalID);
    if (!canAsk_) {
      result = std::unexpected(ownerCannotAsk("the script says so"));
    } else if (answers_.empty()) {
      open_.push_back(std::move(answer));
      return;
    } else {
      result = outcome(answers_.front());
      answers_.pop_front();
    }
  }
  answer(std::move(result));
}

}  // namespace norvo::platform
