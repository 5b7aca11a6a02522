// Triggers, colours and arrangements: how the core treats a terminal's
// output, and what it tells the terminal's keeper about where the terminal
// stands among the app's windows.
#include "core/bus/core.h"
#include "core/bus/output_settings.h"

namespace norvo::bus {

using core::v1::AppToCore;

void registerOutputHandlers(HandlerTable& table) {
  table.on(AppToCore::kTriggers, Runs::kDispatcher, &AppToCore::triggers, &Core::onTriggers);
  table.on(AppToCore::kColors, Runs::kDispatcher, &AppToCore::colors, &Core::onColors);
  table.on(AppToCore::kSetArrangement, Runs::kDispatcher, &AppToCore::set_arrangement, &Core::onSetArrangement);
}

// A bad pattern changes nothing: the triggers in force stay.
void Core::onTriggers(const terminal::v1::TerminalTriggers& message) {
  auto triggers = compileTriggers(message.triggers());
  if (!triggers) {
    sendLog(core::v1::Log::LEVEL_ERROR, triggers.error().text());
    return;
  }
  if (auto record = terminal(message.terminal_id())) record->host->setTriggers(std::move(*triggers));
}

// Stored for terminals attached later, and applied to every open one.
void Core::onColors(const terminal::v1::TerminalColors& message) {
  const term::Colors colors = colorsOf(message);
  std::vector<std::shared_ptr<TerminalRecord>> open;
  {
    std::lock_guard lock(mu_);
    colors_ = colors;
    hasColors_ = true;
    for (const auto& [id, record] : terminals_) open.push_back(record);
  }
  for (const auto& record : open) record->host->setColors(colors);
}

// Remembered also for an id that is not open yet: the attach applies it.
void Core::onSetArrangement(const core::v1::SetArrangement& message) {
  std::shared_ptr<TerminalRecord> record;
  {
    std::lock_guard lock(mu_);
    arrangements_[message.terminal_id()] = message.arrangement();
    if (auto it = terminals_.find(message.terminal_id()); it != terminals_.end()) record = it->second;
  }
  if (record) record->host->rememberArrangement(message.arrangement());
}

}  // namespace norvo::bus
