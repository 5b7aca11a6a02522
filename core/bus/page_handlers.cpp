// Replies of the app to page commands of coding agents. The pages relay is
// not in this build yet.
#include "core/bus/core.h"

namespace norvo::bus {

using core::v1::AppToCore;

void registerPageHandlers(HandlerTable& table) { table.unavailable(AppToCore::kPageReply, Runs::kDispatcher); }

// This device's relay socket comes with the pages relay.
void Core::listenPages(const std::string&, const std::string&) {}

void Core::closePages() {}

}  // namespace norvo::bus
