/*
 * Checks the fixed table of action names, titles and shortcuts, then how availability and the
 * copied output follow the state of a view core. The fixture builds a core, a model and a find
 * model but leaves them unconnected, so a test can attach them one at a time and see what each
 * changes. Terminal content arrives as frames written in protobuf text form, numbered on from the
 * model's last one.
 */
#include "terminalkit/terminal_actions.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "terminalkit/terminal_find.h"
#include "terminalkit/terminal_view_core.h"
#include "terminalkit/testing/fixed_metrics.h"

namespace norvo::terminalkit {
namespace {

using A = TerminalAction;
// The Alt constant is `Al` because `A` already names the action enum here.
constexpr std::uint32_t C = TerminalShortcut::kControl, S = TerminalShortcut::kShift, Al = TerminalShortcut::kAlt;

TEST(TerminalActionsTest, TitlesNamesAndShortcuts) {
  struct Case {
    A action;
    std::string_view title, name;
    std::optional<TerminalShortcut> shortcut;
  };
  const Case cases[] = {
      {A::find, "Find\u2026", "terminalFind", TerminalShortcut{"f", C | S}},
      {A::findNext, "Find Next", "terminalFindNext", TerminalShortcut{"g", C | S}},
      {A::findPrevious, "Find Previous", "terminalFindPrevious", TerminalShortcut{"g", C | Al | S}},
      {A::previousPrompt, "Previous Prompt", "terminalPreviousPrompt", TerminalShortcut{"up", C | S}},
      {A::nextPrompt, "Next Prompt", "terminalNextPrompt", TerminalShortcut{"down", C | S}},
      {A::selectOutput, "Select Output", "terminalSelectOutput", TerminalShortcut{"a", C | Al | S}},
      {A::copyOutput, "Copy Output", "terminalCopyOutput", std::nullopt},
      {A::pasteHistory, "Paste from History\u2026", "terminalPasteHistory", TerminalShortcut{"h", C | S}},
  };
  // An assertion that ends the test, since the loop indexes kAllCases by the table's positions. A
  // new action needs a row here, in the same order as in kAllCases.
  ASSERT_EQ(std::size(cases), TerminalActions::kAllCases.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(TerminalActions::kAllCases[i], c.action);
    EXPECT_EQ(TerminalActions::title(c.action), c.title);
    EXPECT_EQ(TerminalActions::name(c.action), c.name);
    EXPECT_EQ(TerminalActions::shortcut(c.action), c.shortcut) << c.name;
    EXPECT_EQ(TerminalActions::fromRawValue(TerminalActions::rawValue(c.action)), c.action);
  }
}

class TerminalActionsModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gives the view room for the 80 by 24 grid that apply() puts in its frames.
    core->bounds = TerminalGrid::contentSize(80, 24, core->font().metrics);
  }
  void apply(const std::string& rest) {
    v1::TerminalFrame f;
    // Taking the number after lastSeq() lets a test send several frames in a row without counting
    // them itself.
    const std::string text = "seq: " + std::to_string(model->lastSeq() + 1) + " columns: 80 rows: 24 " + rest;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &f)) << text;
    ASSERT_TRUE(model->apply(f));
  }
  // Two finished commands with output: "make" on rows 0-1, "ls" on rows 2-3.
  void twoCommands() {
    // Row 2 ends "make" and opens "ls" with one mark, and row 4 does the same for "ls". That
    // leaves a third command, a waiting prompt without output, so the last command with output is
    // still "ls".
    apply(R"(changed_rows { index: 0 line { runs { text: "$ make" } mark { prompt: true } } }
      changed_rows { index: 1 line { runs { text: "built" } mark { output: true command: "make" } } }
      changed_rows { index: 2 line { runs { text: "$ ls" } mark { prompt: true end { exit_code: 0 } } } }
      changed_rows { index: 3 line { runs { text: "a.txt" } mark { output: true command: "ls" } } }
      changed_rows { index: 4 line { runs { text: "$ " } mark { prompt: true end { exit_code: 0 } } } })");
  }
  // The flags come in kAllCases order, which the expected lists below rely on.
  std::vector<bool> enabled() const {
    std::vector<bool> out;
    for (auto action : TerminalActions::kAllCases) out.push_back(TerminalActions::isEnabled(action, *core));
    return out;
  }

  std::shared_ptr<TerminalViewCore> core =
      TerminalViewCore::make(13, 2, TerminalViewCore::Options{nullptr, {}, &testing::fixedMetrics});
  std::shared_ptr<TerminalModel> model = std::make_shared<TerminalModel>(TerminalID{3}, nullptr);
  // The fixture holds the owning pointer. The core's own reference expires with it, so a find
  // model made just for the assignment would be gone at once.
  std::shared_ptr<TerminalFind> find = TerminalFind::make(nullptr);
};

TEST_F(TerminalActionsModelTest, AvailabilityFollowsModelFindPromptsAndScreen) {
  // find, next, previous, prompt up, down, select output, copy output, history
  EXPECT_EQ(enabled(), std::vector<bool>(8, false)) << "no model";
  core->find = find;
  EXPECT_EQ(enabled(), std::vector<bool>(8, false)) << "no model, but a find model";
  core->setModel(model);
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, false, false, false, false, true})) << "no prompts";
  // Clears the core's reference while the fixture's find model lives on, which is enough to turn
  // the three find actions off.
  core->find.reset();
  twoCommands();
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, true, true, true, true, true}));
  apply("modes { alternate_screen: true }");
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false, false, false, true, true}))
      << "the alternate screen keeps Copy Output";
  EXPECT_EQ(TerminalActions::isEnabled("terminalCopyOutput", *core), true);
  // An unknown name gives none rather than false, so a caller can tell a foreign menu action from
  // a disabled one.
  EXPECT_EQ(TerminalActions::isEnabled("selectAll", *core), std::nullopt);
}

TEST_F(TerminalActionsModelTest, CopyOutputFollowsTheJumpedPrompt) {
  core->setModel(model);
  EXPECT_EQ(TerminalActions::outputToCopy(*core), std::nullopt);
  twoCommands();
  EXPECT_EQ(TerminalActions::outputToCopy(*core), std::optional<std::string>("a.txt")) << "the last command";
  core->jumpedPrompt = model->historyBase() + 0;
  EXPECT_EQ(TerminalActions::outputToCopy(*core), std::optional<std::string>("built")) << "the jumped prompt's";
}

}  // namespace
}  // namespace norvo::terminalkit
