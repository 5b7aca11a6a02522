/*
 * Checks the rules behind the snippet editor and the snippets page: when a snippet may be saved,
 * which hosts are still on offer, how footers and titles are worded, and how search and dropping
 * treat a book. Tests that involve hosts run against a model built in a fixture, while the others
 * build a book by value and pass it to free functions. Snippets come from one helper that derives
 * their ids from small numbers, so an expectation can name a row by its number.
 */
#include "connect/snippet_views.h"

#include <gtest/gtest.h>

#include <cctype>

#include "connect/testing/model_fixture.h"

namespace norvo::connect {
namespace {

using snippets::Snippet;
using snippets::SnippetHost;
using testing::configHost;
using testing::savedHost;

// The id is idOf(n, 7), so a test can work out the id of snippet n without keeping the object. The
// same n becomes the order, so rows numbered 1, 2, 3 also have rising order values.
Snippet snippet(int n, std::string name, std::string text, std::string group = "") {
  Snippet s;
  s.id = hosts::testing::idOf(n, 7);
  s.name = std::move(name);
  s.text = std::move(text);
  s.group = std::move(group);
  s.order = n;
  return s;
}

// Flattens each section into one line, such as "[Ops] Deploy Restart", so a single vector
// comparison covers which sections appear, their order and the order inside them. The ungrouped
// section prints as "[]", and a snippet with an empty title leaves just its separating space.
std::vector<std::string> shownNames(const snippets::SnippetBook& book, std::string_view search) {
  std::vector<std::string> out;
  for (const auto& section : shownGroups(book, search)) {
    std::string line = "[" + section.group + "]";
    for (const auto& s : section.snippets) line.append(" ").append(s.title());
    out.push_back(line);
  }
  return out;
}

// web.example is both a saved host's address and a configuration entry, which lets the candidates
// test show that the two stay separate choices.
class SnippetEditorRules : public testing::ModelTest {
 protected:
  void SetUp() override {
    hosts::HostBook book;
    book.hosts = {web_, db_};
    make(book);
    model_->setConfigHosts({configHost("cache", "cache.example"), configHost("web.example", "web.example")});
  }
  // Initialised when gtest constructs the fixture, before SetUp copies both hosts into the book,
  // so their ids match the stored ones.
  hosts::SavedHost web_ = savedHost(1, "web.example");
  hosts::SavedHost db_ = savedHost(2, "db.example");
};

TEST_F(SnippetEditorRules, SaveNeedsTextAndForChosenHostsAHost) {
  Snippet s = snippet(1, "", " \n\t\r\n ");
  EXPECT_FALSE(canSave(s, false)) << "only white space and line breaks";
  s.text = "\n\nmake\n";
  EXPECT_TRUE(canSave(s, false));
  // The flag means that hosts are to be chosen. With it set, an empty host list blocks saving a
  // text that was accepted just before.
  EXPECT_FALSE(canSave(s, true)) << "chosen hosts, none chosen";
  s.hosts = {SnippetHost::named("cache")};
  EXPECT_TRUE(canSave(s, true));
}

// Saved hosts first in book order, then the configuration's entries,
// neither merged nor sorted; chosen ones leave; a removed host never shows.
TEST_F(SnippetEditorRules, CandidatesLeaveOutTheChosenOnes) {
  Snippet s = snippet(1, "", "ls");
  // Captures s by reference, so each call reflects the hosts chosen up to that point.
  auto titles = [&] {
    std::vector<std::string> out;
    for (const auto& [host, title] : candidates(s, *model_)) out.push_back(title);
    return out;
  };
  EXPECT_EQ(titles(), (std::vector<std::string>{"h1", "h2", "cache", "web.example"}));
  // idOf(9, 1) belongs to no saved host, so it plays the removed one: it takes nothing off the
  // list. Choosing h2 and cache cuts four candidates to two.
  s.hosts = {SnippetHost::saved(db_.id), SnippetHost::named("cache"), SnippetHost::saved(hosts::testing::idOf(9, 1))};
  EXPECT_EQ(titles(), (std::vector<std::string>{"h1", "web.example"}));
  s.hosts.push_back(SnippetHost::saved(web_.id));
  s.hosts.push_back(SnippetHost::named("web.example"));
  EXPECT_TRUE(candidates(s, *model_).empty());
}

TEST_F(SnippetEditorRules, TheFooterNamesTheChosenHosts) {
  Snippet s = snippet(1, "", "ls");
  const hosts::Uuid gone = hosts::testing::idOf(9, 1);
  // The switch wins over the list: the first row still holds a host, yet with chosen false the
  // text speaks of every pane. Names that are in neither the book nor the configuration, such as
  // "web" and "db", are shown as they stand.
  struct Row {
    bool chosen;
    std::vector<SnippetHost> hosts;
    std::string text;
  } rows[] = {
      {false, {SnippetHost::named("cache")}, "Shown in every pane."},
      {true, {}, "Choose the hosts it shows on."},
      {true, {SnippetHost::saved(gone)}, "Shown only in panes on a removed host."},
      {true, {SnippetHost::saved(web_.id), SnippetHost::saved(db_.id)}, "Shown only in panes on h1 and h2."},
      {true,
       {SnippetHost::named("web"), SnippetHost::named("db"), SnippetHost::named("cache")},
       "Shown only in panes on web, db and cache."},
  };
  for (const Row& row : rows) {
    s.hosts = row.hosts;
    EXPECT_EQ(whereText(s, row.chosen, *model_), row.text);
  }
}

TEST(SnippetEditorTexts, DeleteTitlesAndGroupChoices) {
  // The name loses its surrounding white space, and a snippet without a name goes by its first
  // line that has text.
  EXPECT_EQ(deleteTitle(snippet(1, "  deploy \t", "x")), "Delete deploy?");
  EXPECT_EQ(deleteTitle(snippet(1, "", "\n  make test\n")), "Delete make test?");
  snippets::SnippetBook book{{snippet(1, "", "a", "ops"), snippet(2, "", "b"), snippet(3, "", "c", "db"),
                              snippet(4, "", "d", "ops")}};
  // Each group is listed once, in order of first appearance: the second "ops" and the ungrouped
  // snippet add nothing.
  EXPECT_EQ(groupChoices(book, snippet(5, "", "e")), (std::vector<std::string>{"ops", "db"}));
  EXPECT_EQ(groupChoices(book, snippet(5, "", "e", "db")), (std::vector<std::string>{"ops", "db"}));
  // A group that only the edited snippet has goes at the end, so its present choice is among those
  // offered.
  EXPECT_EQ(groupChoices(book, snippet(5, "", "e", "new")), (std::vector<std::string>{"ops", "db", "new"}));
}

// Just a count of 1 takes the singular; 0 is plural like 2.
TEST(SnippetsPage, CountLine) {
  EXPECT_EQ(countLine(0, false), "0 snippets · on this device");
  EXPECT_EQ(countLine(1, false), "1 snippet · on this device");
  EXPECT_EQ(countLine(2, true), "2 snippets · synced through your sync service");
}

TEST(SnippetsPage, SearchKeepsSectionsAndOrder) {
  // Snippets 1 and 3 share Ops with another between them, so a section must gather its members
  // from across the book. The ungrouped section comes last although snippet 2 stands before Db.
  // Snippet 5 has an empty title, hence the trailing space in the first two rows.
  snippets::SnippetBook book{{snippet(1, "Deploy", "git push", "Ops"), snippet(2, "", "  tail -f log\n"),
                              snippet(3, "Restart", "systemctl restart", "Ops"), snippet(4, "psql", "psql", "Db"),
                              snippet(5, "  ", "\n\n")}};
  struct Row {
    std::string search;
    std::vector<std::string> shown;
  } rows[] = {
      {"", {"[Ops] Deploy Restart", "[Db] psql", "[] tail -f log "}},
      {"  \t ", {"[Ops] Deploy Restart", "[Db] psql", "[] tail -f log "}},
      {"OPS", {"[Ops] Deploy Restart"}},            // the group's name keeps the whole section
      {"tail", {"[] tail -f log"}},                // the title, from the text's first line
      {"RESTART", {"[Ops] Restart"}},              // title and text, in any case
      {"group", {}},                               // the ungrouped section's header is not searched
      {"no such", {}},
      {" psql ", {"[Db] psql"}},
  };
  // Blanks around a search do not count: one made of blanks shows the whole book, and " psql "
  // finds what "psql" would.
  for (const Row& row : rows) EXPECT_EQ(shownNames(book, row.search), row.shown) << '"' << row.search << '"';
}

// The result is the snippet to insert before: the one after the group's last member in book order.
// No value means the end of the book, which is also the answer for a group the book does not have.
TEST(SnippetsPage, EndOfGroupLeavesTheDraggedSnippetOut) {
  snippets::SnippetBook book{{snippet(1, "a", "a", "ops"), snippet(2, "b", "b", "ops"), snippet(3, "c", "c"),
                              snippet(4, "d", "d", "db")}};
  auto id = [](int n) { return hosts::testing::idOf(n, 7); };
  EXPECT_EQ(endOfGroup(book, "ops", std::nullopt), id(3));
  EXPECT_EQ(endOfGroup(book, "ops", id(3)), id(4)) << "the dragged one is not a neighbour";
  EXPECT_EQ(endOfGroup(book, "db", std::nullopt), std::nullopt) << "the book's last";
  // Snippet 3 is the last ungrouped one, and the only row after it is the one being dragged, so no
  // neighbour is left.
  EXPECT_EQ(endOfGroup(book, "", id(4)), std::nullopt);
  EXPECT_EQ(endOfGroup(book, "none", std::nullopt), std::nullopt);
  EXPECT_EQ(endOfGroup(book, "OPS", std::nullopt), std::nullopt) << "group names compare exactly";
}

TEST(SnippetsPage, DropRules) {
  snippets::SnippetBook book{{snippet(1, "a", "a"), snippet(2, "b", "b")}};
  const hosts::Uuid one = hosts::testing::idOf(1, 7), two = hosts::testing::idOf(2, 7);
  const std::string text = one.text();
  std::string lower = text;
  // std::tolower is defined for unsigned char values and EOF, so a negative char has to be
  // converted first.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // before is the row the drop lands in front of, with no value for the end. moved is the id the
  // call should return, with no value when the drop is refused. An extra text after the id, as in
  // the first row, does not spoil the drop.
  struct Row {
    std::string what, search;
    std::vector<std::string> texts;
    std::optional<hosts::Uuid> before, moved;
  } rows[] = {
      {"taken", "", {text, "ignored"}, two, one},
      {"taken to the end", "", {text}, std::nullopt, one},
      {"lower-case id", "", {lower}, two, one},
      {"while searching, even blanks", " ", {text}, two, std::nullopt},
      {"no text", "", {}, two, std::nullopt},
      {"a foreign text", "", {"ls -la"}, two, std::nullopt},
      {"a deleted snippet", "", {hosts::testing::idOf(9, 7).text()}, two, std::nullopt},
      {"onto its own row", "", {text}, one, std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(droppedSnippet(book, row.search, row.texts, row.before), row.moved) << row.what;
}

}  // namespace
}  // namespace norvo::connect
