/*
 * Exercises the snippet book directly and through its JSON form. Small integers stand for ids, and
 * books are flattened into lists of names or orders, so one expectation checks both content and
 * sequence. Times are passed in as plain numbers, which lets a test tell exactly which snippets an
 * operation stamped. The book tests cover sorting, saving, moving, grouping and host removal, and
 * the last test covers what the decoder accepts, defaults, drops and refuses.
 */
#include "snippets/snippet_book.h"

#include <gtest/gtest.h>

#include "snippets/snippet_json.h"

namespace norvo::snippets {
namespace {

// Pads n with zeros to twelve digits, so id(12) ends in 000000000012 and ids sort as their numbers
// do. n must not be negative: the sign would land among the hex digits, parse would return
// nothing, and the result is dereferenced unchecked.
Uuid id(int n) { return *Uuid::parse("00000000-0000-4000-8000-" + std::string(12 - std::to_string(n).size(), '0') + std::to_string(n)); }

// The creation time is copied to `modified`, so with the default of 0 a later nonzero `modified`
// proves that an operation stamped the snippet.
Snippet snippet(int n, double order, std::string group = {}, Time created = 0) {
  Snippet s;
  s.id = id(n);
  s.name = "s" + std::to_string(n);
  s.order = order;
  s.group = std::move(group);
  s.created = created;
  s.modified = created;
  return s;
}

// Reads the orders in stored sequence without sorting, so a comparison also fails when a snippet
// sits in the wrong place.
std::vector<double> orders(const SnippetBook& b) {
  std::vector<double> out;
  for (const auto& s : b.snippets) out.push_back(s.order);
  return out;
}
std::vector<std::string> names(const std::vector<Snippet>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.name);
  return out;
}

TEST(SnippetBook, LibraryOrder) {
  // Order, then created, then id.
  const auto sorted = SnippetBook::sorted({snippet(3, 1, "", 5), snippet(2, 1, "", 5), snippet(1, 1, "", 9), snippet(4, 0.5)});
  // s4 leads with order 0.5 and the others tie at 1. Creation time 5 comes before 9, which puts s1
  // last despite its lowest id. s2 and s3 tie on time as well, so their ids decide.
  EXPECT_EQ(names(sorted), (std::vector<std::string>{"s4", "s2", "s3", "s1"}));
}

TEST(SnippetBook, UpsertAndPut) {
  SnippetBook book;
  Snippet fresh = snippet(1, 0);
  fresh.created = 7;
  book.upsert(fresh, 100);
  ASSERT_EQ(book.snippets.size(), 1u);
  // The snippet came in with order 0 and the book was empty, so numbering starts at 1.
  EXPECT_EQ(book.snippets[0].order, 1);
  EXPECT_EQ(book.snippets[0].modified, 100);
  EXPECT_EQ(book.snippets[0].created, 7) << "never set here";

  book.put(snippet(2, 2.5));
  // put kept 2.5 as given. A new snippet with order 0 goes one past the last, 2.5 + 1 = 3.5.
  book.upsert(snippet(3, 0), 200);
  EXPECT_EQ(orders(book), (std::vector<double>{1, 2.5, 3.5}));

  // Re-saving keeps the order it carries and stamps only `modified`.
  Snippet edited = book.snippets[0];
  edited.text = "new";
  book.upsert(edited, 300);
  EXPECT_EQ(book.snippets.size(), 3u);
  EXPECT_EQ(book.snippets[0].order, 1);
  EXPECT_EQ(book.snippets[0].text, "new");
  EXPECT_EQ(book.snippets[0].modified, 300);

  // Duplicates read from a file collapse on the next put; put keeps times.
  SnippetBook twice{{snippet(1, 1), snippet(1, 2), snippet(2, 3)}};
  // Order 9 sorts the one remaining s1 behind s2 at 3, hence index 1 below. Its time of 42 must
  // come through unstamped.
  Snippet synced = snippet(1, 9, "", 42);
  twice.put(synced);
  EXPECT_EQ(twice.snippets.size(), 2u);
  EXPECT_EQ(twice.snippets[1], synced);
  twice.remove(id(1));
  // An id that is not in the book is ignored.
  twice.remove(id(77));
  EXPECT_EQ(names(twice.snippets), std::vector<std::string>{"s2"});
}

TEST(SnippetBook, Move) {
  const SnippetBook three{{snippet(1, 1), snippet(2, 2), snippet(3, 3)}};
  struct Case {
    const char* what;
    int moved;
    // Empty means the end of the book.
    std::optional<int> before;
    std::vector<std::string> names;
    double order;
  };
  // A move between two neighbours takes the midpoint, (2 + 3) / 2 = 2.5, and a move to the end
  // takes the last order plus one, 3 + 1 = 4. An unknown target counts as the end.
  const Case cases[] = {
      {"the first before the third", 1, 3, {"s2", "s1", "s3"}, 2.5},
      {"the first to the end", 1, std::nullopt, {"s2", "s3", "s1"}, 4},
      {"the third before the first", 3, 1, {"s3", "s1", "s2"}, 0.5},
      {"before one not in the book", 1, 99, {"s2", "s3", "s1"}, 4},
  };
  for (const auto& c : cases) {
    SnippetBook book = three;
    book.move(id(c.moved), c.before ? std::optional(id(*c.before)) : std::nullopt, "g", 50);
    EXPECT_EQ(names(book.snippets), c.names) << c.what;
    // The lookup is dereferenced unchecked, so each case has to move a snippet that is in the
    // book.
    const Snippet& m = *book.snippet(id(c.moved));
    EXPECT_EQ(m.order, c.order) << c.what;
    EXPECT_EQ(m.group, "g") << c.what;
    EXPECT_EQ(m.modified, 50) << c.what;
    // Fractional orders leave the neighbours' numbers alone, so their `modified` must still be 0.
    for (const auto& s : book.snippets)
      if (s.id != id(c.moved)) {
        EXPECT_EQ(s.modified, 0) << c.what << ": only the moved one changes";
      }
  }

  SnippetBook single{{snippet(1, 7)}};
  single.move(id(1), std::nullopt, "", 1);
  // The moved snippet does not count as its own neighbour. With nothing else in the book it is
  // numbered 1, not 7 + 1.
  EXPECT_EQ(single.snippets[0].order, 1);

  // Before itself, or an unknown snippet: nothing at all changes.
  SnippetBook same = three;
  same.move(id(2), id(2), "elsewhere", 50);
  EXPECT_EQ(same, three);
  same.move(id(9), id(1), "elsewhere", 50);
  EXPECT_EQ(same, three);

  // No number between equal neighbours: the whole book is numbered afresh.
  SnippetBook tied{{snippet(1, 1), snippet(2, 1, "", 1), snippet(3, 2)}};
  // s1 and s2 share order 1, and s2 follows only by its later creation time. s3 would need a
  // number between 1 and 1, so all three are renumbered and all are stamped, even s1, whose order
  // stays 1.
  tied.move(id(3), id(2), "", 60);
  EXPECT_EQ(names(tied.snippets), (std::vector<std::string>{"s1", "s3", "s2"}));
  EXPECT_EQ(orders(tied), (std::vector<double>{1, 2, 3}));
  for (const auto& s : tied.snippets) EXPECT_EQ(s.modified, 60);
}

TEST(SnippetBook, SectionsHostsAndForgetting) {
  SnippetBook book{{snippet(1, 1, "B"), snippet(2, 2), snippet(3, 3, "A"), snippet(4, 4, "B")}};
  // Groups come in order of first appearance, and the empty group is not listed.
  EXPECT_EQ(book.groups(), (std::vector<std::string>{"B", "A"}));
  const auto sections = book.sections();
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].group, "B");
  EXPECT_EQ(names(sections[0].snippets), (std::vector<std::string>{"s1", "s4"}));
  EXPECT_EQ(sections[1].group, "A");
  // Ungrouped snippets form the last section, although s2 with order 2 stands before s3 of group A
  // in the book.
  EXPECT_EQ(sections[2].group, "");
  EXPECT_EQ(names(sections[2].snippets), std::vector<std::string>{"s2"});
  EXPECT_TRUE(SnippetBook{}.sections().empty());
  SnippetBook spaced{{snippet(1, 1, " "), snippet(2, 2, "")}};
  EXPECT_EQ(spaced.groups(), std::vector<std::string>{" "}) << "a group of spaces is a group";

  const Uuid host = *Uuid::parse("11111111-2222-3333-4444-555555555555");
  book.snippets[0].hosts = {SnippetHost::saved(host)};
  book.snippets[2].hosts = {SnippetHost::named("web"), SnippetHost::saved(host), SnippetHost::named("db")};
  // With no host given, only snippets without a host list are offered. s1 and s3 name hosts and
  // stay out.
  EXPECT_EQ(names(book.snippetsFor(std::nullopt, "")), (std::vector<std::string>{"s2", "s4"}));
  EXPECT_EQ(names(book.snippetsFor(host, "")), (std::vector<std::string>{"s1", "s2", "s3", "s4"}));

  const SnippetBook before = book;
  book.forgetHost(SnippetHost::named("nowhere"), 90);
  EXPECT_EQ(book, before);
  // s1 loses its only host. An empty list alone would make it match every host, so `noHost` has to
  // be set along with it. s3 keeps its two named hosts in their order.
  book.forgetHost(SnippetHost::saved(host), 90);
  EXPECT_TRUE(book.snippets[0].hosts.empty());
  EXPECT_TRUE(book.snippets[0].noHost) << "for no host, never for every host";
  EXPECT_FALSE(book.snippets[0].matches(std::nullopt, "web")) << "offered nowhere";
  EXPECT_FALSE(book.snippets[0].matches(host, ""));
  // Reading back an equal book depends on `noHost` being written; without that key s1 would return
  // as a snippet for every host.
  EXPECT_EQ(decodeSnippetBook(*encodeSnippetBook(book)).value(), book) << "kept in the file";
  EXPECT_EQ(book.snippets[0].modified, 90);
  EXPECT_EQ(book.snippets[2].hosts, (std::vector<SnippetHost>{SnippetHost::named("web"), SnippetHost::named("db")}));
  EXPECT_EQ(book.snippets[1].modified, 0);
}

