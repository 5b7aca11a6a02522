#include "terminalkit/terminal_model.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <thread>

#include "terminalkit/testing/model_probe.h"

namespace norvo::terminalkit {
namespace {

using namespace std::chrono_literals;

v1::TerminalFrame frame(const std::string& text) {
  v1::TerminalFrame f;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &f)) << text;
  return f;
}

// A frame in sequence on an 80 by 24 screen, plus `rest`.
v1::TerminalFrame next(const TerminalModel& model, const std::string& rest = "") {
  return frame("seq: " + std::to_string(model.lastSeq() + 1) + " columns: 80 rows: 24 " + rest);
}

std::string lineText(const TerminalModel& m, std::int64_t index) { return m.line(index).text(); }

// History lines "h<first>" .. "h<first+count-1>" as frame text.
std::string historyLines(const char* field, int first, int count) {
  std::string out;
  for (int i = first; i < first + count; ++i)
    out.append(field).append(" { runs { text: \"h").append(std::to_string(i)).append("\" } } ");
  return out;
}

class TerminalModelTest : public ::testing::Test {
 protected:
  // Applies and expects success, giving the change observers saw.
  TerminalChange applied(const v1::TerminalFrame& f) {
    changes.clear();
    auto result = model.apply(f);
    EXPECT_TRUE(result) << result.error().text();
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(detail::ModelProbe::fault(model), "");
    return changes.empty() ? TerminalChange{} : changes.back();
  }

  TerminalModel model{TerminalID{7}, nullptr};
  std::vector<TerminalChange> changes;
  TerminalModel::Observation observation = model.observe([this](const TerminalChange& c) { changes.push_back(c); });
};

TEST_F(TerminalModelTest, ANewModelIsABlankEightyByTwentyFour) {
  EXPECT_EQ(model.id(), TerminalID{7});
  EXPECT_EQ(model.columns(), 80);
  EXPECT_EQ(model.rows(), 24);
  EXPECT_EQ(model.screen().size(), 24u);
  EXPECT_EQ(model.historySize(), 0);
  EXPECT_EQ(model.historyLimit(), 10000);
  EXPECT_EQ(model.historyBase(), 0);
  EXPECT_EQ(model.cursor(), TerminalCursor{});
  EXPECT_TRUE(model.empty());
  EXPECT_FALSE(model.closed());
  EXPECT_EQ(model.styles(), std::vector<TerminalStyle>{TerminalStyle{}});
  EXPECT_EQ(model.lastSeq(), 0u);
  EXPECT_EQ(model.lineCount(), 24);
}

TEST_F(TerminalModelTest, FramesOutOfSequenceFailAndChangeNothing) {
  auto error = model.apply(frame("seq: 5 columns: 80 rows: 24 changed_rows { index: 0 line { runs { text: \"x\" } } }"));
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().text(), "terminal frame 5 after 0");
  EXPECT_TRUE(model.empty());
  EXPECT_EQ(model.lastSeq(), 0u);
  EXPECT_EQ(lineText(model, 0), "");
  EXPECT_TRUE(changes.empty());

  applied(frame("seq: 1 columns: 80 rows: 24"));
  EXPECT_FALSE(model.empty());
  EXPECT_EQ(model.apply(frame("seq: 1 columns: 80 rows: 24")).error().text(), "terminal frame 1 after 1");
  EXPECT_EQ(model.apply(frame("seq: 3 columns: 80 rows: 24")).error().text(), "terminal frame 3 after 1");
  // A start-over is taken whatever its number and restarts the numbering.
  applied(frame("seq: 40 start_over: true columns: 80 rows: 24"));
  EXPECT_EQ(model.apply(frame("seq: 2 columns: 80 rows: 24")).error().text(), "terminal frame 2 after 40");
  applied(frame("seq: 41 columns: 80 rows: 24"));
}

