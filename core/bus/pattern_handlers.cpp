// The app's check of a regular expression before it stores it as a trigger.
#include "core/bus/core.h"
#include "core/bus/patterns.h"

namespace norvo::bus {

using core::v1::AppToCore;

void registerPatternHandlers(HandlerTable& table) {
  table.on(AppToCore::kCheckPattern, Runs::kDispatcher, &AppToCore::check_pattern, &Core::onCheckPattern);
}

void Core::onCheckPattern(const core::v1::CheckPattern& message) {
  core::v1::CoreToApp out;
  auto* checked = out.mutable_pattern_checked();
  checked->set_request_id(message.request_id());
  if (auto compiled = compilePattern(message.pattern()); !compiled) checked->set_error(compiled.error().text());
  send(out);
}

}  // namespace norvo::bus
