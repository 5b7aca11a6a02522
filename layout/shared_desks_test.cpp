/*
 * Turns saved tabs into shared arrangements, writes them as text, stamps them and resolves listed
 * texts back into desks, checking each stage. Expected values are built with the same short pane
 * makers as the input and compared as whole structs, so a field that a cut leaves behind fails the
 * test. The desk cases feed the output of json() into SharedDesks::desks, and so rest on the round
 * trip checked before them. The text case also starts python3 through a shell, which must be
 * installed where the tests run.
 */
#include "layout/shared_desks.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/testing/temp_dir.h"
#include "layout/testing/saved_panes.h"

namespace norvo::layout {
namespace {

using namespace testing;

using testing::H;
using testing::V;

// A terminal with everything a sharing cut must drop.
SavedPane richShell(std::string keeper, std::string tabName = {}) {
  // Built on the plain shell, so the result differs from shell(keeper, tabName) in the fields set
  // here and nowhere else; the cut cases compare against that plain shell.
  SavedPane p = shell(std::move(keeper), std::move(tabName));
  p.host = SavedDestination{"h", "u", 22, "j", true};
  p.hostBoot = "boot";
  p.hostHome = "/home/u";
  p.origin = "host-1";
  p.directory = "/tmp";
  p.resume = "top";
  p.watching = true;
  return p;
}
TEST(SharedArrangement, CutsTheDeskForSharing) {
  // Too little to share.
  EXPECT_FALSE(SharedArrangement::make(SavedTab{splitPane(H, {shell("a"), page("p")}, {0.5, 0.5}), "a", ""}, "d", "dev"));
  // Two terminals do not suffice by themselves: without a keeper neither counts.
  EXPECT_FALSE(SharedArrangement::make(SavedTab{splitPane(H, {shell(""), shell("")}, {0.5, 0.5}), "", ""}, "d", "dev"));
  EXPECT_FALSE(SharedArrangement::make(SavedTab{shell("a"), "a", ""}, "d", "dev"));
  EXPECT_FALSE(SharedArrangement::make(SavedTab{page("p", "k"), "p", ""}, "d", "dev")) << "a page with a keeper";

  // A lone stack of two terminals is shared, tabs cut and named.
  auto stacked = SharedArrangement::make(
      SavedTab{stackOf({richShell("a", "one"), richShell("b", "two")}, 1), "b", "desk"}, "d", "dev");
  // An assertion that stops the test, since the lines after it dereference the optional.
  ASSERT_TRUE(stacked);
  // The fields richShell added must be back at their defaults, while the tab names, the selected
  // index 1, the focus and the desk name come through.
  EXPECT_EQ(stacked->tab, (SavedTab{stackOf({shell("a", "one"), shell("b", "two")}, 1), "b", "desk"}));
  EXPECT_EQ(stacked->keepers(), (std::vector<std::string>{"a", "b"}));
  // make leaves the stamp at 0; stamping is a separate step, done by ArrangementClock.
  EXPECT_EQ(stacked->at, 0);
  EXPECT_EQ(stacked->id, "d");
  EXPECT_EQ(stacked->device, "dev");

  // A page in a stack goes and the selection follows its tab.
  struct StackCase {
    std::int64_t selected;
    std::int64_t want;
  };
  // The page sits at index 1 of a, p, c. Selected 2 is c, which moves down to 1; selected 0 stays
  // on a; selected 1 is the dropped page itself, and the selection lands on 0.
  for (const auto& c : {StackCase{2, 1}, StackCase{1, 0}, StackCase{0, 0}}) {
    SavedPane stack = stackOf({shell("a"), page("p"), shell("c")}, c.selected);
    // The stack's own name is set so that the comparison with an unnamed stackOf shows it is
    // dropped.
    stack.tabName = "lost";
    EXPECT_EQ(*stack.forSharing(), stackOf({shell("a"), shell("c")}, c.want)) << "selected " << c.selected;
  }
  // One terminal left in a stack: that tab alone.
  EXPECT_EQ(stackOf({page("p"), richShell("a", "t")}, 0).forSharing(), shell("a", "t"));

  // A split of a terminal and a page, beside a third terminal: the
  // terminal alone in its place, shares normalised, focus on a dropped pane
  // handed to the first keeper.
  auto mixed = SharedArrangement::make(
      SavedTab{splitPane(H, {splitPane(V, {richShell("a"), page("p")}, {0.5, 0.5}), richShell("c"), page("q")},
                         {0.25, 0.25, 0.5}),
               "p", "n"},
      "d", "dev");
  ASSERT_TRUE(mixed);
  // The inner split shrinks to a and keeps its share of 0.25, q leaves with its 0.5, and the
  // remaining 0.25 and 0.25 scale up to 0.5 each. Focus was on p, so it passes to a.
  EXPECT_EQ(mixed->tab, (SavedTab{splitPane(H, {shell("a"), shell("c")}, {0.5, 0.5}), "a", "n"}));
}

TEST(SharedArrangement, TextHasSortedKeysOnOneLineAndReadsBack) {
  auto a = SharedArrangement::make(
      SavedTab{splitPane(H, {shell("k1", "naïve \"tab\"\n\t\x01"), shell("k2", "日本")}, {0.25, 0.75}), "k2", "ø"},
      "1E2F-desk", "Ana’s laptop");
  ASSERT_TRUE(a);
  // A whole number held in a double: the text keeps the .0, which Python reads as a float and
  // writes back the same way.
  a->at = 1765880000123;
  const std::string text = a->json();
  // rfind from position 0 can match at the start alone, so this is a prefix test. It pins the key
  // order and shows that the curly apostrophe is written raw, not as an escape.
  EXPECT_EQ(text.rfind(R"({"at":1765880000123.0,"device":"Ana’s laptop","id":"1E2F-desk","tab":{)", 0), 0u) << text;
  // The first tab name contains a newline, so this also proves that it is escaped.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(SharedArrangement::fromJson(text), a);

  // The same arrangement always gives the same bytes, and Python's own
  // canonical writer agrees with them.
  EXPECT_EQ(SharedArrangement::fromJson(text)->json(), text);
  base::testing::TempDir dir("shared");
  const std::string in = dir.write("in.json", text);
  // Sorted keys, separators without spaces and ensure_ascii=False are the form json() must match.
  // sys.stdout.write adds no final newline, which print would, and the byte comparison would then
  // fail.
  const std::string cmd = "python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.loads(open(sys.argv[1], "
                          "encoding=\"utf-8\").read()), sort_keys=True, separators=(\",\", \":\"), "
                          "ensure_ascii=False))' " + in;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string python;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) python.append(buf, n);
  // pclose waits for the child and gives its exit status, so a failed Python run stops here and
  // its partial output is not compared.
  ASSERT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(python, text);

