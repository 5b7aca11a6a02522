#include "engine/keeper/kept_output.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace norvo::keeper {
namespace {

// Records what the store feeds it; its prefix names how much it has seen.
struct RecordingModes : ModesTerminal {
  std::string seen;
  std::vector<std::pair<TermSize, std::size_t>> writes;  // size in force, length
  TermSize size;
  void resize(TermSize s) override { size = s; }
  void write(std::string_view b) override {
    seen += b;
    writes.push_back({size, b.size()});
  }
  std::string modeSequences() override { return fmt::format("<{}>", seen.size()); }
};

constexpr TermSize k80x24{80, 24};
constexpr TermSize k120x40{120, 40};

TEST(KeptOutput, ReplayStartsAtZeroUpToTheLimitThenAtACleanPoint) {
  struct Case {
    std::string name;
    std::string data;
    std::size_t start;
  } cases[] = {
      {"exactly the limit", std::string(kKeptBytes, 'a'), 0},
      // 1,048,586 bytes: the window begins at offset 10.
      {"ESC in the window", std::string(20, 'a') + "\x1b[m" + std::string(kKeptBytes - 13, 'b'), 20},
      {"LF in the window", std::string(20, 'a') + "\n" + std::string(kKeptBytes - 11, 'b'), 21},
      // Window begins at offset 3: two continuation bytes, then text.
      {"continuation bytes", "abc\x80\x80" + std::string(kKeptBytes - 2, 'x'), 5},
      // The window begins at offset 1; its first LF lies past the search.
      {"LF past the search",
       "a" + std::string(kCleanSearch, 'b') + "\n" + std::string(kKeptBytes - kCleanSearch - 1, 'c'), 1},
  };
  for (auto& c : cases) {
    RecordingModes modes;
    KeptOutput k(modes, k80x24);
    k.keep(c.data);
    auto parts = k.keptOutput();
    ASSERT_EQ(parts.size(), 1u) << c.name;
    EXPECT_EQ(parts[0].size, k80x24);
    const std::string prefix = "<" + std::to_string(c.start) + ">";
    EXPECT_TRUE(parts[0].out == prefix + c.data.substr(c.start)) << c.name;
    EXPECT_TRUE(modes.seen == c.data.substr(0, c.start)) << c.name;
  }
}

TEST(KeptOutput, TrimKeepsTheLastMegabyteAndShiftsMarks) {
  RecordingModes modes;
  KeptOutput k(modes, k80x24);
  k.keep(std::string(1000, 'a'));
  k.markSize(k120x40);
  k.keep(std::string(2 * kKeptBytes - 1000, 'b'));
  k.markSize({100, 30});
  EXPECT_EQ(k.kept().size(), 2 * kKeptBytes);  // not yet over twice the limit
  k.keep("c");                                 // 2,097,153 bytes: trim
  EXPECT_EQ(k.kept().size(), kKeptBytes);
  EXPECT_EQ(k.kept().back(), 'c');
  EXPECT_EQ(k.fed(), 0u);
  EXPECT_EQ(modes.seen.size(), kKeptBytes + 1);
  // The modes terminal saw the first 1000 bytes at 80x24 and the rest at 120x40.
  ASSERT_EQ(modes.writes.size(), 2u);
  EXPECT_EQ(modes.writes[0], (std::pair{k80x24, std::size_t{1000}}));
  EXPECT_EQ(modes.writes[1].first, k120x40);
  // 120x40 was in force at the cut and now sits at 0; 100x30 moved down with the bytes.
  EXPECT_EQ(k.sizes(), (std::vector<SizeMark>{{0, k120x40}, {kKeptBytes - 1, {100, 30}}}));
}

TEST(KeptOutput, ResizesWithoutOutputMergeIntoOneMark) {
  RecordingModes modes;
  KeptOutput k(modes, k80x24);
  k.keep("x");
  k.markSize(k120x40);
  k.markSize({100, 30});
  EXPECT_EQ(k.sizes(), (std::vector<SizeMark>{{0, k80x24}, {1, {100, 30}}}));
  k.markSize(k80x24);  // back to the size before them: the mark goes
  EXPECT_EQ(k.sizes(), (std::vector<SizeMark>{{0, k80x24}}));
  k.markSize(k80x24);
  EXPECT_EQ(k.sizes().size(), 1u);

  KeptOutput fresh(modes, k80x24);
  fresh.markSize(k120x40);  // nothing shown yet: the first mark changes
  EXPECT_EQ(fresh.sizes(), (std::vector<SizeMark>{{0, k120x40}}));
}

TEST(KeptOutput, SegmentsFollowTheMarks) {
  RecordingModes modes;
  KeptOutput k(modes, k80x24);
  k.keep("one");
  k.markSize(k120x40);
  k.keep("two");
  k.markSize({100, 30});  // after the last output: an empty final segment
  auto parts = k.keptOutput();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].size, k80x24);
  EXPECT_EQ(parts[0].out, "<0>one");
  EXPECT_EQ(parts[1].size, k120x40);
  EXPECT_EQ(parts[1].out, "two");
  EXPECT_EQ(parts[2].size, (TermSize{100, 30}));
  EXPECT_EQ(parts[2].out, "");
}

TEST(KeptOutput, RepeatedReplaysFeedNothingNew) {
  RecordingModes modes;
  KeptOutput k(modes, k80x24);
  k.keep(std::string(100, 'a') + "\n" + std::string(kKeptBytes - 50, 'b'));
  auto first = k.keptOutput();
  const std::size_t writes = modes.writes.size();
  auto second = k.keptOutput();
  EXPECT_EQ(modes.writes.size(), writes);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_TRUE(first[0].out == second[0].out);
  EXPECT_TRUE(first[0].out == "<101>" + std::string(kKeptBytes - 50, 'b'));
}

// A keeper gone quiet keeps only what replays can still carry: the replay
// right after is the same, and so are later ones, beside a store that kept
// everything.
TEST(KeptOutput, SettlingKeepsOnlyWhatReplaysCarry) {
  const std::string head = std::string(300, 'a') + "\x1b[m" + std::string(kKeptBytes / 2, 'b');
  const std::string tail = "\n" + std::string(kKeptBytes - 10, 'c');  // the window begins 9 bytes before the LF
  RecordingModes settledModes, wholeModes;
  KeptOutput settled(settledModes, k80x24), whole(wholeModes, k80x24);
  for (KeptOutput* k : {&settled, &whole}) {
    k->keep(head);
    k->markSize(k120x40);  // in force where the replay starts
    k->keep(tail);
    k->markSize({100, 30});
  }
  const auto before = settled.keptOutput();
  settled.settle();
  EXPECT_LE(settled.kept().size(), kKeptBytes);
  EXPECT_EQ(settled.fed(), 0u);
  auto same = [](const std::vector<ReplayPart>& a, const std::vector<ReplayPart>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].size != b[i].size || a[i].out != b[i].out) return false;
    return true;
  };
  EXPECT_TRUE(same(settled.keptOutput(), before));

  for (KeptOutput* k : {&settled, &whole}) k->keep("x\n\x1b[1mmore");
  EXPECT_TRUE(same(settled.keptOutput(), whole.keptOutput()));
  EXPECT_EQ(settledModes.seen, wholeModes.seen);
}

}  // namespace
}  // namespace norvo::keeper
