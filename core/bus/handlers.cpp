#include "core/bus/handlers.h"

#include <mutex>

#include "core/bus/core.h"

namespace norvo::bus {
namespace {

std::mutex testMu;
std::map<Kind, Route>& testRoutes() {
  static std::map<Kind, Route> routes;
  return routes;
}

}  // namespace

void HandlerTable::unavailable(Kind kind, Runs runs) {
  on(kind, runs, [](Core& core, const core::v1::AppToCore& message) { core.answerUnavailable(message); });
}

HandlerTable defaultHandlers() {
  HandlerTable table;
  registerStartHandlers(table);
  registerPatternHandlers(table);
  registerKeyHandlers(table);
  registerLocalHandlers(table);
  registerKeptHandlers(table);
  registerTerminalHandlers(table);
  registerOutputHandlers(table);
  registerFrontHandlers(table);
  registerSSHHandlers(table);
  registerKeyRequestHandlers(table);
  registerHostKeyHandlers(table);
  registerFileHandlers(table);
  registerPageHandlers(table);
  registerPushHandlers(table);
  std::lock_guard lock(testMu);
  for (const auto& [kind, route] : testRoutes()) table.on(kind, route.runs, route.handler);
  return table;
}

void setTestHandler(Kind kind, Runs runs, Handler handler) {
  std::lock_guard lock(testMu);
  testRoutes()[kind] = Route{runs, std::move(handler)};
}

void clearTestHandlers() {
  std::lock_guard lock(testMu);
  testRoutes().clear();
}

}  // namespace norvo::bus
