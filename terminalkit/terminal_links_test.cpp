#include "terminalkit/terminal_links.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <fmt/format.h>

#include "base/testing/temp_dir.h"
#include "terminalkit/testing/emulated_terminal.h"

namespace norvo::terminalkit {
namespace {

TerminalLine textLine(const std::string& text) {
  TerminalLine line;
  TerminalRun run;
  run.text = text;
  run.cells = static_cast<int>(toUTF16(text).size());
  line.runs.push_back(run);
  return line;
}

std::string describe(const std::vector<TerminalLink::Span>& spans) {
  std::string out;
  for (const auto& s : spans) out += fmt::format("{}{}:{}-{}", out.empty() ? "" : "+", s.line, s.start, s.end);
  return out;
}

std::vector<TerminalLine> rowsOf(const TerminalModel& model, std::int64_t first, std::int64_t count) {
  std::vector<TerminalLine> rows;
  for (std::int64_t i = first; i < first + count; ++i) rows.push_back(model.line(i));
  return rows;
}

// The output of a command, run by the shell, with its newlines as a terminal gets them.
std::string outputOf(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(TerminalLinksTest, StyledHyperlinks) {
  testing::EmulatedTerminal t(1, 20, 5);
  t.write("ab\x1b]8;;https://example.com/p\x1b\\" + std::string(25, 'L') + "\x1b]8;;\x1b\\ tail\r\n");
  t.write("\x1b]8;;A\x1b\\aa\x1b]8;;B\x1b\\bb\x1b]8;;\x1b\\\r\n");
  t.write("\x1b[31mgo https://x.org/a\x1b[m\r\n");
  const auto& styles = t.model->styles();
  const std::int64_t base = t.model->historyBase();
  ASSERT_TRUE(t.model->line(0).wrapped);

  const auto wrapped = TerminalLink::find(rowsOf(*t.model, 0, 2), base, 1, 3, styles);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->url, "https://example.com/p");
  EXPECT_EQ(describe(wrapped->spans), "0:2-20+1:0-7") << "one link over two rows";
  EXPECT_FALSE(wrapped->file);
  EXPECT_FALSE(TerminalLink::find(rowsOf(*t.model, 0, 2), base, 0, 1, styles)) << "the cell before it";

  const auto first = TerminalLink::find(rowsOf(*t.model, 2, 1), base + 2, 0, 1, styles);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->url, "A");
  EXPECT_EQ(describe(first->spans), "2:0-2") << "a neighbour with another target ends it";

