/*
 * Checks how the help book reads its contents list, builds documents, searches them and resolves
 * links. Most tests run a table of cases, with SCOPED_TRACE naming the case that fails. The
 * loading tests write files to a temporary folder, while the others build their libraries in
 * memory with libraryOf. Results are reduced by listing to plain names where only the selection
 * and its order matter.
 */
#include "helpbook/help_library.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/testing/temp_dir.h"

namespace norvo::helpbook {
namespace {

using Listing = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Keeps order, repeats and empty groups, so a comparison with a literal shows a wrong order or a
// lost duplicate as well as a wrong file.
Listing listing(const std::vector<HelpGroup>& groups) {
  Listing out;
  for (const HelpGroup& group : groups) {
    std::vector<std::string> files;
    for (const HelpDocument& document : group.documents) files.push_back(document.file());
    out.emplace_back(group.name, files);
  }
  return out;
}

// Goes around load: no file is read and empty groups would stay. The empty version keeps any
// rewritten byline free of its "For" part.
HelpLibrary libraryOf(const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>& groups) {
  HelpLibrary library;
  for (const auto& [name, documents] : groups) {
    HelpGroup group{name, {}};
    for (const auto& [file, text] : documents) group.documents.push_back(HelpDocument::make(file, text, ""));
    library.groups.push_back(std::move(group));
  }
  return library;
}

// Covers both the line parser and what load drops afterwards. A carriage return stays in the group
// name, since lines end at the line feed only and trimming leaves it, while a file name stops at
// ")" before it. Groups with the same name are not merged, and a file may be listed more than
// once.
TEST(HelpLibrary, ContentsLineKinds) {
  struct Case {
    const char* name;
    const char* contents;
    Listing groups;
  } cases[] = {
      {"entry before any group", "- [A](a.md)\n## G\n- [B](b.md)", {{"G", {"b.md"}}}},
      {"two number signs without the space", "## G\n- [A](a.md)\n##H\n- [B](b.md)", {{"G", {"a.md", "b.md"}}}},
      {"no group above a spaceless heading", "##H\n- [A](a.md)\n## G\n- [B](b.md)", {{"G", {"b.md"}}}},
      {"carriage returns", "## G\r\n- [A](a.md)\r\n", {{"G\r", {"a.md"}}}},
      {"one file in two groups", "## G\n- [A](a.md)\n## H\n- [Again](a.md)", {{"G", {"a.md"}}, {"H", {"a.md"}}}},
      {"one file twice in a group", "## G\n- [A](a.md)\n- [A](a.md)", {{"G", {"a.md", "a.md"}}}},
      {"missing files and empty groups", "## G\n- [M](missing.md)\n## H\n## I\n- [B](b.md)", {{"I", {"b.md"}}}},
      {"an empty group name", "## \n- [A](a.md)", {{"", {"a.md"}}}},
      {"a name trimmed of horizontal space", "##  \u00A0Spaced\t \n- [A](a.md)", {{"Spaced", {"a.md"}}}},
      {"lines of no kind", "# Top\n## G\n - [A](a.md)\n* [B](b.md)\n### Deep\n- [C](c.md) tail (x)\n- [no link]\n- [x](open\nprose",
       {{"G", {"c.md"}}}},
      {"a group name that occurs twice", "## G\n- [A](a.md)\n## G\n- [B](b.md)", {{"G", {"a.md"}}, {"G", {"b.md"}}}},
      {"a document that is not UTF-8", "## G\n- [Bad](bad.md)\n- [A](a.md)", {{"G", {"a.md"}}}},
      {"a name from the root stays in the folder", "## G\n- [A](/a.md)", {{"G", {"/a.md"}}}},
  };
  base::testing::TempDir folder("helpbook");
  folder.write("a.md", "# A\n");
  folder.write("b.md", "# B\n");
  folder.write("c.md", "# C\n");
  // The byte C3 opens a two-byte sequence, but 28 is no continuation byte, so the file reads well
  // and yet is not UTF-8. Its entry is skipped without failing the load.
  folder.write("bad.md", "# Bad \xC3\x28\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the contents list changes from case to case; the documents written above serve them
    // all. "missing.md" must never be written here, as one case relies on its absence.
    folder.write("contents.md", c.contents);
    auto library = HelpLibrary::load(folder.path(), "Norvo 1");
    ASSERT_TRUE(library.has_value()) << library.error().text();
    EXPECT_EQ(listing(library->groups), c.groups);
  }
}

// The listed document is readable throughout, so the contents list alone decides the failure:
// first it is absent, then it holds the byte FF, which occurs in no UTF-8 text.
TEST(HelpLibrary, AbsentWhenContentsCannotBeRead) {
  base::testing::TempDir folder("helpbook");
  folder.write("a.md", "# A\n");
  EXPECT_FALSE(HelpLibrary::load(folder.path(), "").has_value());
  folder.write("contents.md", "## G\xFF\n- [A](a.md)\n");
  auto notUtf8 = HelpLibrary::load(folder.path(), "");
  // Stops the test here, since error() may be read only from a result that holds no value.
  ASSERT_FALSE(notUtf8.has_value());
  EXPECT_EQ(notUtf8.error().text(), "the help's table of contents is not UTF-8");
}

// A byline is rewritten only on the third line, with the exact spelling and case of both markers,
// the space after the colon and a date that starts right there. Each near miss in the table breaks
// one of these and expects an empty date and unchanged text. Digits outside ASCII count as a date
// too.
TEST(HelpDocument, TitlesAndBylines) {
  struct Case {
    const char* text;
    const char* version;
    const char* title;
    const char* updated;
    const char* rewritten;  // the text after the rewrite; null when unchanged
  } cases[] = {
      {"# Hello\n\n> Author: Ann · Last updated: 2026-01-31\n\nBody", "Norvo 1.0 (7)", "Hello", "2026-01-31",
       "# Hello\n\n> Norvo \u00B7 For Norvo 1.0 (7) \u00B7 Last updated: 2026-01-31\n\nBody"},
      {"# Hello\n\n> Author: Ann · Last updated: 2026-01-31", "", "Hello", "2026-01-31",
       "# Hello\n\n> Norvo \u00B7 Last updated: 2026-01-31"},
      {"# T\n\n> Author: Ann, Last updated: 2026-01-31 (revision 3) and more", "V", "T", "2026-01-31",
       "# T\n\n> Norvo \u00B7 For V \u00B7 Last updated: 2026-01-31"},
      {"# T\n\n> Author: A Last updated: \u0662\u0660\u0662\u0666-\u0660\u0661x", "", "T",
       "\u0662\u0660\u0662\u0666-\u0660\u0661", "# T\n\n> Norvo \u00B7 Last updated: \u0662\u0660\u0662\u0666-\u0660\u0661"},
      {"# T\n> Author: A · Last updated: 2026-01-31", "V", "T", "", nullptr},
      {"# T\n\n\n> Author: A · Last updated: 2026-01-31", "V", "T", "", nullptr},
      {"# T\n\n> author: A · Last updated: 2026-01-31", "V", "T", "", nullptr},
      {"# T\n\n> Author: A · last updated: 2026-01-31", "V", "T", "", nullptr},
      {"# T\n\n> Author: A · Last updated:2026-01-31", "V", "T", "", nullptr},
      {"# T\n\n> Author: A · Last updated: soon", "V", "T", "", nullptr},
      {"#Hello", "", "#Hello", "", nullptr},
      {"## Hello", "", "## Hello", "", nullptr},
      {"# Hello #", "", "Hello #", "", nullptr},
      {"#  \tSpaced\u2003 \n", "", "Spaced", "", nullptr},
      {"# CR\r\nnext", "", "CR\r", "", nullptr},
      {"Plain first line\nsecond", "", "Plain first line", "", nullptr},
      {"", "", "", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const HelpDocument document = HelpDocument::make("f.md", c.text, c.version);
    EXPECT_EQ(document.title(), c.title);
    EXPECT_EQ(document.updated(), c.updated);
    // Where no rewrite is expected, the text must equal the input exactly, which also checks that
    // splitting and joining lines loses nothing.
    EXPECT_EQ(document.text(), c.rewritten ? c.rewritten : c.text);
    // Parses the document's own text, not the input, so blocks made before the byline rewrite
    // would fail here.
    EXPECT_EQ(document.blocks(), MarkdownDocument::parse(document.text()));
  }
}

// Case, accents and the composed or decomposed form of a letter must not matter, nor the order of
// words or the space around them. "sh" finds all three documents because parts of words count:
// "Share", "SSH" and "Shells".
TEST(HelpLibrary, Search) {
  const HelpLibrary library = libraryOf({
      {"G1", {{"a.md", "# \u00C9cran partag\u00E9\n\nShare the screen."}, {"b.md", "# Keys\n\nAgents hold SSH keys."}}},
      {"G2", {{"c.md", "# Shells\n\nShells keep running."}}},
  });
  // Blank queries are expected to return this full listing.
  const Listing all = listing(library.groups);
  // "keys shells" finds nothing although both words occur in the library: "keys" is only in b.md
  // and "shells" only in c.md.
  struct Case {
    const char* query;
    Listing found;
  } cases[] = {
      {"ecran", {{"G1", {"a.md"}}}},
      {"\u00C9CRAN", {{"G1", {"a.md"}}}},
      {"partage\u0301", {{"G1", {"a.md"}}}},
      {"keys agents", {{"G1", {"b.md"}}}},
      {"agents  keys", {{"G1", {"b.md"}}}},
      {"sh", {{"G1", {"a.md", "b.md"}}, {"G2", {"c.md"}}}},
      {"\u00A0screen\t", {{"G1", {"a.md"}}}},
      {"keys shells", {}},
      {"   ", all},
      {"", all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(listing(library.search(c.query)), c.found);
  }
  // matches takes the raw query and folds it itself, so capitals are fine here; holdsAll would
  // need folded words.
  EXPECT_TRUE(library.groups[0].documents[1].matches("SSH KEYS"));
  EXPECT_FALSE(library.groups[0].documents[1].matches("keys shells"));
}

// Covers each kind of result and the cases with no link at all. Escapes that do not decode, such
// as "%zz" or a lone "%C3", leave the text as written, so those names are looked up literally and
// come back as Missing.
TEST(HelpLibrary, LinkResolution) {
  // "folder/b.md" is listed with its folder, while link looks up the last component "b.md"; the
  // table therefore expects Missing for it.
  const HelpLibrary library = libraryOf({
      {"G", {{"a.md", "# A"}, {"with space.md", "# W"}, {"folder/b.md", "# B"}, {"\u00E9.md", "# E"}}},
  });
  using L = HelpLink;
  struct Case {
    const char* destination;
    std::optional<HelpLink> link;
  } cases[] = {
      {"#", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"#intro", L{L::Anchor{"intro"}}},
      {"#caf%C3%A9", L{L::Anchor{"caf\u00E9"}}},
      {"#bad%zz", L{L::Anchor{"bad%zz"}}},
      {" a.md\t", L{L::Document{"a.md", std::nullopt}}},
      {"a.md#", L{L::Document{"a.md", std::nullopt}}},
      {"a.md#part", L{L::Document{"a.md", "part"}}},
      {"docs/deeper/a.md", L{L::Document{"a.md", std::nullopt}}},
      {"../a.md#x%20y", L{L::Document{"a.md", "x y"}}},
      {"mailto:help@example.org", L{L::Outside{"mailto:help@example.org"}}},
      {"https://example.org/a.md", L{L::Outside{"https://example.org/a.md"}}},
      {"with%20space.md", L{L::Document{"with space.md", std::nullopt}}},
      {"with%zzspace.md", L{L::Missing{"with%zzspace.md"}}},
      {"with%C3space.md", L{L::Missing{"with%C3space.md"}}},
      {"folder/b.md", L{L::Missing{"folder/b.md"}}},
      {"gone/missing.md#x", L{L::Missing{"gone/missing.md"}}},
      {"dir/", L{L::Missing{"dir/"}}},
      {"e\u0301.md", L{L::Document{"\u00E9.md", std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    EXPECT_EQ(library.link(c.destination), c.link);
  }
}

// "a.md" is listed in both groups with different titles, which makes it visible which entry a
// lookup returns.
TEST(HelpLibrary, LookupsTakeTheFirstListed) {
  const HelpLibrary library = libraryOf({{"G", {{"a.md", "# A1"}}}, {"H", {{"b.md", "# B"}, {"a.md", "# A2"}}}});
  ASSERT_NE(library.document("a.md"), nullptr);
  // Compares addresses, not values: the result has to be the library's own element and not an
  // equal copy.
  EXPECT_EQ(library.document("a.md"), &library.groups[0].documents[0]);
  EXPECT_EQ(library.firstDocument(), &library.groups[0].documents[0]);
  EXPECT_EQ(library.document("c.md"), nullptr);
  const auto all = library.allDocuments();
  // Guards the indexing below, which would run past the end of a shorter list.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1]->file(), "b.md");
  // The second entry for "a.md" is still in the full list, although a lookup by name does not
  // reach it.
  EXPECT_EQ(all[2]->title(), "A2");
  EXPECT_EQ(HelpLibrary().firstDocument(), nullptr);
  // Texts compare under canonical equivalence.
  EXPECT_EQ(HelpDocument::make("\u00E9.md", "caf\u00E9", ""), HelpDocument::make("e\u0301.md", "cafe\u0301", ""));
  // Equality respects letter case, unlike search, which folds it away.
  EXPECT_NE(HelpDocument::make("a.md", "x", ""), HelpDocument::make("a.md", "X", ""));
}

}  // namespace
}  // namespace norvo::helpbook
