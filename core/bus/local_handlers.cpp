// Shells on this device, each held by a local keeper.
//
// This build carries no local shells yet: the keepers folder is refused at
// start-up, so ready says why and every open_local fails with that text.
// The local-shell family replaces keepersPlace, ownKeptTerminals,
// listenPages and the end of onOpenLocal.
#include "core/bus/core.h"

namespace norvo::bus {

using core::v1::AppToCore;

namespace {
constexpr const char* kNoLocalShells = "local shells are not available in this build";
}

void registerLocalHandlers(HandlerTable& table) {
  table.on(AppToCore::kOpenLocal, Runs::kDispatcher, &AppToCore::open_local, &Core::onOpenLocal);
}

void Core::onOpenLocal(const terminal::v1::TerminalOpen& message) {
  const std::uint64_t id = message.terminal_id();
  wantSize(id, message.columns(), message.rows());
  std::shared_ptr<const core::v1::Start> start;
  std::string localErr;
  {
    std::lock_guard lock(mu_);
    start = start_;
    localErr = localErr_;
  }
  if (!beginOpen(id)) return;
  if (!start) return openFailed(id, "the core was not started");
  if (!localErr.empty()) return openFailed(id, localErr);
  sendUnavailable(AppToCore::kOpenLocal);
  openFailed(id, kNoLocalShells);
}

base::Result<std::string> Core::keepersPlace(const core::v1::Start&) { return base::fail(kNoLocalShells); }

std::vector<terminal::v1::KeptTerminal> Core::ownKeptTerminals(const std::string&) { return {}; }

void Core::listenPages(const std::string&, const std::string&) {}

void Core::closePages() {}

}  // namespace norvo::bus
