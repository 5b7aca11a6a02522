// The rules that turn process facts into pane information, as tables.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/paneinfo/branches.h"
#include "engine/paneinfo/linux_system.h"
#include "engine/paneinfo/mounts.h"
#include "engine/paneinfo/ports.h"
#include "engine/paneinfo/program.h"
#include "engine/paneinfo/remote.h"
#include "engine/paneinfo/resume.h"
#include "engine/paneinfo/system.h"

namespace norvo::paneinfo {
namespace {

using Words = std::vector<std::string>;

// The "bin" rule also holds for a relative path: "bin/serve.py" loses its interpreter, while
// "scripts/serve.py" and "server.js" keep theirs. With no arguments the second column supplies the
// text, and with neither the text is empty.
TEST(ProgramText, ShowsCommandLines) {
  struct Case {
    Words args;
    std::string comm;
    std::string want;
  } cases[] = {
      {{}, "zsh", "zsh"},
      {{}, "", ""},
      {{"-zsh"}, "zsh", "zsh"},
      {{"/usr/bin/vim", "notes.txt"}, "vim", "vim notes.txt"},
      {{"node", "/usr/local/bin/claude", "--model", "opus"}, "node", "claude --model opus"},
      {{"/usr/bin/python3.11", "bin/serve.py", "-p", "8000"}, "python3", "serve.py -p 8000"},
      {{"python3", "scripts/serve.py"}, "python3", "python3 scripts/serve.py"},
      {{"node", "server.js"}, "node", "node server.js"},
      {{"vim", ""}, "vim", "vim "},  // an empty argument still takes its blank
  };
  for (const Case& c : cases) EXPECT_EQ(programText(c.args, c.comm), c.want) << c.want;
}

TEST(ProgramText, CutsLongTextsToOneHundredTwentyCharacters) {
  // "echo " and 195 letters make 200 characters; the cut keeps 119, which is the 5 of "echo " and
  // 114 letters, before the ellipsis.
  std::string text = programText({"echo", std::string(195, 'x')}, "echo");
  EXPECT_EQ(text, "echo " + std::string(114, 'x') + "…");

  // Characters, not bytes: 130 two-byte letters keep 119 of them.
  std::string wide;
  for (int i = 0; i < 130; ++i) wide += "é";
  std::string cut = programText({wide}, "");
  // size() counts bytes: 119 letters of two bytes and a three-byte ellipsis make 241.
  EXPECT_EQ(cut.size(), 119 * 2 + std::string("…").size());

  // The longest text that is still left whole.
  std::string exact(120, 'y');
  EXPECT_EQ(programText({exact}, ""), exact);
}

TEST(ProcessName, IsTheFirstDisplayWord) {
  // Both rewriting steps must run: the interpreter is dropped, then the script loses its folder.
  // The options are later words and do not appear.
  EXPECT_EQ(processName({"/usr/bin/node", "/opt/app/bin/vite", "--port", "5173"}, "node"), "vite");
  EXPECT_EQ(processName({}, "nginx"), "nginx");
}

// The rows cover values in the next word, values joined to their letter and bundled letters, then
// the forms of a destination. An empty result means that no destination was given or that the
// program's name is not exactly "ssh", as with "sshpass".
TEST(Remote, FindsTheSshHost) {
  struct Case {
    Words args;
    std::string want;
  } cases[] = {
      {{"ssh", "-p", "2222", "user@host"}, "host"},
      {{"ssh", "-p2222", "host"}, "host"},
      {{"/usr/bin/ssh", "-o", "ConnectTimeout=5", "host"}, "host"},
      {{"ssh", "-vp", "22", "-A", "me@box"}, "box"},
      {{"ssh", "ssh://user@[fe80::1]:2222/path"}, "fe80::1"},
      {{"ssh", "ssh://[::1]"}, "::1"},
      {{"ssh", "ssh://example.org:22"}, "example.org"},
      {{"ssh", "[::1]"}, "::1"},
      {{"ssh", "a@b@host:22"}, "host:22"},  // without ssh:// a colon stays
      {{"ssh", "--", "host"}, "host"},
      {{"ssh", "-V"}, ""},
      {{"ssh", "--"}, ""},
      {{"ssh"}, ""},
      {{"sshpass", "host"}, ""},
      {{"mosh", "host"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(remoteHost(c.args), c.want) << c.args.back();
}

TEST(Snapshot, FindsTheForegroundProcess) {
  // The map is keyed by process identifier; each entry gives the process's group, its terminal's
  // foreground group and its name.
  auto snap = [](std::map<pid_t, Process> p) { return Snapshot(std::move(p)); };
  // The shell is 10; the terminal's foreground group is its tpgid.
  EXPECT_EQ(snap({{10, {10, 0, "bash"}}}).foreground(10), 10);
  // A foreground group of -1 names no group, so the shell counts as in front although another
  // process exists.
  EXPECT_EQ(snap({{10, {10, -1, "bash"}}, {20, {20, -1, "vim"}}}).foreground(10), 10);
  EXPECT_EQ(snap({{10, {10, 20, "bash"}}, {20, {20, 20, "vim"}}}).foreground(10), 20);
  // The group's leader has exited: the lowest remaining member is in front.
  EXPECT_EQ(snap({{10, {10, 20, "bash"}}, {31, {20, 20, "b"}}, {25, {20, 20, "a"}}}).foreground(10), 25);
  // The terminal names group 20, but the snapshot has no member of it, so the answer falls back to
  // the shell.
  EXPECT_EQ(snap({{10, {10, 20, "bash"}}, {30, {30, 20, "x"}}}).foreground(10), 10);
  // The shell itself is absent from the snapshot, and its identifier still comes back.
  EXPECT_EQ(snap({{11, {11, 0, "x"}}}).foreground(10), 10);
}

TEST(PortSet, KeepsLoopbackAndEverywhereListeners) {
  // The braces zero every byte, so any6 is already the unspecified address "::".
  std::array<std::uint8_t, 16> any6{}, one6{}, mappedLoop{}, lan6{};
  one6[15] = 1;
  // Two 0xff bytes after ten zero bytes mark an IPv4 address mapped into IPv6; with the next lines
  // this is ::ffff:127.0.0.1.
  mappedLoop[10] = mappedLoop[11] = 0xff;
  mappedLoop[12] = 127;
  mappedLoop[15] = 1;
  // An address starting with 0xfd is a private network one, neither loopback nor unspecified, so
  // port 9001 must not be listed.
  lan6[0] = 0xfd;
  lan6[15] = 7;

  PortSet set;
  // Port 8080 is added three times, by 40, 30 and 50. The lowest, 30, must hold it, and the port
  // must stay marked as open everywhere after the later loopback listener.
  set.add(Address::ipv4(0x7F000001), 8080, 40);  // 127.0.0.1
  set.add(Address::ipv4(0), 8080, 30);            // 0.0.0.0, lower pid
  set.add(Address::ipv4(0x7F000001), 8080, 50);
  set.add(Address::ipv4(0xC0A80005), 9000, 10);   // 192.168.0.5: not listed
  set.add(Address::ipv6(lan6), 9001, 10);
  set.add(Address::ipv6(one6), 5173, 60);
  set.add(Address::ipv6(any6), 3000, 70);
  set.add(Address::ipv6(mappedLoop), 4000, 80);
  auto names = [](pid_t pid) { return fmt::format("p{}", pid); };
  // Sorted by port although added in another order; 9000 and 9001 are missing because their
  // addresses are ignored.
  std::vector<Port> want = {{3000, true, "p70"}, {4000, false, "p80"}, {5173, false, "p60"}, {8080, true, "p30"}};
  EXPECT_EQ(set.list(names), want);
  EXPECT_TRUE(PortSet().list(names).empty());
}

TEST(Mounts, LongestPointDecides) {
  // "/net/local" is a local mount inside a network one, so the longer point must win over "/net".
  Mounts m({{"/", false}, {"/net", true}, {"/net/local", false}, {"/srv", false}, {"/srv", true}});
  EXPECT_FALSE(m.remote("/home/me"));
  EXPECT_TRUE(m.remote("/net"));
  EXPECT_TRUE(m.remote("/net/a/b"));
  EXPECT_FALSE(m.remote("/net/local/x"));
  // "/network" begins with the text "/net" but is not below that folder; a plain prefix comparison
  // would get this wrong.
  EXPECT_FALSE(m.remote("/network"));
  EXPECT_TRUE(m.remote("/srv/x"));  // the later of two mounts on one point hides the earlier
  EXPECT_FALSE(Mounts().remote("/x"));
}

TEST(Mounts, ParsesMountinfo) {
  // The lines have none, one or two optional fields before the lone "-", so the file system type
  // can only be found by that separator. "\040" is the octal escape for a blank, and the last line
  // has no newline.
  std::string text =
      "22 1 0:21 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 0:35 / /mnt/my\\040share rw - cifs //srv/share rw\n"
      "41 22 0:36 / /home/me/remote rw shared:5 master:2 - fuse.sshfs me@h: rw\n"
      "garbage line\n"
      "42 22 0:37 / /auto rw - autofs systemd-1 rw";
  std::vector<Mount> got = parseMountinfo(text);
  // Five lines give four mounts, since the garbage line is skipped without ending the parse. A
  // wrong count stops the test here, before the entries are indexed.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].point, "/");
  EXPECT_FALSE(got[0].network);
  EXPECT_EQ(got[1].point, "/mnt/my share");
  EXPECT_TRUE(got[1].network);
  EXPECT_TRUE(got[2].network);
  // An autofs mount counts as a network one.
  EXPECT_TRUE(got[3].network);
}

TEST(ParseStat, CountsFieldsFromTheLastParenthesis) {
  // Starts at the state letter, the first field after the name. The name used with it contains ")
  // (", so stopping at the first closing parenthesis would shift every field.
  std::string rest = " S 100 200 300 34817 400 4194304 0 0 0 0 0 0 0 0 20 0 3 0 1 2 3\n";
  std::optional<ProcStat> st = parseStat("4242 (a) (b c)" + rest);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->comm, "a) (b c");
  EXPECT_EQ(st->state, 'S');
  EXPECT_EQ(st->ppid, 100);
  EXPECT_EQ(st->pgrp, 200);
  EXPECT_EQ(st->session, 300);
  EXPECT_EQ(st->tty, 34817);
  EXPECT_EQ(st->tpgid, 400);
  EXPECT_EQ(st->threads, 3);
  EXPECT_EQ(st->startTicks, 1u);
  // A process without a terminal: terminal 0 and foreground group -1 are valid values, not errors.
  // The text ends right at the start time, the last field needed.
  std::optional<ProcStat> daemon = parseStat("1 (init) S 0 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 5");
  ASSERT_TRUE(daemon);
  EXPECT_EQ(daemon->tty, 0);
  EXPECT_EQ(daemon->tpgid, -1);
  EXPECT_EQ(daemon->startTicks, 5u);
  // A line that breaks off early gives nothing at all, not a partly filled result.
  EXPECT_FALSE(parseStat("4242 (x) S 1 200 300 0 -1 0"));
  EXPECT_FALSE(parseStat("4242 (x) S 1 200 300 0 -1 0 0 0 0 0 0 0 0 0 20 0 3 0"));  // no start time
  EXPECT_FALSE(parseStat("4242 x S 1 200 300 0 -1 0 0 0 0 0 0 0 0 0 20 0 3"));
}

TEST(BranchOf, ReadsHeadContents) {
  EXPECT_EQ(branchOf("ref: refs/heads/main"), "main");
  // The blank after "ref:" is optional, and a slash within a branch name is kept.
  EXPECT_EQ(branchOf("ref:refs/heads/feature/x"), "feature/x");
  // Only "refs/heads/" is stripped; another kind of reference shows in full.
  EXPECT_EQ(branchOf("ref: refs/tags/v1.0"), "refs/tags/v1.0");
  // A bare commit hash is cut to its first 7 characters; the shorter "abc" below stays whole.
  EXPECT_EQ(branchOf("3f786850e387550fdab836ed7e6dc881de23001b"), "3f78685");
  EXPECT_EQ(branchOf("abc"), "abc");
}

// In the "--add-dir" row, "-c" ends the list of folders and is itself dropped, as it is not in
// Claude's table, and "prompt" goes with it. An option at the very end, or one followed by another
// option, is kept without a value. In the ollama rows the words up to "--" stay untouched, and a
// missing "--" is added.
TEST(ResumeArgs, KeepsTheOptionsThatShapeASession) {
  struct Case {
    std::string agent;
    Words args;
    Words want;
  } cases[] = {
      {"claude", {"claude", "--model", "opus", "fix the bug"}, {"claude", "--model", "opus"}},
      {"claude", {"claude", "--model=opus", "fix"}, {"claude", "--model=opus"}},
      {"claude", {"claude", "--add-dir", "a", "b", "-c", "prompt"}, {"claude", "--add-dir", "a", "b"}},
      {"claude", {"claude", "--dangerously-skip-permissions", "prompt"}, {"claude", "--dangerously-skip-permissions"}},
      {"claude", {"claude", "--verbose", "--model"}, {"claude", "--model"}},
      {"codex", {"codex", "-m", "o3", "-s", "read-only", "--search", "do it"}, {"codex", "-m", "o3", "-s", "read-only", "--search"}},
      {"codex", {"codex", "-m", "-x"}, {"codex", "-m"}},
      {"claude", {"ollama", "launch", "claude", "--", "--model", "m", "hi"}, {"ollama", "launch", "claude", "--", "--model", "m"}},
      {"claude", {"ollama", "run", "x"}, {"ollama", "run", "x", "--"}},
  };
  for (const Case& c : cases) EXPECT_EQ(resumeArgs(c.agent, c.args), c.want) << c.args.back();
}

TEST(ShellQuote, QuotesOnlyWhatAShellWouldSplit) {
  // Brackets are quoted because a shell would read them as a file name pattern, and the empty word
  // becomes '' so that it still counts as an argument.
  EXPECT_EQ(shellJoin({"claude", "--model=opus[1m]", "it's", "", "a b", "--resume", "x@y:1,2"}),
            "claude '--model=opus[1m]' 'it'\\''s' '' 'a b' --resume x@y:1,2");
  // "=" needs quotes only in first place, as this pair shows.
  EXPECT_EQ(shellQuote("=x"), "'=x'");
  EXPECT_EQ(shellQuote("a=x"), "a=x");
}

// A suffix after a dot is accepted, as in "claude.exe", but "claudette" is another program.
// "cli.js" is recognised by its package folder, and "node" without a script is not the agent.
TEST(IsClaude, RecognisesTheAgent) {
  EXPECT_TRUE(isClaude({"claude"}));
  EXPECT_TRUE(isClaude({"/home/me/.local/bin/claude.exe", "-c"}));
  EXPECT_TRUE(isClaude({"node", "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"}));
  EXPECT_TRUE(isClaude({"bun", "claude"}));
  EXPECT_FALSE(isClaude({"node"}));
  EXPECT_FALSE(isClaude({"claudette"}));
  EXPECT_FALSE(isClaude({}));
}

TEST(CodexSession, TakesTheFirstLockFile) {
  // The terminal path does not match and is passed over; of the two locks, the first in the list
  // wins, whatever their identifiers.
  EXPECT_EQ(codexSession({"/dev/pts/3", "/h/.codex/thread-writer-locks/0195f3a2-7b4c-4d2e-9f10-123456789abc.lock",
                          "/h/.codex/thread-writer-locks/11111111-2222-3333-4444-555555555555.lock"}),
            "0195f3a2-7b4c-4d2e-9f10-123456789abc");
  // The name must end in ".lock", so a longer ending is refused even with a well-formed
  // identifier.
  EXPECT_FALSE(codexSession({"/h/thread-writer-locks/0195f3a2-7b4c-4d2e-9f10-123456789abc.lockx"}));
  EXPECT_FALSE(codexSession({"/h/thread-writer-locks/not-a-uuid.lock"}));
}

}  // namespace
}  // namespace norvo::paneinfo
