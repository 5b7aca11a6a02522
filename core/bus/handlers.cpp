/*
 * Builds the table that routes message kinds to handlers, from the families' registrations with
 * the test replacements laid over them. The replacements and the test linger are process-wide
 * state under testMu, read at the moment a table or linger is asked for.
 */
#include "core/bus/handlers.h"

#include <mutex>

#include "core/bus/core.h"
#include "core/sshc/pool.h"

namespace norvo::bus {
namespace {

std::mutex testMu;
base::Clock::duration testLinger{};  // testMu
// Callers hold testMu for as long as they use the returned reference.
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
  // Comes last because `on` overwrites a kind's route; handlers are copied, so clearing the
  // replacements later leaves this table as built.
  for (const auto& [kind, route] : testRoutes()) table.on(kind, route.runs, route.handler);
  return table;
}

void setTestHandler(Kind kind, Runs runs, Handler handler) {
  std::lock_guard lock(testMu);
  testRoutes()[kind] = Route{runs, std::move(handler)};
}

void clearTestHandlers() {
  std::lock_guard lock(testMu);
  // Leaves testLinger as it was set.
  testRoutes().clear();
}

}  // namespace norvo::bus

namespace norvo::bus {

void setTestLinger(base::Clock::duration linger) {
  std::lock_guard lock(testMu);
  testLinger = linger;
}

base::Clock::duration poolLinger() {
  std::lock_guard lock(testMu);
  // A negative linger counts as unset, like zero.
  return testLinger > base::Clock::duration::zero() ? testLinger : base::Clock::duration(sshc::kPoolLinger);
}

}  // namespace norvo::bus
