// Push commands that a keeper program runs for the app. Not in this build yet.
#include "core/bus/core.h"

namespace norvo::bus {

using core::v1::AppToCore;

void registerPushHandlers(HandlerTable& table) { table.unavailable(AppToCore::kPushCommand, Runs::kTask); }

}  // namespace norvo::bus
