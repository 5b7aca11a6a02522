#include "terminalkit/terminal_drop.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/testing/temp_dir.h"

namespace norvo::terminalkit {
namespace {

// Runs a program with arguments and gives what it wrote to standard output.
std::string runArgv(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe(out) != 0) return "<pipe failed>";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

TEST(TerminalDrop, QuotesAsTheShellReadsIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"/Users/me/My File.txt", "/Users/me/My\\ File.txt"},
      {"it's", "it\\'s"},
      {"~/notes", "\\~/notes"},
      {"a!\"#$&()*,;<=>?[\\]^`{|}b", "a\\!\\\"\\#\\$\\&\\(\\)\\*\\,\\;\\<\\=\\>\\?\\[\\\\\\]\\^\\`\\{\\|\\}b"},
      {"%+-.:_/x", "%+-.:_/x"},
      {"Größe/日本語/é", "Größe/日本語/é"},
      {"", ""},
      // Control characters: single quotes, each control byte as $'\NNN'.
      {"two\nlines", "'two'$'\\012''lines'"},
      {"tab\there", "'tab'$'\\011''here'"},
      {"it's\n", "'it'\\''s'$'\\012'"},
      {"\x15", "$'\\025'"},
      {"c1\xc2\x85", "'c1'$'\\302\\205'"},
      {"del\x7f", "'del'$'\\177'"},
      {"bad\xff", "'bad'$'\\377'"},
  };
  for (const auto& [path, quoted] : cases) EXPECT_EQ(TerminalDrop::escape(path), quoted) << path;

  EXPECT_EQ(TerminalDrop::escapedPaths({}), "");
  EXPECT_EQ(TerminalDrop::escapedPaths({"/a b", "/c"}), "/a\\ b /c ");
  EXPECT_EQ(TerminalDrop::escapedPaths({"", "x"}), " x ");
}

// The names come back unchanged from every shell.
TEST(TerminalDrop, ShellsReadTheNamesBack) {
  const std::vector<std::string> names = {
      "/tmp/My File (1).txt", "it's \"quoted\"", "$HOME and ${PATH}", "`date` $(id)", "~user/*.c", "~",
      "a;b&c|d>e<f", "!!", "#not a comment", "{a,b}", "[ab]?", "x=1", "Größe 日本語 한국어 é",
      " \u0301spaced mark", "back\\slash", "-n", "100% + ok:_."};
  std::string script = "printf '%s\\0'";
  for (const auto& name : names) script.append(" ").append(TerminalDrop::escape(name));
  std::string expected;
  for (const auto& name : names) expected += name + '\0';
  for (const char* shell : {"bash", "dash", "zsh", "fish"}) {
    EXPECT_EQ(runArgv({shell, "-c", script}), expected) << shell << ": " << script;
  }

  // With control characters: bash and zsh read them back exactly.
  const std::vector<std::string> controls = {"line\nbreak", "it's\ttabbed", "\x15" "erase\r", "esc\x1b[31m"};
  std::string controlScript = "printf '%s\\0'";
  std::string controlExpected;
  for (const auto& name : controls) {
    controlScript.append(" ").append(TerminalDrop::escape(name));
    controlExpected += name + '\0';
    EXPECT_EQ(TerminalDrop::escape(name).find_first_of(std::string("\0\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r"
                                                                   "\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18"
                                                                   "\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f",
                                                                   33)),
              std::string::npos);
  }
  for (const char* shell : {"bash", "zsh"}) {
    EXPECT_EQ(runArgv({shell, "-c", controlScript}), controlExpected) << shell << ": " << controlScript;
  }
}

// Typed into a real bash's line editor, a name holding Ctrl-U, a command and
// a carriage return names a file and runs nothing.
TEST(TerminalDrop, LineEditorRunsNothingFromAName) {
  base::testing::TempDir dir("norvo-drop");
  const std::string socket = "nv-drop-" + std::to_string(::getpid());
  const std::string name = "x\x15touch canary\rmore";
  const auto tmux = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-L", socket, "-f", "/dev/null"});
    return runArgv(args);
  };
  tmux({"new-session", "-d", "-x", "100", "-y", "10", "-c", dir.str(), "env", "INPUTRC=/dev/null", "PS1=$ ",
        "/bin/bash", "--norc", "--noprofile"});
  tmux({"send-keys", "-t", "0", "-l", "touch " + TerminalDrop::escape(name)});
  tmux({"send-keys", "-t", "0", "Enter"});
  // Then a marker, so that anything the first line did has been done.
  tmux({"send-keys", "-t", "0", "-l", "touch done"});
  tmux({"send-keys", "-t", "0", "Enter"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(dir.path() / "done") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string screen = tmux({"capture-pane", "-p", "-t", "0"});
  tmux({"kill-server"});
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "done")) << screen;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "canary")) << screen;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << screen;
}

}  // namespace
}  // namespace norvo::terminalkit