TEST(SnippetsJson, WritingAndReading) {
  EXPECT_EQ(encodeSnippetBook(SnippetBook{}).value(), "{\n  \"snippets\": []\n}");
  EXPECT_EQ(decodeSnippetBook("{}").value(), SnippetBook{});
  EXPECT_EQ(decodeSnippetBook(R"({"snippets": null, "other": 1})").value(), SnippetBook{});

  // Only an id: every default, and every key written back in sorted order.
  auto bare = decodeSnippetBook(R"({"snippets": [{"id": "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", "later": true}]})");
  ASSERT_TRUE(bare) << bare.error().text();
  ASSERT_EQ(bare->snippets.size(), 1u);
  const Snippet& s = bare->snippets[0];
  EXPECT_EQ(s.name, "");
  EXPECT_TRUE(s.pressReturn);
  EXPECT_TRUE(s.hosts.empty());
  EXPECT_EQ(s.order, 0);
  EXPECT_EQ(s.created, kUnixEpoch);
  EXPECT_EQ(s.modified, kUnixEpoch);
  // The id was read in lower case and is written in upper case, the unknown "later" is gone, and
  // "noHost" is absent because it is false.
  EXPECT_EQ(encodeSnippetBook(*bare).value(), R"({
  "snippets": [
    {
      "created": -978307200.0,
      "group": "",
      "hosts": [],
      "id": "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",
      "modified": -978307200.0,
      "name": "",
      "order": 0.0,
      "pressReturn": true,
      "text": ""
    }
  ]
})");

  // Bad host entries go one by one.
  auto hosts = decodeSnippetBook(R"({"snippets": [{"id": "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",
      "hosts": ["id:nope", "name:", "host:x", "NAME:y", "name:a:b:c"]}]})");
  ASSERT_TRUE(hosts);
  // Only the last entry survives: the others have a malformed id, an empty name, an unknown prefix
  // or a prefix in the wrong case. Colons after the prefix belong to the name.
  EXPECT_EQ(hosts->snippets[0].hosts, std::vector<SnippetHost>{SnippetHost::named("a:b:c")});

  // Read in library order whatever the file's order.
  auto ordered = decodeSnippetBook(R"({"snippets": [
      {"id": "00000000-0000-4000-8000-000000000002", "order": 1, "created": 3.5},
      {"id": "00000000-0000-4000-8000-000000000001", "order": 1, "created": 3.5}]})");
  ASSERT_TRUE(ordered);
  // Order and creation time tie, so the lower id comes first though it stands second in the text.
  EXPECT_EQ(ordered->snippets[0].id, id(1));

  const SnippetBook full{{[] {
    Snippet f = snippet(5, 2.25, "ops", 123.5);
    f.text = "make \"all\"\n";
    // The opposite of the default, so a key lost on the way would show up as a difference.
    f.pressReturn = false;
    f.hosts = {SnippetHost::saved(id(9)), SnippetHost::named("ü")};
    return f;
  }()}};
  EXPECT_EQ(decodeSnippetBook(encodeSnippetBook(full).value()).value(), full);

  // Where an entry has a valid id, the wrong type of another member causes the refusal. The 5
  // among the hosts refuses the whole text, unlike a malformed host string, which is merely
  // dropped.
  const char* unreadable[] = {
      "", "[]", "not json", R"({"snippets": {}})", R"({"snippets": [{"name": "no id"}]})",
      R"({"snippets": [{"id": "0A1B2C3D"}]})",
      R"({"snippets": [{"id": "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", "order": "1"}]})",
      R"({"snippets": [{"id": "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", "hosts": ["name:a", 5]}]})",
      R"({"snippets": [{"id": "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", "pressReturn": 1}]})",
      R"({"snippets": [{"id": "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", "created": "today"}]})",
  };
  for (const char* text : unreadable) EXPECT_FALSE(decodeSnippetBook(text)) << text;
}

}  // namespace
}  // namespace norvo::snippets
