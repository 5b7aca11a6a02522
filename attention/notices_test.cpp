/*
 * Exercises the notice list mainly through a table of scenarios, each run on a new Notices and
 * compared as one text line per notice plus the next identifier. That identifier shows whether a
 * step made a notice or refreshed one, even when the notice itself is gone. Separate tests cover
 * urgency and waiting keepers, when observers are told, and the wording of detail lines and ages.
 * Times are offsets from fixed points, so no result depends on the clock.
 */
#include "attention/notices.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

namespace norvo::attention {
namespace {

using namespace std::chrono_literals;
using Kind = Notice::Kind;

const TimePoint kT0 = TimePoint(std::chrono::hours(24 * 20000));

// A notice as one line: identifier, kind, title, place, and r (read) and p (passed).
std::string line(const Notice& n) {
  // Indexed by the enum's value, so the words must keep the order of Notice::Kind.
  static constexpr const char* kinds[] = {"message", "waiting", "finished", "failed", "trigger", "connection"};
  return fmt::format("{} {} {} @{}{}{}", n.id, kinds[static_cast<int>(n.kind)], n.title, n.place, n.read ? " r" : "",
                     n.passed ? " p" : "");
}
std::vector<std::string> lines(const Notices& notices) {
  std::vector<std::string> out;
  for (const auto& n : notices.items()) out.push_back(line(n));
  return out;
}
// Body and place are fixed, since merging depends on terminal, kind, read state and time, which
// the cases vary.
void add(Notices& n, Kind kind, const std::string& title, std::uint64_t terminal, TimePoint at,
         const std::string& keeper = "") {
  n.add(kind, title, "body", "here", terminal, keeper, at);
}
Pushed pushed(const std::string& id, const std::string& title, const std::string& state, TimePoint at,
              const std::string& keeper = "k-p") {
  return Pushed{id, title, "pushed body", "HOST-1", keeper, state, at};
}

// One scenario. Identifiers start at 1, so nextID is one more than the number of notices ever
// made; a refresh or a repeated push adds nothing to it.
struct Case {
  std::string name;
  std::function<void(Notices&)> act;
  std::vector<std::string> expected;  // the list, front first
  std::int64_t nextID;
  // In place of the whole list, for long ones.
  std::function<void(const Notices&)> check = {};
};

TEST(Notices, EveryCaseOfAddingMarkingAndTakingPushesIn) {
  const std::vector<Case> cases = {
      {"under 10 s: the first refreshed at the front, its identifier kept",
       [](Notices& n) {
         // The third add skips the trigger of terminal 8, finds notice 1 only 3 s older and moves
         // it to the front. Two identifiers were used, so the next is 3.
         add(n, Kind::finished, "one", 7, kT0);
         add(n, Kind::trigger, "other", 8, kT0 + 1s);
         add(n, Kind::finished, "two", 7, kT0 + 3s);
       },
       {"1 finished two @here", "2 trigger other @here"}, 3},
      {"a negative difference refreshes too",
       [](Notices& n) {
         add(n, Kind::finished, "one", 7, kT0);
         add(n, Kind::finished, "two", 7, kT0 - 30s);
       },
       {"1 finished two @here"}, 2},
      {"exactly 10 s gives a second notice",
       [](Notices& n) {
         // The window's end is exclusive: 10 s is not under 10 s, so the match stays as it is and
         // a second notice is made.
         add(n, Kind::finished, "one", 7, kT0);
         add(n, Kind::finished, "two", 7, kT0 + 10s);
       },
       {"2 finished two @here", "1 finished one @here"}, 3},
      {"read in between gives a second notice",
       [](Notices& n) {
         add(n, Kind::finished, "one", 7, kT0);
         n.markRead(7, "");
         add(n, Kind::finished, "two", 7, kT0 + 3s);
       },
       {"2 finished two @here", "1 finished one @here r"}, 3},
      {"a newer read match is passed over for an older unread one",
       [](Notices& n) {
         // Notice 1 is read, so the add at 12 s makes notice 2. At 23 s that one is 11 s old, past
         // the window, which gives notice 3. With all read, the add at 24 s makes notice 4, and
         // the one at 25 s refreshes it.
         add(n, Kind::finished, "old", 7, kT0);
         n.markRead(7, "");
         add(n, Kind::finished, "unread", 7, kT0 + 12s);
         add(n, Kind::finished, "read", 7, kT0 + 23s);
         n.markAllRead();
         add(n, Kind::finished, "unread again", 7, kT0 + 24s);
         add(n, Kind::finished, "refreshed", 7, kT0 + 25s);
       },
       {"4 finished refreshed @here", "3 finished read @here r", "2 finished unread @here r", "1 finished old @here r"},
       5},
      {"another kind gives a second notice",
       [](Notices& n) {
         add(n, Kind::finished, "one", 7, kT0);
         add(n, Kind::failed, "two", 7, kT0 + 1s);
       },
       {"2 failed two @here", "1 finished one @here"}, 3},
      {"the 101st notice drops the last",
       [](Notices& n) {
         // Separate terminals keep notices one second apart from merging. The last insertion
         // pushes notice 1 off the back, leaving 101 down to 2.
         for (int i = 1; i <= 101; ++i) add(n, Kind::message, fmt::format("m{}", i), i, kT0 + std::chrono::seconds(i));
       },
       {}, 102,
       [](const Notices& n) {
         ASSERT_EQ(n.items().size(), 100u);
         EXPECT_EQ(line(n.items().front()), "101 message m101 @here");
         EXPECT_EQ(line(n.items().back()), "2 message m2 @here");
       }},
      {"a push taken in once, also after a clear; its place before \" \u00B7 \"",
       [](Notices& n) {
         // The repeat and the push after the clear are both ignored, so p2 gets identifier 2.
         // Pushes of equal time line up behind each other, hence 2, 3, 4. The dot in p4 has no
         // spaces around it, so it is no separator and the whole title becomes the place.
         n.addPushed(pushed("p1", "build box \u00B7 agent", "blocked", kT0));
         n.addPushed(pushed("p1", "build box \u00B7 agent", "blocked", kT0));
         n.clear();
         n.addPushed(pushed("p1", "build box \u00B7 agent", "blocked", kT0));
         n.addPushed(pushed("p2", "plain title", "done", kT0));
         n.addPushed(pushed("p3", "a \u00B7 b \u00B7 c", "command", kT0));
         n.addPushed(pushed("p4", "a\u00B7b", "notify", kT0));
       },
       {"2 finished plain title @plain title", "3 finished a \u00B7 b \u00B7 c @a", "4 message a\u00B7b @a\u00B7b"}, 5},
      {"pushes inserted by time, after notices of the same time",
       [](Notices& n) {
         // The adds leave 20 s in front of 0 s. The push at 10 s goes between them, the one at 20
         // s passes its equal and stops before 10 s, and the one from an hour earlier finds
         // nothing older and goes last.
         add(n, Kind::message, "old", 2, kT0);
         add(n, Kind::message, "new", 1, kT0 + 20s);
         n.addPushed(pushed("p1", "middle", "notify", kT0 + 10s));
         n.addPushed(pushed("p2", "same as new", "notify", kT0 + 20s));
         n.addPushed(pushed("p3", "oldest", "notify", kT0 - 1h));
       },
       {"2 message new @here", "4 message same as new @same as new", "3 message middle @middle", "1 message old @here",
        "5 message oldest @oldest"},
       6},
      {"a push older than every notice of a full list is dropped at once, its identifier kept",
       [](Notices& n) {
         // The push lands behind the hundred notices and is trimmed in the same call, yet it uses
         // up identifier 101, so the next is 102 and notice 1 is still last.
         for (int i = 1; i <= 100; ++i) add(n, Kind::message, "m", i, kT0);
         n.addPushed(pushed("p-old", "old", "notify", kT0 - 1h));
       },
       {}, 102,
       [](const Notices& n) {
         ASSERT_EQ(n.items().size(), 100u);
         EXPECT_EQ(n.items().back().id, 1);
         EXPECT_TRUE(n.pushes().contains("p-old"));
       }},
      {"markRead with terminal 0 and no keeper marks nothing; with a keeper only that keeper's",
       [](Notices& n) {
         // The third notice has neither terminal nor keeper, so it would be marked if markRead
         // compared the 0 and the empty text it is given.
         add(n, Kind::message, "a", 1, kT0, "k-a");
         add(n, Kind::message, "b", 2, kT0, "k-b");
         add(n, Kind::message, "none", 0, kT0, "");
         n.markRead(0, "");
         n.markRead(0, "k-b");
       },
       {"3 message none @here", "2 message b @here r", "1 message a @here"}, 4},
      {"markPassed: an empty keeper nothing, other kinds never",
       [](Notices& n) {
         // The first two share terminal and keeper and differ in kind, so the kind alone decides
         // which of them is passed.
         add(n, Kind::waiting, "w", 1, kT0, "k-a");
         add(n, Kind::finished, "f", 1, kT0, "k-a");
         add(n, Kind::waiting, "empty", 2, kT0, "");
         n.markPassed("");
         n.markPassed("k-a");
       },
       {"3 waiting empty @here", "2 finished f @here", "1 waiting w @here p"}, 4},
      {"clear keeps the next identifier",
       [](Notices& n) {
         add(n, Kind::message, "a", 1, kT0);
         n.clear();
         add(n, Kind::message, "b", 1, kT0);
       },
       {"2 message b @here"}, 3},
  };
  for (const auto& c : cases) {
    Notices notices;
    c.act(notices);
    SCOPED_TRACE(c.name);
    // A failed ASSERT inside check leaves just that function, so the next identifier is still
    // compared.
    if (c.check) c.check(notices);
    else EXPECT_EQ(lines(notices), c.expected);
    EXPECT_EQ(notices.nextID(), c.nextID);
  }
}

TEST(Notices, UrgentAndWaitingKeepers) {
  Notices n;
  EXPECT_FALSE(n.hasUrgent());
  add(n, Kind::finished, "f", 1, kT0, "k-f");
  EXPECT_FALSE(n.hasUrgent());
  add(n, Kind::waiting, "w", 2, kT0, "k-w");
  add(n, Kind::waiting, "w-none", 3, kT0, "");
  // The state "blocked" makes this a waiting notice, so its keeper is listed beside k-w, while
  // w-none has no keeper to list.
  n.addPushed(pushed("p", "t", "blocked", kT0, "k-pushed"));
  EXPECT_TRUE(n.hasUrgent());
  EXPECT_EQ(n.waitingKeepers(), (std::set<std::string>{"k-w", "k-pushed"}));
  // Read waiting notices still wait; passed ones no longer count.
  n.markAllRead();
  EXPECT_FALSE(n.hasUrgent());
  EXPECT_EQ(n.waitingKeepers(), (std::set<std::string>{"k-w", "k-pushed"}));
  n.markPassed("k-w");
  EXPECT_EQ(n.waitingKeepers(), (std::set<std::string>{"k-pushed"}));
  // The earlier notices are all read, so this is the one unread notice, and its passed flag alone
  // decides that nothing is urgent.
  add(n, Kind::waiting, "w2", 4, kT0, "k-w2");
  n.markPassed("k-w2");
  EXPECT_FALSE(n.hasUrgent());  // unread, but passed
  EXPECT_EQ(n.unreadCount(), 1u);
  add(n, Kind::connection, "c", 5, kT0);
  EXPECT_TRUE(n.hasUrgent());
}

TEST(Notices, ChangesNotifyAndNoChangeDoesNot) {
  Notices n;
  int told = 0;
  auto sub = n.subscribe([&] { ++told; });
  add(n, Kind::message, "a", 1, kT0);
  EXPECT_EQ(told, 1);
  // Neither call names a terminal or keeper, so no flag changes and the count stays at 1. Of the
  // two markAllRead calls below, the first alone finds something unread.
  n.markRead(0, "");
  n.markPassed("");
  EXPECT_EQ(told, 1);
  n.markAllRead();
  n.markAllRead();
  EXPECT_EQ(told, 2);
}

// The detail line names the place only where the title does not already,
// and a passed wait says so instead.
TEST(NoticeLines, DetailLineAndRelativeTime) {
  Notice n;
  n.title = "web-1 \u00B7 build finished";
  n.place = "web-1";
  EXPECT_EQ(detailLine(n), std::nullopt);
  n.title = "Finished";
  EXPECT_EQ(detailLine(n), "web-1");
  n.place.clear();
  EXPECT_EQ(detailLine(n), std::nullopt);
  // The place is still empty here, so the text shows that passed is tested before the place.
  n.passed = true;
  EXPECT_EQ(detailLine(n), "No longer waiting");

  const TimePoint now = TimePoint(std::chrono::hours(500000));
  // Covers the step from 59 s to one minute, and cut units: 400 / 365 days = 1 yr. The negative
  // entry puts the notice ahead of now, which gives the "in" wording.
  const std::vector<std::pair<Clock::duration, std::string>> cases = {
      {std::chrono::seconds(0), "0 sec. ago"},     {std::chrono::seconds(59), "59 sec. ago"},
      {std::chrono::seconds(60), "1 min. ago"},    {std::chrono::minutes(5), "5 min. ago"},
      {std::chrono::hours(2), "2 hr. ago"},        {std::chrono::hours(24), "1 day ago"},
      {std::chrono::hours(72), "3 days ago"},      {std::chrono::hours(24 * 14), "2 wk. ago"},
      {std::chrono::hours(24 * 61), "2 mo. ago"},  {std::chrono::hours(24 * 400), "1 yr. ago"},
      {-std::chrono::minutes(4), "in 4 min."}};
  for (const auto& [ago, text] : cases) EXPECT_EQ(relativeTime(now - ago, now), text);
}

}  // namespace
}  // namespace norvo::attention
