/*
 * Drives a terminal with raw escape sequences and checks the one status folded out of agent
 * records (OSC 7501) and the progress bar (OSC 9;4). Input goes through a Rig, which also collects
 * the replies and counts status notifications, so the tests can tell an ignored sequence from one
 * that was stored. Records and bar live in the emulator's side state and build up over a Rig's
 * life, so independent cases each need a new one. The last test feeds a terminal's own replay
 * sequences to a second terminal and expects the same state there.
 */
#include <gtest/gtest.h>

#include "engine/term/detail/codec.h"
#include "engine/term/detail/osc.h"
#include "engine/term/osc_test_support.h"

namespace norvo::term {
namespace {

using testing::Rig;

using testing::osc;
std::string record(std::string_view items) { return osc("7501;" + std::string(items)); }
// Titles and messages travel encoded because a bare ':' in their text would end the item.
std::string b64(std::string_view s) { return detail::encodeBase64(s); }

// A progress of -1 means no percentage; 0 is a real value and must stay distinct from it.
Status status(std::string state, int64_t progress = -1, bool indeterminate = false) {
  Status s;
  s.state = std::move(state);
  s.progress = progress;
  s.indeterminate = indeterminate;
  return s;
}

// Each row is a whole input history and the status it must fold to. Rank decides first and age
// breaks ties: done after working still gives working, while two working records give the later
// title. The app name is sent as plain text and cleaned, so the spaces and the control character
// U+0085 around "Claude" must vanish.
TEST(AgentStatus, Fold) {
  Status full = status("blocked", 40);
  full.kind = "permission";
  full.app = "Claude";
  full.title = "Allow?";
  full.message = "run ls";
  Status newest = status("working");
  newest.title = "second";
  struct Case {
    const char* name;
    std::string input;
    Status want;
  };
  const Case cases[] = {
      {"nothing", "", Status{}},
      {"rank beats age", record("id=a:state=done") + record("id=b:state=working"), status("working")},
      {"rank beats age, reversed", record("id=a:state=working") + record("id=b:state=done"), status("working")},
      {"newer of equal rank", record("id=a:state=working:title=" + b64("first")) +
                                  record("id=b:state=working:title=" + b64("second")),
       newest},
      {"blocked beats error beats working", record("id=a:state=error") + record("id=b:state=blocked") +
                                                record("id=c:state=working"),
       status("blocked")},
      {"record replaced whole", record("id=a:state=blocked:title=" + b64("x")) + record("id=a:state=idle"),
       status("idle")},
      {"every field", record("id=a:state=blocked:kind=permission:app= Claude\xc2\x85 :progress=40:title=" +
                             b64("Allow?") + ":msg=" + b64("run ls")),
       full},
      {"record progress beats the bar", record("state=blocked:progress=40") + osc("9;4;3"), status("blocked", 40)},
      {"bar without percent", osc("9;4;1"), status("", -1)},
      {"bar indeterminate", osc("9;4;3;50"), status("", -1, true)},
      {"bar clamps", osc("9;4;1;150"), status("", 100)},
      {"bar negative clamps", osc("9;4;1;-5"), status("", 0)},
      {"error keeps previous percent", osc("9;4;1;30") + osc("9;4;2"), status("", 30)},
      {"paused takes a given percent", osc("9;4;1;30") + osc("9;4;4;70"), status("", 70)},
      {"bar removed", osc("9;4;1;30") + osc("9;4;0"), status("")},
      {"bar under a record without progress", record("state=working") + osc("9;4;1;60"), status("working", 60)},
      {"empty state text means remove", osc("9;4;1;30") + osc("9;4;;"), status("")},
      {"bar state out of range", osc("9;4;1;30") + osc("9;4;5;10"), status("", 30)},
      {"bar state not a number", osc("9;4;1;30") + osc("9;4;x;10"), status("", 30)},
  };
  for (const Case& c : cases) {
    Rig r;
    r << c.input;
    EXPECT_EQ(r.term().status(), c.want) << c.name;
  }
}

// One bad item discards the whole record, even beside a valid state. The count of changes proves
// nothing was stored, which an empty status alone would not.
TEST(AgentStatus, MalformedRecordsAreDroppedWhole) {
  const std::string cases[] = {
      "state=working:progress=101",
      "state=working:progress=-1",
      "state=working:progress=x",
      "state=working:title=" + b64(std::string(200, 't')),
      "state=working:msg=" + b64(std::string(2049, 'm')),
      "state=working:title=!!",
      "state=working:junk",
      "state=sleeping",
      "id=a",
      "",
      "state=working:app=" + std::string(4096, 'a'),
  };
  for (const std::string& c : cases) {
    Rig r;
    r << record(c);
    EXPECT_EQ(r.term().status(), Status{}) << c;
    EXPECT_EQ(r.statusChanges, 0) << c;
  }
  Rig r;
  // "state=working:app=" is 18 characters, so this argument is exactly 4096 long. An overlong app
  // name is cut to its limit, whereas an overlong title or message rejects the record.
  r << record("state=working:app=" + std::string(4096 - 18, 'a'));
  EXPECT_EQ(r.term().status().app, std::string(detail::kMaxRecordApp, 'a')) << "4096 bytes are taken";
  // Neither record has an id, so this one replaces the previous one under the empty id.
  r << record("state=working:title=" + b64(std::string(192, 't')));
  EXPECT_EQ(r.term().status().title.size(), 192u) << "192 decoded bytes are taken";
}

TEST(AgentStatus, ChangesAreReported) {
  Rig r;
  r << record("state=working");
  r << record("state=working");
  EXPECT_EQ(r.statusChanges, 2) << "also when the record did not change";
  r << osc("9;4;1;10") << osc("9;4;1;10");
  EXPECT_EQ(r.statusChanges, 3) << "an unchanged bar is no change";
  r << record("id=nobody:state=clear");
  EXPECT_EQ(r.statusChanges, 3) << "clearing nothing is no change";
  // The literal is split because "\x1bc" would be read as a single hex escape that takes in the c.
  r << "\x1b" "c";
  EXPECT_EQ(r.statusChanges, 4);
  EXPECT_EQ(r.term().status(), Status{}) << "a full reset forgets records and bar";
  r << "\x1b" "c";
  EXPECT_EQ(r.statusChanges, 4);
}

// Clearing "a" also takes "a/b", but "ab" stays since the character after the prefix is not '/'.
// Had "a/b" survived, its blocked state would outrank done.
TEST(AgentStatus, ClearTakesChildrenNotNamesakes) {
  Rig r;
  r << record("id=a:state=working") << record("id=a/b:state=blocked") << record("id=ab:state=done");
  r << record("id=a:state=clear");
  EXPECT_EQ(r.term().status(), status("done"));
  r << record("id=x:state=error") << record("state=clear");
  EXPECT_EQ(r.term().status(), Status{}) << "clear without id removes everything";
}

TEST(AgentStatus, OldestRecordGoesPastTheLimit) {
  Rig r;
  r << record("id=first:state=blocked");
  // Starts at 1 because "first" already fills a slot, so the loop ends exactly at the limit with
  // nothing pushed out.
  for (size_t i = 1; i < detail::kMaxRecords; ++i) r << record("id=r" + std::to_string(i) + ":state=idle");
  EXPECT_EQ(r.term().status().state, "blocked");
  // Eviction goes by age and ignores rank: the blocked record leaves although it was deciding the
  // status.
  r << record("id=last:state=idle");
  EXPECT_EQ(r.emu().side.records.size(), detail::kMaxRecords);
  EXPECT_EQ(r.term().status().state, "idle") << "the 257th identifier pushed out the oldest";
}

TEST(AgentStatus, EndActiveKeepsFinishedStates) {
  Rig r;
  r << record("id=w:state=working") << record("id=b:state=blocked") << record("id=d:state=done")
    << record("id=e:state=error") << record("id=i:state=idle");
  // Two records go in one call, yet a single notification is expected.
  const int before = r.statusChanges;
  r.term().endActive();
  EXPECT_EQ(r.term().status(), status("error"));
  EXPECT_EQ(r.emu().side.records.size(), 3u);
  EXPECT_EQ(r.statusChanges, before + 1);
  r.term().endActive();
  EXPECT_EQ(r.statusChanges, before + 1);
  r << record("id=w:state=working") << osc("133;A");
  EXPECT_EQ(r.term().status(), status("error")) << "a prompt ends the active states";
}

TEST(AgentStatus, CapabilityQuery) {
  Rig r;
  // Anything that starts with '?' is a query, and each answer ends with the same terminator as its
  // query.
  r << osc("7501;?", false) << osc("7501;?anything");
  const std::string caps = "7501;?:states=working,blocked,done,error,idle,clear:kinds=permission,question,auth";
  EXPECT_EQ(r.replies, osc(caps, false) + osc(caps));
}

TEST(AgentStatus, ReplayGivesTheSameStatus) {
  const std::string histories[] = {
      record("id=a:state=done:app=x:title=" + b64("t1") + ":msg=" + b64("m1")) +
          record("id=b/c:state=working:kind=question:progress=0") + record("state=idle") + osc("9;4;1;35"),
      record("id=a:state=working") + record("id=b:state=working:title=" + b64("newer")),
      osc("9;4;3") + osc("9;4;2"),  // error bar without a percent, after an indeterminate one
      osc("9;4;1;20") + osc("9;4;4"),
  };
  for (const std::string& h : histories) {
    Rig r;
    r << h;
    const std::string prefix = r.term().modeSequences();
    Rig fresh;
    fresh << prefix;
    EXPECT_EQ(fresh.term().status(), r.term().status()) << prefix;
    // Compared directly because the status can hide the bar: in the first history the working
    // record's progress of 0 wins over the bar's 35.
    EXPECT_EQ(fresh.emu().side.progress, r.emu().side.progress) << prefix;
    EXPECT_EQ(fresh.term().modeSequences(), prefix) << "records keep their order";
  }
  Rig r;
  r << record("id=a:state=done") << record("id=b:state=working:title=" + b64("T"));
  // Items come out in a fixed order, state first, whatever order they arrived in. The "==" padding
  // survives being read back because an item is split at its first '='.
  EXPECT_EQ(r.term().modeSequences(), record("state=done:id=a") + record("state=working:id=b:title=VA=="));
}

}  // namespace
}  // namespace norvo::term
