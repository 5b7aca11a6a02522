// Output recorded from real bash, zsh and fish sessions with the shell
// integration loaded (testdata/shells/capture.py made the files).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/term/osc_test_support.h"

namespace norvo::term {
namespace {

using testing::Rig;

std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(NORVO_TEST_DATA) + "/shells/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kLong = "echo " + std::string(90, 'x');
const std::vector<std::string> kCommands = {"echo hello",     "false", "cd /tmp", "printf 'a\\nb\\n'",
                                            "sh -c 'exit 7'", kLong,   "exit"};

struct Shell {
  const char* name;
  // fish reports the end of "exit" before it leaves; bash and zsh just go.
  bool exitFinishes;
};

class ShellCapture : public ::testing::TestWithParam<Shell> {};

TEST_P(ShellCapture, GivesTheCommandsAndMarks) {
  const Shell shell = GetParam();
  const std::string bytes = readFixture(std::string(shell.name) + ".out");
  ASSERT_FALSE(bytes.empty());
  std::string host = readFixture("hostname.txt");
  while (!host.empty() && host.back() == '\n') host.pop_back();

  Rig r(80, 24, host);
  // Fed in small pieces, as a pseudo-terminal would hand them over.
  for (size_t i = 0; i < bytes.size(); i += 7) r << std::string_view(bytes).substr(i, 7);

  std::vector<std::string> finished;
  for (const CommandFinished& c : r.commands) {
    finished.push_back(c.command);
    EXPECT_TRUE(c.hasExitCode) << c.command;
    EXPECT_TRUE(c.hasDuration) << c.command;
  }
  const std::vector<std::string> done(kCommands.begin(), kCommands.end() - (shell.exitFinishes ? 0 : 1));
  EXPECT_EQ(finished, done);
  std::vector<int64_t> codes;
  for (const CommandFinished& c : r.commands) codes.push_back(c.exitCode);
  std::vector<int64_t> wantCodes = {0, 1, 0, 0, 7, 0};
  if (shell.exitFinishes) wantCodes.push_back(0);
  EXPECT_EQ(codes, wantCodes);
  EXPECT_EQ(r.term().workingDirectory(), "/tmp");
  EXPECT_EQ(r.term().remoteDirectory(), "");

  // Marks over the history and the screen, top to bottom.
  std::vector<std::string> outputs;
  std::vector<int64_t> ends;
  std::vector<std::string> promptDirs;
  auto visit = [&](const Line& l) {
    if (!l.mark) return;
    if (l.mark->end) ends.push_back(l.mark->end->exitCode);
    if (l.mark->prompt) promptDirs.push_back(l.mark->directory);
    if (l.mark->output) outputs.push_back(l.mark->command);
  };
  for (int64_t i = 0; i < r.term().historyLen(); ++i) visit(r.term().historyLine(i));
  for (int64_t y = 0; y < r.term().rows(); ++y) visit(r.term().line(y));
  EXPECT_EQ(outputs, kCommands);
  EXPECT_EQ(ends, codes);
  ASSERT_EQ(promptDirs.size(), kCommands.size());
  EXPECT_TRUE(promptDirs.front().starts_with("/tmp/tmp")) << "the throwaway home the shell started in";
  EXPECT_EQ(promptDirs.back(), "/tmp");

  // A command still running when the recording ends is part of the replay.
  Rig fresh(80, 24, host);
  fresh << r.term().modeSequences() << "\x1b]133;D;0\x07";
  EXPECT_EQ(fresh.commands.size(), shell.exitFinishes ? 0u : 1u);
  if (!shell.exitFinishes) {
    EXPECT_EQ(fresh.commands.at(0).command, "exit");
  }
  EXPECT_EQ(fresh.term().workingDirectory(), "/tmp");
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellCapture,
                         ::testing::Values(Shell{"bash", false}, Shell{"zsh", false}, Shell{"fish", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvo::term