TEST_F(TerminalModelTest, StartOverDropsHistoryAndStylesAndTakesTheHistoryLimit) {
  applied(next(model, historyLines("history_append", 0, 3) + "styles { flags: 1 }"));
  ASSERT_EQ(model.styles().size(), 2u);
  struct Case {
    int limit;
    std::int64_t want;
  } cases[] = {{0, 10000}, {500, 500}};
  for (const auto& c : cases) {
    auto change = applied(frame("seq: 9 start_over: true columns: 30 rows: 30 history_limit: " + std::to_string(c.limit) +
                                " changed_rows { index: 0 line { runs { text: \"top\" } } }"
                                " changed_rows { index: 5 line { runs { text: \"five\" } } }"));
    EXPECT_EQ(model.historyLimit(), c.want);
    EXPECT_EQ(model.historySize(), 0);
    EXPECT_EQ(model.styles().size(), 1u);
    EXPECT_EQ(model.screen().size(), 30u);
    EXPECT_TRUE(change.all);
    EXPECT_EQ(change.rows, (std::set<int>{0, 5}));
    EXPECT_EQ(lineText(model, 0), "top");
    EXPECT_EQ(lineText(model, 5), "five");
    EXPECT_EQ(lineText(model, 1), "");
  }
  applied(frame("seq: 10 columns: 30 rows: 30 history_limit: 7"));
  EXPECT_EQ(model.historyLimit(), 500);  // only a start-over sets it
}

