// The texts and flags of a running shell's card and tile on the hosts page,
// also used by the "Continue a shell" question: the short state text, the
// status dot's tooltip and colour, the card's action, title and candidate
// lines. Computed from the shell each time it is drawn.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/running_shells.h"

namespace norvo::connect {

// Ended by a signal in the crash set.
bool isCrash(const session::RunningShell& shell);
// A crash, a lost connection or a host not reached for long.
bool isTrouble(const session::RunningShell& shell);
std::string stateText(const session::RunningShell& shell, session::TimePoint now);
std::string helpText(const session::RunningShell& shell);
// "Remove", "Reconnect" or none.
std::optional<std::string> actionTitle(const session::RunningShell& shell);
bool canRemove(const session::RunningShell& shell);
std::optional<std::string> idleText(const session::RunningShell& shell, session::TimePoint now);

// The dot's colour by the state.
enum class DotTone { kTrouble, kQuiet, kWaiting, kGood };
DotTone dotTone(const session::RunningShell& shell);

// `text` without words that read as identifiers: a UUID, or 12 or more
// hexadecimal digits (dashes aside) holding at least one decimal digit.
std::string withoutIdentifiers(std::string_view text);
// One of the plain shell names, or "shell".
bool countsAsNoName(std::string_view name);
std::string cardTitle(const session::RunningShell& shell, bool inGroup);
// Candidate second lines, longest first; the card shows the first that fits.
std::vector<std::string> cardLines(const session::RunningShell& shell, bool inGroup, session::TimePoint now);

}  // namespace norvo::connect
