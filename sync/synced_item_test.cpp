/*
 * Runs one fixture of each kind through the coded form, JSON and property lists, and checks names,
 * dates, equality, hashes and refusals along the way. everyKind() is the shared source: its items
 * stand in kind order, so tests use a position in it as a kind number. decode() is the short way
 * from JSON text to an item for the cases written out by hand. The payloads are also compared with
 * what the host book and the snippet book write for the same records.
 */
#include "sync/synced_item.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "base/json.h"
#include "hosts/host_book.h"
#include "snippets/snippet_json.h"
#include "sync/testing/synced_fixtures.h"

namespace norvo::sync {

// GoogleTest finds this by argument-dependent lookup when it prints a failed comparison, so it
// must stay in SyncedItem's own namespace and not move into the unnamed one below.
void PrintTo(const SyncedItem& item, std::ostream* os) {
  // Writing can fail, and then the error is printed in angle brackets, so a failing test still
  // shows something useful.
  auto text = toJson(item.coded());
  *os << (text ? *text : "<" + text.error().text() + ">");
}

namespace {

using hosts::Date;

using testing::fullHost;
using testing::kAt;
using testing::kGroupID;
using testing::kHostID;
using testing::kLater;

// Three looks with three different dates. The latest belongs to the ligatures, which is neither
// the first nor the last one set, so DatesByKind can tell the latest date from merely the first or
// last. The date of -0.5 adds a negative fraction to the round trips.
settings::Looks looks() {
  settings::Looks l;
  l.font = settings::LooksField<std::string>{"Fira Code", settings::Date{kAt}};
  l.ligatures = settings::LooksField<bool>{true, settings::Date{kLater}};
  l.lineSpacing = settings::LooksField<double>{1.2, settings::Date{-0.5}};
  return l;
}

// Has one host given by saved id and one by name, so both forms go through each round trip.
snippets::Snippet snippet() {
  return testing::snippetFor({snippets::SnippetHost::saved(kGroupID), snippets::SnippetHost::named("web")});
}

// One fixture per kind, in kind order, every optional member set.
std::vector<SyncedItem> everyKind() {
  // The order matters: other tests pick fixtures by number, such as items[4] for the snippet and
  // items[13] for the push rules. A new kind's fixture goes at its kind number, and the indices
  // after it move along.
  return {
      SyncedItem(fullHost()),
      SyncedItem(hosts::HostGroup{kGroupID, "lab", hosts::TileColour::grayColour(), "jump", Date{kAt}, Date{kLater}}),
      SyncedItem::keepShells("ci@build.example.org:2222", hosts::KeepChoice{true, Date{kAt}}),
      SyncedItem::hostKey(TrustedKey{"[build]:2222", "ssh-ed25519 AAAAC3Nza"}, KeyTrust{Date{kAt}, "laptop"}),
      SyncedItem(snippet()),
      SyncedItem(triggers::Trigger{"t1", "errors", "error:", true, false, kAt, kLater}),
      SyncedItem(hosts::SavedForward{kGroupID, kHostID, 5432, 15432, "db", true, Date{kAt}, Date{kLater}}),
      SyncedItem(hosts::SavedFavourite{kGroupID, kHostID, "/var/log", Date{kAt}, Date{kLater}}),
      SyncedItem(hosts::UserDevice{"D1", "desk", "ssh-ed25519 AAAA", "ecdsa-sha2-nistp256 AAAA", Date{kAt}, "seal",
                                   Date{kLater}}),
      SyncedItem(hosts::DeviceApproval{"D1", "AAAA", "laptop", "D2", Date{kAt}}),
      SyncedItem(hosts::RevokedKey{"AAAA", "D1", "desk", "laptop", "D2", Date{kAt}}),
      SyncedItem(hosts::CloudInventory{kHostID, hosts::CloudProvider::kAws, "prod", kGroupID, "ec2-user", true,
                                       {"eu-west-1", "us-east-2"}, {"i-1"}, Date{kAt}, Date{kLater}}),
      SyncedItem(hosts::TeamMemberKey{"D1", "desk", "ssh-ed25519 AAAA", "ssh-ed25519 BBBB", Date{kAt}, "_abc"}),
      SyncedItem(hosts::PushRules{false, true, false, 300, false, 0, Date{kAt}}),
      SyncedItem(hosts::PushHostKey{"k1", "sign", "D1", "host-ref", "digest", "D2", Date{kAt}}),
      SyncedItem(looks()),
      SyncedItem(settings::SyncedTheme{"theme-1", R"({"name":"Dusk"})", settings::Date{kAt}}),
      SyncedItem(settings::SyncedFont{std::string(64, 'a'), "Fira Code", "FiraCode-Regular", "Fira.TTF", 50'000'000,
                                      settings::Date{kAt}}),
  };
}

TEST(SyncedItem, EveryKindRoundTripsThroughJsonAndPropertyList) {
  const std::vector<SyncedItem> items = everyKind();
  // Stops the test if a kind was added without a fixture, which the loop alone would not notice.
  ASSERT_EQ(items.size(), kSyncedKindCount);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SyncedItem& item = items[i];
    SCOPED_TRACE(codedName(item.kind()));
    // Ties the position in the list to the kind number, which the tests that index everyKind()
    // rely on.
    EXPECT_EQ(static_cast<std::size_t>(item.kind()), i);
    const CodedValue coded = item.coded();
    ASSERT_NE(coded.member(codedName(item.kind())), nullptr);

    // Goes through the written text and not just the tree in memory, so the writing and parsing of
    // numbers and texts are covered as well.
    auto json = toJson(coded);
    ASSERT_TRUE(json) << json.error().text();
    auto fromJsonTree = fromJson(*json);
    ASSERT_TRUE(fromJsonTree);
    auto viaJson = SyncedItem::fromCoded(*fromJsonTree);
    ASSERT_TRUE(viaJson) << viaJson.error().text() << " in " << *json;
    EXPECT_EQ(*viaJson, item);

    // Starts again from the same coded value, so a loss in JSON cannot hide or cause one here.
    auto plist = toPropertyList(coded);
    ASSERT_TRUE(plist) << plist.error().text();
    auto fromPlistTree = fromPropertyList(*plist);
    ASSERT_TRUE(fromPlistTree);
    auto viaPlist = SyncedItem::fromCoded(*fromPlistTree);
    ASSERT_TRUE(viaPlist) << viaPlist.error().text();
    EXPECT_EQ(*viaPlist, item);
    // Equal items must hash equal even when one has been through a file; otherwise a set would not
    // find an item read back.
    EXPECT_EQ(viaPlist->hash(), item.hash());
  }
}

TEST(SyncedItem, CodedNamesAndRecordTypes) {
  // Includes the first and the last kind, so a row added to or dropped from the middle of the name
  // table shows up. The three between have record types that cannot be guessed from their coded
  // names.
  const std::pair<SyncedKind, std::pair<const char*, const char*>> cases[] = {
      {SyncedKind::kHost, {"host", "Host"}},
      {SyncedKind::kGroup, {"group", "HostGroup"}},
      {SyncedKind::kApproval, {"approval", "DeviceApproval"}},
      {SyncedKind::kCloud, {"cloud", "CloudInventory"}},
      {SyncedKind::kFont, {"font", "Font"}},
  };
  for (const auto& [kind, names] : cases) {
    EXPECT_EQ(codedName(kind), names.first);
    EXPECT_EQ(recordType(kind), names.second);
    EXPECT_EQ(kindFromCodedName(names.first), kind);
  }
  // The lookup takes coded names only: neither a record type nor the name of a retired kind may be
  // found.
  EXPECT_EQ(kindFromCodedName("Host"), std::nullopt);
  EXPECT_EQ(kindFromCodedName("listingKey"), std::nullopt);
  EXPECT_EQ(SyncedItem::kRetiredKinds[0].recordType, "ListingKey");
  EXPECT_EQ(SyncedItem::kRetiredKinds[0].codedName, "listingKey");
  EXPECT_EQ(SyncedItem::kCurrentSchema, 5);
}

TEST(SyncedItem, DatesByKind) {
  const std::vector<SyncedItem> items = everyKind();
  // One entry per kind, in kind order. The only empty one is the host key, which has no date of
  // its own even though the fixture's trust carries one.
  const std::optional<double> expected[kSyncedKindCount] = {
      kLater, kLater, kAt, std::nullopt, kLater, kLater, kLater, kLater, kLater,
      kAt,    kAt,    kLater, kAt, kAt, kAt, kLater /* the ligatures' */, kAt, kAt};
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(codedName(items[i].kind()));
    auto date = items[i].modified();
    // Both sides must agree on having a date before the values are compared; when neither has one,
    // there is nothing more to check.
    ASSERT_EQ(date.has_value(), expected[i].has_value());
    if (date) {
      EXPECT_EQ(date->seconds, *expected[i]);
    }
  }
  EXPECT_EQ(SyncedItem(settings::Looks{}).modified(), std::nullopt);
  EXPECT_EQ(SyncedItem::hostKey(TrustedKey{"h", "k"}).modified(), std::nullopt);
}

