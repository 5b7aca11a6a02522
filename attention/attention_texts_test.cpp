/*
 * Compares the titles and bodies that Attention derives from terminal statuses and finished
 * commands with tables of expected strings. Small builders turn plain arguments into protobuf
 * messages, and each test runs its rows through a static function of Attention, so no terminal is
 * needed. The last test also reads Unicode's grapheme break cases from the path in
 * NORVO_GRAPHEME_TESTS and places each one across the cut, to check that a title ends between
 * whole user-perceived characters.
 */
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <fstream>
#include <sstream>

#include "attention/attention.h"

namespace norvo::attention {
namespace {

using Texts = Attention::Texts;

tv1::TerminalStatus status(const std::string& state, const std::string& kind, const std::string& app = "",
                           const std::string& title = "", const std::string& message = "") {
  tv1::TerminalStatus s;
  s.set_state(state);
  s.set_kind(kind);
  s.set_app(app);
  s.set_title(title);
  s.set_message(message);
  return s;
}

TEST(AttentionTexts, StatusTitlesAndBodies) {
  struct Row {
    tv1::TerminalStatus status;
    Texts expected;
  };
  // A title or message in the status wins over the derived text. Kinds match by exact case, so
  // "Permission" gets the general waiting text, and a "done" status ignores its kind.
  const std::vector<Row> rows = {
      {status("blocked", "permission", "claude", "My title", "My message"), {"My title", "My message"}},
      {status("blocked", "permission", "claude"), {"Claude Code", "Needs your permission"}},
      {status("blocked", "question", "some-tool"), {"some-tool", "Has a question for you"}},
      {status("blocked", "auth"), {"", "Needs you to sign in"}},
      {status("blocked", "Permission"), {"", "Is waiting for you"}},
      {status("blocked", "other"), {"", "Is waiting for you"}},
      {status("blocked", ""), {"", "Is waiting for you"}},
      {status("done", "permission"), {"", "Finished"}},
      {status("done", "", "", "", "All done"), {"", "All done"}},
  };
  for (const auto& r : rows) EXPECT_EQ(Attention::statusTexts(r.status), r.expected) << r.status.state() << "/" << r.status.kind() << "/" << r.status.app();
}

tv1::TerminalCommandFinished command(const std::string& text, std::optional<std::int32_t> exit,
                                     std::optional<std::uint64_t> ms) {
  tv1::TerminalCommandFinished c;
  c.set_command(text);
  // An unset field is not the same as 0: without an exit code the body says "Ended", with code 0
  // it says "Finished".
  if (exit) c.set_exit_code(*exit);
  if (ms) c.set_duration_ms(*ms);
  return c;
}

TEST(AttentionTexts, CommandBodies) {
  struct Row {
    std::optional<std::int32_t> exit;
    std::optional<std::uint64_t> ms;
    std::string body;
  };
  const std::vector<Row> rows = {
      {std::nullopt, std::nullopt, "Ended"},
      {std::nullopt, 2000, "Ended \u2014 2 s"},
      {0, 45000, "Finished \u2014 45 s"},
      {0, std::nullopt, "Finished"},
      {2, 65000, "Failed \u2014 exit 2 \u2014 1 min 5 s"},
      {-1, std::nullopt, "Failed \u2014 exit -1"},
  };
  for (const auto& r : rows) EXPECT_EQ(Attention::commandTexts(command("make", r.exit, r.ms)).body, r.body) << r.body;
}

TEST(AttentionTexts, Durations) {
  // Below an hour the value is rounded to whole seconds first, so 59.5 becomes 60 and reads "1
  // min". From an hour on it is rounded to minutes: 3629 s is 60.48 min and gives "1 h", 3630 s is
  // 60.5 min and gives "1 h 1 min". Parts that are zero are left out, and hours do not roll over
  // into days.
  const std::vector<std::pair<double, std::string>> rows = {
      {0.4, "0 s"}, {0.5, "1 s"},   {59.4, "59 s"},     {59.5, "1 min"}, {90, "1 min 30 s"}, {120, "2 min"},
      {3599.4, "59 min 59 s"},      {3599.6, "1 h"},    {3629, "1 h"},   {3630, "1 h 1 min"},  {7199, "2 h"},
      {86400 + 61 * 60, "25 h 1 min"},
  };
  for (const auto& [seconds, text] : rows) EXPECT_EQ(Attention::durationText(seconds), text) << seconds;
}

std::string utf8(char32_t c) {
  // Four bytes hold the longest UTF-8 form. The encoder writes no terminator, so the string's
  // length must come from the returned count.
  utf8proc_uint8_t bytes[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), bytes);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
}

// The clusters of one line of GraphemeBreakTest.txt ("÷ 0020 × 0308 ÷ …").
std::vector<std::string> clustersOf(const std::string& line) {
  std::vector<std::string> clusters;
  std::istringstream in(line.substr(0, line.find('#')));
  std::string word;
  while (in >> word) {
    // A division sign opens a new cluster; a multiplication sign adds nothing, so the next code
    // point joins the current one. The line must therefore start with a division sign, or back()
    // would have no cluster to return.
    if (word == "\u00F7") clusters.emplace_back();
    else if (word != "\u00D7") clusters.back() += utf8(static_cast<char32_t>(std::stoul(word, nullptr, 16)));
  }
  clusters.pop_back();  // the break at the end
  return clusters;
}

std::string repeated(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(AttentionTexts, CommandTitlesAreCutAtEightyUserPerceivedCharacters) {
  EXPECT_EQ(Attention::commandTexts(command(repeated("a", 80), 0, std::nullopt)).title, repeated("a", 80));
  // The ellipsis counts towards the limit: 81 characters become 79 and the ellipsis, 80 in all.
  EXPECT_EQ(Attention::commandTexts(command(repeated("a", 81), 0, std::nullopt)).title, repeated("a", 79) + "\u2026");
  // Emoji ZWJ sequences and combining marks count as one character each.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const std::string marked = "e\u0301";
  EXPECT_EQ(Attention::commandTexts(command(repeated(family, 80), 0, std::nullopt)).title, repeated(family, 80));
  // These are 78 + 1 + 1 + 1 = 81 characters, so the first 79 stay: the letters and the whole
  // family.
  EXPECT_EQ(Attention::commandTexts(command(repeated("a", 78) + family + marked + "z", 0, std::nullopt)).title,
            repeated("a", 78) + family + "\u2026");
  EXPECT_EQ(Attention::commandTexts(command(repeated("a", 79) + marked + "z", 0, std::nullopt)).title,
            repeated("a", 79) + "\u2026");

  // Every case of Unicode's own grapheme tests placed across the cut: after
  // a line feed, where a break always falls, so that the case's own
  // clusters count.
  std::ifstream file(NORVO_GRAPHEME_TESTS);
  // Without the data file the loop below would check nothing, so its absence has to fail the test.
  ASSERT_TRUE(file) << NORVO_GRAPHEME_TESTS << " (make deps: unicode-data)";
  std::string line;
  int checked = 0;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto clusters = clustersOf(line);
    std::string whole;
    for (const auto& c : clusters) whole += c;
    for (std::size_t before = 0; before < clusters.size(); ++before) {
      // The prefix: so many characters that the title ends after `before` of the case's clusters.
      const std::size_t prefix = 79 - before;
      const std::string text = repeated("a", prefix - 1) + "\n" + whole;
      std::string expected = text;
      // The text has `prefix` + clusters.size() characters. With two clusters, `before` 0 gives 79
      // + 2 = 81 and a cut, while `before` 1 gives 78 + 2 = 80, which still fits whole.
      if (prefix + clusters.size() > 80) {
        expected = repeated("a", prefix - 1) + "\n";
        for (std::size_t i = 0; i < before; ++i) expected += clusters[i];
        expected += "\u2026";
      }
      EXPECT_EQ(Attention::commandTexts(command(text, 0, std::nullopt)).title, expected) << line;
      ++checked;
    }
  }
  // Catches a file that opens but holds few or no cases.
  EXPECT_GT(checked, 1000);
}

}  // namespace
}  // namespace norvo::attention
