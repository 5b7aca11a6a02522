/*
 * Checks the wording of notices against a table of inputs and expected strings, then the two
 * lookups on their own, then the grouping identifiers. The notices come from one helper and are
 * all rendered for the same registered host, whose reference and padded title differ from anything
 * in the notice. A result taken from the wrong source therefore shows up as a mismatch.
 */
#include "push/push_content.h"

#include <gtest/gtest.h>

namespace norvo::push {
namespace {

PushNotification notice(std::optional<std::string> shell, std::optional<std::string> program, std::string state,
                        std::optional<std::string> kind, std::optional<std::string> text) {
  PushNotification n;
  // Differs from the registered host's reference on purpose: the thread identifier check below
  // would fail if the content took the notice's own value.
  n.hostRef = "NOT-THE-REGISTERED-HOST";
  n.keeper = "0123456789abcdef";
  n.shell = std::move(shell);
  n.program = std::move(program);
  n.state = std::move(state);
  n.kind = std::move(kind);
  n.text = std::move(text);
  n.at = 1700000000;
  return n;
}

// The spaces around the title are deliberate. They show that the host's title is kept as
// registered while the shell, program and text are trimmed.
const PushHost kRegistered{"6F9619FF-8B86-D011-B42D-00C04FC964FF", " build box ", std::string(32, 'k'), true};

// The rows cover absent fields, fields of white space alone (including Unicode spaces such as
// U+00A0 and U+3000), and case: program names match in any case, states and kinds only exactly.
TEST(PushContent, TitleAndBody) {
  using std::nullopt;
  struct Case {
    const char* name;
    PushNotification n;
    std::string title, body;
  } cases[] = {
      {"plain", notice("api", "claude", "blocked", "permission", nullopt), " build box  \u00B7 api",
       "Claude Code: Needs your permission"},
      {"shell of spaces", notice(" \t\n", nullopt, "done", nullopt, nullopt), " build box ", "Finished"},
      {"shell trimmed", notice("\u00A0 web \u2028", nullopt, "done", nullopt, nullopt), " build box  \u00B7 web",
       "Finished"},
      {"program any case", notice(nullopt, " CLAUDE ", "blocked", "question", nullopt), " build box ",
       "Claude Code: Has a question for you"},
      {"unknown program keeps its case", notice(nullopt, "myTool", "done", nullopt, nullopt), " build box ",
       "myTool: Finished"},
      {"kind case matters", notice(nullopt, nullopt, "blocked", "Permission", nullopt), " build box ",
       "Is waiting for you"},
      {"state case matters", notice(nullopt, nullopt, "Blocked", "permission", nullopt), " build box ", "Wants you"},
      {"kind ignored for done", notice(nullopt, "codex-cli", "done", "permission", nullopt), " build box ",
       "Codex: Finished"},
      {"auth", notice(nullopt, "gemini", "blocked", "auth", nullopt), " build box ", "Gemini CLI: Needs you to sign in"},
      {"command", notice(nullopt, nullopt, "command", nullopt, "make test"), " build box ",
       "A command finished\n\u201Cmake test\u201D"},
      {"text trimmed", notice(nullopt, "aider", "notify", nullopt, "  Build done\n"), " build box ",
       "Aider: Sent a notification\n\u201C" "Build done\u201D"},
      {"text of white space", notice(nullopt, nullopt, "notify", nullopt, " \n\t\u3000"), " build box ",
       "Sent a notification"},
      {"program of spaces", notice(nullopt, "   ", "other", nullopt, nullopt), " build box ", "Wants you"},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message, since all rows share the same expectations.
    SCOPED_TRACE(c.name);
    const PushContent content(c.n, kRegistered);
    EXPECT_EQ(content.title, c.title);
    EXPECT_EQ(content.body, c.body);
    // Every row must yield the same identifiers and time, whatever its words are.
    EXPECT_EQ(content.threadIdentifier, kRegistered.hostRef);
    EXPECT_EQ(content.targetContentIdentifier, "0123456789abcdef");
    EXPECT_EQ(content.at, 1700000000);
  }
}

// Calls the lookups without the constructor's trimming, so the names here are matched as they
// stand.
TEST(PushContent, ProgramNamesAndStateLines) {
  const std::pair<const char*, const char*> names[] = {
      {"claude-code", "Claude Code"}, {"Claude", "Claude Code"},  {"CLAUDE_CODE", "Claude Code"},
      {"codex", "Codex"},             {"Codex-CLI", "Codex"},     {"gemini-cli", "Gemini CLI"},
      {"OpenCode", "OpenCode"},       {"aider", "Aider"},         {"cursor-agent", "Cursor Agent"},
      {"qwen-code", "Qwen Code"},     {"", ""},                   {"Vim", "Vim"},
      {"claude code", "claude code"},
  };
  // "claude code" with a space is not in the table and comes back unchanged, as does the empty
  // name.
  for (const auto& [name, display] : names) EXPECT_EQ(PushContent::programName(name), display) << name;
  EXPECT_EQ(PushContent::stateLine("blocked", std::nullopt), "Is waiting for you");
  // An empty kind must read like an absent one.
  EXPECT_EQ(PushContent::stateLine("blocked", ""), "Is waiting for you");
  // The "notify" row takes any kind, so an unknown "x" does not lead to the fallback sentence.
  EXPECT_EQ(PushContent::stateLine("notify", "x"), "Sent a notification");
  EXPECT_EQ(PushContent::stateLine("", std::nullopt), "Wants you");
}

// Two shells of one host must group under one thread yet remain distinct targets.
TEST(PushContent, ShellsOfOneHostShareTheThread) {
  const PushContent a(notice("one", std::nullopt, "done", std::nullopt, std::nullopt), kRegistered);
  PushNotification other = notice("two", std::nullopt, "done", std::nullopt, std::nullopt);
  // Only the keeper id sets the targets apart; the differing shell names affect just the title.
  other.keeper = "fedcba9876543210";
  const PushContent b(other, kRegistered);
  EXPECT_EQ(a.threadIdentifier, b.threadIdentifier);
  EXPECT_NE(a.targetContentIdentifier, b.targetContentIdentifier);
}

}  // namespace
}  // namespace norvo::push
