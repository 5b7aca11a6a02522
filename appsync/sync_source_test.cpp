// AppSync as the driver's source, with the app's real stores in a folder of
// the test's own and, where the driver takes part, the in-memory service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <unordered_set>

#include "appsync/testing/app_sync_fixture.h"
#include "appsync/testing/cloud_sync_probe.h"
#include "base/base64.h"
#include "session/triggers_model.h"
#include "settings/terminal_settings_store.h"
#include "snippets/snippets_model.h"
#include "sync/record_forms.h"

namespace norvo::appsync {
namespace {

using namespace std::chrono_literals;
using sync::SyncedItem;
using sync::SyncedKind;
using sync::SyncZone;
using PhaseKind = connect::SyncPhase::Kind;

// The address and user follow from the label: "own-host" gives me@own-host.example, the key under
// which a keep choice is stored below. The id is random, so two hosts with one label are still
// different.
hosts::SavedHost sourceHost(const std::string& label, std::optional<hosts::Uuid> group = std::nullopt) {
  hosts::SavedHost h;
  h.id = hosts::Uuid::random();
  h.label = label;
  h.address = label + ".example";
  h.user = "me";
  h.groupID = group;
  h.created = h.modified = hosts::Date{1000};
  return h;
}

hosts::HostGroup sourceGroup(const std::string& name) {
  return hosts::HostGroup{hosts::Uuid::random(), name, hosts::TileColour::grayColour(), "", hosts::Date{900},
                          hosts::Date{900}};
}

snippets::Snippet sourceSnippet(const std::string& name) {
  snippets::Snippet s;
  s.id = hosts::Uuid::random();
  s.name = name;
  s.text = "echo " + name;
  s.created = s.modified = 1200;
  return s;
}

// An ed25519 public key line whose blob is `fill` repeated.
std::string edKeyLine(char fill) {
  // Writes an SSH string: a four-byte length, highest byte first, then the bytes. "ssh-ed25519"
  // has 11 characters, so it starts with 0, 0, 0, 11. The whole blob is 4 + 11 + 4 + 32 = 51
  // bytes.
  auto wire = [](std::string_view bytes) {
    const auto n = static_cast<std::uint32_t>(bytes.size());
    return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + std::string(bytes);
  };
  return "ssh-ed25519 " + base::encodeBase64(wire("ssh-ed25519") + wire(std::string(32, fill)));
}

std::vector<std::string> namesOf(const std::vector<SyncedItem>& items) {
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.recordName());
  return names;
}

// For lists where the order of the kinds matters and the contents, such as dates set by a store,
// are not known to the test.
std::vector<SyncedKind> kindsOf(const std::vector<SyncedItem>& items) {
  std::vector<SyncedKind> kinds;
  for (const auto& item : items) kinds.push_back(item.kind());
  return kinds;
}

class SyncSourceTest : public testing::AppSyncTest {
 protected:
  void SetUp() override {
    AppSyncTest::SetUp();
    openStores();
  }
  // The reverse of SetUp. The base is torn down while the stores still exist, since an AppSync
  // holds plain pointers to them.
  void TearDown() override {
    AppSyncTest::TearDown();
    closeStores();
  }
  // Reads the same files each time, so closing and opening again acts like a restart of the app on
  // what was saved. The plain pointers are what make() passes on.
  void openStores() {
    snippetsModel_.emplace(folder_.str() + "/snippets.json");
    triggersModel_.emplace(folder_.str() + "/triggers.json", session_);
    settings_.emplace(*defaults_, std::filesystem::path(folder_.str()));
    snippets_ = &*snippetsModel_;
    triggers_ = &*triggersModel_;
    looks_ = &*settings_;
  }
  // The pointers are cleared before the stores go. A test that calls this before make() gets an
  // AppSync without snippets, triggers or looks.
  void closeStores() {
    snippets_ = nullptr;
    triggers_ = nullptr;
    looks_ = nullptr;
    settings_.reset();
    triggersModel_.reset();
    snippetsModel_.reset();
  }
  // Needs a driver, so only for an AppSync from make(true). Gives false if the driver is not up to
  // date within 20 seconds.
  bool settles(AppSync& s) {
    return queue_->runUntil([&] { return s.driver()->phase().kind == PhaseKind::kUpToDate; }, 20s);
  }
  // Runs the queue, moving its clock on, until `done`.
  bool pump(const std::function<bool()>& done) { return queue_->advanceUntil(done, 1s, 20s); }
  std::shared_ptr<clouddb::CloudDatabase> db() { return service_.device(user_)->privateDatabase(); }
  // Whether the service holds the record of `item` in `zone`.
  bool onService(const SyncedItem& item, const SyncZone& zone) {
    // A failed read, an empty answer and an error for the single record all count as not there, so
    // true means that the record was really read.
    auto read = db()->records({clouddb::RecordID{item.recordName(), zone.zoneID()}});
    return read && !read->empty() && read->front().result.has_value();
  }
  // Another device of the same user writes `items` into `zone`.
  void writeElsewhere(const std::vector<SyncedItem>& items, const SyncZone& zone) {
    // The zone must exist before records can go into it. A failed ASSERT here leaves only this
    // helper, not the test that called it.
    ASSERT_TRUE(db()->modifyZones({zone.zoneID()}, {}));
    std::vector<clouddb::Record> records;
    for (const auto& item : items) records.push_back(item.record(zone.name, zone.owner));
    ASSERT_TRUE(db()->modifyRecords(records, {}, clouddb::SavePolicy::allKeys, true));
  }

