// DeviceOwner: the owner approvals of this device, all on one SharedCheck.
//
// Logins that need the device key and the removal of one of the user's
// devices from the hosts ask as shared runs of their own purpose, so several
// at once lead to one dialog and one answer; a signature that a forwarded
// agent asks for is approved by an exclusive run, which never shares its
// dialog with another request. Main thread only; answers come on a later
// turn of the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/owner_check.h"
#include "session/shared_check.h"

namespace norvo::session {

// The owner's approval. It carries no authentication context here: keys in
// the secret store are not bound to the check.
struct OwnerApproval {};

// What a shared approval is for; only approvals of one purpose share a dialog.
enum class OwnerPurpose { login, deviceRemoval };

class DeviceOwner {
 public:
  using Done = std::function<void(base::Status)>;

  DeviceOwner(std::shared_ptr<platform::OwnerCheck> check, std::shared_ptr<platform::MainQueue> queue);

  // An exclusive run with `reason`: joins no running check, lets nobody join
  // its own, and waits while another check runs. Fails with the error of
  // ownerDeclinedText when the prompt was cancelled, else with the check's
  // own error; a computer that cannot ask its owner approves at once,
  // without a prompt.
  // `terminalID` (0: none) is the terminal asking: the check's window opens
  // over the window holding it. A shared run that joins another is answered
  // where the first asker's question stands.
  void approve(std::string reason, Done done, std::uint64_t terminalID = 0);
  // A shared run: joins a running approval of the same purpose.
  void approveShared(OwnerPurpose purpose, std::string reason, Done done, std::uint64_t terminalID = 0);

  bool canAsk() const { return check_->canAsk(); }
  // The name of the check this computer offers, for messages.
  std::string checkName() const { return check_->ownerCheckName(); }
  const SharedCheck<OwnerApproval>& checks() const { return *shared_; }

 private:
  SharedCheck<OwnerApproval>::Check checkWith(std::string reason, std::uint64_t terminalID) const;
  void runCheck(bool exclusive, std::string purpose, std::string reason, std::uint64_t terminalID, Done done);

  std::shared_ptr<platform::OwnerCheck> check_;
  std::shared_ptr<SharedCheck<OwnerApproval>> shared_;
};

// The text of an approval the owner, the system or the app cancelled: "Not
// connected: the password check was cancelled." for a password. Any other
// failure of the check is passed on as it came.
std::string ownerDeclinedText(std::string_view checkName);

}  // namespace norvo::session
