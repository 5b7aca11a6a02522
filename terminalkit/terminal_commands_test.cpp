/*
 * Feeds marked lines to a terminal model and compares the commands it rebuilds, along with row
 * lookup, the last command and output text. modelWith() turns a list of lines into one protobuf
 * text frame and applies it, and command() builds the expected records. The cases run from no
 * marks at all, through prompts, output and ends on separate or shared lines, to when the cached
 * list is dropped.
 */
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "terminalkit/terminal_model.h"

namespace norvo::terminalkit {
namespace {

// A line: its text and, unless empty, its mark in text form.
struct Line {
  // Goes into a quoted protobuf string as it is, so a quote or backslash would have to be escaped
  // by the test.
  std::string text;
  std::string mark;
};

// A model whose screen holds `lines` from the top, of `rows` rows, after
// `history` lines of history that carry no marks.
std::unique_ptr<TerminalModel> modelWith(const std::vector<Line>& lines, int rows = 10, int history = 0) {
  // Rows beyond `lines` are not sent and stay blank, but they still count as lines of the model. A
  // running command's output therefore reaches past them.
  std::string text = "seq: 1 start_over: true columns: 40 rows: " + std::to_string(rows) + " ";
  for (int i = 0; i < history; ++i) text += "history_append { runs { text: \"old\" } } ";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += "changed_rows { index: " + std::to_string(i) + " line { runs { text: \"" + lines[i].text + "\" } ";
    if (!lines[i].mark.empty()) text += "mark { " + lines[i].mark + " } ";
    text += "} } ";
  }
  v1::TerminalFrame frame;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
  // function that returns one.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &frame)) << text;
  auto model = std::make_unique<TerminalModel>(TerminalID{1}, nullptr);
  EXPECT_TRUE(model->apply(frame));
  return model;
}

// An absent prompt, start, end or end record is passed as nullopt, and all fields take part in the
// comparison.
TerminalCommand command(std::optional<std::int64_t> prompt, std::optional<TerminalPosition> start,
                        std::optional<TerminalPosition> end, std::string text,
                        std::optional<TerminalCommandEnd> endRecord) {
  TerminalCommand c(prompt);
  c.outputStart = start;
  c.outputEnd = end;
  c.command = std::move(text);
  c.end = endRecord;
  return c;
}

TEST(TerminalCommands, NoMarksNoCommands) {
  auto model = modelWith({{"plain", ""}});
  EXPECT_TRUE(model->commands().empty());
  EXPECT_TRUE(model->promptRows().empty());
  // With an empty list the search never moves off 0, which means no command starts at or before
  // the row.
  EXPECT_EQ(model->command(3), std::nullopt);
  EXPECT_EQ(model->lastCommand(), std::nullopt);
}

TEST(TerminalCommands, APromptStillWaitingIsACommandWithoutOutput) {
  std::vector<Line> lines(10);
  lines[9] = {"$ ", "prompt: true"};
  auto model = modelWith(lines);
  ASSERT_EQ(model->commands().size(), 1u);
  EXPECT_EQ(model->commands()[0], TerminalCommand(9));
  EXPECT_EQ(model->outputText(model->commands()[0]), std::nullopt);
  EXPECT_EQ(model->lastCommand(), std::nullopt);
}

TEST(TerminalCommands, PromptOutputEndAndTheNextPrompt) {
  const TerminalCommandEnd ok{0, 0, std::nullopt};
  auto model = modelWith({
      {"", ""},
      {"", ""},
      {"$ ls", "prompt: true"},
      {"a   ", "output: true command: \"ls\""},
      {"", ""},
      {"c  ", ""},
      {"$ ", "prompt: true end { column: 0 exit_code: 0 }"},
  });
  const std::vector<TerminalCommand> want = {command(2, TerminalPosition{3, 0}, TerminalPosition{6, 0}, "ls", ok),
                                             TerminalCommand(6)};
  EXPECT_EQ(model->commands(), want);
  EXPECT_EQ(model->promptRows(), (std::vector<std::int64_t>{2, 6}));
  // The blank line in the middle stays, while spaces at the end of a line and line breaks at the
  // end of the output go.
  EXPECT_EQ(model->outputText(want[0]), "a\n\nc");
  EXPECT_EQ(model->lastCommand(), want[0]);

  struct Case {
    std::int64_t row;
    std::optional<TerminalCommand> want;
  } at[] = {{1, std::nullopt}, {2, want[0]}, {5, want[0]}, {6, want[1]}, {500, want[1]}};
  // A row belongs to the last command starting at or before it. For row 5 with starts 2 and 6, the
  // search rules out 6, accepts 2 and returns the first command; row 500 falls to the last one.
  for (const auto& c : at) EXPECT_EQ(model->command(c.row), c.want) << c.row;
}

TEST(TerminalCommands, TheUsualLineEndsOneCommandAndOpensTheNext) {
  // A command without output: its output mark, its end and the next prompt share a line.
  const TerminalCommandEnd failed{2, 1, 0.25};
  // The second line's mark is handled as output, end, then prompt. Output joins the open command
  // at 1:2, the end closes it at 1:2, and then the new prompt opens. The joined output is not used
  // again, or "false" would also land on the new prompt.
  auto model = modelWith({
      {"$ false", "prompt: true"},
      {"$ ", "output: true output_column: 2 command: \"false\" end { column: 2 exit_code: 1 duration_ms: 250 } prompt: true"},
  });
  EXPECT_EQ(model->commands(),
            (std::vector<TerminalCommand>{command(0, TerminalPosition{1, 2}, TerminalPosition{1, 2}, "false", failed),
                                          TerminalCommand(1)}));
  EXPECT_EQ(model->outputText(model->commands()[0]), std::nullopt);  // starts and ends at one place
}

TEST(TerminalCommands, RunningCommandsEndAtTheNextPromptOrPastTheLastLine) {
  auto model = modelWith(
      {
          {"$ yes", "prompt: true"},
          {"y", "output: true command: \"yes\""},
          {"$ sleep 9", "prompt: true"},
          {"", "output: true command: \"sleep 9\""},
      },
      6, 3);
  // History lines come first: the screen's rows start at line 3.
  EXPECT_EQ(model->commands(),
            (std::vector<TerminalCommand>{
                command(3, TerminalPosition{4, 0}, TerminalPosition{5, 0}, "yes", std::nullopt),
                command(5, TerminalPosition{6, 0}, TerminalPosition{3 + 6, 0}, "sleep 9", std::nullopt)}));
}

TEST(TerminalCommands, OutputWithoutPromptAndEndsThatFindNoCommand) {
  const TerminalCommandEnd done{4, 0, std::nullopt};
  auto model = modelWith({
      {"stray end", "end { column: 1 exit_code: 3 }"},  // no command open: ignored
      {"out", "output: true command: \"make\""},
      {"more", ""},
      {"last", "output: true command: \"again\" end { column: 4 exit_code: 0 }"},
  });
  // The line with an output and an end mark closes the open command, then
  // makes a second one without prompt that starts and ends on that line.
  const std::vector<TerminalCommand> want = {
      command(std::nullopt, TerminalPosition{1, 0}, TerminalPosition{3, 4}, "make", done),
      command(std::nullopt, TerminalPosition{3, 0}, TerminalPosition{3, 4}, "again", done)};
  EXPECT_EQ(model->commands(), want);
  // Without a prompt, the command is ordered by the line where its output starts.
  EXPECT_EQ(want[0].row(), 1);
  EXPECT_TRUE(model->promptRows().empty());
  // "last" belongs to both commands: the first one's output runs up to 3:4 and the second starts
  // at 3:0.
  EXPECT_EQ(model->outputText(want[0]), "out\nmore\nlast");
  EXPECT_EQ(model->outputText(want[1]), "last");
  EXPECT_EQ(model->lastCommand(), want[1]);
}

TEST(TerminalCommands, OutputTextJoinsWrappedLinesAndSkipsBlankOutput) {
  // The output runs from 1:0 to 3:0, so it isn't empty by position. Its text is line breaks alone,
  // which outputText() strips before returning none.
  auto model = modelWith({{"$ x", "prompt: true"}, {"", "output: true"}, {"", ""}, {"$ ", "prompt: true"}});
  EXPECT_EQ(model->outputText(model->commands()[0]), std::nullopt);  // only blank lines

  TerminalModel wrapped(TerminalID{2}, nullptr);
  v1::TerminalFrame frame;
  // "abcd" fills all 4 columns and is marked as wrapped, so no line break goes between it and
  // "ef". The unused third row adds nothing, as line breaks at the end are dropped.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "seq: 1 columns: 4 rows: 3 "
      "changed_rows { index: 0 line { runs { text: \"abcd\" } wrapped: true mark { output: true } } }"
      "changed_rows { index: 1 line { runs { text: \"ef\" } } }",
      &frame));
  ASSERT_TRUE(wrapped.apply(frame));
  EXPECT_EQ(wrapped.outputText(wrapped.commands()[0]), "abcdef");
}

TEST(TerminalCommands, EveryAppliedFrameDropsTheCachedList) {
  auto model = modelWith({{"$ ", "prompt: true"}});
  const auto* first = &model->commands();
  EXPECT_EQ(&model->commands(), first);  // cached between frames
  ASSERT_EQ(model->commands().size(), 1u);
  v1::TerminalFrame frame;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "seq: 2 columns: 40 rows: 10 changed_rows { index: 5 line { mark { prompt: true } } }", &frame));
  ASSERT_TRUE(model->apply(frame));
  // The frame changes row 5 alone, so the prompt on row 0 stays and is closed by the new one.
  // Counting proves the rebuild, as a new list might sit at the same address.
  EXPECT_EQ(model->commands().size(), 2u);
  model->markClosed();
  // Closing the terminal leaves its lines, so the commands can still be read.
  EXPECT_EQ(model->commands().size(), 2u);
}

}  // namespace
}  // namespace norvo::terminalkit
