// Detection and tokens as tables: each row's text with its spans marked
// ⟨token text⟩, so a row shows where every span begins and ends.
#include "textviewer/file_syntax.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "textviewer/utf8_text.h"

namespace norvo::textviewer {
namespace {

// Indexed by a token's raw value, so the order must follow `FileToken`; a new token needs its name
// here too.
constexpr const char* kTokenNamesForSyntaxTest[] = {"comment",  "string", "number", "keyword", "key", "variable",
                                                    "error",    "warning", "info",  "debug",   "time"};

// `text` with each span of `syntax` written as ⟨token covered-text⟩.
std::string markedSpans(FileSyntax syntax, std::string_view text) {
  // Span offsets count UTF-16 units, so the text is cut as units and each piece is turned back
  // into UTF-8 for comparison with the row.
  const std::u16string units = decodeUTF8(text).text;
  std::string out;
  std::size_t at = 0;
  // `at` is the end of the last span written. For "x = -5" the span is location 4, length 2: the
  // gap "x = " is copied, then "⟨number -5⟩", and `at` becomes 6.
  for (const FileSpan& span : syntax.tokens(units)) {
    const auto from = static_cast<std::size_t>(span.location), length = static_cast<std::size_t>(span.length);
    // Relies on ascending spans. If one began before `at`, the unsigned difference would wrap and
    // the rest of the text would be copied here, so the row would not match.
    out += encodeUTF8(std::u16string_view(units).substr(at, from - at));
    out += std::string("⟨") + kTokenNamesForSyntaxTest[static_cast<int>(span.token)] + " " +
           encodeUTF8(std::u16string_view(units).substr(from, length)) + "⟩";
    at = from + length;
  }
  // The tail after the last span; with no spans at all this is the whole text, as in the plain
  // row.
  return out + encodeUTF8(std::u16string_view(units).substr(at));
}

// Spans ascend, never overlap, are at least one unit and stay in the text.
void expectWellFormedSpans(FileSyntax syntax, const std::u16string& units) {
  // End of the previous span. Starting at 0 also rejects a negative first location, and the "not
  // less than" test lets two spans touch.
  std::int64_t end = 0;
  for (const FileSpan& span : syntax.tokens(units)) {
    ASSERT_GE(span.location, end) << syntax.rawValue();
    ASSERT_GE(span.length, 1) << syntax.rawValue();
    end = span.location + span.length;
    // A failed ASSERT returns from this helper only, so the calling test goes on with its next
    // syntax or text.
    ASSERT_LE(end, static_cast<std::int64_t>(units.size())) << syntax.rawValue();
  }
}

// A file that cannot be opened gives an empty string, not an error, so callers must check for
// that. Binary mode keeps the line ends as stored.
std::string syntaxFixtureText(const std::string& name) {
  std::ifstream in(std::string(NORVO_TEST_DATA) + "/" + name, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// `marked` is `text` with the expected marks put in; apart from the marks the two must agree unit
// for unit, since unmarked text is copied through.
struct SyntaxTokenRow {
  FileSyntax syntax;
  std::string text;
  std::string marked;
};

TEST(FileSyntaxTokens, CodeScannersMarkTheirRuns) {
  using S = FileSyntax;
  // Many rows come in pairs that differ in one condition. In yaml "name: value" has a key but
  // "name:value" has none; in python "x = -5" takes the sign into the number, while "a-5" marks
  // only the 5, because there the sign follows a word unit.
  const SyntaxTokenRow rows[] = {
      {S::plain, "# x = 1 \"s\"", "# x = 1 \"s\""},
      {S::shell, "", ""},
      // Comments: after a blank or at the start, never after a word unit; none in json.
      {S::shell, "a#b # c\nd", "a#b ⟨comment # c⟩\nd"},
      {S::python, "#x", "⟨comment #x⟩"},
      {S::json, "{\"a\": 1} # none", "{⟨key \"a\"⟩: ⟨number 1⟩} # none"},
      {S::config, "; c\n  ;d\nk = v ; x", "⟨comment ; c⟩\n  ⟨comment ;d⟩\n⟨key k⟩ = v ; x"},
      // Yaml keys and list items.
      {S::yaml, "name: value", "⟨key name⟩: value"},
      {S::yaml, "name:value", "name:value"},
      {S::yaml, "my key: v", "my key: v"},
      {S::yaml, "  - name: x", "  - ⟨key name⟩: x"},
      {S::yaml, "url: https://example.com/a", "⟨key url⟩: https://example.com/a"},
      {S::yaml, "- \n", "- \n"},
      {S::yaml, "[a]: b", "[a]: b"},
      {S::yaml, "a: &base\nb: *base\nc: 2 * 3",
       "⟨key a⟩: ⟨variable &base⟩\n⟨key b⟩: ⟨variable *base⟩\n⟨key c⟩: ⟨number 2⟩ * ⟨number 3⟩"},
      // Config keys and section headers.
      {S::config, "[server]\nport = 80", "⟨key [server]⟩\n⟨key port⟩ = ⟨number 80⟩"},
      {S::config, "[open\nname: x\nname:8\nkey:\nlast", "[open\n⟨key name⟩: x\nname:⟨number 8⟩\nkey:\nlast"},
      {S::config, "home=$HOME", "⟨key home⟩=⟨variable $HOME⟩"},
      // Json keys are strings followed by ":".
      {S::json, "\"name\" : 1", "⟨key \"name\"⟩ : ⟨number 1⟩"},
      {S::json, "\"name\", 1", "⟨string \"name\"⟩, ⟨number 1⟩"},
      {S::json, "[\"a\"\n\n  :", "[⟨key \"a\"⟩\n\n  :"},
      // Unclosed strings: before the line feed, or over lines in shell.
      {S::yaml, "a: 'open\nb: x", "⟨key a⟩: ⟨string 'open⟩\n⟨key b⟩: x"},
      {S::shell, "echo \"open\nmore", "echo ⟨string \"open\nmore⟩"},
      {S::python, "x = \"\"\"a\n\"b\"\n\"\"\" + 1", "x = ⟨string \"\"\"a\n\"b\"\n\"\"\"⟩ + ⟨number 1⟩"},
      {S::python, "'a\\'b' 'c", "⟨string 'a\\'b'⟩ ⟨string 'c⟩"},
      {S::shell, "echo 'a\\' b", "echo ⟨string 'a\\'⟩ b"},
      {S::shell, "echo \"abc\\", "echo ⟨string \"abc\\⟩"},
      {S::shell, "x=`date`", "x=⟨string `date`⟩"},
      // Numbers: signs after a blank, versions, hexadecimal and grouped digits.
      {S::python, "x = -5", "x = ⟨number -5⟩"},
      {S::python, "a-5", "a-⟨number 5⟩"},
      {S::python, "v1.2 1.2.3 0x1F 1_000 3rd", "v1.2 ⟨number 1.2.3⟩ ⟨number 0x1F⟩ ⟨number 1_000⟩ ⟨number 3rd⟩"},
      {S::python, "1-2+3", "⟨number 1⟩-⟨number 2⟩+⟨number 3⟩"},
      // Shell variables and words.
      {S::shell, "${HOME}/x $1 $? $ a ${open\nb", "⟨variable ${HOME}⟩/x ⟨variable $1⟩ ⟨variable $?⟩ $ a ⟨variable ${open⟩\nb"},
      {S::shell, "my-if fi $", "my-if ⟨keyword fi⟩ $"},
      {S::shell, "cd ./done /done -done", "cd ./done /done -done"},
      // Python keywords and decorators.
      {S::python, "import os\nos.import", "⟨keyword import⟩ os\nos.import"},
      {S::python, "@app.route\ndef f(): x @ y", "⟨variable @app.route⟩\n⟨keyword def⟩ f(): x @ y"},
      // Dockerfile instructions at a line's start, "AS" anywhere.
      {S::dockerfile, "from ubuntu AS build\nRUN x as y && if", "⟨keyword from⟩ ubuntu ⟨keyword AS⟩ build\n⟨keyword RUN⟩ x as y && ⟨keyword if⟩"},
      {S::dockerfile, "ENV A=$B run-it", "⟨keyword ENV⟩ A=⟨variable $B⟩ run-it"},
      // Literal words, but not before ".".
      {S::yaml, "a: true.x\nb: no", "⟨key a⟩: true.x\n⟨key b⟩: ⟨keyword no⟩"},
      {S::json, "[true, NULL, nil]", "[⟨keyword true⟩, ⟨keyword NULL⟩, nil]"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the message gives the syntax and the
  // unmarked text to find the row by.
  for (const auto& row : rows)
    EXPECT_EQ(markedSpans(row.syntax, row.text), row.marked) << row.syntax.rawValue() << ": " << row.text;
}

TEST(FileSyntaxTokens, LogScannerMarksStampsLevelsAndStrings) {
  // "Jan  5 10:30:45", with two blanks, has exactly 15 units and is one stamp. With one blank it
  // has 14, so only the clock part is marked. "Jan 123456789012" is long enough at 16 units, but
  // its digits run to the end of the text. An open string stops before the line feed, unlike in
  // shell.
  const std::pair<std::string, std::string> rows[] = {
      {"2024-01-15T10:30:45.123+02:00 ERROR boom", "⟨time 2024-01-15T10:30:45.123+02:00⟩ ⟨error ERROR⟩ boom"},
      {"Jan  5 10:30:45 host sshd: Failed", "⟨time Jan  5 10:30:45⟩ host sshd: ⟨error Failed⟩"},
      {"2024-01-15 10:30:45Z warn", "⟨time 2024-01-15 10:30:45Z⟩ ⟨warning warn⟩"},
      {"Oct 12 2024-10-12T01:02:03,5-0700 x", "⟨time Oct 12 2024-10-12T01:02:03,5-0700⟩ x"},
      {"2024-01-15 done", "⟨time 2024-01-15⟩ done"},
      {"at 10:30 ok", "at 10:30 ok"},
      {"errors warnings informational Infos", "errors warnings informational Infos"},
      {"xERROR info_ DEBUG notice Trace", "xERROR info_ ⟨debug DEBUG⟩ ⟨info notice⟩ ⟨debug Trace⟩"},
      {"msg \"quoted \\\" more\" v2024-01-01", "msg ⟨string \"quoted \\\" more\"⟩ v2024-01-01"},
      {"say \"open\nJan 1", "say ⟨string \"open⟩\nJan 1"},
      // A stamp needs 15 units and its day must not end the text.
      {"Jan 5 10:30:45", "Jan 5 ⟨time 10:30:45⟩"},
      {"Jan 123456789012", "Jan 123456789012"},
      {"jan  5 10:30:45", "jan  5 ⟨time 10:30:45⟩"},
  };
  for (const auto& [text, marked] : rows) EXPECT_EQ(markedSpans(FileSyntax::log, text), marked) << text;
}

TEST(FileSyntaxTokens, LevelWords) {
  // Whole words only: "ERROR" has a token, but "errors" and "warned" have none.
  const std::pair<std::string, std::optional<FileToken>> rows[] = {
      {"ERROR", FileToken::error},     {"Traceback", FileToken::error}, {"emerg", FileToken::error},
      {"WARN", FileToken::warning},    {"Notice", FileToken::info},     {"trace", FileToken::debug},
      {"errors", std::nullopt},        {"warned", std::nullopt},        {"", std::nullopt},
  };
  for (const auto& [word, token] : rows) EXPECT_EQ(FileSyntax::levelToken(word), token) << word;
  // 10 is the last raw value with a token and 11 the first without, so adding a token moves both
  // lines.
  EXPECT_EQ(fileToken(10), FileToken::time);
  EXPECT_EQ(fileToken(11), std::nullopt);
}

TEST(FileSyntaxTokens, RealFilesAreColouredWhereAReaderLooks) {
  struct Expect {
    std::string name;
    // Searched for as substrings, so other parts of a fixture can change without breaking the
    // test. Blanks inside a piece count: "  ⟨key web⟩:" also checks that the indent stays outside
    // the key.
    std::vector<std::string> marks;  // pieces the marked text must hold
  };
  const Expect files[] = {
      {"bashrc",
       {"⟨comment # If not running interactively, don't do anything⟩", "⟨keyword case⟩ ⟨variable $-⟩ ⟨keyword in⟩",
        "⟨keyword export⟩ HISTSIZE=⟨number 10000⟩", "⟨variable $HOME⟩", "⟨keyword fi⟩"}},
      {"docker-compose.yml",
       {"⟨key services⟩:", "  ⟨key web⟩:", "      - ⟨string \"8080:80\"⟩", "⟨key restart⟩: unless-stopped",
        "⟨key read_only⟩: ⟨keyword true⟩", "⟨comment # the database keeps its files in a volume⟩"}},
      {"syslog",
       {"⟨time Mar  3 09:14:02⟩ ", "⟨error error⟩", "⟨warning WARNING⟩", "⟨time 2025-03-03T09:15:10.482+00:00⟩"}},
  };
  for (const auto& file : files) {
    const std::string text = syntaxFixtureText(file.name);
    // Stops the whole test when a fixture is missing or empty, before the searches fail one by one
    // for the same cause.
    ASSERT_FALSE(text.empty()) << file.name;
    // The fixture is stored without its leading dot, but only ".bashrc" is in the list of shell
    // names; "bashrc" would be judged by its first line. The other two are detected under their
    // own names, as yaml and log.
    const FileSyntax syntax = FileSyntax::detect(file.name == "bashrc" ? ".bashrc" : file.name, text);
    const std::string marked = markedSpans(syntax, text);
    for (const auto& mark : file.marks) EXPECT_NE(marked.find(mark), std::string::npos) << file.name << ": " << mark;
    // Each file also goes through the syntaxes it is not written in, where only the order and
    // bounds of the spans are checked.
    for (FileSyntax s : FileSyntax::kAll) expectWellFormedSpans(s, decodeUTF8(text).text);
  }
}

// Random units over the characters the scanners care about: every syntax
// keeps its spans in order and inside the text.
TEST(FileSyntaxTokens, SpansStayOrderedOnRandomText) {
  // Ends in a high surrogate with no low one to pair with, so the scanners also meet text that is
  // not valid UTF-16. The units go to them directly, without a UTF-8 round trip.
  const std::u16string alphabet = u"ab09_-./:=;#$@&*[]{}\"'`\\ \t\nTZ+,ßé\xD83D";
  // The seed is fixed and the draws use `%` rather than a library distribution, so every run sees
  // the same texts. Changing the alphabet or the order of draws changes them all.
  std::mt19937 random(106);
  for (int round = 0; round < 300; ++round) {
    std::u16string units;
    // `n` is drawn once per round and lies between 0 and 79, so empty text can occur.
    for (int i = 0, n = static_cast<int>(random() % 80); i < n; ++i) units.push_back(alphabet[random() % alphabet.size()]);
    for (FileSyntax s : FileSyntax::kAll) expectWellFormedSpans(s, units);
  }
}

TEST(FileSyntaxDetect, ByNameThenByFirstLine) {
  using S = FileSyntax;
  // Rows pin the precedence. "syslog.yml" is yaml because the extension wins over the name, while
  // "notes.txt" has an unknown extension and reaches the first line. "containerfile.txt" is plain,
  // as only "dockerfile." counts as a prefix. "#!/usr/bin/PYTHON" is plain because the line is not
  // lower-cased. In the "\r\n" row the pair does not end the line, so "python" after it is found
  // first.
  const std::tuple<std::string, std::string, FileSyntax> rows[] = {
      {"x.sh", "", S::shell},
      {"X.PY", "", S::python},
      {"a.ipynb", "", S::json},
      {"syslog.yml", "", S::yaml},
      {"dockerfile.yml", "", S::yaml},
      {"c.toml", "", S::config},
      {"o.out", "", S::log},
      {"Dockerfile", "", S::dockerfile},
      {"DOCKERFILE.prod", "", S::dockerfile},
      {"Containerfile", "", S::dockerfile},
      {"app.containerfile", "", S::dockerfile},
      {"containerfile.txt", "", S::plain},
      {".zshrc", "", S::shell},
      {".bashrc", "", S::shell},
      {"app.log.1", "", S::log},
      {"syslog", "", S::log},
      {"messages", "", S::log},
      {"ssh_config", "", S::config},
      {".env", "", S::config},
      {"authorized_keys", "", S::config},
      {"run", "#!/usr/bin/env python3\nimport os", S::python},
      {"run", "#!/bin/bash\n", S::shell},
      {"run", "#!/usr/bin/perl\nuse sh;", S::plain},
      {"run", "#!/usr/bin/PYTHON", S::plain},
      {"run", "#!/bin/sh\r\nprint python", S::python},
      {"run", " #!/bin/sh", S::plain},
      {"run", "", S::plain},
      {"notes.txt", "#!/bin/sh", S::shell},
  };
  // Compares the names, so a mismatch prints words such as "yaml" and "log".
  for (const auto& [name, text, syntax] : rows)
    EXPECT_EQ(FileSyntax::detect(name, text).rawValue(), syntax.rawValue()) << name << " / " << text;
}

TEST(FileSyntaxDetect, RawValues) {
  // Needs distinct names: `fromRaw` returns the first match, so a repeated name would bring a
  // later case back as the earlier one.
  for (FileSyntax s : FileSyntax::kAll) EXPECT_EQ(FileSyntax::fromRaw(s.rawValue()), s);
  // Raw names are matched exactly, without the lower-casing that file names get in `detect`.
  EXPECT_EQ(FileSyntax::fromRaw("Shell"), std::nullopt);
  EXPECT_EQ(FileSyntax::fromRaw(""), std::nullopt);
}

}  // namespace
}  // namespace norvo::textviewer
