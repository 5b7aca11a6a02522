/*
 * Pins down the coded string form of hosts, the titles and lines derived from a snippet's name and
 * text, and the rule for matching a snippet to a host. Each test runs a table of cases against
 * literal expectations.
 */
#include "snippets/snippet.h"

#include <gtest/gtest.h>

namespace norvo::snippets {
namespace {

const Uuid kA = *Uuid::parse("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
const Uuid kB = *Uuid::parse("FFFFFFFF-0000-4000-8000-000000000001");

TEST(SnippetHost, OneStringForm) {
  struct Case {
    const char* coded;
    std::optional<SnippetHost> host;
  };
  // Prefixes are case-sensitive while the hex digits of an id are not. A single space is a valid
  // name, an empty one is not, and "db:5432" keeps its colon.
  const Case cases[] = {
      {"id:0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", SnippetHost::saved(kA)},
      {"id:not-a-uuid", std::nullopt},
      {"id:", std::nullopt},
      {"name:", std::nullopt},
      {"name: ", SnippetHost::named(" ")},
      {"name:db:5432", SnippetHost::named("db:5432")},
      {"Name:db", std::nullopt},
      {"ID:0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", std::nullopt},
      {"db", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SnippetHost::fromCoded(c.coded), c.host) << c.coded;
  EXPECT_EQ(SnippetHost::saved(kA).coded(), "id:0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
  EXPECT_EQ(SnippetHost::named("a:b").coded(), "name:a:b");

  EXPECT_EQ(snippetHostFromJson("name:x").value(), SnippetHost::named("x"));
  auto bad = snippetHostFromJson("name:");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "host name:");
  // Canonically equal names are the same host.
  EXPECT_EQ(SnippetHost::named("caf\u00e9"), SnippetHost::named("cafe\u0301"));
  // Only Unicode composition is evened out; letter case still separates two names.
  EXPECT_NE(SnippetHost::named("Cafe"), SnippetHost::named("cafe"));
}

Snippet named(std::string name, std::string text) {
  Snippet s;
  s.name = std::move(name);
  s.text = std::move(text);
  return s;
}

TEST(Snippet, TitlesAndLines) {
  struct Case {
    const char* name;
    const char* text;
    const char* title;
    const char* firstLine;
    const char* subtitle;
    bool hasText;
  };
  // Without a name the first line with text becomes the title, trimmed, and the subtitle stays
  // empty so the line is not shown twice. With a name, as in " Deploy\t", that line moves to the
  // subtitle. The last row shows separators that neither end a line nor get trimmed, yet do not
  // count as text.
  const Case cases[] = {
      {"", "\n  \t\n\n", "", "", "", false},
      {"", "   \n\t make deploy  \nnext", "make deploy", "make deploy", "", true},
      {"  ", "ls\r\n", "ls", "ls", "", true},
      {" Deploy\t", "make deploy", "Deploy", "make deploy", "make deploy", true},
      {"n", "\u00a0\u2003x\u3000", "n", "x", "x", true},
      {"", "\u2028\u0085\r\u000b\u000c", "\u2028\u0085\r\u000b\u000c", "\u2028\u0085\r\u000b\u000c", "", false},
  };
  for (const auto& c : cases) {
    const Snippet s = named(c.name, c.text);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(s.title(), c.title);
    EXPECT_EQ(s.firstLine(), c.firstLine);
    EXPECT_EQ(s.subtitle(), c.subtitle);
    EXPECT_EQ(s.hasText(), c.hasText);
  }
}

TEST(Snippet, HostMatching) {
  // No host list, so it must match every row below.
  Snippet every;
  Snippet forA;
  forA.hosts = {SnippetHost::named("db"), SnippetHost::saved(kA)};
  struct Case {
    std::optional<Uuid> id;
    const char* name;
    bool every, forA;
  };
  // Either the id or the name is enough: kB with "db" matches by name alone. Names are compared
  // without trimming or case folding, so "DB" and " db" fail.
  const Case cases[] = {
      {std::nullopt, "", true, false},
      {kA, "", true, true},
      {kB, "db", true, true},
      {kB, "DB", true, false},
      {kB, " db", true, false},
      {std::nullopt, "web", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(every.matches(c.id, c.name), c.every) << c.name;
    EXPECT_EQ(forA.matches(c.id, c.name), c.forA) << c.name;
  }
}

}  // namespace
}  // namespace norvo::snippets