  // What is not an arrangement.
  const std::string bad[] = {"", "not json", "[]", R"({"device":"d","id":"i","tab":{"root":{},"focus":""}})",
                             R"({"at":"5","device":"d","id":"i","tab":{"root":{},"focus":""}})",
                             R"({"at":5,"device":"d","id":"i","tab":{"root":{}}})",
                             R"({"at":5,"device":"d","id":7,"tab":{"root":{},"focus":""}})"};
  // The causes in turn: empty text, no JSON, an array, at missing, at as a string, focus missing,
  // id as a number.
  for (const auto& t : bad) EXPECT_FALSE(SharedArrangement::fromJson(t)) << t;
  // An unknown key is ignored, an empty root passes, and at may be written as the integer 5.
  EXPECT_TRUE(SharedArrangement::fromJson(R"({"at":5,"device":"d","id":"i","tab":{"root":{},"focus":""},"x":1})"));
}

TEST(ArrangementClock, KeepsTheStampWhileNothingChanges) {
  auto a = *SharedArrangement::make(SavedTab{splitPane(H, {shell("a"), shell("b")}, {0.5, 0.5}), "a", ""}, "d", "dev");
  ArrangementClock clock;
  EXPECT_EQ(clock.stamp(a, 1000).at, 1000);
  EXPECT_EQ(clock.stamp(a, 2000).at, 1000);
  auto renamed = a;
  // A tab name deep in the tree is change enough for a new stamp.
  renamed.tab.root.children[1].tabName = "logs";
  EXPECT_EQ(clock.stamp(renamed, 3000).at, 3000);
  EXPECT_EQ(clock.stamp(renamed, 4000).at, 3000);
  // Desk d is not in the list, so its remembered content and stamp go, and the next call stamps it
  // as if new.
  clock.keepOnly({"other"});
  EXPECT_EQ(clock.stamp(renamed, 5000).at, 5000) << "forgotten";
  clock.keepOnly({"d"});
  EXPECT_EQ(clock.stamp(renamed, 6000).at, 5000) << "kept";
  // The stamp an arrangement arrives with is not part of its content.
  auto stamped = renamed;
  stamped.at = 99;
  EXPECT_EQ(clock.stamp(stamped, 7000).at, 5000);
}

SharedArrangement desk(const std::string& id, double at, std::vector<std::string> keepers, std::string name = {}) {
  std::vector<SavedPane> panes;
  // k is copied, not moved, because keepers[0] is read again below as the focus. The list must
  // therefore hold at least one keeper.
  for (auto& k : keepers) panes.push_back(shell(k));
  std::vector<double> shares(panes.size(), 1.0 / static_cast<double>(panes.size()));
  SharedArrangement a{id, "dev", at, SavedTab{splitPane(H, std::move(panes), std::move(shares)), keepers[0], std::move(name)}};
  return a;
}

TEST(SharedDesks, NewestWinsWithListedMembers) {
  using Listed = std::vector<std::pair<std::string, std::string>>;
  // Same id and same keepers in another order, so the order of the members tells whose list was
  // used.
  const auto older = desk("d", 5, {"a", "b"});
  const auto newer = desk("d", 7, {"b", "a"});
  for (const Listed& listed : {Listed{{"a", older.json()}, {"b", newer.json()}}, Listed{{"b", newer.json()}, {"a", older.json()}}}) {
    auto desks = SharedDesks::desks(listed);
    ASSERT_EQ(desks.size(), 1u);
    EXPECT_EQ(desks[0].arrangement, newer);
    EXPECT_EQ(desks[0].members, (std::vector<std::string>{"b", "a"}));
  }
  // Equal stamps: the greater text, in either order.
  const auto x = desk("d", 5, {"a", "b"}, "x");
  const auto y = desk("d", 5, {"a", "b"}, "y");
  // Guards the tie cases below: they show the rule only if y really has the greater text.
  ASSERT_LT(x.json(), y.json());
  for (const Listed& listed : {Listed{{"a", x.json()}, {"b", y.json()}}, Listed{{"a", y.json()}, {"b", x.json()}}})
    EXPECT_EQ(SharedDesks::desks(listed).at(0).arrangement, y);

  // Members are the winner's keepers listed with a text naming this desk.
  const auto three = desk("d", 5, {"a", "b", "c"});
  // Desk d has just a left, as b's text names desk e and c's is empty; desk e has just b, as z is
  // not listed. One member makes no desk.
  EXPECT_TRUE(SharedDesks::desks({{"a", three.json()}, {"b", desk("e", 5, {"b", "z"}).json()}, {"c", ""}}).empty());
  auto two = SharedDesks::desks({{"c", three.json()}, {"a", three.json()}, {"b", "broken"}});
  ASSERT_EQ(two.size(), 1u);
  // Keeper order again, though c was listed first; the broken text costs b its membership and
  // leaves the desk standing.
  EXPECT_EQ(two[0].members, (std::vector<std::string>{"a", "c"}));

  // Newest first, equal stamps by id.
  auto order = SharedDesks::desks({{"a", desk("m", 1, {"a", "b"}).json()}, {"b", desk("m", 1, {"a", "b"}).json()},
                                   {"c", desk("z", 9, {"c", "d"}).json()}, {"d", desk("z", 9, {"c", "d"}).json()},
                                   {"e", desk("b", 9, {"e", "f"}).json()}, {"f", desk("b", 9, {"e", "f"}).json()}});
  std::vector<std::string> ids;
  for (const auto& d : order) ids.push_back(d.arrangement.id);
  // Stamps 9, 9 and 1: b and z tie and go by id, and m comes last although it was listed first.
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "z", "m"}));
}

}  // namespace
}  // namespace norvo::layout
