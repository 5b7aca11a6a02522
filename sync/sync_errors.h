// The two questions the sync driver asks of a failed step: does it mean
// there is no usable account (shown as a phase of its own, not a problem),
// and how it is written into the log. Retrying is the sync engines' work;
// the delay the service asks for is only logged here.
#pragma once

#include <string>

#include "base/error.h"
#include "sync/clouddb/cloud_error.h"

namespace norvo::sync {

// Not signed in (9), or a partial failure (2) whose per-item errors are
// all that. Any other failure of the service, or one that is not the
// service's, is not.
bool isAccountMissing(const clouddb::CloudError& error);
bool isAccountMissing(const base::Error& error);

// The log text of a failure: for the service's, parts joined by " | ":
// "CloudError.<code> (<number>)", at most five per-item parts
// "[<item>] CloudError.<code>", and "retryAfter=<seconds>s" when the
// service asked for a delay. Any other failure is its own text.
std::string describe(const clouddb::CloudError& error);
std::string describe(const base::Error& error);

}  // namespace norvo::sync
