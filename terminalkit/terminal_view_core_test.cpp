/*
 * Drives a TerminalViewCore without a window or a real clock: the fixture replaces its outgoing
 * callbacks with recording lists and its timers with a manual queue. Frames are written as
 * protobuf text, go through `apply` into the model and reach the core as changes; the tests then
 * compare what the core sent, redrew, reported or sounded with the lists. `attach` connects the
 * model and afterwards empties the lists of input and redraws, so a test counts just what follows
 * it. Advancing the queue moves both the delayed work and the core's own time.
 */
#include "terminalkit/terminal_view_core.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "terminalkit/testing/fixed_metrics.h"
#include "terminalkit/word_characters.h"

namespace norvo::terminalkit {
namespace {

using namespace std::chrono_literals;

// The expected points and rectangles below are worked out from these two numbers, so they must
// equal the cell size that fixedMetrics gives the core. The 6 that recurs beside them is the
// margin before the first cell, and 12 is the margin on both sides.
constexpr double kCellWidth = 8;
constexpr double kCellHeight = 16;

using testing::fixedMetrics;

// Makes a protobuf text literal. The quote and the backslash are escaped because they would end or
// alter the literal; other bytes, UTF-8 included, pass unchanged.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class ViewCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core->send = [this](const v1::TerminalInput& input) { sent.push_back(input); };
    core->invalidate = [this](std::optional<TerminalRect> rect) { redraws.push_back(rect); };
    core->reportSize = [this](int columns, int rows) { reports.emplace_back(columns, rows); };
    core->playAlertSound = [this] { ++sounds; };
    // The size that holds exactly 80 × 24 cells, matching the screen that `apply` describes, so
    // the view starts at zoom 1 with no spare column.
    core->bounds = TerminalGrid::contentSize(80, 24, core->font().metrics);
  }

  // Applies a frame in sequence on an 80 × 24 screen plus `rest`.
  TerminalChange apply(const std::string& rest) {
    v1::TerminalFrame f;
    // Numbering continues from the model's last sequence number, so a test can apply frames one
    // after another, and a newly made model starts its own count, without any counter here.
    const std::string text = "seq: " + std::to_string(model->lastSeq() + 1) + " columns: 80 rows: 24 " + rest;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &f)) << text;
    TerminalChange seen;
    // The observer writes into the local `seen`. `watch` is declared after it and so is destroyed
    // first, which keeps the callback from outliving the variable it refers to.
    auto watch = model->observe([&](const TerminalChange& c) { seen = c; });
    auto result = model->apply(f);
    // The error is read in the streamed message, which gtest evaluates only when the expectation
    // fails.
    EXPECT_TRUE(result) << result.error().text();
    return seen;
  }
  static std::string row(int index, const std::string& text, bool wrapped = false) {
    return "changed_rows { index: " + std::to_string(index) + " line { runs { text: " + quoted(text) + " }" +
           (wrapped ? " wrapped: true" : "") + " } } ";
  }
  // Lines are named h0, h1 and so on, starting again at h0 with each call. Callers pair the count
  // with an equal `scrolled` value, so the history grows by as many lines as the screen moved.
  static std::string history(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "history_append { runs { text: \"h" + std::to_string(i) + "\" } } ";
    return out;
  }
  static std::string cursor(int column, int row) {
    return "cursor { column: " + std::to_string(column) + " row: " + std::to_string(row) + " } ";
  }
  // The model is set before the first frame, so the core sees that frame as a change. Clearing
  // comes last, to discard the input and redraws that attaching itself causes; `reports` and
  // `sounds` are kept.
  void attach() {
    core->setModel(model);
    apply("");
    sent.clear();
    redraws.clear();
  }
  // Codes and actions appear as their enum numbers: Enter reads "key 2" and a wheel-up step "mouse
  // 4". Modifiers and mouse cells are left out, so tests that care about them look into `sent`
  // directly.
  std::vector<std::string> sentSummary() const {
    std::vector<std::string> out;
    for (const auto& input : sent) {
      if (input.has_text()) out.push_back("text " + input.text());
      if (input.has_key()) out.push_back("key " + std::to_string(input.key().code()));
      if (input.has_paste()) out.push_back("paste " + input.paste());
      if (input.has_focus()) out.push_back(input.focus() ? "focus on" : "focus off");
      if (input.has_mouse()) out.push_back("mouse " + std::to_string(input.mouse().action()));
    }
    return out;
  }

  // Must be declared before `core` and `model`: members are initialized in declaration order, and
  // both take this queue. The core's clock is the queue's time plus one hour, so a single advance
  // moves timers and timestamps together.
  std::shared_ptr<platform::ManualMainQueue> queue = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<TerminalViewCore> core = TerminalViewCore::make(
      13, 2, {queue, [q = queue] { return TerminalViewCore::TimePoint{} + 1h + q->now(); }, fixedMetrics});
  std::shared_ptr<TerminalModel> model = std::make_shared<TerminalModel>(TerminalID{3}, queue);
  std::vector<v1::TerminalInput> sent;
  // An empty optional stands for a redraw of the whole view, a rectangle for a part of it.
  std::vector<std::optional<TerminalRect>> redraws;
  std::vector<std::pair<int, int>> reports;
  int sounds = 0;
};

