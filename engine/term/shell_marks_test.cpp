/*
 * Feeds shell integration sequences (OSC 7, 133 and 633) to an emulator through a Rig and checks
 * the results: the finished commands it collects, the marks left on screen lines and the shell
 * entries in the emulator's side state. A command's cycle runs A (prompt), B (typing starts), C
 * (output starts) and D (end, with the status), and an aid ties the steps of one shell together.
 * Time moves when a test changes the rig's clock, so durations can be compared exactly.
 */
#include <gtest/gtest.h>

#include "engine/term/detail/osc.h"
#include "engine/term/osc_test_support.h"

namespace norvo::term {
namespace {

using namespace std::chrono_literals;
using testing::Rig;

using testing::osc;

// Reads a line without a mark as an empty one, so tests can compare fields directly. The reference
// points into the line or at the static, so read it before the next write.
const Mark& markOf(Rig& r, int64_t row) {
  static const Mark none;
  const auto& m = r.term().line(row).mark;
  return m ? *m : none;
}

TEST(ShellMarks, CommandReadFromTheScreen) {
  Rig r;
  r << osc("7;file:///home/u") << osc("133;A;aid=1") << "$ " << osc("133;B") << "ls  -la\r\n";
  r << osc("133;C;aid=1") << "file\r\n";
  r.now += 1500ms;
  r << osc("133;D;0;aid=1") << osc("133;A;aid=1") << "$ ";

  ASSERT_EQ(r.commands.size(), 1u);
  // Two spaces were typed and one is expected: text read from the screen has its runs of white
  // space folded.
  EXPECT_EQ(r.commands[0], (CommandFinished{"ls -la", 0, 0, true, 1500ms, true}));
  Mark prompt;
  prompt.prompt = true;
  prompt.directory = "/home/u";
  Mark output;
  output.output = true;
  output.command = "ls -la";
  // D and the next A both arrive with the cursor on row 2, so that line's mark is a whole prompt
  // mark plus the end of the command before it.
  Mark end = prompt;
  end.end = CommandEnd{0, 0, true, 1500ms, true};
  EXPECT_EQ(markOf(r, 0), prompt);
  EXPECT_EQ(markOf(r, 1), output);
  EXPECT_EQ(markOf(r, 2), end)
      << "the end and the next prompt gather on one line";
}

TEST(ShellMarks, CommandLineSources) {
  struct Case {
    const char* name;
    std::string marks;  // after A, B and the typed "typed words"
    std::string command;
  };
  // "typed words" stays on the screen in every case, so a result without it shows that another
  // source won. The %zz case gives an empty command: an option that is present but does not decode
  // still suppresses the screen text.
  const Case cases[] = {
      {"screen", osc("133;C"), "typed words"},
      {"cmdline option", osc("133;C;cmdline=  make   all "), "make all"},
      {"cmdline_url, + stays", osc("133;C;cmdline_url=git%20commit%20-m+x;cmdline=no"), "git commit -m+x"},
      {"cmdline_url that does not decode", osc("133;C;cmdline_url=%zz"), ""},
      {"633 E", osc("633;E;echo a\\x3bb\\\\c\\q") + osc("633;C"), "echo a;b\\c\\q"},
      {"E is 633 only", osc("133;E;nope") + osc("133;C"), "typed words"},
      {"E without a value", osc("633;E") + osc("633;C"), "typed words"},
      {"cmdline beats E", osc("633;E;given") + osc("633;C;cmdline=option"), "option"},
  };
  for (const Case& c : cases) {
    Rig r;
    r << osc("133;A") << "> " << osc("133;B") << "typed words\r\n" << c.marks << osc("133;D;1");
    ASSERT_EQ(r.commands.size(), 1u) << c.name;
    EXPECT_EQ(r.commands[0].command, c.command) << c.name;
    EXPECT_EQ(r.commands[0].exitCode, 1) << c.name;
  }
}

TEST(ShellMarks, EndsAndDurations) {
  // Moves the clock 2s between C and D, so 2s is the duration whenever the start comes from the
  // clock and not from an option.
  const auto run = [](Rig& r, std::string_view c, std::string_view d) {
    r << osc("133;A;aid=5") << osc("133;B") << "x\r\n" << osc(c);
    r.now += 2s;
    r << osc(d);
  };
  {
    Rig r;
    run(r, "133;C;aid=5", "133;D;oops;aid=5");
    ASSERT_EQ(r.commands.size(), 1u);
    EXPECT_FALSE(r.commands[0].hasExitCode) << "a status that is no number";
    EXPECT_EQ(r.commands[0].duration, 2s);
  }
  {
    Rig r;
    run(r, "133;C;aid=5;tovrel_started=0", "133;D;0;aid=5");
    EXPECT_EQ(r.commands.at(0).duration, 2s) << "a zero start falls back to the clock";
  }
  {
    Rig r;
    // Half a second before the rig's clock; with the 2s that run() adds, 2500ms is expected. The
    // unreadable tovrel_started=x must not stop norvo_started from being used.
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(r.now.time_since_epoch()).count() - 500;
    run(r, "133;C;aid=5;tovrel_started=x;norvo_started=" + std::to_string(ms), "133;D;0;aid=5");
    EXPECT_EQ(r.commands.at(0).duration, 2500ms) << "the shell's own start time";
  }
  {
    Rig r;
    // The rig's clock starts at 1700000000 s, so after this step the given start lies 3598s after
    // the end.
    r.now -= 1h;
    run(r, "133;C;aid=5;tovrel_started=1700000000000", "133;D;0;aid=5");
    EXPECT_EQ(r.commands.at(0).duration, 0ns) << "never negative";
  }
  // Both values fit in int64_t as milliseconds but not once turned into nanoseconds:
  // 1700000000000000 ms would be 1.7e21 ns, over the limit of about 9.2e18.
  for (const char* late : {"9223372036854775807", "1700000000000000"}) {
    Rig r;
    run(r, std::string("133;C;aid=5;tovrel_started=") + late, "133;D;0;aid=5");
    EXPECT_TRUE(r.commands.at(0).hasDuration) << late;
    EXPECT_EQ(r.commands.at(0).duration, 0ns) << late << ": too late to hold is held at the latest time";
  }
  {
    Rig r;
    r << osc("133;A;aid=5") << osc("133;C;aid=5;tovrel_started=9223372036854775807");
    const std::string prefix = r.term().modeSequences();
    // A start that overflowed would be replayed as a negative number; the held one is the largest
    // nanosecond count cut to milliseconds, 9223372036854.
    EXPECT_EQ(prefix.find('-'), std::string::npos) << prefix;
    EXPECT_NE(prefix.find(";tovrel_started=9223372036854"), std::string::npos) << prefix;
  }
  {
    Rig r(80, 24, "", false);
    run(r, "133;C;aid=5;tovrel_started=1000", "133;D;0;aid=5");
    EXPECT_FALSE(r.commands.at(0).hasDuration) << "no clock, no duration";
  }
  {
    Rig r;
    run(r, "133;C;aid=5", "133;D;0;aid=6");
    EXPECT_TRUE(r.commands.empty()) << "an end for a shell nobody knows";
    // The unmatched end above left shell 5 running, so this one still finds a command to finish.
    r << osc("133;D;3");
    EXPECT_EQ(r.commands.at(0).exitCode, 3) << "no aid takes the newest";
  }
  {
    Rig r;
    // No C came, so the first D drops the typed line instead of reporting status 130, and the
    // second finds the shell idle.
    r << osc("133;A;aid=5") << osc("133;B") << osc("133;D;130;aid=5") << osc("133;D;0;aid=5");
    EXPECT_TRUE(r.commands.empty()) << "a cancelled line finishes nothing";
    EXPECT_EQ(r.emu().side.shells.at(0).phase, detail::kPhaseIdle);
  }
}

TEST(ShellMarks, NestedShells) {
  Rig r;
  r << osc("133;A;aid=1") << osc("133;B") << "ssh box\r\n" << osc("133;C;aid=1");
  // A prompt with a new aid while shell 1 runs a command opens a second entry above it instead of
  // ending "ssh box".
  r << osc("133;A;aid=2") << osc("133;B") << "ls\r\n" << osc("133;C;aid=2") << osc("133;D;0;aid=2")
    << osc("133;A;aid=2");
  ASSERT_EQ(r.commands.size(), 1u);
  EXPECT_EQ(r.commands[0].command, "ls");
  ASSERT_EQ(r.emu().side.shells.size(), 2u);
  r << osc("133;D;255;aid=1");
  ASSERT_EQ(r.commands.size(), 2u);
  EXPECT_EQ(r.commands[1].command, "ssh box");
  EXPECT_EQ(r.commands[1].exitCode, 255);
  EXPECT_EQ(r.emu().side.shells.size(), 1u) << "the inner shell's entry went with it";

  Rig s;
  s << osc("133;A;aid=1") << osc("133;B") << "bash\r\n" << osc("133;C;aid=1") << osc("133;A;aid=2");
  // Shell 1 prompts again without a D for "bash", which means that whatever ran inside it is gone.
  s << osc("133;A;aid=1");
  ASSERT_EQ(s.emu().side.shells.size(), 1u) << "the outer prompt drops the inner shell";
  EXPECT_EQ(s.emu().side.shells[0].phase, detail::kPhasePrompt);
}

TEST(ShellMarks, AtMostEightShells) {
  Rig r;
  // C alone is enough to create an entry. The ninth pushes out the oldest, leaving aids 2 to 9.
  for (int i = 1; i <= 9; ++i) r << osc("133;C;aid=" + std::to_string(i));
  ASSERT_EQ(r.emu().side.shells.size(), detail::kMaxCommands);
  EXPECT_EQ(r.emu().side.shells.front().aid, "2");
  EXPECT_EQ(r.emu().side.shells.back().aid, "9");
}

TEST(ShellMarks, PromptShownAgainReusesTheEntry) {
  Rig r;
  // The second A comes before any C, so it is the same prompt drawn again: the entry stays and
  // takes the new aid.
  r << osc("133;A") << osc("133;B") << osc("133;A;aid=4");
  ASSERT_EQ(r.emu().side.shells.size(), 1u);
  EXPECT_EQ(r.emu().side.shells[0].aid, "4");
  r << osc("133;C") << osc("133;B");
  EXPECT_EQ(r.emu().side.shells[0].phase, detail::kPhaseOutput) << "B while the command runs";
}

TEST(ShellMarks, ContinuationPromptKeepsTheFirstTypingPosition) {
  Rig r;
  // The command is read from the first B up to C, so the continuation prompt's "> " becomes part
  // of the text.
  r << osc("133;A") << "$ " << osc("133;B") << "echo \\\r\n" << osc("133;A;k=s") << "> " << osc("133;B") << "hi\r\n"
    << osc("133;C") << osc("133;D;0");
  ASSERT_EQ(r.commands.size(), 1u);
  EXPECT_EQ(r.commands[0].command, "echo \\ > hi");
  EXPECT_FALSE(markOf(r, 1).prompt) << "a continuation prompt is no prompt";
}

TEST(ShellMarks, LongCommandLines) {
  {
    // At 10 columns, 700 characters fill rows 0 to 69 and C arrives on row 70, a span of 71 lines.
    // The 640 below end on row 63, with C on row 64, a span of 65.
    Rig r(10, 100);
    r << osc("133;A") << osc("133;B") << std::string(700, 'a') << "\r\n" << osc("133;C") << osc("133;D;0");
    EXPECT_EQ(r.commands.at(0).command, "") << "a command over 70 lines is not read from the screen";
  }
  {
    Rig r(10, 100);
    r << osc("133;A") << osc("133;B") << std::string(640, 'a') << "\r\n" << osc("133;C") << osc("133;D;0");
    EXPECT_EQ(r.commands.at(0).command, std::string(640, 'a')) << "65 lines are read, wrapped lines joined";
  }
  std::string words;
  for (int i = 0; i < 300; ++i) words += "abc ";
  struct Case {
    std::string in;
    std::string out;
  };
  // The cut is at 1024 bytes, and a space is written only together with the character after it:
  // 256 words end at byte 1023, and a space plus "a" would make 1025. No-break and ideographic
  // spaces count as white space, and the invalid byte \xff is dropped.
  const Case cases[] = {
      {std::string(5000, 'a'), std::string(1024, 'a')},
      {words, words.substr(0, 1023)},  // the next word's space and first letter would not fit
      {" \t a\xc2\xa0\xff" "b\xe3\x80\x80 ", "a b"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::commandLine(c.in), c.out);
}

TEST(ShellMarks, VscodeUnescape) {
  // Unescaping is one pass from left to right, so the backslash that comes out of a doubled one
  // does not start a new \x escape. Incomplete or unknown escapes stay as written.
  const std::pair<std::string, std::string> cases[] = {
      {"a\\\\b", "a\\b"}, {"\\x3b", ";"}, {"\\x3B\\x3", ";\\x3"}, {"\\q", "\\q"}, {"\\", "\\"}, {"\\x4G", "\\x4G"},
      {"\\\\x3b", "\\x3b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(detail::vscodeUnescape(in), out) << in;
}

TEST(ShellMarks, AlternateScreenChangesEntriesButMarksNoLine) {
  Rig r;
  r.emu().altScreen(true, true);
  r << osc("133;A") << osc("133;B") << "vim\r\n" << osc("133;C;cmdline=vim") << osc("133;D;0");
  ASSERT_EQ(r.commands.size(), 1u);
  EXPECT_EQ(r.commands[0].command, "vim");
  for (int64_t y = 0; y < r.term().rows(); ++y) EXPECT_FALSE(r.term().line(y).mark) << y;
  // Checks the main screen as well, where a mark set on the wrong screen would show up.
  r.emu().altScreen(false, false);
  for (int64_t y = 0; y < r.term().rows(); ++y) EXPECT_FALSE(r.term().line(y).mark) << y;
}

TEST(ShellMarks, RemoteDirectoryLeavesThePromptWithoutDirectory) {
  Rig r;
  // The report from another host also clears the earlier local /here; otherwise the prompt would
  // carry a directory of the wrong machine.
  r << osc("7;file:///here") << osc("7;file://far/there") << osc("133;A");
  EXPECT_TRUE(markOf(r, 0).prompt);
  EXPECT_EQ(markOf(r, 0).directory, "");
}

TEST(ShellMarks, MarkChangesStampTheLine) {
  Rig r;
  // A writes no cell, so without a new stamp a reader that compares versions would miss the mark.
  const uint64_t before = r.term().line(0).version;
  r << osc("133;A");
  EXPECT_GT(r.term().line(0).version, before);
}

TEST(ShellMarks, RunningCommandsReplay) {
  Rig r;
  r << osc("133;A;aid=7") << osc("133;B") << "sleep 10 & a/b\r\n" << osc("133;C;aid=7;tovrel_started=1699999999000");
  r << osc("133;A;aid=8") << osc("133;C;aid=8;cmdline=top");
  // Entries replay from the outermost in, so the nesting is rebuilt. Shell 8 gave no start time,
  // so the clock's is written out for it.
  const std::string prefix = r.term().modeSequences();
  EXPECT_EQ(prefix, osc("133;C;aid=7;cmdline_url=sleep%2010%20&%20a%2Fb;tovrel_started=1699999999000") +
                        osc("133;C;aid=8;cmdline_url=top;tovrel_started=1700000000000"));
  Rig fresh;
  fresh.now += 1s;
  // The inner shell ends first, because an end for 7 would drop the entry of 8. With the clock 1s
  // on, 8 has run 1s and 7, started a second earlier, 2s.
  fresh << prefix << osc("133;D;0;aid=8") << osc("133;D;0;aid=7");
  ASSERT_EQ(fresh.commands.size(), 2u);
  EXPECT_EQ(fresh.commands[0].command, "top");
  EXPECT_EQ(fresh.commands[0].duration, 1s);
  EXPECT_EQ(fresh.commands[1].command, "sleep 10 & a/b");
  EXPECT_EQ(fresh.commands[1].duration, 2s);
}

}  // namespace
}  // namespace norvo::term
