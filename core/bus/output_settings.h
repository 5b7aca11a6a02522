// What the app sets about how the core treats terminal output: the output
// triggers of a terminal and the colours of every terminal, turned from
// their wire form into the emulator's.
#pragma once

#include <vector>

#include "base/error.h"
#include "engine/term/color.h"
#include "engine/term/trigger.h"
#include "terminal/v1/terminal.pb.h"

namespace norvo::bus {

using WireTriggers = google::protobuf::RepeatedPtrField<terminal::v1::TerminalTrigger>;

// One emulator trigger per wire trigger, in order; the first pattern that
// does not compile fails the whole list with "trigger %q: <compiler's text>".
[[nodiscard]] base::Result<std::vector<term::Trigger>> compileTriggers(const WireTriggers& triggers);

// The emulator's default colours with the message's foreground, background
// and cursor (always; an absent value is black) and its first 16 palette
// entries over them.
term::Colors colorsOf(const terminal::v1::TerminalColors& message);

}  // namespace norvo::bus