TEST(SyncedItem, EqualityAndHash) {
  hosts::SavedHost later = fullHost();
  // Dates compare exactly, so even a step of a millionth of a second makes a different item.
  later.modified.seconds += 1e-6;
  hosts::TeamMemberKey key{"D1", "desk", "ssh-ed25519 AAAA", "", Date{kAt}, "_alice"};
  hosts::TeamMemberKey republished = key;
  // Differs from key only in its publisher, so the two must count as one item, here and in the set
  // further down.
  republished.publisher = "_bob";
  hosts::TeamMemberKey renamed = key;
  renamed.deviceName = "desk 2";
  const TrustedKey trusted{"build", "ssh-ed25519 AAAA"};
  hosts::HostGroup group{kHostID, "", hosts::TileColour::grayColour(), "", Date{kAt}, Date{kAt}};
  hosts::HostGroup sameGroupOtherHue = group;
  sameGroupOtherHue.colour.hue = 200;  // gray: the hue means nothing
  hosts::HostGroup composed = group, decomposed = group;
  // The same word in two byte forms: the accented letter as the single U+00E9, and as a plain "e"
  // followed by the combining U+0301.
  composed.name = "caf\xC3\xA9";
  decomposed.name = "cafe\xCC\x81";

  struct Case {
    const char* what;
    SyncedItem a, b;
    bool equal;
  };
  const Case cases[] = {
      {"hosts apart only in modified", SyncedItem(fullHost()), SyncedItem(later), false},
      {"member keys apart only in publisher", SyncedItem(key), SyncedItem(republished), true},
      {"member keys apart in device name", SyncedItem(key), SyncedItem(renamed), false},
      {"host key with and without trust", SyncedItem::hostKey(trusted, KeyTrust{Date{kAt}, "laptop"}),
       SyncedItem::hostKey(trusted), false},
      {"host keys with equal trust", SyncedItem::hostKey(trusted, KeyTrust{Date{kAt}, "laptop"}),
       SyncedItem::hostKey(trusted, KeyTrust{Date{kAt}, "laptop"}), true},
      {"a host and a group", SyncedItem(fullHost()), SyncedItem(group), false},
      {"gray groups apart in hue", SyncedItem(group), SyncedItem(sameGroupOtherHue), true},
      {"group names canonically equal", SyncedItem(composed), SyncedItem(decomposed), true},
      {"empty looks", SyncedItem(settings::Looks{}), SyncedItem(settings::Looks{}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a == c.b, c.equal);
    // Equal items must have equal hashes, but unequal ones may collide, so nothing is asked of the
    // hashes in the other cases.
    if (c.equal) {
      EXPECT_EQ(c.a.hash(), c.b.hash());
    }
  }

  const std::vector<SyncedItem> items = everyKind();
  std::unordered_set<SyncedItem> set(items.begin(), items.end());
  // The set starts with 18 items. The republished key differs from the fixture's member key in
  // more than its publisher and makes 19; key then equals the republished one and adds nothing.
  set.insert(SyncedItem(republished));
  set.insert(SyncedItem(key));
  EXPECT_EQ(set.size(), kSyncedKindCount + 1);
}

// A parse error and a refused item come back the same way, so a caller that must tell them apart
// has to look at the error's text.
base::Result<SyncedItem> decode(std::string_view json) {
  auto tree = fromJson(json);
  if (!tree) return std::unexpected(tree.error());
  return SyncedItem::fromCoded(*tree);
}

TEST(SyncedItem, DecodingNeedsExactlyOneKind) {
  const std::string hostJson = *toJson(SyncedItem(fullHost()).coded());
  // Cuts out the payload object by length: the opening takes 8 characters and the closing brace
  // one, hence 9 fewer in all. From {"host":{}}, which has 11 characters, it takes 2 starting at
  // position 8 and gives {}.
  const std::string inner = hostJson.substr(std::string(R"({"host":)").size(), hostJson.size() - 9);
  // In turn: no member at all, two kinds at once, a retired kind, and a record type in place of a
  // coded name.
  const std::string notOne[] = {
      "{}",
      R"({"host":)" + inner + R"(,"group":)" + inner + "}",
      R"({"listingKey":{"_0":{"key":"x"}}})",
      R"({"Host":)" + inner + "}",
  };
  for (const std::string& json : notOne) {
    auto item = decode(json);
    ASSERT_FALSE(item) << json;
    // Comparing the message shows that the refusal came from counting the kinds, not from broken
    // JSON or an unreadable payload.
    EXPECT_EQ(item.error().text(), kNotOneKindMessage) << json;
  }
  // A member that names no kind does not count towards the one allowed, so the host beside it is
  // still read.
  auto withStranger = decode(R"({"note":1,"host":)" + inner + "}");
  ASSERT_TRUE(withStranger) << withStranger.error().text();
  EXPECT_EQ(*withStranger, SyncedItem(fullHost()));
}

TEST(SyncedItem, HostKeyWithoutTrustWritesNone) {
  const SyncedItem item = SyncedItem::hostKey(TrustedKey{"h", "ssh-ed25519 AAAA"});
  // Compares the whole text, so a trust written as an empty member would fail here as well.
  EXPECT_EQ(toJson(item.coded()), R"({"hostKey":{"_0":{"host":"h","key":"ssh-ed25519 AAAA"}}})");
  auto back = decode(*toJson(item.coded()));
  ASSERT_TRUE(back);
  ASSERT_NE(back->as<HostKey>(), nullptr);
  EXPECT_EQ(back->as<HostKey>()->trust, std::nullopt);
}

TEST(SyncedItem, MissingOrMistypedPayloadFails) {
  // The cases go from the outside in: a payload missing or of the wrong type, a kind whose value
  // is no object, then single members missing or mistyped. The host key case shows that a trust
  // without its device spoils the whole item.
  const char* bad[] = {
      R"({"trigger":{}})",
      R"({"trigger":{"_0":"text"}})",
      R"({"trigger":{"_0":{"id":"t"}}})",
      R"({"trigger":[]})",
      R"({"keepShells":{"choice":{"keep":true,"modified":1}}})",
      R"({"keepShells":{"host":7,"choice":{"keep":true,"modified":1}}})",
      R"({"keepShells":{"host":"h"}})",
      R"({"keepShells":{"host":"h","choice":{"keep":"yes"}}})",
      R"({"hostKey":{"_0":{"host":"h","key":"k"},"trust":{"trusted":1}}})",
      R"({"looks":{"_0":{"lineSpacing":{"value":1.2}}}})",
  };
  for (const char* json : bad) EXPECT_FALSE(decode(json)) << json;
  // Unknown members beside the known ones are passed over, even inside a kind's value.
  auto extra = decode(R"({"keepShells":{"host":"h","choice":{"keep":true,"modified":1.5},"x":0}})");
  ASSERT_TRUE(extra) << extra.error().text();
  EXPECT_EQ(*extra, SyncedItem::keepShells("h", hosts::KeepChoice{true, Date{1.5}}));
}

// The payloads travel in their stores' own forms: the same members with the
// same values, whatever the order.
TEST(SyncedItem, PayloadsKeepTheirStoresForms) {
  const std::vector<SyncedItem> items = everyKind();
  hosts::HostBook book;
  // Puts the fixtures into a real book and lets its own writer produce the expected values, so a
  // change to either form alone makes this test fail.
  book.hosts = {*items[0].as<hosts::SavedHost>()};
  book.groups = {*items[1].as<hosts::HostGroup>()};
  book.keepShells = {{"ci@build.example.org:2222", items[2].as<KeepShells>()->choice}};
  book.forwards = {*items[6].as<hosts::SavedForward>()};
  book.favourites = {*items[7].as<hosts::SavedFavourite>()};
  book.devices = {*items[8].as<hosts::UserDevice>()};
  book.approvals = {*items[9].as<hosts::DeviceApproval>()};
  book.revokedKeys = {*items[10].as<hosts::RevokedKey>()};
  book.clouds = {*items[11].as<hosts::CloudInventory>()};
  book.pushRules = *items[13].as<hosts::PushRules>();
  book.pushHostKeys = {*items[14].as<hosts::PushHostKey>()};
  const base::Json stored = *base::parseJson(hosts::writeHostBook(book));

  // Pairs a fixture's number with the place its record has in the written book.
  const std::pair<std::size_t, base::Json> cases[] = {
      {0, stored["hosts"][0]},         {1, stored["groups"][0]},
      {2, stored["keepShells"]["ci@build.example.org:2222"]},
      {6, stored["forwards"][0]},      {7, stored["favourites"][0]},
      {8, stored["devices"][0]},       {9, stored["approvals"][0]},
      {10, stored["revokedKeys"][0]},  {11, stored["clouds"][0]},
      {13, stored["pushRules"]},       {14, stored["pushHostKeys"][0]},
  };
  for (const auto& [index, expected] : cases) {
    SCOPED_TRACE(codedName(items[index].kind()));
    const CodedValue coded = items[index].coded();
    const CodedValue& inner = *coded.member(codedName(items[index].kind()));
    // The book files a keep-shells choice under its host as the key, so only the "choice" part has
    // a counterpart to compare with.
    const CodedValue& payload = index == 2 ? *inner.member("choice") : *inner.member("_0");
    EXPECT_EQ(*base::parseJson(*toJson(payload)), expected);
  }

  // Snippets are kept in a book of their own with its own writer, so they are compared separately.
  snippets::SnippetBook snippets;
  snippets.snippets = {*items[4].as<snippets::Snippet>()};
  const base::Json storedSnippets = *base::parseJson(*snippets::encodeSnippetBook(snippets));
  const CodedValue coded = items[4].coded();
  EXPECT_EQ(*base::parseJson(*toJson(*coded.member("snippet")->member("_0"))), storedSnippets["snippets"][0]);
}

TEST(SyncedItem, RecordFields) {
  const auto& fields = SyncedItem::kRecordFields;
  EXPECT_EQ(fields.front(), "label");
  EXPECT_EQ(fields.back(), "added");
  // The set drops repeats, so equal sizes mean that no field is listed twice.
  EXPECT_EQ(std::unordered_set<std::string_view>(fields.begin(), fields.end()).size(), fields.size());
  // The font file's field must stay out of this list, so that the list names plain fields only.
  EXPECT_EQ(std::find(fields.begin(), fields.end(), "file"), fields.end());
}

}  // namespace
}  // namespace norvo::sync