  std::optional<snippets::SnippetsModel> snippetsModel_;
  std::optional<session::TriggersModel> triggersModel_;
  std::optional<settings::TerminalSettingsStore> settings_;
};

// Which zones exist and what each holds, for a book with a personal group,
// an own team and another owner's team.
TEST_F(SyncSourceTest, ZonesAndTheItemsOfEach) {
  closeStores();  // the trigger book's built-ins would be personal items too
  AppSync& s = make();
  hosts::HostBook book;
  const auto plain = sourceGroup("plain"), own = sourceGroup("own"), others = sourceGroup("others");
  const auto loose = sourceHost("loose"), inPlain = sourceHost("in-plain", plain.id);
  for (const auto& g : {plain}) book.putGroup(g);
  for (const auto& h : {loose, inPlain}) book.putHost(h);
  connect_.replaceBook(book);
  EXPECT_EQ(s.zones(), std::vector<SyncZone>{SyncZone::personal()}) << "a book without teams";
  // Hosts come before groups, the order in which personalItems appends them.
  EXPECT_EQ(namesOf(s.items(SyncZone::personal())),
            namesOf({SyncedItem(loose), SyncedItem(inPlain), SyncedItem(plain)}));

  const auto ownHost = sourceHost("own-host", own.id), othersHost = sourceHost("others-host", others.id);
  book.putGroup(own);
  book.putGroup(others);
  book.putHost(ownHost);
  book.putHost(othersHost);
  // A team with an empty owner is the user's own; its zone carries the default owner's name.
  book.setTeam(hosts::GroupTeam{}, own.id);
  const hosts::TeamMemberKey olgasKey{"DEV-O", "Olga's desk", "ssh-ed25519 AAAAolga", "", hosts::Date{5}, std::nullopt};
  book.setTeam(hosts::GroupTeam{"_olga", std::nullopt, {olgasKey}}, others.id);
  // A team host's forward, favourite and keep choice stay personal.
  const hosts::SavedForward forward{hosts::Uuid::random(), ownHost.id, 80, 8080, "web", false, hosts::Date{7},
                                    hosts::Date{7}};
  const hosts::SavedFavourite favourite{hosts::Uuid::random(), ownHost.id, "/srv", hosts::Date{7}, hosts::Date{7}};
  book.forwards.push_back(forward);
  book.favourites.push_back(favourite);
  book.keepShells["me@own-host.example"] = hosts::KeepChoice{true, hosts::Date{8}};
  connect_.replaceBook(book);

  const SyncZone ownZone = SyncZone::team(own.id, std::string(clouddb::kDefaultOwner));
  const SyncZone othersZone = SyncZone::team(others.id, "_olga");
  std::vector<SyncZone> zones{SyncZone::personal()};
  // The ids are random, so the order of the two teams in the book's map changes from run to run.
  // The expected list therefore follows the map.
  for (const auto& [group, team] : connect_.book().teams) zones.push_back(group == own.id ? ownZone : othersZone);
  EXPECT_EQ(s.zones(), zones);

  struct Row {
    std::string name;
    SyncZone zone;
    std::vector<SyncedItem> items;
  };
  // Items are compared in order: hosts, groups, keep choices, forwards and favourites for the
  // personal zone; group, hosts and member keys for a team. The last three rows must give nothing,
  // each for a different reason.
  const std::vector<Row> rows = {
      {"personal",
       SyncZone::personal(),
       {SyncedItem(loose), SyncedItem(inPlain), SyncedItem(plain),
        SyncedItem::keepShells("me@own-host.example", hosts::KeepChoice{true, hosts::Date{8}}), SyncedItem(forward),
        SyncedItem(favourite)}},
      {"an own team", ownZone, {SyncedItem(own), SyncedItem(ownHost)}},
      {"another owner's team", othersZone, {SyncedItem(others), SyncedItem(othersHost), SyncedItem(olgasKey)}},
      {"a team asked for with the wrong owner", SyncZone::team(others.id, std::string(clouddb::kDefaultOwner)), {}},
      {"a group without a team", SyncZone::team(plain.id, std::string(clouddb::kDefaultOwner)), {}},
      {"a zone that is neither", SyncZone{"elsewhere", std::string(clouddb::kDefaultOwner)}, {}},
  };
  // Asked by name, a zone gives the same items, and only those asked for:
  // names of other zones' items, or of no item, find nothing.
  std::unordered_set<std::string> every{"host-" + hosts::Uuid::random().text(), "host-not-an-id"};
  for (const auto& row : rows)
    for (const auto& item : row.items) every.insert(item.recordName());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(s.items(row.zone), row.items);
    // `every` holds the names of all rows, so items of the other zones are asked for here too and
    // must not show up.
    EXPECT_EQ(s.itemsNamed(row.zone, every), row.items);
    std::unordered_set<std::string> some;
    std::vector<SyncedItem> picked;
    // Picks every other item. Of the six personal ones these are `loose`, `plain` and the forward.
    // `inPlain` is then left out although hosts are wanted, which shows that ids are filtered and
    // not only kinds.
    for (std::size_t i = 0; i < row.items.size(); i += 2) {
      some.insert(row.items[i].recordName());
      picked.push_back(row.items[i]);
    }
    EXPECT_EQ(s.itemsNamed(row.zone, some), picked);
  }
}

