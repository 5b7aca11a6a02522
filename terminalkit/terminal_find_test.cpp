#include "terminalkit/terminal_find.h"

#include <gtest/gtest.h>

#include "terminalkit/terminal_view_core.h"
#include "terminalkit/testing/fixed_metrics.h"
#include "terminalkit/testing/emulated_terminal.h"
#include "terminalkit/testing/model_probe.h"

namespace norvo::terminalkit {
namespace {

using namespace std::chrono_literals;
using detail::ModelProbe;

using testing::fixedMetrics;

std::string lines(int count, const std::string& word) {
  std::string out;
  for (int i = 0; i < count; ++i) out += word + " " + std::to_string(i) + "\r\n";
  return out;
}

class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    find->terminals = [this] {
      ++terminalsAsked;
      return std::vector<TerminalModel*>{a.model.get(), b.model.get()};
    };
    find->showTerminal = [this](TerminalID id) { shown.push_back(id.rawValue); };
    viewA->setModel(a.model);
    viewA->find = find;
    viewA->focusView = [this] { ++focusCalls; };
  }
  std::shared_ptr<TerminalViewCore> makeView() {
    auto view = TerminalViewCore::make(13, 2, TerminalViewCore::Options{queue, {}, &fixedMetrics});
    view->bounds = TerminalGrid::contentSize(40, 10, view->font().metrics);
    return view;
  }
  void searchFor(const std::string& query, bool allTabs = false, bool regex = false) {
    find->setQuery(query);
    find->setAllTabs(allTabs);
    find->setRegex(regex);
    find->search();
  }

  std::shared_ptr<platform::ManualMainQueue> queue = std::make_shared<platform::ManualMainQueue>();
  testing::EmulatedTerminal a{1, 40, 10, queue};
  testing::EmulatedTerminal b{2, 40, 10, queue};
  std::shared_ptr<TerminalFind> find = TerminalFind::make(queue);
  std::shared_ptr<TerminalViewCore> viewA = makeView();
  std::vector<std::uint64_t> shown;
  int terminalsAsked = 0;
  int focusCalls = 0;
};