TEST_F(TerminalModelTest, ARowOutsideTheScreenFailsAfterWhatCameBefore) {
  auto result = model.apply(next(model, historyLines("history_append", 0, 2) +
                                            "changed_rows { index: 3 line { runs { text: \"kept\" } } }"
                                            "changed_rows { index: 24 line { runs { text: \"no\" } } }"
                                            "cursor { column: 5 }"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "row 24 of 24");
  EXPECT_EQ(model.lastSeq(), 1u);
  EXPECT_EQ(model.historySize(), 2);
  EXPECT_EQ(lineText(model, 2 + 3), "kept");
  EXPECT_EQ(model.cursor().column, 0);  // the cursor step never ran
  EXPECT_TRUE(changes.empty());
}

TEST_F(TerminalModelTest, ScrollingMovesRowsUpAndNeverPastTheScreen) {
  applied(next(model, "changed_rows { index: 2 line { runs { text: \"two\" } } }"
                      "changed_rows { index: 23 line { runs { text: \"last\" } } }"));
  auto change = applied(next(model, "scrolled: 2"));
  EXPECT_EQ(change.scrolled, 2);
  EXPECT_EQ(lineText(model, 0), "two");
  EXPECT_EQ(lineText(model, 21), "last");
  EXPECT_EQ(lineText(model, 23), "");
  EXPECT_EQ(model.historySize(), 0);  // scrolled rows reach history only as appended lines

  change = applied(next(model, "scrolled: 100"));
  EXPECT_EQ(change.scrolled, 24);
  for (int r = 0; r < 24; ++r) EXPECT_EQ(lineText(model, r), "") << r;
  EXPECT_EQ(model.screen().size(), 24u);
}

TEST_F(TerminalModelTest, HistoryIsTrimmedToItsLimitAndLineNumbersFollow) {
  applied(frame("seq: 1 start_over: true columns: 80 rows: 24 history_limit: 100 " +
                historyLines("history_append", 0, 95)));
  auto change = applied(next(model, historyLines("history_append", 95, 10)));
  EXPECT_EQ(model.historySize(), 100);
  EXPECT_EQ(model.historyBase(), 5);
  EXPECT_EQ(change.appended, 10);
  EXPECT_TRUE(change.historyReshaped);
  EXPECT_EQ(lineText(model, 0), "h5");
  EXPECT_EQ(lineText(model, 99), "h104");
}

TEST_F(TerminalModelTest, ClearedAndPrependedHistoryMoveTheBase) {
  applied(next(model, historyLines("history_append", 0, 40)));
  auto change = applied(next(model, "history_cleared: true"));
  EXPECT_EQ(model.historyBase(), 40);
  EXPECT_EQ(model.historySize(), 0);
  EXPECT_TRUE(change.historyReshaped);
  change = applied(next(model, historyLines("history_prepend", 100, 10) + historyLines("history_append", 200, 1)));
  EXPECT_EQ(model.historyBase(), 30);
  EXPECT_TRUE(change.historyReshaped);
  EXPECT_EQ(change.appended, 1);
  EXPECT_EQ(lineText(model, 0), "h100");
  EXPECT_EQ(lineText(model, 9), "h109");
  EXPECT_EQ(lineText(model, 10), "h200");
  applied(next(model, historyLines("history_prepend", 0, 40)));
  EXPECT_EQ(model.historyBase(), -10);  // numbers may go below zero
}

TEST_F(TerminalModelTest, CursorIsClampedAndDefaultsWithoutAMessage) {
  auto change = applied(next(model, "cursor { column: 200 row: 50 hidden: true blink: true shape: TERMINAL_CURSOR_SHAPE_BAR }"));
  EXPECT_EQ(model.cursor(), (TerminalCursor{79, 23, true, TerminalCursorShape::kBar, true}));
  EXPECT_TRUE(change.cursorChanged);
  change = applied(next(model));
  EXPECT_EQ(model.cursor(), TerminalCursor{});
  EXPECT_TRUE(change.cursorChanged);
  change = applied(next(model));
  EXPECT_FALSE(change.cursorChanged);

  struct Case {
    int shape;
    TerminalCursorShape want;
  } shapes[] = {{0, TerminalCursorShape::kBlock}, {1, TerminalCursorShape::kBlock}, {2, TerminalCursorShape::kUnderline},
                {3, TerminalCursorShape::kBar},   {7, TerminalCursorShape::kBlock}};
  for (const auto& c : shapes) {
    applied(next(model, "cursor { shape: " + std::to_string(c.shape) + " }"));
    EXPECT_EQ(model.cursor().shape, c.want) << c.shape;
  }
}

TEST_F(TerminalModelTest, ModesAreStateAndReportNoChange) {
  struct Case {
    std::string modes;
    TerminalMouseTracking mouse;
    bool alternate;
  } cases[] = {
      {"modes { mouse: TERMINAL_MOUSE_TRACKING_PRESS alternate_screen: true }", TerminalMouseTracking::kPress, true},
      {"modes { mouse: TERMINAL_MOUSE_TRACKING_PRESS_RELEASE }", TerminalMouseTracking::kPressRelease, false},
      {"modes { mouse: TERMINAL_MOUSE_TRACKING_DRAG }", TerminalMouseTracking::kDrag, false},
      {"modes { mouse: TERMINAL_MOUSE_TRACKING_MOTION }", TerminalMouseTracking::kMotion, false},
      {"modes { mouse: 9 alternate_screen: true }", TerminalMouseTracking::kNone, true},
      {"", TerminalMouseTracking::kNone, false},
  };
  for (const auto& c : cases) {
    auto change = applied(next(model, c.modes));
    EXPECT_EQ(model.mouseTracking(), c.mouse) << c.modes;
    EXPECT_EQ(model.alternateScreen(), c.alternate) << c.modes;
    EXPECT_TRUE(change.isEmpty()) << c.modes;
  }
}

TEST_F(TerminalModelTest, StylesAreInternedAcrossFrames) {
  applied(next(model, "styles { flags: 1 } styles { foreground { index: 2 } }"
                      "changed_rows { index: 0 line { runs { text: \"a\" style: 2 } runs { text: \"b\" style: 3 } } }"));
  ASSERT_EQ(model.styles().size(), 3u);
  EXPECT_EQ(model.line(0).runs[0].style, 2);
  EXPECT_EQ(model.line(0).runs[1].style, 0);  // beyond the frame's list
  applied(next(model, "styles { foreground { index: 2 } } styles { flags: 4 }"
                      "changed_rows { index: 1 line { runs { text: \"c\" style: 1 } runs { text: \"d\" style: 2 } } }"));
  EXPECT_EQ(model.styles().size(), 4u);
  EXPECT_EQ(model.line(1).runs[0].style, 2);
  EXPECT_EQ(model.line(1).runs[1].style, 3);
  EXPECT_EQ(model.styles()[3].flags, TerminalStyle::Flags::kItalic);
}

// History lines are kept packed: each reads back as the frame sent it,
// whatever its runs hold, appended or put in front, and its mark counts
// for the commands.
TEST_F(TerminalModelTest, HistoryLinesReadBackAsSent) {
  const std::vector<std::string> lines = {
      R"(runs { text: "plain" })",
      R"(runs { text: "one " } runs { text: "two" style: 1 } runs { text: "三四" wide: true style: 2 })",
      R"(runs { text: "e\u0301" cluster: true } runs { text: "\U0001F600" cluster: true wide: true })",
      "",
      "wrapped: true",
      R"(runs { text: "$ ls" } mark { prompt: true command: "ls" directory: "/tmp" })",
      R"(runs { text: ")" + std::string(300, 'x') + R"(" style: 1 } wrapped: true)",
  };
  const std::string styles = "styles { flags: 1 } styles { foreground { index: 2 } } ";
  std::string append = styles, prepend = styles;
  for (const std::string& l : lines) {
    append += "history_append { " + l + " } ";
    prepend += "history_prepend { " + l + " } ";
  }
  applied(next(model, append));
  applied(next(model, prepend));
  ASSERT_EQ(model.historySize(), 2 * static_cast<std::int64_t>(lines.size()));
  const std::vector<int> styleMap = {1, 2};
  for (std::size_t i = 0; i < 2 * lines.size(); ++i) {
    v1::TerminalLine message;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(lines[i % lines.size()], &message));
    const TerminalLine want = TerminalLine::from(message, styleMap);
    const TerminalLine got = model.line(static_cast<std::int64_t>(i));
    ASSERT_EQ(got.runs.size(), want.runs.size()) << i;
    for (std::size_t r = 0; r < want.runs.size(); ++r) {
      const TerminalRun &a = got.runs[r], &b = want.runs[r];
      EXPECT_TRUE(a.text == b.text && a.style == b.style && a.wide == b.wide && a.cluster == b.cluster &&
                  a.column == b.column && a.cells == b.cells)
          << "line " << i << " run " << r;
    }
    EXPECT_EQ(got.wrapped, want.wrapped) << i;
    EXPECT_EQ(got.mark, want.mark) << i;
  }
  EXPECT_EQ(model.promptRows(), (std::vector<std::int64_t>{5, 12}));
}