TEST_F(SyncSourceTest, LooksPushRulesAndUnmarkedKeysOnlyAsTheyAre) {
  AppSync& s = make();
  const sync::TrustedKey key{"box.example", "ssh-ed25519 AAAAbox"};
  report({key});  // the first report marks nothing
  std::vector<SyncedItem> expected{SyncedItem::hostKey(key)};
  // Host keys are listed before triggers, hence the key first.
  for (const auto& t : triggers_->book().triggers) expected.emplace_back(t);  // the built-ins
  EXPECT_EQ(s.items(SyncZone::personal()), expected)
      << "no looks item while no looks field is dated, no push rules without rules";

  // Changing a setting dates its field, and the looks are then no longer empty.
  settings_->setLigatures(true);
  hosts::PushRules rules = hosts::PushRules::defaults();
  rules.commandSeconds = 90;
  connect_.savePushRule(rules);
  std::vector<SyncedKind> kinds = kindsOf(expected);
  // The looks are appended last, after the push rules, although they were changed first.
  kinds.push_back(SyncedKind::kPushRules);
  kinds.push_back(SyncedKind::kLooks);
  EXPECT_EQ(kindsOf(s.items(SyncZone::personal())), kinds);
}

TEST_F(SyncSourceTest, ArrivalsReachTheirStoresAndStrayKindsAreIgnored) {
  AppSync& s = make();
  int looksSends = 0;
  // Takes the place of the callback set at start. apply swaps it out for a moment, so the count
  // also shows whether it was put back.
  settings_->setOnLooksChange([&] { ++looksSends; });
  const auto group = sourceGroup("arrived");
  const auto host = sourceHost("arrived", group.id);
  const auto snippet = sourceSnippet("arrived");
  const triggers::Trigger trigger{"t-1", "errors", "error:", true, false, 1300, 1300};
  // Both sets have the same date and differ only in commandSeconds, so nothing but their order in
  // the call can decide: 20 must win over 10.
  hosts::PushRules first = hosts::PushRules::defaults(), last = hosts::PushRules::defaults();
  first.commandSeconds = 10;
  last.commandSeconds = 20;
  first.modified = last.modified = hosts::Date{1400};
  settings::Looks looks;
  looks.ligatures = settings::LooksField<bool>{true, settings::Date{1500}};
  const settings::SyncedTheme theme{"theme-1", R"({"name":"Dusk"})", settings::Date{1600}};
  const hosts::TeamMemberKey strayKey{"DEV-X", "x", "ssh-ed25519 AAAAx", "", hosts::Date{5}, std::nullopt};
  const hosts::KeepChoice keep{true, hosts::Date{1700}};

  // "gone" is in both lists and "kept" only among the arrivals. The member key is of a kind the
  // personal zone does not take.
  s.apply({SyncedItem(host), SyncedItem(group), SyncedItem(snippet), SyncedItem(trigger), SyncedItem(first),
           SyncedItem(last), SyncedItem(looks), SyncedItem(theme), SyncedItem(strayKey),
           SyncedItem::keepShells("gone", keep), SyncedItem::keepShells("kept", keep)},
          {SyncedItem::keepShells("gone", keep)}, SyncZone::personal());

  const hosts::HostBook& book = connect_.book();
  EXPECT_NE(book.host(host.id), nullptr);
  EXPECT_NE(book.group(group.id), nullptr);
  EXPECT_EQ(snippets_->book().snippets, std::vector<snippets::Snippet>{snippet});
  EXPECT_NE(triggers_->book().trigger("t-1"), nullptr);
  EXPECT_EQ(book.pushRules, last) << "of two push-rules items the last applies";
  EXPECT_EQ(settings_->looks(), looks);
  EXPECT_EQ(settings_->themes().synced(), std::vector<settings::SyncedTheme>{theme});
  EXPECT_TRUE(book.teams.empty()) << "a member key in the personal zone is ignored";
  EXPECT_FALSE(book.keepShells.contains("gone")) << "an arrival and a removal in one call remove it";
  EXPECT_TRUE(book.keepShells.contains("kept"));
  EXPECT_EQ(looksSends, 0) << "taking in synced looks starts no send";
  settings_->setLineSpacing(1.2);
  // This would still be 0 if apply had left its silent callback in place.
  EXPECT_EQ(looksSends, 1) << "a later local edit does";

  // A team zone takes hosts, its group and member keys; nothing else.
  hosts::HostBook withTeam = connect_.book();
  // Turns the group that arrived above into an own team, so its zone is one the book knows.
  withTeam.setTeam(hosts::GroupTeam{}, group.id);
  connect_.replaceBook(withTeam);
  const auto teamHost = sourceHost("team-host", group.id);
  s.apply({SyncedItem(teamHost), SyncedItem(sourceSnippet("stray"))}, {},
          SyncZone::team(group.id, std::string(clouddb::kDefaultOwner)));
  EXPECT_NE(connect_.book().host(teamHost.id), nullptr);
  // The one snippet is the one that arrived through the personal zone.
  EXPECT_EQ(snippets_->book().snippets.size(), 1u) << "a snippet in a team zone is ignored";

  // The stored rules are `last`, yet removing `first` clears them: a removal is only a flag, and
  // the values in the item are not compared.
  s.apply({}, {SyncedItem(snippet), SyncedItem(first)}, SyncZone::personal());
  EXPECT_TRUE(snippets_->book().snippets.empty());
  EXPECT_FALSE(connect_.book().pushRules) << "a removed push-rules item marks the rules removed";
}

