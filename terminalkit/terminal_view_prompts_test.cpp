#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "terminalkit/terminal_view_core.h"
#include "terminalkit/testing/fixed_metrics.h"

namespace norvo::terminalkit {
namespace {

using testing::fixedMetrics;

TEST(ViewPromptsTest, DurationTexts) {
  const std::pair<double, const char*> cases[] = {
      {0.4, "0 s"},         {42, "42 s"},       {59.5, "1 min"},   {95.4, "1 min 35 s"}, {120, "2 min"},
      {3599.4, "59 min 59 s"}, {3629, "1 h"},  {3630, "1 h 1 min"}, {7500, "2 h 5 min"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(TerminalViewCore::durationText(seconds), text) << seconds;
}

TEST(ViewPromptsTest, SummariesBesidePromptRows) {
  auto core = TerminalViewCore::make(13, 2, TerminalViewCore::Options{nullptr, {}, &fixedMetrics});
  core->bounds = TerminalGrid::contentSize(80, 24, core->font().metrics);
  auto model = std::make_shared<TerminalModel>(TerminalID{3}, nullptr);
  // Rows 0, 2 and 4 are prompts of finished commands; row 6 runs still.
  const std::string frame = R"(seq: 1 columns: 80 rows: 24
    changed_rows { index: 0 line { runs { text: "$ make" } mark { prompt: true } } }
    changed_rows { index: 1 line { runs { text: "x" } mark { output: true command: "make" end { exit_code: 2 duration_ms: 95400 } } } }
    changed_rows { index: 2 line { runs { text: "$ true" } mark { prompt: true } } }
    changed_rows { index: 3 line { mark { output: true command: "true" end { exit_code: 0 } } } }
    changed_rows { index: 4 line { runs { text: "$ x" } mark { prompt: true } } }
    changed_rows { index: 5 line { mark { output: true command: "x" end { } } } }
    changed_rows { index: 6 line { runs { text: "$ sleep 9" } mark { prompt: true } } })";
  v1::TerminalFrame f;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(frame, &f));
  ASSERT_TRUE(model->apply(f));
  core->setModel(model);
  auto at = [&](int row, double x = 3) { return core->commandSummary({x, 6 + 16 * row + 8.0}); };
  EXPECT_EQ(at(0), std::optional<std::string>("make\nFailed with exit status 2, ran 1 min 35 s"));
  EXPECT_EQ(at(2), std::optional<std::string>("true\nSucceeded"));
  EXPECT_EQ(at(4), std::optional<std::string>("x"));
  EXPECT_FALSE(at(6)) << "still running";
  EXPECT_FALSE(at(1)) << "not a prompt row";
  EXPECT_FALSE(at(0, 6)) << "x at the inset is past the bars";
}

}  // namespace
}  // namespace norvo::terminalkit