TEST_F(ViewCoreTest, GridGeometry) {
  // Too little room still gives a 1 × 1 grid. A width of 79.9995 cells counts as 80, which absorbs
  // rounding, while 79.99 gives 79. Doubling the size with fitting on leaves zoom at 1 and adds
  // cells instead: (1304 - 12) / 8 = 161.5, so 161 columns, and (792 - 12) / 16 = 48.75, so 48
  // rows.
  struct Case {
    double width, height;
    bool fits;
    TerminalGridSize grid;
    double zoom;
  } cases[] = {
      {12, 12, false, {1, 1}, 1},
      {0, 0, false, {1, 1}, 1},
      {12 + 79.9995 * kCellWidth, 12 + 23.9995 * kCellHeight, false, {80, 24}, 1},
      {12 + 79.99 * kCellWidth, 12 + 24 * kCellHeight, false, {79, 24}, 1},
      // Half the size the 80 × 24 screen needs: drawn at half size, at least the model's grid.
      {(12 + 80 * kCellWidth) / 2, (12 + 24 * kCellHeight) / 2, true, {80, 24}, 0.5},
      {(12 + 80 * kCellWidth) * 2, (12 + 24 * kCellHeight) * 2, true, {161, 48}, 1},
  };
  core->setModel(model);
  for (const Case& c : cases) {
    core->bounds = {c.width, c.height};
    core->fitsScreen = c.fits;
    EXPECT_EQ(core->visibleGrid(), c.grid) << c.width;
    EXPECT_DOUBLE_EQ(core->zoom(), c.zoom) << c.width;
  }
  // At zoom 0.5 a point at (6 + 3 cells, 6 + 2 rows) × 0.5 is cell (3, 2).
  core->bounds = {(12 + 80 * kCellWidth) / 2, (12 + 24 * kCellHeight) / 2};
  core->fitsScreen = true;
  EXPECT_EQ(core->cell({(6 + 3 * kCellWidth + 1) / 2, (6 + 2 * kCellHeight + 1) / 2}), (std::pair{3, 2}));
  core->fitsScreen = false;
  core->bounds = TerminalGrid::contentSize(80, 24, core->font().metrics);
  // Right of the last column: the column count, and no cell.
  const TerminalPoint right{core->bounds.width - 1, 6 + kCellHeight * 2 + 1};
  EXPECT_EQ(core->position(right).column, 80);
  EXPECT_EQ(core->position(right).line, 2);
  EXPECT_EQ(core->cell(right), std::nullopt);
  // A point left of the margin is held at column 0 rather than giving a negative one.
  EXPECT_EQ(core->position({-40, 7}).column, 0);
  EXPECT_EQ(core->cell({6 + 79 * kCellWidth + 1, 7}), (std::pair{79, 0}));
}

