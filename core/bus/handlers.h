// The kind table: which handler each AppToCore kind reaches, and where it runs.
//
// Each handler family has a file of its own (start_handlers.cpp,
// ssh_handlers.cpp, ...) with one registration function; each kind it
// handles is one line there:
//
//   table.on(Kind::kCheckPattern, Runs::kDispatcher, &AppToCore::check_pattern, &Core::onCheckPattern);
//
// A kind whose subsystem this build does not carry is registered with
// `unavailable`, which answers with the kind's own answer message saying so
// (unbuilt.h); the family that brings the subsystem replaces that line with
// its handler.
#pragma once

#include <functional>
#include <map>

#include "base/timer.h"

#include "norvo/core/v1/core.pb.h"

namespace norvo::bus {

class Core;

using Kind = core::v1::AppToCore::KindCase;

// Where a handler runs: on the dispatcher thread, or in a background task of
// its own started for the one message (the dispatcher goes on at once).
enum class Runs { kDispatcher, kTask };

using Handler = std::function<void(Core&, const core::v1::AppToCore&)>;

struct Route {
  Runs runs = Runs::kDispatcher;
  Handler handler;
};

class HandlerTable {
 public:
  void on(Kind kind, Runs runs, Handler handler) { routes_[kind] = Route{runs, std::move(handler)}; }

  // Registers a method of Core that takes the kind's member of the envelope.
  template <class Member>
  void on(Kind kind, Runs runs, const Member& (core::v1::AppToCore::*get)() const,
          void (Core::*method)(const Member&)) {
    on(kind, runs, [get, method](Core& core, const core::v1::AppToCore& m) { (core.*method)((m.*get)()); });
  }

  // Registers a kind whose subsystem is not in this build.
  void unavailable(Kind kind, Runs runs);

  // The route of a kind, or null when the table lacks it.
  const Route* find(Kind kind) const {
    auto it = routes_.find(kind);
    return it == routes_.end() ? nullptr : &it->second;
  }

 private:
  std::map<Kind, Route> routes_;
};

// The table of every family, with the test replacements applied.
HandlerTable defaultHandlers();

// Replaces one kind's route in every core made afterwards. For tests that
// need a stand-in for a subsystem that cannot run in them; the app never
// calls it. clearTestHandlers() restores the families' own routes.
void setTestHandler(Kind kind, Runs runs, Handler handler);
void clearTestHandlers();

// How long the SSH pool of a core made afterwards keeps an unused
// connection: the pool's own linger unless a test set a shorter one (zero
// restores it). The app never calls setTestLinger.
void setTestLinger(base::Clock::duration linger);
base::Clock::duration poolLinger();

// The registration of each family (one file each).
void registerStartHandlers(HandlerTable& table);
void registerPatternHandlers(HandlerTable& table);
void registerKeyHandlers(HandlerTable& table);
void registerLocalHandlers(HandlerTable& table);
void registerKeptHandlers(HandlerTable& table);
void registerTerminalHandlers(HandlerTable& table);
void registerOutputHandlers(HandlerTable& table);
void registerFrontHandlers(HandlerTable& table);
void registerSSHHandlers(HandlerTable& table);
void registerKeyRequestHandlers(HandlerTable& table);
void registerHostKeyHandlers(HandlerTable& table);
void registerFileHandlers(HandlerTable& table);
void registerPageHandlers(HandlerTable& table);
void registerPushHandlers(HandlerTable& table);

}  // namespace norvo::bus
