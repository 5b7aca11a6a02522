/*
 * Checks how a launch turns an environment, a PATH and a shell choice into a program to run, and
 * how locale names are picked for it. Most cases are plain calls on literal environments. Those
 * that need programs create small scripts in a temporary folder of their own, where the mode bits
 * decide whether a script may be chosen. Locale checks rely on C.UTF-8 and on made-up names, so
 * results do not hang on what the machine has installed.
 */
#include "engine/termhost/launch/launch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.h"
#include "engine/termhost/launch/locale.h"

namespace norvo::termhost {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using Env = std::vector<std::string>;
using Extra = std::map<std::string, std::string>;

// A temporary folder that also makes stand-in programs.
class LaunchTempDir : public base::testing::TempDir {
 public:
  LaunchTempDir() : base::testing::TempDir("launch") {}
  // chmod after the write sets the exact mode; a mode given at creation would be trimmed by the
  // umask.
  std::string make(const std::string& rel, mode_t mode) const {
    const std::string p = write(rel, "#!/bin/sh\n");
    ::chmod(p.c_str(), mode);
    return p;
  }
};

TEST(TerminalEnv, KeepsSessionVariablesAddsTerminalAndLocale) {
  struct Case {
    const char* name;
    Env env;
    std::string termProgram;
    Extra extra;
    Env want;
  };
  // The comparison is ordered: surviving session entries in their old order, then the terminal
  // variables, then an added LANG, then the extras. In the second case PATH=/bin leaves the front
  // and comes back as PATH=/x between B=2 and TERM=dumb.
  const std::vector<Case> cases = {
      {"foreign variables and the caller's TERM go; no locale gets C.UTF-8",
       {"TERM=vt100", "PATH=/bin", "EDITOR=vi"}, "", {},
       {"PATH=/bin", "TERM=xterm-256color", "COLORTERM=truecolor", "LANG=C.UTF-8"}},
      {"extra entries replace and come last in byte order",
       {"PATH=/bin", "LANG=C.UTF-8"}, "Norvo", {{"TERM", "dumb"}, {"B", "2"}, {"A", "1"}, {"PATH", "/x"}},
       {"LANG=C.UTF-8", "COLORTERM=truecolor", "TERM_PROGRAM=Norvo", "A=1", "B=2", "PATH=/x", "TERM=dumb"}},
      {"a C locale is replaced",
       {"LANG=C", "LC_CTYPE=POSIX", "LC_TIME=C"}, "", {},
       {"LC_TIME=C", "TERM=xterm-256color", "COLORTERM=truecolor", "LANG=C.UTF-8"}},
      {"a UTF-8 LC_ALL keeps a LANG that is not",
       {"LANG=C", "LC_ALL=C.utf8"}, "", {},
       {"LANG=C", "LC_ALL=C.utf8", "TERM=xterm-256color", "COLORTERM=truecolor"}},
      {"a UTF-8 locale that is not installed counts as none",
       {"LANG=xx_NOWHERE.UTF-8"}, "", {},
       {"TERM=xterm-256color", "COLORTERM=truecolor", "LANG=C.UTF-8"}},
      {"a locale the request names stays, even not UTF-8",
       {"LANG=C.UTF-8"}, "", {{"LANG", "C"}},
       {"TERM=xterm-256color", "COLORTERM=truecolor", "LANG=C"}},
      {"XAUTHORITY goes with DISPLAY; XDG_ prefixes pass",
       {"DISPLAY=:0", "XAUTHORITY=/x", "XDG_RUNTIME_DIR=/run", "LC_ALL=C.UTF-8"}, "", {},
       {"DISPLAY=:0", "XAUTHORITY=/x", "XDG_RUNTIME_DIR=/run", "LC_ALL=C.UTF-8", "TERM=xterm-256color",
        "COLORTERM=truecolor"}},
  };
  for (const auto& c : cases) EXPECT_THAT(terminalEnv(c.env, c.termProgram, c.extra), ElementsAreArray(c.want)) << c.name;
}

TEST(LookPath, SearchesTheLastPathAndReportsMisses) {
  LaunchTempDir tmp;
  tmp.make("a/tool", 0755);
  std::string b = tmp.make("b/tool", 0755);
  tmp.make("c/plain", 0644);
  fs::create_directories(tmp.str() + "/d/dir");
  // The first PATH entry would give a/tool, so getting b/tool shows that the later duplicate wins.
  // The folders ahead of b hold a file without execute bits and a directory, which must not count
  // as programs.
  const Env env = {"PATH=" + tmp.str() + "/a", "PATH=" + tmp.str() + "/c:" + tmp.str() + "/d:" + tmp.str() + "/b"};

  EXPECT_EQ(lookPath("tool", env).value(), b);
  // A name with a slash comes back unchanged, without a PATH and without a check that the file
  // exists.
  EXPECT_EQ(lookPath("./not/checked", {}).value(), "./not/checked");
  EXPECT_EQ(lookPath("plain", env).error().text(), "plain: not found in PATH");
  EXPECT_EQ(lookPath("dir", env).error().text(), "dir: not found in PATH");
  EXPECT_EQ(lookPath("tool", {"PATH="}).error().text(), "tool: not found in PATH");
}

TEST(LookPath, EmptyElementIsTheWorkingFolder) {
  LaunchTempDir tmp;
  tmp.make("here", 0755);
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process, so it is restored before the temporary folder
  // goes away.
  fs::current_path(tmp.str());
  EXPECT_EQ(lookPath("here", {"PATH=/nonexistent::/also-not"}).value(), "here");
  // A trailing colon also makes an empty element, just as "::" does.
  EXPECT_EQ(lookPath("here", {"PATH=/nonexistent:"}).value(), "here");
  EXPECT_FALSE(lookPath("here", {"PATH=/nonexistent"}));
  fs::current_path(before);
}

TEST(LoginShell, FallsBackToShellThenBinSh) {
  LaunchTempDir tmp;
  std::string good = tmp.make("good-sh", 0755);
  std::string plain = tmp.make("plain-sh", 0644);
  // The requested shell wins over SHELL if it can be run; one without execute bits is treated like
  // a missing one.
  EXPECT_EQ(detail::pickShell(good, {"SHELL=/bin/false"}), good);
  EXPECT_EQ(detail::pickShell(plain, {"SHELL=" + good}), good);
  EXPECT_EQ(detail::pickShell("/no/such/shell", {"SHELL=" + good}), good);
  EXPECT_EQ(detail::pickShell("", {"SHELL=" + plain}), "/bin/sh");
  EXPECT_EQ(detail::pickShell("", {}), "/bin/sh");
}

TEST(Prepare, ProgramFromPathAndDefaults) {
  LaunchTempDir tmp;
  std::string tool = tmp.make("bin/tool", 0755);
  // The empty folder falls back to HOME, and argv[0] stays "tool" as typed while path holds the
  // resolved file.
  Launch launch{{"tool", "-x"}, "", {"PATH=" + tmp.str() + "/bin", "HOME=" + tmp.str()}, "", {}, ""};
  auto program = prepare(launch);
  ASSERT_TRUE(program);
  EXPECT_EQ(program->path, tool);
  EXPECT_THAT(program->argv, ElementsAre("tool", "-x"));
  EXPECT_EQ(program->dir, tmp.str());

  launch.argv = {"missing-tool"};
  EXPECT_EQ(prepare(launch).error().text(), "missing-tool: not found in PATH");
}

TEST(Prepare, LoginShellWithAndWithoutIntegration) {
  LaunchTempDir tmp;
  const Env env = {"HOME=" + tmp.str(), "PATH=/usr/bin:/bin"};
  auto plain = prepare(Launch{{}, "/", env, "", {}, ""});
  ASSERT_TRUE(plain);
  // The expected shell is computed from the same environment, since it differs between machines.
  const std::string shell = loginShell(plain->env);
  EXPECT_EQ(plain->path, shell);
  EXPECT_THAT(plain->argv, ElementsAre("-" + fs::path(shell).filename().string()));
  EXPECT_EQ(plain->dir, "/");

  // A folder that cannot be made: the shell starts all the same, plainly.
  auto blocked = prepare(Launch{{}, "", env, "", {}, "/proc/no-such/si"});
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->argv, plain->argv);
  EXPECT_EQ(blocked->env, plain->env);