TEST_F(ViewCoreTest, SizesAreReportedOncePerGridChangeAndOnAttaching) {
  core->reportSizeIfChanged();
  EXPECT_TRUE(reports.empty());  // no model yet
  core->setModel(model);
  EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{80, 24}}));
  // Half a cell more still holds 80 columns, so there is nothing to report. The second half below
  // completes the 81st column, and the repeated call after it adds no second report.
  core->bounds.width += kCellWidth / 2;
  core->reportSizeIfChanged();
  EXPECT_EQ(reports.size(), 1u);
  core->bounds.width += kCellWidth / 2;
  core->reportSizeIfChanged();
  core->reportSizeIfChanged();
  EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{80, 24}, {81, 24}}));
  // A model attached again always gets its report.
  core->setModel(nullptr);
  core->setModel(model);
  EXPECT_EQ(reports.size(), 3u);
  // With no width there is no usable grid, so even attaching a model sends no report and the count
  // stays at 3.
  core->bounds = {0, 100};
  core->setModel(nullptr);
  core->setModel(model);
  EXPECT_EQ(reports.size(), 3u);
}

TEST_F(ViewCoreTest, AFrameRedrawsOnlyItsRowsAndBothCursorRows) {
  attach();
  apply(row(3, "three") + row(5, "five") + cursor(4, 7));
  std::vector<double> ys;
  for (const auto& r : redraws) {
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->x, 0);
    EXPECT_EQ(r->width, core->bounds.width);
    EXPECT_EQ(r->height, kCellHeight);
    ys.push_back(r->y);
  }
  // The first entry, y = 6, is row 0, where the cursor stood before this frame. Row 7 is its new
  // place, and rows 3 and 5 are the changed lines: each row gets one rectangle, from top to
  // bottom.
  EXPECT_EQ(ys, (std::vector<double>{6, 6 + 3 * kCellHeight, 6 + 5 * kCellHeight, 6 + 7 * kCellHeight}));
  redraws.clear();
  apply(row(1, "one") + cursor(0, 9));
  EXPECT_EQ(redraws.size(), 3u);  // rows 1, 7 (old cursor) and 9
  redraws.clear();
  // Scrolling shifts every row, so one whole-view redraw takes the place of the single rows.
  apply("scrolled: 1 " + history(1) + cursor(0, 9));
  EXPECT_EQ(redraws, (std::vector<std::optional<TerminalRect>>{std::nullopt}));
}

TEST_F(ViewCoreTest, ScrolledBackTheLinesOnViewStayWhileHistoryGrows) {
  attach();
  auto state = std::make_shared<TerminalScrollState>();
  core->setScrollState(state);
  apply("scrolled: 40 " + history(40));
  EXPECT_EQ(state->liveTop(), 40);
  core->scrollBy(10);
  EXPECT_EQ(core->scrollOffset(), 10);
  EXPECT_EQ(state->top(), 30);
  apply("scrolled: 3 " + history(3));
  EXPECT_EQ(core->scrollOffset(), 13);
  EXPECT_EQ(state->top(), 30);
  EXPECT_EQ(state->liveTop(), 43);
  // Capped at what the history holds; the scroll bar's closures reach the controller.
  state->scrollBy(1000);
  EXPECT_EQ(core->scrollOffset(), 43);
  state->scrollTo(40);
  EXPECT_EQ(core->scrollOffset(), 3);
  state->scrollBy(-5);
  EXPECT_EQ(core->scrollOffset(), 0);
  // At offset 0 the view follows the output instead of holding its lines, so the top moves along
  // to 46.
  apply("scrolled: 3 " + history(3));
  EXPECT_EQ(core->scrollOffset(), 0);
  EXPECT_EQ(state->top(), 46);
  // Keys return to the live screen.
  core->scrollBy(5);
  core->sendKey(v1::TERMINAL_KEY_CODE_CHARACTER, 0, "x");
  EXPECT_EQ(core->scrollOffset(), 0);
}

TEST_F(ViewCoreTest, TheAlternateScreenReturnsToLiveAndRefusesScrolling) {
  attach();
  apply("scrolled: 20 " + history(20));
  core->scrollBy(10);
  apply("modes { alternate_screen: true }");
  EXPECT_EQ(core->scrollOffset(), 0);
  // All three ways of scrolling must be refused, because the alternate screen has no history to
  // show.
  core->scrollBy(5);
  core->scrollPixels(100);
  core->scrollTo(0);
  EXPECT_EQ(core->scrollOffset(), 0);
  // The wheel goes to the program instead, as arrow-free wheel events.
  core->scrollWheel(0, kCellHeight, {10, 10});
  EXPECT_EQ(sentSummary(), (std::vector<std::string>{"mouse 4"}));
  apply("modes { alternate_screen: false }");
  // Counts from 0: the offset of 10 held before the alternate screen is not restored on leaving
  // it.
  core->scrollBy(5);
  EXPECT_EQ(core->scrollOffset(), 5);
}

