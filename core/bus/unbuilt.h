// Requests whose subsystem this build does not carry yet.
//
// The app waits on each request's id, so every such request still gets an
// answer message of its own: after the checks that need no connection (a
// malformed request hears what is wrong with it now, as it will later), its
// error says "<kind> is not available in this build". Kinds that have no
// answer (cancels, answers to questions, check_connections, stop_forward of a
// forward that cannot be running) are dropped without a word. The family
// that brings a subsystem replaces its kinds' `unavailable` registrations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "norvo/core/v1/core.pb.h"

namespace norvo::bus {

// The highest TCP port.
inline constexpr std::uint32_t kMaxPort = 65535;
// What a request that needs a started core hears before the first start.
inline constexpr const char* kNotStarted = "the core was not started";

// The first fault of `message` that needs no host to find, as its answer's
// error text; empty when there is none. `start` is null before the first
// start message; `localUser` names the user of a destination without one.
std::string requestFault(const core::v1::AppToCore& message, const core::v1::Start* start,
                         const std::string& localUser);

// The answer message of `message` carrying `error` (a failed Transfer or
// Forward, a last Info or Found); nothing for a kind without an answer.
std::optional<core::v1::CoreToApp> answerWithError(const core::v1::AppToCore& message, const std::string& error);

// "user@host", with ":port" unless the port is 22; a destination without a
// user or port takes `localUser` and 22.
std::string hostLabel(const core::v1::Destination& destination, const std::string& localUser);

}  // namespace norvo::bus
