// The host book as the running shells read it, answered by the connect model.
#pragma once

#include <memory>

#include "connect/connect_model.h"
#include "session/running_shells.h"

namespace norvo::connect {

// Reads `model`, which must outlive what is returned.
std::shared_ptr<session::HostLookup> hostLookup(ConnectModel& model);

}  // namespace norvo::connect