TEST_F(ViewCoreTest, PixelScrollingMovesByWholeDevicePixelsAndCarriesTheResidue) {
  attach();
  apply("scrolled: 10 " + history(10));
  // At scale 2 a device pixel is 0.5 points. The offset counts lines rounded up and the fraction
  // is how much of the top line is hidden, so one pixel back reads as offset 1 and fraction 15.5:
  // 16 - 15.5 = 0.5 points.
  core->scrollPixels(0.3);  // 0.6 device pixels: one pixel, 0.2 points owed back
  EXPECT_EQ(core->scrollOffset(), 1);
  EXPECT_DOUBLE_EQ(core->scrollFraction(), kCellHeight - 0.5);
  redraws.clear();
  core->scrollPixels(0.3);  // 0.6 wanted, still one pixel: nothing moves
  EXPECT_TRUE(redraws.empty());
  EXPECT_DOUBLE_EQ(core->scrollFraction(), kCellHeight - 0.5);
  core->scrollPixels(0.3);  // the carried 0.1 makes 0.9: two pixels
  EXPECT_DOUBLE_EQ(core->scrollFraction(), kCellHeight - 1);
  // The position is 1 point back, with 0.1 owed from rounding. 31 - 0.1 = 30.9 points is 61.8
  // pixels, rounded to 62, or 31 points; together that is 32 points, two lines of 16.
  core->scrollPixels(2 * kCellHeight - 1);  // exactly two lines back
  EXPECT_EQ(core->scrollOffset(), 2);
  EXPECT_DOUBLE_EQ(core->scrollFraction(), 0);
  core->scrollPixels(1000);  // past the oldest line: held there, no residue
  EXPECT_EQ(core->scrollOffset(), 10);
  core->scrollPixels(-1000);
  EXPECT_EQ(core->scrollOffset(), 0);
  EXPECT_DOUBLE_EQ(core->scrollFraction(), 0);
}

TEST_F(ViewCoreTest, BellsSoundOnceWithinTheGapAndAFlashEndsWithARedraw) {
  attach();
  apply("bells: 2");
  queue->advance(100ms);
  apply("bells: 1");
  EXPECT_EQ(sounds, 1);
  // Now 160 ms after the sound but 60 ms after the silent bell. That this one sounds shows that
  // the gap runs from the last bell heard, and silent ones do not prolong it.
  queue->advance(60ms);
  apply("bells: 1");
  EXPECT_EQ(sounds, 2);

  core->bell = TerminalBell::flash;
  redraws.clear();
  // The flash starts at the same instant as the last sound, so the gap between sounds does not
  // hold it back. The changed row needs no rectangle of its own, since the whole view is drawn.
  apply("bells: 1 " + row(2, "x"));
  EXPECT_EQ(redraws, (std::vector<std::optional<TerminalRect>>{std::nullopt}));  // whole view, tinted
  EXPECT_GT(*core->bellUntil(), core->now());
  redraws.clear();
  // One millisecond short of the flash's 130 ms nothing is drawn; the last millisecond brings the
  // redraw that removes the tint.
  queue->advance(129ms);
  EXPECT_TRUE(redraws.empty());
  queue->advance(1ms);
  EXPECT_EQ(redraws.size(), 1u);
  EXPECT_LE(*core->bellUntil(), core->now());

  core->bell = TerminalBell::off;
  EXPECT_FALSE(core->ringBell());
  // Neither the flash nor the bell that is off has added a sound.
  EXPECT_EQ(sounds, 2);
}

