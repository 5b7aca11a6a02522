/*
 * Checks the window's history, the equality and hash of places, and the one-time loading of the
 * library. The history cases are rows of a table: run() plays a row's steps on a new
 * HelpNavigation, and text() turns the resulting places into short strings to compare with the
 * row. The shelf tests pass finders of their own, one of them over a temporary folder, except the
 * last test, which reads the real book through the process-wide functions and resolves the links
 * it gathers.
 */
#include "helpbook/help_navigation.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"

namespace norvo::helpbook {
namespace {

// Builds a library in memory, one group holding a document per name in the given order, so the
// first name is what a fresh window shows. No names gives no group at all, hence no first
// document.
HelpLibrary libraryOf(std::vector<std::string> files) {
  HelpLibrary library;
  if (files.empty()) return library;
  HelpGroup group{"G", {}};
  for (const std::string& file : files) group.documents.push_back(HelpDocument::make(file, "# " + file + "\n\n## Part\n", ""));
  library.groups.push_back(std::move(group));
  return library;
}

// Writes a place as file#anchor, or a dash for none. An anchor that is present but empty still
// leaves the #, so the two kinds of place stay apart.
std::string text(const std::optional<HelpPlace>& place) {
  if (!place) return "-";
  return place->file + (place->anchor ? "#" + *place->anchor : "");
}

// Joins places with spaces from the bottom of the stack up, so the last word is the one the next
// step takes; an empty stack gives an empty string.
std::string text(const std::vector<HelpPlace>& places) {
  std::string out;
  for (const HelpPlace& place : places) out.append(out.empty() ? "" : " ").append(text(place));
  return out;
}

// Runs steps written as words: "go b.md", "go a.md#x", "back", "forward",
// "follow <link>"; the URL the last follow returned.
std::optional<std::string> run(HelpNavigation& help, const HelpLibrary& library, const std::string& steps) {
  std::optional<std::string> url;
  std::istringstream in(steps);
  // Steps are split at semicolons; the word reads below skip the space after each.
  for (std::string step; std::getline(in, step, ';');) {
    std::istringstream words(step);
    std::string verb;
    std::string argument;
    words >> verb >> argument;
    if (verb == "go") {
      const std::size_t hash = argument.find('#');
      std::optional<std::string> anchor;
      if (hash != std::string::npos) anchor = argument.substr(hash + 1);
      // Without a # the position is npos, and substr keeps the whole argument as the file.
      help.go(argument.substr(0, hash), anchor, library);
    } else if (verb == "back") {
      help.goBack(library);
    } else if (verb == "forward") {
      help.goForward(library);
    } else if (verb == "follow") {
      url = help.follow(argument, library);
    } else {
      ADD_FAILURE() << "no step " << verb;
    }
  }
  return url;
}

// Traced for go b.md, go c.md, back, back: the back stack grows to a.md b.md; the first back shows
// b.md and puts c.md on the forward stack, the second shows a.md and adds b.md. That leaves back
// empty, forward c.md b.md, and serial 4, one per move.
TEST(HelpNavigation, Steps) {
  struct Case {
    const char* steps;
    const char* shown;
    const char* place;
    const char* back;
    const char* forward;
    std::int64_t serial;
    const char* missing;
    const char* url;
    // Counted apart from serial: noting a missing document notifies but is no navigation.
    int notices;
    bool emptyLibrary = false;
  } cases[] = {
      {"", "a.md", "-", "", "", 0, "", "", 0},
      {"go b.md", "b.md", "b.md", "a.md", "", 1, "", "", 1},
      {"go a.md", "a.md", "a.md", "", "", 1, "", "", 1},
      {"go b.md; go b.md", "b.md", "b.md", "a.md", "", 2, "", "", 2},
      {"go b.md#x; go b.md#x", "b.md#x", "b.md#x", "a.md", "", 2, "", "", 2},
      {"go b.md; go c.md; back; go b.md", "b.md", "b.md", "a.md", "", 4, "", "", 4},
      {"go a.md#x", "a.md#x", "a.md#x", "a.md", "", 1, "", "", 1},
      {"go a.md#x; go a.md", "a.md", "a.md", "a.md a.md#x", "", 2, "", "", 2},
      {"back", "a.md", "-", "", "", 0, "", "", 0},
      {"forward", "a.md", "-", "", "", 0, "", "", 0},
      {"go b.md; go c.md; back; back", "a.md", "a.md", "", "c.md b.md", 4, "", "", 4},
      {"go b.md; go c.md; back; back; go d.md", "d.md", "d.md", "a.md", "", 5, "", "", 5},
      {"go b.md; back; forward", "b.md", "b.md", "a.md", "", 3, "", "", 3},
      {"go b.md; back; back", "a.md", "a.md", "", "b.md", 2, "", "", 2},
      {"follow missing.md", "a.md", "-", "", "", 0, "missing.md", "", 1},
      {"follow missing.md; follow other/gone.md", "a.md", "-", "", "", 0, "other/gone.md", "", 2},
      {"follow missing.md; follow missing.md", "a.md", "-", "", "", 0, "missing.md", "", 1},
      {"go b.md; follow missing.md", "b.md", "b.md", "a.md", "", 1, "missing.md", "", 2},
      {"follow #part", "a.md#part", "a.md#part", "a.md", "", 1, "", "", 1},
      {"go c.md; follow #part", "c.md#part", "c.md#part", "a.md c.md", "", 2, "", "", 2},
      {"follow b.md#part", "b.md#part", "b.md#part", "a.md", "", 1, "", "", 1},
      {"follow #", "a.md", "-", "", "", 0, "", "", 0},
      {"follow https://example.org/x", "a.md", "-", "", "", 0, "", "https://example.org/x", 0},
      {"follow #part", "-", "-", "", "", 0, "", "", 0, true},
      {"go z.md; back", "z.md", "z.md", "", "", 1, "", "", 1, true},
  };
  const HelpLibrary library = libraryOf({"a.md", "b.md", "c.md", "d.md"});
  const HelpLibrary empty;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    HelpNavigation help;
    int notices = 0;
    auto subscription = help.subscribe([&] { ++notices; });
    const HelpLibrary& used = c.emptyLibrary ? empty : library;
    const auto url = run(help, used, c.steps);
    EXPECT_EQ(text(help.shownPlace(used)), c.shown);
    EXPECT_EQ(text(help.place()), c.place);
    EXPECT_EQ(text(help.back()), c.back);
    EXPECT_EQ(text(help.forward()), c.forward);
    EXPECT_EQ(help.serial(), c.serial);
    EXPECT_EQ(help.missing().value_or(""), c.missing);
    EXPECT_EQ(url.value_or(""), c.url);
    EXPECT_EQ(notices, c.notices);
  }
}

// Neither going somewhere nor stepping back touches the missing name. The subscription starts only
// after those moves, so the single notice belongs to the first clearing; the second changes
// nothing and stays silent.
TEST(HelpNavigation, MissingIsClearedOnlyByThePage) {
  const HelpLibrary library = libraryOf({"a.md"});
  HelpNavigation help;
  help.follow("gone.md", library);
  help.go("a.md", "part", library);
  help.goBack(library);
  EXPECT_EQ(help.missing(), "gone.md");
  int notices = 0;
  auto subscription = help.subscribe([&] { ++notices; });
  help.setMissing(std::nullopt);
  help.setMissing(std::nullopt);
  EXPECT_EQ(help.missing(), std::nullopt);
  EXPECT_EQ(notices, 1);
}

TEST(HelpPlace, EqualityAndHash) {
  // The same names in two Unicode spellings: é as one code point, and as e followed by a combining
  // accent.
  const HelpPlace composedPlace{"\u00E9.md", "caf\u00E9"};
  const HelpPlace decomposedPlace{"e\u0301.md", "cafe\u0301"};
  EXPECT_EQ(composedPlace, decomposedPlace);
  EXPECT_EQ(std::hash<HelpPlace>()(composedPlace), std::hash<HelpPlace>()(decomposedPlace));
  EXPECT_FALSE((HelpPlace{"a.md", std::nullopt} == HelpPlace{"a.md", ""}));
  EXPECT_FALSE((HelpPlace{"a.md", "x"} == HelpPlace{"A.md", "x"}));
}

TEST(HelpShelf, WithoutAFolderTheLibraryIsNeverTriedAgain) {
  int looks = 0;
  HelpShelf shelf([&] {
    ++looks;
    return std::optional<std::filesystem::path>();
  });
  EXPECT_FALSE(shelf.library("Norvo 1").has_value());
  EXPECT_FALSE(shelf.library("Norvo 1").has_value());
  EXPECT_FALSE(shelf.folder().has_value());
  // Two library calls and one folder call share a single search.
  EXPECT_EQ(looks, 1);
}

TEST(HelpShelf, AFailedLoadIsKeptForTheProcess) {
  base::testing::TempDir folder("helpbook");
  HelpShelf shelf([&] { return std::optional(folder.path()); });
  // The temporary folder is still empty here, so this first load fails, and that failure is what
  // the shelf keeps.
  EXPECT_FALSE(shelf.library("Norvo 1").has_value());
  // A table of contents that turns up later is not seen until the next start.
  folder.write("contents.md", "## G\n- [A](a.md)\n");
  folder.write("a.md", "# A\n");
  EXPECT_FALSE(shelf.library("Norvo 1").has_value());
  // A second shelf loads the same folder, which shows that the files can be read and that the
  // first shelf's answer came from its stored failure.
  HelpShelf fresh([&] { return std::optional(folder.path()); });
  ASSERT_TRUE(fresh.library("Norvo 1").has_value());
}

// The book this build ships: found beside the program in the build tree,
// loaded with the version in its bylines, and every link in it leads to a
// document (and heading) it holds.
TEST(HelpShelf, TheShippedBook) {
  ASSERT_TRUE(helpFolder().has_value());
  EXPECT_EQ(*helpFolder(), std::filesystem::path(NORVO_BINARY_DIR "/share/norvo/help").lexically_normal());
  // The first call in the process fixes the version, so an earlier call here with another one
  // would break the byline check below.
  const auto& library = helpLibrary("Norvo 9.9 (42)");
  ASSERT_TRUE(library.has_value());
  EXPECT_EQ(&helpLibrary("other"), &library);
  ASSERT_FALSE(library->allDocuments().empty());
  for (const HelpDocument* document : library->allDocuments()) {
    SCOPED_TRACE(document->file());
    EXPECT_FALSE(document->updated().empty());
    EXPECT_NE(document->text().find("> Norvo \u00B7 For Norvo 9.9 (42) \u00B7 Last updated: "), std::string::npos);
    std::vector<const MarkdownBlock*> pending;
    for (const MarkdownBlock& block : document->blocks()) pending.push_back(&block);
    std::vector<std::string> links;
    auto collect = [&](const MarkdownRuns& runs) {
      for (const MarkdownRun& r : runs) {
        if (r.link) links.push_back(*r.link);
      }
    };
    // A stack in place of recursion. It hands blocks back out of document order, which does not
    // matter, as each link is checked on its own.
    while (!pending.empty()) {
      const MarkdownBlock* block = pending.back();
      pending.pop_back();
      if (const auto* p = block->as<MarkdownBlock::Paragraph>()) collect(p->runs);
      if (const auto* q = block->as<MarkdownBlock::Quote>()) {
        for (const MarkdownBlock& b : q->blocks) pending.push_back(&b);
      }
      if (const auto* l = block->as<MarkdownBlock::List>()) {
        for (const MarkdownItem& item : l->items) {
          for (const MarkdownBlock& b : item.blocks) pending.push_back(&b);
        }
      }
    }
    for (const std::string& destination : links) {
      SCOPED_TRACE(destination);
      const auto link = library->link(destination);
      ASSERT_TRUE(link.has_value());
      // A heading of the same document, another document, or an address
      // outside the help; never a document the help lacks.
      EXPECT_EQ(link->as<HelpLink::Missing>(), nullptr);
      if (const auto* anchor = link->as<HelpLink::Anchor>()) {
        // A bare anchor is looked up in the document that holds the link; one that comes with a
        // file, further down, in the document it names.
        EXPECT_TRUE(MarkdownDocument::blockIndex(anchor->name, document->blocks()).has_value());
      }
      const auto* target = link->as<HelpLink::Document>();
      if (target == nullptr) continue;
      const HelpDocument* found = library->document(target->file);
      ASSERT_NE(found, nullptr);
      if (target->anchor) {
        EXPECT_TRUE(MarkdownDocument::blockIndex(*target->anchor, found->blocks()).has_value());
      }
    }
  }
}

}  // namespace
}  // namespace norvo::helpbook
