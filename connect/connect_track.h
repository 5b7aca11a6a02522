// What a connecting pane shows of its connection: the four steps of the
// track with the state of each node and bar, the address line under the
// host's name, and the connection log as plain text.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/terminal_handle.h"

namespace norvo::connect {

namespace cv1 = ::norvo::core::v1;

enum class ConnectStep { kReaching = 0, kHostKey = 1, kLogin = 2, kShell = 3 };
inline constexpr std::array<ConnectStep, 4> kConnectSteps = {ConnectStep::kReaching, ConnectStep::kHostKey,
                                                             ConnectStep::kLogin, ConnectStep::kShell};

// The step a reported stage shows; a stage the app does not know is reaching.
ConnectStep stepOf(session::ConnectStage stage);
// "Reaching the host", "Checking its key", "Logging in", "Starting the shell".
std::string_view stepTitle(ConnectStep step);
// The symbol's name: "network", "checkmark.shield", "key", "terminal".
std::string_view stepSymbol(ConnectStep step);

// Where a step stands against the current one.
enum class StepState { kDone, kCurrent, kToCome };
StepState stepState(ConnectStep step, ConnectStep current);
// The node's accessibility value: "done", "in progress", "to come".
std::string_view stepValue(StepState state);

// The bar after a step: pending (empty), active (creeping to 85 %), done (full).
enum class BarState { kPending, kActive, kDone };
BarState barState(ConnectStep step, ConnectStep current);
// How full a bar ends once its animation is over.
double barTarget(BarState state);

// "SSH " + user "@" + host ":" port (22 for none) + " · via " + jump; empty without a destination.
std::string addressLine(const std::optional<cv1::Destination>& destination);

// The text the copy button copies: per attempt a header "Connecting at " +
// the attempt's start, then "+N ms  text" lines; attempts apart by an empty line.
using TimeText = std::function<std::string(session::TimePoint)>;
std::string connectLogText(const std::vector<session::ConnectLine>& lines, const TimeText& timeText);
// The id of the first line of an attempt, or none.
std::optional<std::int64_t> firstLineID(const std::vector<session::ConnectLine>& lines, std::int64_t attempt);
// The shown time of an attempt's start: abbreviated date and time with seconds, in local time.
std::string localTimeText(session::TimePoint at);

}  // namespace norvo::connect