TEST_F(ViewCoreTest, ScrollStateNotifiesOnlyTheFieldThatChanged) {
  TerminalScrollState state;
  int top = 0, live = 0, rows = 0, alternate = 0, moved = 0;
  auto a = state.topObservers().subscribe([&] { ++top; });
  auto b = state.liveTopObservers().subscribe([&] { ++live; });
  auto c = state.rowsObservers().subscribe([&] { ++rows; });
  auto d = state.alternateObservers().subscribe([&] { ++alternate; });
  auto e = state.movedAtObservers().subscribe([&] { ++moved; });
  // These are the values a new state already holds, so setting them again must notify nobody.
  state.setTop(0);
  state.setLiveTop(0);
  state.setRows(1);
  state.setAlternate(false);
  state.setMovedAt(TerminalScrollState::kDistantPast);
  EXPECT_EQ(top + live + rows + alternate + moved, 0);
  state.setTop(4);
  state.setTop(4);
  EXPECT_EQ(top, 1);
  EXPECT_EQ(live + rows + alternate + moved, 0);
  state.setRows(24);
  state.setAlternate(true);
  state.setLiveTop(9);
  state.setMovedAt(TerminalScrollState::Clock::now());
  EXPECT_EQ((std::vector{top, live, rows, alternate, moved}), (std::vector{1, 1, 1, 1, 1}));
  // A frame that changes nothing about the position reaches no observer.
  core->setScrollState(std::shared_ptr<TerminalScrollState>(&state, [](TerminalScrollState*) {}));
  attach();
  // `moved` is left out of this comparison; the four counts are the ones an unchanged position
  // must leave alone.
  const auto before = std::vector{top, live, rows, alternate};
  apply(row(1, "x"));
  EXPECT_EQ((std::vector{top, live, rows, alternate}), before);
}

TEST_F(ViewCoreTest, LineBreaksBecomeEnterKeysBetweenTextChunks) {
  // "\r\n" is one Enter, while "\r\r" is two. Text on either side of a break goes out as its own
  // input, and an empty chunk, as before a lone "\n", is not sent.
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"a\r\nb", {"text a", "key 2", "text b"}},
      {"a\nb", {"text a", "key 2", "text b"}},
      {"ab\r\n", {"text ab", "key 2"}},
      {"\n", {"key 2"}},
      {"\r\r", {"key 2", "key 2"}},
      {"", {}},
      {"é漢", {"text é漢"}},
  };
  for (const Case& c : cases) {
    sent.clear();
    core->sendText(c.text);
    EXPECT_EQ(sentSummary(), c.want) << c.text;
  }
  // Without a model nothing is predicted.
  core->markedText = 'x';
  core->sendText("漢");
  EXPECT_FALSE(core->unechoed());
}