  // Interactive bash in posix mode reads the file named by ENV, which is how the integration
  // script gets loaded.
  auto bash = loginProgram("/bin/bash", tmp.str() + "/si", plain->env, tmp.str());
  EXPECT_THAT(bash.argv, ElementsAre("-bash", "--posix"));
  EXPECT_EQ(lookupEnv(bash.env, "ENV"), tmp.str() + "/si/bash/tovrel.bash");
  EXPECT_TRUE(fs::exists(tmp.str() + "/si/bash/tovrel.bash"));
}

TEST(Locale, TagsAndChoices) {
  struct TagCase {
    const char* tag;
    const char* language;
    const char* region;
  };
  // "419" is three bytes and so gives no region; "--" has separators but no fields and gives two
  // empty strings.
  for (const auto& c : std::vector<TagCase>{{"zh-Hans-CN", "zh", "CN"}, {"en", "en", ""}, {"es-419", "es", ""},
                                            {"pt_br", "pt", "BR"}, {"", "", ""}, {"--", "", ""}}) {
    auto [language, region] = splitTag(c.tag);
    EXPECT_EQ(language, c.language) << c.tag;
    EXPECT_EQ(region, c.region) << c.tag;
  }

  EXPECT_TRUE(hasLocale("C.UTF-8"));
  EXPECT_FALSE(hasLocale("xx_NOWHERE.UTF-8"));
  EXPECT_FALSE(hasLocale(""));
  // Whatever this machine has installed, the choice is a locale it can load.
  for (const auto& languages : std::vector<std::vector<std::string>>{{}, {"xx-YY"}, {"de-CH", "en"}, {"zh-Hans-CN"}})
    EXPECT_TRUE(hasLocale(pickLocale(languages)));
  EXPECT_EQ(languageLocale("xx"), "");

  // An existing LC_CTYPE blocks the addition whatever its value, even one that names no locale.
  EXPECT_THAT(shellEnv({"LC_CTYPE=whatever", "A=1"}, {"de"}), ElementsAre("LC_CTYPE=whatever", "A=1"));
  EXPECT_THAT(shellEnv({"A=1"}, {"xx"}), ElementsAre("A=1", "LANG=" + pickLocale({})));
}

}  // namespace
}  // namespace norvo::termhost