TEST_F(SyncSourceTest, FontFilesTravelOnlyAsPersonalFontRecords) {
  AppSync& s = make();
  const std::string bytes = "not really a font, but bytes with a digest";
  // The real digest of the bytes, since the font library checks it when the file arrives.
  const std::string hash = sync::hexDigest(bytes);
  const settings::SyncedFont font{hash, "Mono", "Mono-Regular", "Mono.ttf",
                                  static_cast<std::int64_t>(bytes.size()), settings::Date{1800}};
  // Only the description arrives, so the library lists the font as missing its file.
  s.apply({SyncedItem(font)}, {}, SyncZone::personal());
  EXPECT_EQ(s.fileURL(SyncedItem(font)), std::nullopt) << "a font whose file has not arrived";
  EXPECT_EQ(s.fileURL(SyncedItem(sourceSnippet("no file"))), std::nullopt);

  const std::string download = folder_.str() + "/download";
  std::ofstream(download, std::ios::binary) << bytes;
  const std::string name = SyncedItem(font).recordName();
  ASSERT_EQ(name, "font-" + hash);
  struct Row {
    std::string name;
    std::string record;
    SyncZone zone;
  };
  // File and hash are good in both rows. Only the zone or the prefix of the name can be the cause
  // of the file being ignored.
  const std::vector<Row> ignored = {
      {"a team zone", name, SyncZone::team(hosts::Uuid::random(), std::string(clouddb::kDefaultOwner))},
      {"another name", "theme-" + hash, SyncZone::personal()},
  };
  for (const auto& row : ignored) {
    SCOPED_TRACE(row.name);
    s.receiveFile(download, row.record, row.zone);
    EXPECT_EQ(settings_->fonts().missingFiles().size(), 1u);
  }
  // A path that cannot be opened ends receiveFile before the library is asked.
  s.receiveFile(folder_.str() + "/no-such-file", name, SyncZone::personal());
  // One more byte is enough to change the digest.
  std::ofstream(folder_.str() + "/damaged", std::ios::binary) << bytes << "!";
  s.receiveFile(folder_.str() + "/damaged", name, SyncZone::personal());
  EXPECT_EQ(settings_->fonts().missingFiles().size(), 1u) << "bytes whose digest does not match are dropped";

  // The same file and name as in the first ignored row, now with the personal zone, so the zone
  // alone made the difference there.
  s.receiveFile(download, name, SyncZone::personal());
  EXPECT_TRUE(settings_->fonts().missingFiles().empty());
  const auto file = s.fileURL(SyncedItem(font));
  ASSERT_TRUE(file);
  std::ifstream in(*file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
}

TEST_F(SyncSourceTest, EachMissingFontIsAskedForOncePerRun) {
  AppSync& s = make(true);
  report({});
  ASSERT_TRUE(settles(s));
  // No record of this font was ever written to the service, so the fetch brings no bytes.
  const settings::SyncedFont font{std::string(64, 'a'), "Mono", "Mono-Regular", "Mono.ttf", 10, settings::Date{1}};
  // Counted after the driver has settled, so the reads of the start are not mixed in with the
  // font's.
  const int before = service_.calls(clouddb::FakeCloud::Call::records);
  s.caughtUp();
  EXPECT_EQ(service_.calls(clouddb::FakeCloud::Call::records), before) << "nothing is missing yet";
  s.apply({SyncedItem(font)}, {}, SyncZone::personal());
  // apply itself starts the fetch once the library has taken the font; no catch-up is needed for
  // it.
  ASSERT_TRUE(pump([&] { return service_.calls(clouddb::FakeCloud::Call::records) == before + 1; }));
  s.caughtUp();
  s.caughtUp();
  // Lets a second fetch, if one had been started, reach the service before the count is compared.
  queue_->runPending();
  EXPECT_EQ(service_.calls(clouddb::FakeCloud::Call::records), before + 1);
  EXPECT_TRUE(s.fontsAsked().contains(font.hash)) << "a fetch that gave nothing is not asked again";
}

TEST_F(SyncSourceTest, KindsAZoneDoesNotCarryHereAreNeitherSentNorDeleted) {
  std::set<SyncedKind> all;
  for (std::size_t i = 0; i < sync::kSyncedKindCount; ++i) all.insert(static_cast<SyncedKind>(i));
  std::set<SyncedKind> notTeam = all;
  for (auto k : {SyncedKind::kHost, SyncedKind::kGroup, SyncedKind::kMemberKey}) notTeam.erase(k);
  const SyncZone team = SyncZone::team(hosts::Uuid::random(), "_olga");
  {
    // All stores are open and none was lost, so what is left are the kinds a zone never carries
    // here.
    AppSync& s = make();
    EXPECT_EQ(s.unreadableKinds(SyncZone::personal()), std::set<SyncedKind>{SyncedKind::kMemberKey});
    EXPECT_EQ(s.unreadableKinds(team), notTeam);
    EXPECT_EQ(s.unreadableKinds(SyncZone{"elsewhere", std::string(clouddb::kDefaultOwner)}), all);
  }
  closeStores();
  // Made after closeStores, so it has no looks store. The missing snippet and trigger stores add
  // nothing to the set.
  AppSync& bare = make();
  EXPECT_EQ(bare.unreadableKinds(SyncZone::personal()),
            (std::set<SyncedKind>{SyncedKind::kMemberKey, SyncedKind::kLooks, SyncedKind::kTheme, SyncedKind::kFont}))
      << "without the looks store its three kinds are dropped on arrival";
}

// What arrived and was not taken (a member key in the personal zone, a
// snippet in a team zone) is in the ledger but in no store: it must not
// turn into a deletion of the other device's record.
TEST_F(SyncSourceTest, AnArrivalNoStoreTookIsNeverDeleted) {
  const auto group = sourceGroup("team");
  hosts::HostBook book;
  book.putGroup(group);
  book.setTeam(hosts::GroupTeam{}, group.id);
  connect_.replaceBook(book);
  const SyncZone team = SyncZone::team(group.id, std::string(clouddb::kDefaultOwner));
  const SyncedItem strayKey(hosts::TeamMemberKey{"DEV-X", "x", edKeyLine('x'), "", hosts::Date{5}, std::nullopt});
  const SyncedItem straySnippet(sourceSnippet("stray"));
  // Both records are written before the driver starts, so they reach it as arrivals from another
  // device.
  writeElsewhere({strayKey}, SyncZone::personal());
  writeElsewhere({straySnippet}, team);

  AppSync& s = make(true);
  report({});
  ASSERT_TRUE(settles(s));
  // The first start's account check starts the ledgers over; a full
  // catch-up reads both records again.
  s.driver()->syncNow();
  // Waits until both ledgers name the stray records. Without this the test could pass for the
  // wrong reason: a record the ledger does not know would never come up for deletion.
  ASSERT_TRUE(pump([&] {
    return sync::CloudSyncProbe::ledger(*s.driver(), SyncZone::personal()).entries.contains(strayKey.recordName()) &&
           sync::CloudSyncProbe::ledger(*s.driver(), team).entries.contains(straySnippet.recordName());
  }));
  // A local edit starts a send pass over every zone.
  snippets_->put(sourceSnippet("local"));
  // The new snippet on the service proves that a send pass took place, the moment at which the
  // stray records would have been deleted.
  ASSERT_TRUE(pump([&] { return onService(SyncedItem(snippets_->book().snippets.front()), SyncZone::personal()); }));
  ASSERT_TRUE(settles(s));
  EXPECT_TRUE(onService(strayKey, SyncZone::personal()));
  EXPECT_TRUE(onService(straySnippet, team));
}

// A snippets file that cannot be read: the empty library sends nothing;
// once the user starts empty, the records come back from the service
// instead of being deleted there.
TEST_F(SyncSourceTest, AnUnreadableStoreDeletesNothingAndGetsItsRecordsBack) {
  const auto kept = sourceSnippet("kept");
  writeElsewhere({SyncedItem(kept)}, SyncZone::personal());
  {
    // The first run brings the record into snippets.json, so the second run has something to lose.
    AppSync& s = make(true);
    report({});
    ASSERT_TRUE(pump([&] { return snippets_->book().snippets.size() == 1; }));
    ASSERT_TRUE(settles(s));
  }
  // The AppSync goes before the stores it points to, and the stores before their file is
  // overwritten, so no open model works on the damaged file.
  sync_.reset();
  closeStores();
  std::ofstream(folder_.str() + "/snippets.json", std::ios::trunc) << "{ damaged";
  openStores();
  // The rest of the test depends on this: a store that is not held would not be watched as lost.
  ASSERT_TRUE(snippets_->held());

  AppSync& s = make(true);
  EXPECT_TRUE(s.unreadableKinds(SyncZone::personal()).contains(SyncedKind::kSnippet));
  report({});
  ASSERT_TRUE(settles(s));
  // Gives the driver a reason to send while the library lacks `kept`. Moving the clock on by the
  // send delay lets that pass run.
  snippets_->put(sourceSnippet("added while held"));
  queue_->advance(sync::CloudSync::kSendDelay);
  ASSERT_TRUE(settles(s));
  EXPECT_TRUE(onService(SyncedItem(kept), SyncZone::personal()));

  snippets_->startEmpty();
  // Checked without running the queue: startEmpty announces the change, and storesDecided makes
  // the ledger forget before the call returns.
  EXPECT_FALSE(sync::CloudSyncProbe::ledger(*s.driver(), SyncZone::personal()).entries.contains(
      SyncedItem(kept).recordName()))
      << "the ledger forgets what the lost file held";
  // Takes two catch-ups. The first one to end only starts confirming, and the second marks the
  // snippets as refetched.
  ASSERT_TRUE(pump([&] { return !s.unreadableKinds(SyncZone::personal()).contains(SyncedKind::kSnippet); }));
  // `kept`, back from the service, and the one added while the store was held.
  ASSERT_TRUE(pump([&] { return snippets_->book().snippets.size() == 2; }));
  EXPECT_TRUE(onService(SyncedItem(kept), SyncZone::personal()));
}

// The end of a catch-up approves this device only: a third device's record
// that arrived stays waiting for the user.
TEST_F(SyncSourceTest, ACatchUpApprovesOnlyThisDevice) {
  // No driver is needed: caughtUp is called directly and skips what would need one.
  AppSync& s = make();
  ASSERT_FALSE(connect_.deviceID().empty());
  hosts::HostBook book;
  // The two devices differ in id, key and date; what matters is that only the first has the id of
  // this device.
  book.devices = {hosts::UserDevice{connect_.deviceID(), "here", edKeyLine('h'), "", std::nullopt, "", hosts::Date{1}},
                  hosts::UserDevice{"DEV-3", "third", edKeyLine('3'), "", std::nullopt, "", hosts::Date{2}}};
  connect_.replaceBook(book);
  s.caughtUp();
  EXPECT_TRUE(connect_.teamHostsKnown());
  // One approval and no more, so "DEV-3" was not approved along with this device.
  ASSERT_EQ(connect_.book().approvals.size(), 1u);
  EXPECT_EQ(connect_.book().approvals[0].deviceID, connect_.deviceID());
}

}  // namespace
}  // namespace norvo::appsync