TEST_F(ViewCoreTest, LocalEcho) {
  // `commit` sets marked text first, as an input method does when composing, so its text is
  // predicted; `type` does not, so it can at most extend a prediction. `key` sends Left, `frame`
  // applies output and `wait` advances time.
  struct Step {
    enum Kind { commit, type, key, frame, wait } kind;
    std::string text;  // commit, type: the text; frame: the frame's rest
    std::chrono::milliseconds after{0};
  };
  struct Case {
    const char* name;
    // Each case starts with the cursor at column 10 of row 0. 漢 takes two columns, so a cursor at
    // 12 means it was echoed, and with "漢a" pending just "a" remains, from column 12. A cursor at
    // 11 falls inside the character and fits no echo. In the last case 1200 ms pass in all, but
    // the typed "a" restarted the second after 600 ms.
    std::vector<Step> steps;
    std::optional<std::string> pending;  // after the last step
    int startColumn = 0;
  } cases[] = {
      {"a wide character stays until the cursor is two further",
       {{Step::commit, "漢"}, {Step::frame, cursor(10, 0)}},
       "漢",
       10},
      {"a wide character goes when echoed",
       {{Step::commit, "漢"}, {Step::frame, row(0, "漢") + cursor(12, 0)}},
       std::nullopt},
      {"plain typing predicts nothing", {{Step::type, "ab"}}, std::nullopt},
      {"typing after a commit extends it", {{Step::commit, "漢"}, {Step::type, "a"}}, "漢a", 10},
      {"an echo of the first part re-bases the rest",
       {{Step::commit, "漢"}, {Step::type, "a"}, {Step::frame, cursor(12, 0)}},
       "a",
       12},
      {"a cursor that jumps elsewhere drops it", {{Step::commit, "漢"}, {Step::frame, cursor(11, 0)}}, std::nullopt},
      {"after a key a change elsewhere keeps it",
       {{Step::commit, "漢"}, {Step::key, ""}, {Step::frame, row(5, "x") + cursor(10, 0)}},
       "漢",
       10},
      {"after a key a change of the cursor row drops it",
       {{Step::commit, "漢"}, {Step::key, ""}, {Step::frame, row(0, "x") + cursor(10, 0)}},
       std::nullopt},
      {"after a key a scroll drops it",
       {{Step::commit, "漢"}, {Step::key, ""}, {Step::frame, "scrolled: 1 " + history(1) + cursor(10, 0)}},
       std::nullopt},
      {"after a key typing starts nothing new", {{Step::commit, "漢"}, {Step::key, ""}, {Step::type, "b"}}, "漢", 10},
      {"a second passes", {{Step::commit, "漢"}, {Step::wait, "", 1000ms}}, std::nullopt},
      {"a second after the last change", {{Step::commit, "漢"}, {Step::wait, "", 600ms}, {Step::type, "a"},
                                            {Step::wait, "", 600ms}},
       "漢a",
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model per case keeps rows and cursor positions of the previous case from deciding this
    // one.
    model = std::make_shared<TerminalModel>(TerminalID{3}, queue);
    attach();
    apply(cursor(10, 0));
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case Step::commit:
          core->markedText = 'x';
          core->sendText(s.text);
          break;
        case Step::type:
          core->sendText(s.text);
          break;
        case Step::key:
          core->sendKey(v1::TERMINAL_KEY_CODE_LEFT, 0, "");
          break;
        case Step::frame:
          apply(s.text);
          break;
        case Step::wait:
          queue->advance(s.after);
          break;
      }
    }
    // An assertion rather than an expectation, because the lines below dereference the prediction.
    ASSERT_EQ(core->unechoed().has_value(), c.pending.has_value());
    if (c.pending) {
      EXPECT_EQ(core->unechoed()->text, *c.pending);
      EXPECT_EQ(core->unechoed()->startColumn, c.startColumn);
      // The input method's window follows the predicted text.
      EXPECT_EQ(core->cursorRect().x, 6 + (model->cursor().column + TerminalViewCore::textWidth(*c.pending)) * kCellWidth);
    }
    // Longer than the one-second echo deadline, so neither a prediction nor its timer reaches into
    // the next case.
    queue->advance(2s);
  }
}

TEST_F(ViewCoreTest, FocusIsSentOnlyWhenItChanges) {
  std::vector<bool> told;
  core->focusChanged = [&](bool f) { told.push_back(f); };
  core->setFocused(true);  // no model: told, not sent
  EXPECT_TRUE(sent.empty());
  attach();
  // The core has counted itself focused since before the model came, so this call changes nothing
  // and must cause neither input nor a redraw.
  core->setFocused(true);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(redraws.empty());
  core->setFocused(false);
  EXPECT_EQ(sentSummary(), (std::vector<std::string>{"focus off"}));
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

TEST_F(ViewCoreTest, WordBoundaries) {
  attach();
  apply(row(0, "ls /usr/local/bin: no (word) x") + "changed_rows { index: 1 line { runs { text: \"한국어\" wide: true } runs { text: \" \" } "
        "runs { text: \"단어\" wide: true } } } " + row(2, "v2.0-rc1 a_b"));
  // `from` is the first column of the word and `to` the column after its last. Wide characters
  // count two columns: 한국어 fills 0 to 5, the space is 6 and 단어 fills 7 to 10, so column 8, the
  // second half of a syllable, still finds 7 to 11.
  struct Case {
    int row, column;
    int from, to;
  } cases[] = {
      {0, 8, 3, 18},    // an absolute path ending in ":" is taken whole with the colon
      {0, 2, 2, 3},     // a space alone
      {0, 24, 23, 27},  // letters beside "(" and ")" stop there
      {0, 22, 22, 23},  // the parenthesis alone
      {1, 2, 0, 6},     // Hangul: three wide syllables
      {1, 8, 7, 11},
      {2, 0, 0, 8},
      {0, 60, 60, 61},  // past the text: an empty cell alone
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core->wordBoundary(c.row, c.column, false), c.from) << c.row << ":" << c.column;
    EXPECT_EQ(core->wordBoundary(c.row, c.column, true), c.to) << c.row << ":" << c.column;
  }
  EXPECT_TRUE(isAlphabeticOrNumeric(U'\u0663'));  // Arabic-Indic three
  EXPECT_TRUE(isAlphabeticOrNumeric(U'\u2167'));  // Roman numeral eight
  EXPECT_FALSE(isAlphabeticOrNumeric(U'\u2500'));
  EXPECT_FALSE(TerminalViewCore::isWordCharacter(""));
  EXPECT_FALSE(TerminalViewCore::isWordCharacter("("));
}

