#include <gtest/gtest.h>

#include <vector>

#include "core/bus/remote.h"

namespace norvo::bus {
namespace {

using namespace std::chrono_literals;
using Waited = Kick::Waited;

// Runs `retry` with attempts that fail `failures` times and a wait that the
// test drives: each wait is recorded and ends as `ends` says (elapsed when
// the list runs out).
struct Driven {
  int attempts = 0;
  std::vector<std::chrono::seconds> waits;
};

Driven drive(int failures, const std::vector<Waited>& ends) {
  Driven d;
  retry([&] { return ++d.attempts > failures ? Attempt::kDone : Attempt::kAgain; },
        [&](std::chrono::seconds wait) {
          d.waits.push_back(wait);
          return d.waits.size() <= ends.size() ? ends[d.waits.size() - 1] : Waited::kElapsed;
        });
  return d;
}

TEST(Retry, WaitsGrowToThirtySecondsAndKicksDoNotShortenThem) {
  struct Case {
    const char* name;
    int failures;
    std::vector<Waited> ends;
    int attempts;
    std::vector<std::chrono::seconds> waits;
  };
  const Case cases[] = {
      {"back at once", 0, {}, 1, {}},
      {"a host that stays away", 8, {}, 9, {1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s}},
      // A kick during a 30-second wait starts the next attempt at once; the wait after it is 30 seconds still.
      {"kicked at 30", 7, {Waited::kElapsed, Waited::kElapsed, Waited::kElapsed, Waited::kElapsed, Waited::kElapsed,
                           Waited::kKicked},
       8, {1s, 2s, 4s, 8s, 16s, 30s, 30s}},
      {"kicked early", 3, {Waited::kKicked, Waited::kKicked}, 4, {1s, 2s, 4s}},
      {"closed while waiting", 5, {Waited::kElapsed, Waited::kEnded}, 2, {1s, 2s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Driven d = drive(c.failures, c.ends);
    EXPECT_EQ(d.attempts, c.attempts);
    EXPECT_EQ(d.waits, c.waits);
  }
}

TEST(Retry, KicksCoalesceIntoOneEarlyEnd) {
  Kick kick;
  auto ctx = base::Context::withCancel(base::Context::background());
  for (int i = 0; i < 3; ++i) kick.signal();
  EXPECT_EQ(kick.wait(ctx, 1h), Waited::kKicked);
  EXPECT_EQ(kick.wait(ctx, 1ms), Waited::kElapsed);
  ctx.cancel();
  kick.signal();
  EXPECT_EQ(kick.wait(ctx, 1h), Waited::kEnded);
}

}  // namespace
}  // namespace norvo::bus