TEST_F(FindTest, TheActiveTerminalsNewestMatchIsCurrentAndOtherTabsComeForward) {
  a.write("foo one\r\nfoo two\r\n");
  b.write("baz far back\r\n" + lines(30, "filler") + "foo in b\r\n");
  const std::size_t baseline = ModelProbe::observers(*a.model);

  find->show(*viewA);
  EXPECT_TRUE(find->shown());
  EXPECT_EQ(find->active(), std::optional(TerminalID{1}));
  EXPECT_EQ(find->focusRequests(), 1);
  EXPECT_EQ(find->count(), 0) << "an empty query searches nothing";
  EXPECT_EQ(ModelProbe::observers(*a.model), baseline);

  searchFor("FOO");
  EXPECT_EQ(find->count(), 2);
  EXPECT_EQ(find->current(), std::optional(1));
  searchFor("foo", true);
  EXPECT_EQ(find->count(), 3);
  EXPECT_EQ(find->current(), std::optional(1)) << "still the active terminal's newest";
  EXPECT_TRUE(shown.empty());

  // None in the active terminal: the last terminal with matches takes over,
  // and its view, made later, scrolls to the match when it registers.
  searchFor("baz", true);
  EXPECT_EQ(find->count(), 1);
  EXPECT_EQ(find->active(), std::optional(TerminalID{2}));
  EXPECT_EQ(shown, (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(find->pendingReveal(), std::optional(TerminalID{2}));
  auto viewB = makeView();
  viewB->setModel(b.model);
  EXPECT_EQ(viewB->scrollOffset(), 0);
  find->registerCore(*viewB);
  EXPECT_FALSE(find->pendingReveal());
  EXPECT_GT(viewB->scrollOffset(), 0);
  const auto line = find->currentMatch()->match.spans[0].line - b.model->historyBase();
  EXPECT_TRUE(line >= viewB->topLine() && line < viewB->topLine() + 10);
}

TEST_F(FindTest, StepsWrapBothWaysAcrossTerminals) {
  a.write("x1 x2\r\n");
  b.write("x3\r\n");
  find->show(*viewA);
  searchFor("x", true);
  ASSERT_EQ(find->count(), 3);
  ASSERT_EQ(find->current(), std::optional(1));
  const std::pair<bool, int> steps[] = {{false, 2}, {false, 0}, {true, 2}, {true, 1}, {true, 0}, {true, 2}};
  for (const auto& [older, want] : steps) {
    find->step(older);
    EXPECT_EQ(find->current(), std::optional(want)) << (older ? "older" : "newer");
  }
  EXPECT_EQ(shown, (std::vector<std::uint64_t>{2, 1, 2, 1, 2})) << "crossing terminals brings each forward";
  find->close();
  find->step(true);
  EXPECT_FALSE(find->current()) << "stepping does nothing while hidden";
}

TEST_F(FindTest, AnExpressionThatDoesNotCompileClearsEveryHighlight) {
  a.write("(a) (b)\r\n");
  find->show(*viewA);
  searchFor("\\(", false, true);
  EXPECT_EQ(find->count(), 2);
  searchFor("(", false, true);
  EXPECT_EQ(find->problem(), std::optional<std::string>("Not a regular expression"));
  EXPECT_EQ(find->count(), 0);
  EXPECT_FALSE(find->current());
  EXPECT_EQ(find->matches(TerminalID{1}), nullptr);
  searchFor("(", false, false);
  EXPECT_FALSE(find->problem());
  EXPECT_EQ(find->count(), 2);
}

TEST_F(FindTest, ABurstOfFramesRefindsOnceKeepingTheCurrentMatch) {
  a.write("mark A\r\nmark B\r\n");
  find->show(*viewA);
  searchFor("mark");
  find->step(true);
  ASSERT_EQ(find->currentMatch()->match.spans[0].start, 0);
  const auto kept = find->currentMatch()->match;
  const std::int64_t top = viewA->topLine();
  terminalsAsked = 0;

  a.writeInChunks("mark C\r\nmark D\r\nmark E\r\n", 3);  // many frames
  queue->advance(200ms);
  a.write("mark F\r\n");
  EXPECT_EQ(find->count(), 2);
  queue->advance(49ms);
  EXPECT_EQ(terminalsAsked, 0);
  queue->advance(1ms);
  EXPECT_EQ(terminalsAsked, 1) << "one refind, 0.25 s after the first frame";
  EXPECT_EQ(find->count(), 6);
  EXPECT_EQ(find->currentMatch()->match, kept) << "the same text stays current";
  EXPECT_EQ(viewA->topLine(), top) << "a refind does not scroll";
  queue->advance(1s);
  EXPECT_EQ(terminalsAsked, 1);

  a.write("\x1b[H\x1b[2J\x1b[3J");  // the screen and history cleared
  queue->advance(250ms);
  EXPECT_EQ(find->count(), 0);
  EXPECT_FALSE(find->current());
  a.write("mark G\r\nmark H\r\n");
  queue->advance(250ms);
  EXPECT_EQ(find->current(), std::optional(1)) << "fell back to the newest";
}

TEST_F(FindTest, ClosingRemovesEveryObserverAndGivesTheKeyboardBack) {
  a.write("needle\r\n");
  b.write("needle\r\n");
  const std::size_t baseA = ModelProbe::observers(*a.model), baseB = ModelProbe::observers(*b.model);
  find->show(*viewA);
  searchFor("needle", true);
  EXPECT_EQ(ModelProbe::observers(*a.model), baseA + 1);
  EXPECT_EQ(ModelProbe::observers(*b.model), baseB + 1);
  find->close();
  EXPECT_FALSE(find->shown());
  EXPECT_EQ(find->count(), 0);
  EXPECT_EQ(find->matches(TerminalID{1}), nullptr);
  EXPECT_EQ(ModelProbe::observers(*a.model), baseA);
  EXPECT_EQ(ModelProbe::observers(*b.model), baseB);
  EXPECT_EQ(focusCalls, 1);
  EXPECT_EQ(find->query(), "needle");

  // A refind pending when the find model goes finds nothing to do.
  find->show(*viewA);
  a.write("needle\r\n");
  find.reset();
  queue->advance(1s);
}

}  // namespace
}  // namespace norvo::terminalkit
