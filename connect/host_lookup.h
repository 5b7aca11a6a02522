// The host book as the running shells read it, answered by the connect model.
#pragma once

#include <memory>

#include "connect/connect_model.h"
#include "session/running_shells.h"

namespace norvo::connect {

// Reads `model`, which must outlive what is returned.
std::shared_ptr<session::HostLookup> hostLookup(ConnectModel& model);

// The saved host that stands for this computer: the one host of `book` on
// machine `thisMachine` whose user is this computer's login user (an empty
// user counts as it) and whose group is shared with no team. None while the
// machine is unknown, and none when no host or more than one matches, since
// listings filed under the wrong host would mislead.
std::optional<hosts::SavedHost> thisComputerHost(const hosts::HostBook& book, std::string_view thisMachine);

}  // namespace norvo::connect