TEST_F(ViewCoreTest, SelectionRangesAndText) {
  attach();
  // Printed on 20 columns: the wrap falls on a space, which belongs to the line.
  apply(row(0, "hello world abc def ", true) + row(1, "ghi jkl") + row(2, "second line   ") + row(3, "0123456789"));
  using S = TerminalSelection;
  // No history exists here, so line numbers equal screen rows. Direction does not matter, and the
  // end column is excluded: 5 to 8 gives "567". Rows 0 and 1 join without a newline because row 0
  // is wrapped, and its final space survives, while the trailing spaces of row 2 are cut. A line
  // selection that starts on row 1 does not reach back to row 0.
  struct Case {
    S selection;
    std::optional<std::string> text;
  } cases[] = {
      {{{3, 5}, {3, 5}, S::Granularity::character}, std::nullopt},  // a click selects nothing
      {{{3, 5}, {3, 8}, S::Granularity::character}, "567"},
      {{{3, 8}, {3, 5}, S::Granularity::character}, "567"},
      {{{0, 0}, {1, 0}, S::Granularity::line}, "hello world abc def ghi jkl"},
      {{{1, 2}, {2, 3}, S::Granularity::line}, "ghi jkl\nsecond line"},
      {{{0, 13}, {0, 13}, S::Granularity::word}, "abc"},
      {{{0, 16}, {1, 1}, S::Granularity::character}, "def g"},
      {{{2, 11}, {2, 14}, S::Granularity::character}, std::nullopt},  // only spaces
  };
  for (const Case& c : cases) {
    core->selection = c.selection;
    EXPECT_EQ(core->selectedText(), c.text) << c.selection.anchor.line << ":" << c.selection.anchor.column;
  }
  core->selection = S{{0, 0}, {1, 0}, S::Granularity::line};
  // By line, the columns of the selection are ignored: the range runs from column 0 of its first
  // line to column 80 of its last.
  EXPECT_EQ(core->selectionRange(), (TerminalSelectionRange{0, 0, 1, 80}));
  // Typing removes the selection; output does not.
  apply(row(5, "out"));
  EXPECT_TRUE(core->selection);
  core->sendText("x");
  EXPECT_FALSE(core->selection);
}

TEST_F(ViewCoreTest, DraggingExtendsTheHeadAndScrollsAtTheEdges) {
  attach();
  apply("scrolled: 5 " + history(5));
  // Dragging only moves the head of an existing selection; without one it creates nothing.
  core->extendSelection({50, 50});
  EXPECT_FALSE(core->selection);
  core->selection = TerminalSelection{{5 + 2, 1}, {5 + 2, 1}, TerminalSelection::Granularity::character};
  core->extendSelection({6 + 4 * kCellWidth, 6 + 3 * kCellHeight});
  EXPECT_EQ(core->selection->head, (TerminalSelection::Position{5 + 3, 4}));
  core->extendSelection({6 + 4 * kCellWidth, 2});
  EXPECT_EQ(core->scrollOffset(), 1);
  EXPECT_EQ(core->selection->head, (TerminalSelection::Position{3, 4}));  // the row above the new top
  core->extendSelection({6, core->bounds.height - 1});
  EXPECT_EQ(core->scrollOffset(), 0);
}

