/*
 * Turns a connection's reported stage and its log into the texts, states and fill levels that a
 * pane shows. stepOf maps a stage to the current step; stepState and barState then place each step
 * against it, and stepValue and barTarget turn those states into a text and a fill level.
 * addressLine and connectLogText work apart from the steps, and localTimeText has the signature
 * connectLogText wants for its time function. No function keeps state between calls.
 */
#include "connect/connect_track.h"
#include "base/text.h"

#include <ctime>

namespace norvo::connect {

ConnectStep stepOf(session::ConnectStage stage) {
  // Switching on the plain integer lets a stage without a case, such as 17, land in the default
  // and show as reaching.
  switch (static_cast<int>(stage)) {
    case cv1::ConnectProgress::STAGE_HOST_KEY:
      return ConnectStep::kHostKey;
    case cv1::ConnectProgress::STAGE_LOGIN:
      return ConnectStep::kLogin;
    case cv1::ConnectProgress::STAGE_SHELL:
      return ConnectStep::kShell;
    default:
      return ConnectStep::kReaching;
  }
}

std::string_view stepTitle(ConnectStep step) {
  switch (step) {
    case ConnectStep::kReaching:
      return "Reaching the host";
    case ConnectStep::kHostKey:
      return "Checking its key";
    case ConnectStep::kLogin:
      return "Logging in";
    case ConnectStep::kShell:
      return "Starting the shell";
  }
  // Reached only by a value outside the enum, which gives an empty text.
  return {};
}

std::string_view stepSymbol(ConnectStep step) {
  switch (step) {
    case ConnectStep::kReaching:
      return "network";
    case ConnectStep::kHostKey:
      return "checkmark.shield";
    case ConnectStep::kLogin:
      return "key";
    case ConnectStep::kShell:
      return "terminal";
  }
  return {};
}

// Relies on the enumerators being numbered in track order: with kLogin (2) current, kHostKey (1)
// is done and kShell (3) is to come.
StepState stepState(ConnectStep step, ConnectStep current) {
  if (step < current) return StepState::kDone;
  return step == current ? StepState::kCurrent : StepState::kToCome;
}

std::string_view stepValue(StepState state) {
  switch (state) {
    case StepState::kDone:
      return "done";
    case StepState::kCurrent:
      return "in progress";
    case StepState::kToCome:
      return "to come";
  }
  return {};
}

BarState barState(ConnectStep step, ConnectStep current) {
  if (step < current) return BarState::kDone;
  return step == current ? BarState::kActive : BarState::kPending;
}

double barTarget(BarState state) {
  switch (state) {
    case BarState::kPending:
      return 0;
    case BarState::kActive:
      return 0.85;
    case BarState::kDone:
      return 1;
  }
  return 0;
}

std::string addressLine(const std::optional<cv1::Destination>& d) {
  if (!d) return {};
  std::string line = "SSH ";
  // User and jump are optional parts, while the port is written even when unset: port 0 on "box"
  // gives "SSH box:22".
  if (!d->user().empty()) line += d->user() + "@";
  line += base::hostAndPort(d->host(), d->port() == 0 ? 22 : d->port());
  if (!d->jump().empty()) line += " \u00b7 via " + d->jump();
  return line;
}

std::string connectLogText(const std::vector<session::ConnectLine>& lines, const TimeText& timeText) {
  std::vector<std::string> out;
  // 0 stands for "no attempt seen yet", so attempt numbers must differ from 0 for the first header
  // to appear.
  std::int64_t previous = 0;
  for (const auto& line : lines) {
    // A header starts wherever the attempt number changes, so the lines of one attempt have to
    // stand next to each other.
    if (line.attempt != previous) {
      if (previous != 0) out.emplace_back();
      out.push_back("Connecting at " + timeText(line.began));
      previous = line.attempt;
    }
    out.push_back("+" + std::to_string(line.elapsedMS) + " ms  " + line.text);
  }
  std::string text;
  // Newlines go between entries only; the text does not end in one, and no lines give an empty
  // text.
  for (std::size_t i = 0; i < out.size(); ++i) text += (i == 0 ? "" : "\n") + out[i];
  return text;
}

std::optional<std::int64_t> firstLineID(const std::vector<session::ConnectLine>& lines, std::int64_t attempt) {
  for (const auto& line : lines)
    if (line.attempt == attempt) return line.id;
  return std::nullopt;
}

std::string localTimeText(session::TimePoint at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  // localtime_r fills this local struct, so calls on several threads do not share a result as they
  // would with localtime.
  std::tm local{};
  ::localtime_r(&t, &local);
  char buffer[64];
  // The month name from %b follows the process's C locale.
  std::strftime(buffer, sizeof buffer, "%d %b %Y, %H:%M:%S", &local);
  return buffer;
}

}  // namespace norvo::connect