TEST_F(TerminalModelTest, SizesOfZeroAreOneAndRebuildTheScreenEveryTime) {
  for (int i = 0; i < 2; ++i) {
    auto change = applied(frame("seq: " + std::to_string(i + 1) + " changed_rows { index: 0 line { runs { text: \"z\" } } }"));
    EXPECT_EQ(model.columns(), 1);
    EXPECT_EQ(model.rows(), 1);
    EXPECT_EQ(model.screen().size(), 1u);
    EXPECT_TRUE(change.all);
  }
  auto change = applied(next(model, "cursor { column: 3 row: 3 }"));
  EXPECT_TRUE(change.all);
  EXPECT_EQ(model.screen().size(), 24u);
  EXPECT_EQ(lineText(model, 0), "");  // a new size drops the old content
  change = applied(frame("seq: 4 columns: 5000 rows: 5000"));
  EXPECT_EQ(model.rows(), TerminalModel::kMaxSize);
  EXPECT_EQ(model.columns(), TerminalModel::kMaxSize);
}

TEST_F(TerminalModelTest, ReadsOutsideTheModelAreBlankAndTextJoinsWrappedLines) {
  applied(next(model, "history_append { runs { text: \"abc\" } wrapped: true }"
                      "history_append { runs { text: \"def  \" } }"
                      "changed_rows { index: 0 line { runs { text: \"ghi\" } } }"));
  for (const std::int64_t outside : {std::int64_t{-1}, model.lineCount()}) {
    const TerminalLine l = model.line(outside);
    EXPECT_TRUE(l.runs.empty() && !l.wrapped && !l.mark) << outside;
  }
  EXPECT_EQ(model.lineCount(), 26);
  EXPECT_EQ(model.text({0, 1}, {2, 2}), "bcdef\ngh");
  EXPECT_EQ(model.text({1, 0}, {0, 0}), "");
  EXPECT_EQ(model.text({2, 0}, {4, kEndOfLine}), "ghi\n\n");
}

