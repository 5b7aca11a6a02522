/*
 * Checks both forms of a keeper's end record: the sentence, compared word for word, and the
 * message, compared field by field. Records come from one helper whose defaults leave out the
 * time, exit, client and signal, so each case names only what it is about. Unknown words for `how`
 * are covered in both tests.
 */
#include "core/bus/keeper_end.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace norvo::bus {
namespace {

using core::v1::KeeperEnd;

// The default time of 0 counts as unknown, so sentences built from it carry no date.
keeper::End endOf(std::string how, std::int64_t ended = 0, std::optional<keeper::Exit> exit = std::nullopt,
                  std::optional<keeper::Who> by = std::nullopt, std::string signal = "") {
  keeper::End e;
  e.keeperId = "0123456789abcdef";
  e.how = std::move(how);
  e.ended = ended;
  e.exit = std::move(exit);
  e.by = std::move(by);
  e.signal = std::move(signal);
  return e;
}

// The time zone is set to UTC first because the sentence uses local time, and the expected texts
// would otherwise depend on the machine. The setting stays in place for the rest of the process.
TEST(EndSentence, SaysHowTheShellEnded) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The two odd seconds show that the sentence drops seconds: 09:05:02 is expected as 09:05.
  constexpr std::int64_t kMarch7 = 1741338302;  // 2025-03-07 09:05:02 UTC
  const keeper::Exit code0{0, ""};
  // The code of -1 must not show up in any sentence, as the signal's name takes its place.
  const keeper::Exit hup{-1, "SIGHUP"};
  struct Case {
    keeper::End end;
    std::string sentence;
  };
  // The cases pair ends with and without a program exit, a time and a client name. A client with
  // an id but an empty name must read like no client at all, and an unknown word with an exit must
  // leave no dangling "then".
  const Case cases[] = {
      {endOf("lost"), "its keeper stopped without a word (killed, or the machine went down); found"},
      {endOf("closed", 0, code0),
       "its program exited with code 0, then it was closed by a device that did not say which"},
      {endOf("closed", kMarch7, std::nullopt, keeper::Who{"laptop", "id-1"}),
       "it was closed by laptop at 2025-03-07 09:05"},
      {endOf("closed", 0, std::nullopt, keeper::Who{"", "id-1"}), "it was closed by a device that did not say which"},
      {endOf("", 0, hup), "its program was ended by SIGHUP"},
      {endOf("vanished"), "it ended"},
      {endOf("vanished", kMarch7), "it ended at 2025-03-07 09:05"},
      {endOf("expired", kMarch7, code0), "its program exited with code 0, then no device opened it for a day; it ended at 2025-03-07 09:05"},
      {endOf("stopped", 0, hup), "its program was ended by SIGHUP, then it was stopped"},
      {endOf("signalled", 0, std::nullopt, std::nullopt, "SIGTERM"), "its keeper was ended by SIGTERM"},
  };
  for (const Case& c : cases) EXPECT_EQ(endSentence(c.end), c.sentence) << c.end.how;
}

TEST(KeeperEnd, CarriesTheRecordsFields) {
  EXPECT_FALSE(keeperEnd(std::nullopt).has_value());

  struct Case {
    std::string how;
    KeeperEnd::How want;
    // What the message should hold, not what the record is given: the loop puts SIGTERM into every
    // record, and only the signalled one may pass it on.
    std::string keeperSignal;
  };
  const Case cases[] = {
      {"closed", KeeperEnd::HOW_CLOSED, ""},   {"stopped", KeeperEnd::HOW_STOPPED, ""},
      {"expired", KeeperEnd::HOW_EXPIRED, ""}, {"lost", KeeperEnd::HOW_LOST, ""},
      {"signalled", KeeperEnd::HOW_SIGNALLED, "SIGTERM"}, {"other", KeeperEnd::HOW_UNSPECIFIED, ""},
  };
  for (const Case& c : cases) {
    // The program's SIGKILL differs from the keeper's SIGTERM, so a mix-up of the two signal
    // fields would fail the checks.
    auto got = keeperEnd(endOf(c.how, 1700000000, keeper::Exit{-1, "SIGKILL"}, keeper::Who{"laptop", "id-1"}, "SIGTERM"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->how(), c.want) << c.how;
    EXPECT_EQ(got->keeper_signal(), c.keeperSignal) << c.how;
    EXPECT_EQ(got->ended(), 1700000000);
    EXPECT_EQ(got->by(), "laptop");
    EXPECT_EQ(got->by_id(), "id-1");
    EXPECT_TRUE(got->exited());
    EXPECT_EQ(got->exit_code(), -1);
    EXPECT_EQ(got->signal(), "SIGKILL");
  }
  // Without an exit or a client in the record, the message's fields must stay at their defaults.
  auto bare = keeperEnd(endOf("lost"));
  EXPECT_FALSE(bare->exited());
  EXPECT_EQ(bare->by(), "");
}

}  // namespace
}  // namespace norvo::bus