  const auto written = TerminalLink::find(rowsOf(*t.model, 3, 1), base + 3, 0, 5, styles);
  ASSERT_TRUE(written) << "a style without a link falls through to the text";
  EXPECT_EQ(written->url, "https://x.org/a");
  EXPECT_EQ(describe(written->spans), "3:3-18");
}

TEST(TerminalLinksTest, AddressesWrittenInText) {
  struct Case {
    const char* text;
    int column;
    const char* url;  // null: no link
  };
  const Case cases[] = {
      {"see https://en.wikipedia.org/wiki/Foo_(bar).", 4, "https://en.wikipedia.org/wiki/Foo_(bar)"},
      {"(see https://example.com/x)", 5, "https://example.com/x"},
      {"(https://example.com/a_(b)).", 1, "https://example.com/a_(b)"},
      {"at https://example.com/x, then", 3, "https://example.com/x"},
      {"'https://example.com/q' \"ftp://h/f\"", 1, "https://example.com/q"},
      {"'https://example.com/q' \"ftp://h/f\"", 26, "ftp://h/f"},
      {"HTTPS://EXAMPLE.COM/Up", 0, "HTTPS://EXAMPLE.COM/Up"},
      {"file:///tmp/a%20b#L3", 2, "file:///tmp/a%20b#L3"},
      {"end https://example.com/x.", 25, nullptr},  // the trimmed full stop
      {"https://a.b/c https://d.e/f", 20, "https://d.e/f"},
      {"mailto:someone@example.com", 3, nullptr},
      {"https://example.com", 40, nullptr},  // past the last cell
  };
  for (const auto& c : cases) {
    const std::vector<TerminalLine> rows{textLine(c.text)};
    const auto link = TerminalLink::find(rows, 0, 0, c.column, {});
    if (!c.url) {
      EXPECT_FALSE(link) << c.text << " @" << c.column;
      continue;
    }
    ASSERT_TRUE(link) << c.text;
    EXPECT_EQ(link->url, c.url) << c.text;
  }
}

TEST(TerminalLinksTest, PathMentions) {
  struct Case {
    std::string text;
    int column;
    std::string want;  // "path line column spans", or empty for none
  };
  const Case cases[] = {
      {"src/main.c:12:5: error: x", 2, "src/main.c 12 5 0:0-15"},
      {"src/main.c:abc", 0, "src/main.c 0 0 0:0-10"},
      {"src/main.c:12:abc", 12, "src/main.c 12 0 0:0-13"},
      {"src/main.c:1234567890", 0, "src/main.c 0 0 0:0-10"},
      {"Main.cs(12,5): error", 1, "Main.cs 12 5 0:0-13"},
      {"Main.cs(12, 5): error", 1, "Main.cs 12 5 0:0-14"},
      {"Main.cs(12, 5): error", 9, ""},  // the token under the pointer is "12"
      {"Main.cs(12): error", 1, "Main.cs 12 0 0:0-11"},
      {"  File \"/tmp/a.py\", line 3, in <module>", 8, "/tmp/a.py 3 0 0:8-17"},
      {"  File /tmp/a.py\", line 3, in <module>", 8, "/tmp/a.py 0 0 0:7-16"},
      {"\"f.py:0\", line 7", 1, "f.py 7 0 0:1-7"},
      {"~ and ~/x and ./run and a/b", 0, "~ 0 0 0:0-1"},
      {"~ and ~/x and ./run and a/b", 7, "~/x 0 0 0:6-9"},
      {"~ and ~/x and ./run and a/b", 16, "./run 0 0 0:14-19"},
      {"notes.txt.", 3, "notes.txt 0 0 0:0-9"},
      {"v1.2.3", 1, ""},
      {".bashrc", 1, ""},
      {"README", 1, ""},
      {"-rf", 1, ""},
      {"/ x", 0, ""},
      {"https://x.org/a.txt", 9, ""},
      {"...", 1, ""},
      {"a.c (b.c)", 4, ""},
      {"a.c, b.c", 3, ""},
      {"[a.c]", 0, ""},
  };
  for (const auto& c : cases) {
    const std::vector<TerminalLine> rows{textLine(c.text)};
    const auto mention = TerminalPathMention::find(rows, 0, 0, c.column);
    const std::string got = mention ? fmt::format("{} {} {} {}", mention->path, mention->line, mention->column,
                                                  describe(mention->spans))
                                    : "";
    EXPECT_EQ(got, c.want) << c.text << " @" << c.column;
  }
}

TEST(TerminalLinksTest, PlausiblePaths) {
  const std::pair<const char*, bool> cases[] = {
      {"~", true},         {"~/x", true},      {"./run.sh", true},  {"a/b", true},       {"main.c", true},
      {"lib.so_2", true},  {"\u00e9t\u00e9.r\u00e9sum\u00e9", true},
      {"/", false},        {"//", false},      {"-o", false},       {"-x/y", false},     {"a://b", false},
      {"1.2.3", false},    {".profile", false}, {"name", false},    {"a.12345678901", false}, {"a.b-c", false},
      {"a.", false},
  };
  for (const auto& [candidate, plausible] : cases) {
    EXPECT_EQ(TerminalPathMention::isPlausiblePath(candidate), plausible) << candidate;
  }
  EXPECT_TRUE(TerminalPathMention::isPlausiblePath("/" + std::string(4095, 'a')));
  EXPECT_FALSE(TerminalPathMention::isPlausiblePath("/" + std::string(4096, 'a')));
}

// File addresses against Python's urllib.parse and pathlib.
TEST(TerminalLinksTest, FileAddressesAgreeWithPython) {
  const std::vector<std::string> paths = {"/tmp/plain.c", "/tmp/with space/a b.txt", "/home/\u00e9l\u00e8ve/\u6f22.rs",
                                          "/tmp/100%/x#y?z", "/tmp/[x]{y}\"q\"<>`|^\\"};
  const std::vector<std::string> links = {"FILE://somehost/tmp/a%20b.c#L12C4", "file:///tmp/x.c#section",
                                          "file:///tmp/x.c#L0", "file:///tmp/%C3%A9.txt?q=1#L7"};
  base::testing::TempDir dir;
  const auto input = dir.path() / "cases.json";
  std::ofstream(input) << nlohmann::json{{"paths", paths}, {"links", links}}.dump();
  const std::string script = R"(
import json, re, sys, urllib.parse, pathlib
cases = json.load(open(sys.argv[1]))
out = {"paths": [pathlib.PurePosixPath(p).as_uri() for p in cases["paths"]], "links": []}
for text in cases["links"]:
    u = urllib.parse.urlsplit(text)
    uri = pathlib.PurePosixPath(urllib.parse.unquote(u.path)).as_uri()
    if re.fullmatch(r"L[1-9][0-9]*(C[1-9][0-9]*)?", u.fragment): uri += "#" + u.fragment
    out["links"].append(uri)
print(json.dumps(out))
)";
  std::ofstream(dir.path() / "oracle.py") << script;
  const auto oracle =
      nlohmann::json::parse(outputOf("python3 " + (dir.path() / "oracle.py").string() + " " + input.string()));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(TerminalPathMention::fileURLString(paths[i], 0, 0), oracle["paths"][i].get<std::string>());
  }
  for (std::size_t i = 0; i < links.size(); ++i) {
    const auto target = TerminalLinkTarget::make(links[i]);
    ASSERT_TRUE(target) << links[i];
    EXPECT_EQ(target->kind, TerminalLinkTarget::Kind::hostFile);
    EXPECT_EQ(target->url, oracle["links"][i].get<std::string>()) << links[i];
  }

  // Characters that a path segment allows stay as they are; Python escapes
  // them, and reads them back the same.
  const std::string allowed = "/tmp/a:b@c!$&'()*+,;=.txt";
  const std::string url = TerminalPathMention::fileURLString(allowed, 3, 0);
  EXPECT_EQ(url, "file://" + allowed + "#L3");
  EXPECT_EQ(outputOf("python3 -c 'import sys, urllib.parse; print(urllib.parse.unquote(urllib.parse.urlsplit(sys.argv[1]).path), end=\"\")' \"" + url + "\""),
            allowed);
  EXPECT_EQ(TerminalPathMention::fileURLString("/tmp/a b", 3, 0), "file:///tmp/a%20b#L3");
  EXPECT_EQ(TerminalPathMention::fileURLString("/tmp/a b", 3, 9), "file:///tmp/a%20b#L3C9");
  EXPECT_EQ(TerminalPathMention::fileURLString("rel/a b", 3, 9), "file://rel/a b");
}

