#include "session/device_owner.h"

#include "session/terminal_session.h"

namespace norvo::session {
namespace {

constexpr std::string_view kOwnerCategory = "owner";

std::string purposeName(OwnerPurpose purpose) {
  switch (purpose) {
    case OwnerPurpose::login: return "login";
    case OwnerPurpose::deviceRemoval: return "device removal";
  }
  return "login";
}

}  // namespace

std::string ownerDeclinedText(std::string_view checkName) {
  const bool password = checkName.ends_with("password");
  return "Not connected: " + (password ? std::string("the password check") : std::string(checkName)) +
         " was cancelled.";
}

void ownerLog(platform::SystemLogLevel level, std::string_view text) {
  platform::systemLog(level, kLogSubsystem, kOwnerCategory, text);
}

DeviceOwner::DeviceOwner(std::shared_ptr<platform::OwnerCheck> check, std::shared_ptr<platform::MainQueue> queue)
    : check_(std::move(check)), shared_(SharedCheck<OwnerApproval>::make(std::move(queue))) {}

SharedCheck<OwnerApproval>::Check DeviceOwner::checkWith(std::string reason, std::uint64_t terminalID) const {
  return [check = check_, reason = std::move(reason), terminalID](SharedCheck<OwnerApproval>::Done done) {
    // A computer that cannot ask its owner at all (no polkit agent, and no
    // password of this account can pass) approves without asking: a
    // question nobody can answer would only lock the user out of their own
    // shells and devices. The Keys page says so.
    if (!check->canAsk()) {
      ownerLog(platform::SystemLogLevel::notice, "this computer cannot ask its owner: approved without a check");
      return done(OwnerApproval{});
    }
    check->approveFor(terminalID, reason, [done = std::move(done)](base::Status outcome) {
      if (!outcome) return done(std::unexpected(outcome.error()));
      done(OwnerApproval{});
    });
  };
}

void DeviceOwner::approve(std::string reason, Done done, std::uint64_t terminalID) {
  runCheck(true, "forwarded signature", std::move(reason), terminalID, std::move(done));
}

void DeviceOwner::approveShared(OwnerPurpose purpose, std::string reason, Done done, std::uint64_t terminalID) {
  runCheck(false, purposeName(purpose), std::move(reason), terminalID, std::move(done));
}

void DeviceOwner::runCheck(bool exclusive, std::string purpose, std::string reason, std::uint64_t terminalID,
                           Done done) {
  shared_->run(exclusive, std::move(purpose), checkWith(std::move(reason), terminalID),
               [check = check_, done = std::move(done)](const base::Result<OwnerApproval>& outcome) {
                 if (outcome) return done({});
                 if (!platform::isOwnerCancelled(outcome.error())) return done(std::unexpected(outcome.error()));
                 done(std::unexpected(base::Error(ownerDeclinedText(check->ownerCheckName()))));
               });
}

}  // namespace norvo::session
