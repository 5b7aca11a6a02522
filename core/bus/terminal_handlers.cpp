// Requests about one open terminal, and the settings that apply to all of
// them. Terminal hosts are not in this build yet: every kind answers that it
// is not available. The messages of a terminal that is still opening are
// held by the dispatcher before they get here.
#include "core/bus/core.h"

namespace norvo::bus {

using core::v1::AppToCore;

void registerTerminalHandlers(HandlerTable& table) {
  table.unavailable(AppToCore::kInput, Runs::kDispatcher);
  table.unavailable(AppToCore::kResize, Runs::kDispatcher);
  table.unavailable(AppToCore::kAck, Runs::kDispatcher);
  table.unavailable(AppToCore::kWrite, Runs::kDispatcher);
  table.unavailable(AppToCore::kClose, Runs::kDispatcher);
  table.unavailable(AppToCore::kDetach, Runs::kDispatcher);
  table.unavailable(AppToCore::kColors, Runs::kDispatcher);
  table.unavailable(AppToCore::kStartOver, Runs::kDispatcher);
  table.unavailable(AppToCore::kTriggers, Runs::kDispatcher);
  table.unavailable(AppToCore::kTake, Runs::kDispatcher);
  table.unavailable(AppToCore::kSetArrangement, Runs::kDispatcher);
  table.unavailable(AppToCore::kSetFront, Runs::kDispatcher);
}

}  // namespace norvo::bus
