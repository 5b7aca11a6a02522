// Replies of the app to page commands of coding agents. The pages relay is
// not in this build yet.
#include "core/bus/core.h"

namespace norvo::bus {

using core::v1::AppToCore;

void registerPageHandlers(HandlerTable& table) { table.unavailable(AppToCore::kPageReply, Runs::kDispatcher); }

}  // namespace norvo::bus
