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
#include <string_view>

#include "base/error.h"

namespace norvo::platform {

inline constexpr const char* kPamService = "norvo";

// Success only when PAM accepts `password` for the user this process runs as.
[[nodiscard]] base::Status checkOwnPassword(const std::string& password);

// Whether a password could ever pass checkOwnPassword: false when the
// user's own entry, where this process may read it, is locked ("!" or "*",
// as root's is on many servers) or empty, so no password typed can
// approve. An entry this process cannot read counts as one that can be
// checked: PAM's helper reads it.
bool ownPasswordCanBeChecked();
// The same for one password field of /etc/passwd or /etc/shadow.
bool passwordFieldCanBeChecked(std::string_view field);

}  // namespace norvo::platform
