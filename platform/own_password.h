// The user's own login password, checked through PAM: what the app asks for
// when no polkit agent can ask the owner, so that approving the use of this
// computer's key always takes the password, never one click.
//
// The PAM service is "norvo"; with no file of its own under /etc/pam.d, PAM
// uses its "other" service (on Debian the common-auth stack, pam_unix, which
// checks the password of a user who is not root through its helper). A
// system whose "other" denies makes every check fail: the check fails
// closed. A wrong password may take PAM a few seconds to refuse, so callers
// run it off the GUI thread.
#pragma once

#include <string>

#include "base/error.h"

namespace norvo::platform {

inline constexpr const char* kPamService = "norvo";

// Success only when PAM accepts `password` for the user this process runs as.
[[nodiscard]] base::Status checkOwnPassword(const std::string& password);

}  // namespace norvo::platform