TEST_F(TerminalModelTest, AnEmptyFrameInSequenceNotifiesAnEmptyChange) {
  auto change = applied(next(model));
  EXPECT_TRUE(change.isEmpty());
  EXPECT_FALSE(model.empty());
  change = applied(next(model, "bells: 3"));
  EXPECT_EQ(change.bells, 3);
}

TEST_F(TerminalModelTest, ClosingNotifiesEverythingAndTheNextFrameReopens) {
  model.markClosed();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].all);
  EXPECT_EQ(changes[0].rows.size(), 0u);
  EXPECT_TRUE(model.closed());
  applied(next(model));
  EXPECT_FALSE(model.closed());
}

TEST(TerminalModelObservers, ReleasedOnTheMainThreadStopsAtOnce) {
  auto queue = std::make_shared<platform::ManualMainQueue>();
  TerminalModel model(TerminalID{1}, queue);
  int calls = 0;
  auto observation = model.observe([&](const TerminalChange&) { ++calls; });
  model.markClosed();
  observation.invalidate();
  observation.invalidate();
  model.markClosed();
  EXPECT_EQ(calls, 1);
  {
    auto scoped = model.observe([&](const TerminalChange&) { ++calls; });
  }
  model.markClosed();
  EXPECT_EQ(calls, 1);
}

TEST(TerminalModelObservers, CancelledElsewhereStopsOnceTheMainQueueRan) {
  auto queue = std::make_shared<platform::ManualMainQueue>();
  TerminalModel model(TerminalID{1}, queue);
  int calls = 0;
  auto observation = model.observe([&](const TerminalChange&) { ++calls; });
  std::thread([&] { observation.invalidate(); }).join();
  model.markClosed();
  EXPECT_EQ(calls, 1);  // the removal waits for the main queue
  EXPECT_EQ(queue->runPending(), 1u);
  model.markClosed();
  EXPECT_EQ(calls, 1);
}

TEST(TerminalModelObservers, NotifyingUsesASnapshot) {
  TerminalModel model(TerminalID{1}, nullptr);
  std::vector<std::string> seen;
  TerminalModel::Observation second;
  TerminalModel::Observation added;
  auto first = model.observe([&](const TerminalChange&) {
    seen.push_back("first");
    second.invalidate();
    if (seen.size() == 1) added = model.observe([&](const TerminalChange&) { seen.push_back("added"); });
  });
  second = model.observe([&](const TerminalChange&) { seen.push_back("second"); });
  model.markClosed();
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
  seen.clear();
  model.markClosed();
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "added"}));
}

TEST(TerminalModelObservers, CancellingAfterTheModelIsGoneDoesNothing) {
  auto queue = std::make_shared<platform::ManualMainQueue>();
  auto model = std::make_unique<TerminalModel>(TerminalID{1}, queue);
  auto onMain = model->observe([](const TerminalChange&) {});
  auto elsewhere = model->observe([](const TerminalChange&) {});
  std::thread([&] { elsewhere.invalidate(); }).join();
  model.reset();
  onMain.invalidate();
  EXPECT_EQ(queue->runPending(), 1u);
}

}  // namespace
}  // namespace norvo::terminalkit