TEST_F(ViewCoreTest, TrackedWheelSendsWholeCellsAndKeepsTheRest) {
  attach();
  apply("modes { mouse: TERMINAL_MOUSE_TRACKING_PRESS }");
  // 2.5 cells give two wheel events and leave half a cell, 8 points, for the next call. The point
  // lies one point inside cell (3, 4), and the first argument arrives as the modifiers.
  core->scrollWheel(1, 2.5 * kCellHeight, {6 + 3 * kCellWidth + 1, 6 + 4 * kCellHeight + 1});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].mouse().action(), v1::TERMINAL_MOUSE_ACTION_WHEEL_UP);
  EXPECT_EQ(sent[0].mouse().column(), 3u);
  EXPECT_EQ(sent[0].mouse().row(), 4u);
  EXPECT_EQ(sent[0].mouse().modifiers(), 1u);
  EXPECT_DOUBLE_EQ(core->wheelRemainder(), kCellHeight / 2);
  // The half cell kept before and this one make a whole, hence exactly one more event.
  core->scrollWheel(0, kCellHeight / 2, {-100, -100});
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].mouse().column(), 0u);  // outside the screen: cell (0, 0)
  sent.clear();
  core->scrollWheel(0, 2.5 * kCellHeight, {});
  // Kept, the half cell would leave -0.25 of a cell; dropped, it leaves -0.75. That is less than a
  // cell, so nothing is sent until the next -0.75 makes -1.5 and one wheel-down event.
  core->scrollWheel(0, -0.75 * kCellHeight, {});  // reversing drops the half cell
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_DOUBLE_EQ(core->wheelRemainder(), -0.75 * kCellHeight);
  core->scrollWheel(0, -0.75 * kCellHeight, {});
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].mouse().action(), v1::TERMINAL_MOUSE_ACTION_WHEEL_DOWN);
}

TEST_F(ViewCoreTest, PasteHistoryMenu) {
  // The history is shared by the whole process, so entries recorded by other tests must go before
  // the menu can be expected to be empty.
  TerminalPasteHistory::shared().texts.clear();
  auto items = core->pasteHistoryMenu();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].label, "Nothing Copied or Pasted Yet");
  EXPECT_FALSE(items[0].isEnabled);
  EXPECT_TRUE(std::holds_alternative<TerminalMenuItem::Divider>(items[1].kind));
  EXPECT_EQ(items[2].label, "Clear History");
  EXPECT_FALSE(items[2].isEnabled);
  core->paste("  ls -la  \nsecond");
  // Sent like any paste, but text of white space alone gets no entry: the menu below still has
  // three items.
  core->paste(" \n ");
  items = core->pasteHistoryMenu();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].label, "ls -la  (+1 line)");
  sent.clear();
  std::get<TerminalMenuItem::Action>(items[0].kind).run();
  // The entry pastes the original text with its spaces and second line, not the shortened title.
  EXPECT_EQ(sentSummary(), (std::vector<std::string>{"paste   ls -la  \nsecond"}));
  std::get<TerminalMenuItem::Action>(items[2].kind).run();
  EXPECT_TRUE(TerminalPasteHistory::shared().texts.empty());
}

TEST_F(ViewCoreTest, ANewFontOnlyWhenSomethingChanged) {
  const auto serial = core->font().serial;
  // A scale of 2.005 is close enough to 2 to keep the font, so its serial stays. Moving to scale 1
  // makes a new font and raises the serial by one.
  core->apply(std::nullopt, 13, 2.005);
  EXPECT_EQ(core->font().serial, serial);
  core->apply(std::nullopt, 13, 1);
  EXPECT_EQ(core->font().serial, serial + 1);
  TerminalTypeface ligatures = core->font().typeface;
  ligatures.ligatures = true;
  core->apply(ligatures, 13, 1);
  // No typeface means keep the current one. The ligatures set just before stay on, and the serial
  // does not rise a third time.
  core->apply(std::nullopt, 13, 1);
  EXPECT_EQ(core->font().serial, serial + 2);
  EXPECT_TRUE(core->font().typeface.ligatures);
}

TEST_F(ViewCoreTest, DeferredWorkFindsNoControllerAfterItIsGone) {
  attach();
  core->bell = TerminalBell::flash;
  core->markedText = 'x';
  core->sendText("漢");
  apply("bells: 1");
  // Two pieces of delayed work are still queued here, and the model, which the fixture also holds,
  // lives on. The frame applied afterwards shows that the model still works with its controller
  // gone.
  core.reset();
  queue->advance(2s);  // neither the flash's redraw nor the echo deadline runs into a freed controller
  apply(row(1, "after"));
  EXPECT_EQ(model->line(1).text(), "after");
}

}  // namespace
}  // namespace norvo::terminalkit
