/*
 * Checks the text helpers with fixed inputs and outputs, mostly in tables whose rows are
 * independent of each other. Neither a host nor a file system is needed.
 */
#include "core/files/names.h"

#include <gtest/gtest.h>

namespace norvo::files {
namespace {

// The rows part the two uses of "..": past the root it vanishes, past the start of a relative path
// it stays.
TEST(Names, CleanPath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a//b/../c/", "/a/c"}, {"/", "/"},     {"/..", "/"},     {"/a/./b/.", "/a/b"},
      {"a/../..", ".."},       {"", "."},      {"//x//", "/x"},  {"/a/b/../../../c", "/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

TEST(Names, QuoteAndScriptCommand) {
  EXPECT_EQ(quote("it's here.txt"), "'it'\\''s here.txt'");
  EXPECT_EQ(quote(""), "''");
  // Backslash, line feed and "$(x)" come through unchanged, as sh treats only the single quote
  // specially inside single quotes.
  EXPECT_EQ(quote("a\\b\n$(x)"), "'a\\b\n$(x)'");
  EXPECT_EQ(scriptCommand("echo \"$1\"", {"it's"}), "sh -c 'echo \"$1\"' sh 'it'\\''s'");
  EXPECT_EQ(scriptCommand("true"), "sh -c 'true' sh");
}

TEST(Names, FirstLineAndLines) {
  EXPECT_EQ(firstLine("one\r\ntwo"), "one");
  EXPECT_EQ(firstLine("solo"), "solo");
  // One byte over the limit is cut off; the next row, exactly at the limit, is kept whole.
  EXPECT_EQ(firstLine(std::string(kFirstLineLimit + 1, 'x')).size(), kFirstLineLimit);
  EXPECT_EQ(firstLine(std::string(kFirstLineLimit, 'x')).size(), kFirstLineLimit);
  EXPECT_EQ(lines("a\n\n b \nc\n\n\n"), (std::vector<std::string>{"a", " b ", "c"}));
  EXPECT_TRUE(lines("\n\n").empty());
  EXPECT_EQ(trimSpace("\n  first\nsecond \t\n"), "first\nsecond");
}

TEST(Names, CleanName) {
  struct Case {
    // A std::string, because one row holds NUL bytes and gives its length of 7.
    std::string in;
    const char* out;
  } cases[] = {
      {"a/b/", "b"}, {"../", "file"}, {"", "file"}, {"/", "file"}, {".", "file"}, {"..", "file"},
      {std::string("n\0a\0me", 7), "name"}, {"plain.txt", "plain.txt"}, {"x//", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanName(c.in), c.out) << c.in;
}

// The number goes before the last dot, unless that dot starts the name: ".bashrc" has no
// extension, while "notes." has an empty one.
TEST(Names, Numbered) {
  struct Case {
    const char* name;
    int n;
    const char* out;
  } cases[] = {
      {"report.pdf", 2, "report 2.pdf"},
      {"archive.tar.gz", 2, "archive.tar 2.gz"},
      {".bashrc", 3, ".bashrc 3"},
      {"Makefile", 2, "Makefile 2"},
      {"notes.", 2, "notes 2."},
      {".report.pdf.norvo-part", 2, ".report.pdf 2.norvo-part"},
      {"report.pdf", 1, "report.pdf"},
      {"x", 12, "x 12"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered(c.name, c.n), c.out) << c.name << " " << c.n;
}

}  // namespace
}  // namespace norvo::files