TEST(TerminalLinksTest, Targets) {
  using Kind = TerminalLinkTarget::Kind;
  const std::pair<const char*, std::optional<TerminalLinkTarget>> cases[] = {
      {"HtTpS://Example.com/a", TerminalLinkTarget{Kind::web, "https://Example.com/a"}},
      {"ftp://h/f", TerminalLinkTarget{Kind::web, "ftp://h/f"}},
      {"https://de.wikipedia.org/wiki/Stra\u00dfe", TerminalLinkTarget{Kind::web, "https://de.wikipedia.org/wiki/Stra%C3%9Fe"}},
      {"file://somehost", std::nullopt},
      {"file://somehost/", TerminalLinkTarget{Kind::hostFile, "file:///"}},
      {"mailto:a@b.c", std::nullopt},
      {"no address", std::nullopt},
      {"1http://x", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(TerminalLinkTarget::make(text), want) << text;
}

// Mentions in what real tools print: gcc's diagnostics (checked against its
// own JSON), a Python traceback, and the parenthesised form.
TEST(TerminalLinksTest, MentionsInRealToolOutput) {
  base::testing::TempDir dir;
  std::ofstream(dir.path() / "broken.c") << "int main(void) {\n  int x = ;\n  return y;\n}\n";
  std::ofstream(dir.path() / "boom.py") << "def f():\n    raise ValueError('boom')\n\nf()\n";
  const std::string cd = "cd " + dir.path().string() + " && ";
  const std::string text = outputOf(cd + "gcc -fdiagnostics-color=never -c broken.c -o /dev/null 2>&1");
  const auto json = nlohmann::json::parse(outputOf(cd + "gcc -fdiagnostics-format=json -c broken.c -o /dev/null 2>&1"));
  const std::string traceback = outputOf(cd + "python3 boom.py 2>&1");

  testing::EmulatedTerminal t(1, 200, 60);
  t.write(crlf(text + traceback + "Program.cs(12,5): error CS1002: ; expected\n"));
  std::vector<TerminalPathMention> found;
  const TerminalModel& m = *t.model;
  for (std::int64_t i = 0; i < m.lineCount(); ++i) {
    const std::vector<TerminalLine> rows = rowsOf(m, i, 1);
    const std::string lineText = rows[0].text();
    const bool diagnostic = lineText.starts_with("broken.c:") && lineText.find(" error: ") != std::string::npos;
    const bool trace = lineText.find("File \"") != std::string::npos;
    const bool parenthesised = lineText.starts_with("Program.cs(");
    if (!diagnostic && !trace && !parenthesised) continue;
    const int column = trace ? static_cast<int>(lineText.find('"')) + 2 : 1;
    if (auto mention = TerminalPathMention::find(rows, m.historyBase() + i, 0, column)) found.push_back(*mention);
  }
  std::vector<std::pair<int, int>> errors;
  for (const auto& d : json) {
    if (d["kind"] == "error") {
      const auto& caret = d["locations"][0]["caret"];
      errors.emplace_back(caret["line"].get<int>(), caret["column"].get<int>());
    }
  }
  ASSERT_EQ(errors.size(), 2u);
  ASSERT_EQ(found.size(), 5u) << text << traceback;
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(found[k].path, "broken.c");
    EXPECT_EQ(std::pair(found[k].line, found[k].column), errors[k]);
    const std::string written = fmt::format("broken.c:{}:{}", errors[k].first, errors[k].second);
    EXPECT_EQ(found[k].spans.front().end - found[k].spans.front().start, static_cast<int>(written.size()));
  }
  for (std::size_t k = 2; k < 4; ++k) {
    EXPECT_EQ(found[k].path, (dir.path() / "boom.py").string());
    EXPECT_EQ(found[k].column, 0);
  }
  EXPECT_EQ(found[2].line, 4);
  EXPECT_EQ(found[3].line, 2);
  EXPECT_EQ(found[4].path, "Program.cs");
  EXPECT_EQ(std::pair(found[4].line, found[4].column), std::pair(12, 5));
  EXPECT_EQ(found[4].spans.front().end, 16) << "over the parentheses";
}

}  // namespace
}  // namespace norvo::terminalkit
