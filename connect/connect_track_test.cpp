// The connection track's steps, nodes and bars, the address line and the
// copied connection log.
#include "connect/connect_track.h"

#include <gtest/gtest.h>

namespace norvo::connect {
namespace {

TEST(ConnectTrack, StepsOfStages) {
  EXPECT_EQ(stepOf(cv1::ConnectProgress::STAGE_UNSPECIFIED), ConnectStep::kReaching);
  EXPECT_EQ(stepOf(cv1::ConnectProgress::STAGE_HOST_KEY), ConnectStep::kHostKey);
  EXPECT_EQ(stepOf(cv1::ConnectProgress::STAGE_LOGIN), ConnectStep::kLogin);
  EXPECT_EQ(stepOf(cv1::ConnectProgress::STAGE_SHELL), ConnectStep::kShell);
  // 17 has no case in stepOf, so this covers the default branch.
  EXPECT_EQ(stepOf(static_cast<session::ConnectStage>(17)), ConnectStep::kReaching) << "a stage not known here";
  // At login: the first two done, login in progress, the shell to come; bars done, done, active.
  std::string nodes, bars;
  for (auto step : kConnectSteps) {
    nodes += std::string(stepValue(stepState(step, ConnectStep::kLogin))) + "|";
    // A bar joins a step to the next one, so the shell, being last, has none and is left out.
    if (step != ConnectStep::kShell) bars += std::to_string(barTarget(barState(step, ConnectStep::kLogin))) + "|";
  }
  EXPECT_EQ(nodes, "done|done|in progress|to come|");
  // std::to_string writes a double with six decimals, hence 0.850000 for the active bar's 0.85.
  EXPECT_EQ(bars, "1.000000|1.000000|0.850000|");
  // Login lies ahead of reaching, so its bar is pending and stays empty.
  EXPECT_EQ(barTarget(barState(ConnectStep::kLogin, ConnectStep::kReaching)), 0);
  EXPECT_EQ(stepTitle(ConnectStep::kHostKey), "Checking its key");
  EXPECT_EQ(stepSymbol(ConnectStep::kHostKey), "checkmark.shield");
}

TEST(ConnectTrack, AddressLines) {
  auto d = [](std::string user, std::uint32_t port, std::string jump) {
    cv1::Destination out;
    out.set_host("box");
    out.set_user(std::move(user));
    out.set_port(port);
    out.set_jump(std::move(jump));
    return std::optional<cv1::Destination>(out);
  };
  EXPECT_EQ(addressLine(std::nullopt), "");
  // Port 0 means none was given and shows as 22.
  EXPECT_EQ(addressLine(d("ann", 0, "")), "SSH ann@box:22");
  EXPECT_EQ(addressLine(d("", 2222, "")), "SSH box:2222");
  // The jump text is shown as it is, with its own user, and an explicit 22 reads the same as an
  // unset port.
  EXPECT_EQ(addressLine(d("ann", 22, "j@hop")), "SSH ann@box:22 \u00b7 via j@hop");
}

TEST(ConnectTrack, LogText) {
  // Both lines of attempt 1 share this start; attempt 2 begins five seconds later, so the fake
  // clock text can tell the two apart.
  const auto t0 = session::TimePoint{} + std::chrono::hours(1000);
  std::vector<session::ConnectLine> lines = {
      {1, 1, t0, 0, cv1::ConnectProgress::STAGE_REACHING, "Reaching box"},
      {2, 1, t0, 250, cv1::ConnectProgress::STAGE_REACHING, "Could not reach box"},
      {3, 2, t0 + std::chrono::seconds(5), 3, cv1::ConnectProgress::STAGE_LOGIN, "Logging in"},
  };
  // Counts the time texts asked for, to show that they are made per attempt and not per line.
  int calls = 0;
  auto time = [&](session::TimePoint at) {
    ++calls;
    return at == t0 ? std::string("T0") : std::string("T5");
  };
  EXPECT_EQ(connectLogText(lines, time),
            "Connecting at T0\n+0 ms  Reaching box\n+250 ms  Could not reach box\n\nConnecting at T5\n+3 ms  Logging in");
  // Three lines in two attempts ask for two time texts.
  EXPECT_EQ(calls, 2);
  // Without lines there is no header either, so the result is empty.
  EXPECT_EQ(connectLogText({}, time), "");
  // The second argument is an attempt and the result a line id: attempt 2 starts with the line
  // whose id is 3.
  EXPECT_EQ(firstLineID(lines, 2), 3);
  EXPECT_EQ(firstLineID(lines, 3), std::nullopt);
}

}  // namespace
}  // namespace norvo::connect
