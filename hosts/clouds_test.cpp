// Cloud inventories in the book and the merge of a listing.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "base/testing/temp_dir.h"
#include "hosts/host_book.h"
#include "hosts/testing/sample_book.h"

namespace norvo::hosts {
namespace {

using testing::idOf;

// In this file the second argument keeps the ids of different records apart: 1 for hosts, 2 for
// groups, 3 for inventories and 4 for forwards.
const Uuid kInventory = idOf(1, 3), kGroup = idOf(1, 2);

// One group and one inventory that lists into it, with no hosts, so every host seen later comes
// from the test or from a merge.
HostBook bookWithInventory() {
  HostBook b;
  b.groups.push_back({kGroup, "AWS", TileColour::ofHue(35), "", Date{1}, Date{1}});
  b.clouds.push_back({kInventory, CloudProvider::kAws, "Work", kGroup, "", false, {}, {}, Date{1}, Date{1}});
  return b;
}

// A host as if entered by hand: no cloud origin and no group, which makes it a candidate for
// adoption by address.
SavedHost typed(unsigned n, std::string address) {
  SavedHost h;
  h.id = idOf(n, 1);
  h.label = "typed " + std::to_string(n);
  h.address = std::move(address);
  h.created = h.modified = Date{2};
  return h;
}

// Compares addresses exactly and returns the first match. The pointer leads into the hosts vector,
// so it must be looked up again after a merge.
const SavedHost* byAddress(const HostBook& b, const std::string& address) {
  for (const SavedHost& h : b.hosts)
    if (h.address == address) return &h;
  return nullptr;
}

// The fixed value guards ids that are already stored: a change in the derivation would stop a
// listing from finding its earlier hosts. The 8 opening the third group is the version, and the A
// opening the fourth carries the variant bits. The other checks show that both inputs matter.
TEST(CloudHostID, IsTheVersion8DigestOfInventoryAndMachine) {
  EXPECT_EQ(HostBook::cloudHostID(*Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF"), "12345").text(),
            "0E4DA4AA-E02F-84F5-A088-150F066F282E");
  EXPECT_NE(HostBook::cloudHostID(kInventory, "a"), HostBook::cloudHostID(kInventory, "b"));
  EXPECT_NE(HostBook::cloudHostID(kInventory, "a"), HostBook::cloudHostID(idOf(2, 3), "a"));
}

// Compares 1000 derived ids with an independent calculation, so python3 has to be on the path. The
// script sets the version and variant bits by masking: a byte 0x3C at index 6 becomes 0x8C, and
// 0xE5 at index 8 becomes 0xA5.
TEST(CloudHostID, MatchesPythonsHashlibAndUuid) {
  base::testing::TempDir dir("hosts");
  // A fixed seed repeats the same pairs on each run, so a mismatch can be reproduced.
  std::mt19937 random(7);
  std::string pairs, expected;
  for (int i = 0; i < 1000; ++i) {
    Uuid::Bytes bytes;
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const Uuid inventory(bytes);
    std::string machine;
    // No piece holds a tab or a line break, because those separate the fields and records of the
    // input file. The two accented letters make sure the digest is taken over UTF-8 bytes.
    const char* pieces[] = {"a", "b", "X", "0", "9", "-", "_", ".", ":", "/", " ", "\u00e9", "\u00df"};
    // Zero to nineteen pieces, so an empty machine name is possible as well.
    for (int n = static_cast<int>(random() % 20); n > 0; --n) machine += pieces[random() % std::size(pieces)];
    pairs += inventory.text() + "\t" + machine + "\n";
    expected += HostBook::cloudHostID(inventory, machine).text() + "\n";
  }
  const std::string input = dir.write("pairs", pairs);
  const std::string script = dir.write("ids.py", R"(import hashlib, sys, uuid
for line in open(sys.argv[1], encoding="utf-8").read().split("\n")[:-1]:
    inventory, machine = line.split("\t")
    d = bytearray(hashlib.sha256(("cloud\n" + inventory + "\n" + machine).encode()).digest()[:16])
    d[6] = (d[6] & 0x0F) | 0x80
    d[8] = (d[8] & 0x3F) | 0x80
    print(str(uuid.UUID(bytes=bytes(d))).upper())
)");
  std::string got;
  FILE* pipe = ::popen(("python3 " + script + " " + input).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) got.append(buf, n);
  // Checked before the outputs are compared, so a failing script shows up as such and not as a
  // confusing difference in ids.
  ASSERT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(got, expected);
}

TEST(CloudMerge, MakesAdoptsAndUpdates) {
  HostBook b = bookWithInventory();
  // The capitals, the leading space and the trailing tab show that addresses are matched without
  // regard to case or surrounding white space.
  b.hosts = {typed(1, " WEB.example.org\t"), typed(2, "db.example.org")};
  b.hosts[1].cloud = CloudOrigin{idOf(9, 3), "other", "", "", false};  // of another inventory
  const std::vector<ListedMachine> listing{{"i-1", "web", "web.example.org", "ubuntu", "Ubuntu"},
                                           {"i-2", "db", "db.example.org", "ubuntu", "Ubuntu"},
                                           {"i-3", "twin", "web.example.org", "ec2-user", ""},
                                           {"i-4", "blank", "", "root", ""}};
  auto merged = b.mergeListing(listing, kInventory);
  EXPECT_TRUE(merged.changed);
  EXPECT_TRUE(merged.deleted.empty());
  // The two typed hosts remain and three are added: i-1 is adopted by the first, while i-2, i-3
  // and i-4 get new ones.
  ASSERT_EQ(b.hosts.size(), 5u);

  // This reference and the one to the made host point into the vector. After the next merge the
  // test goes back to indexing.
  const SavedHost& adopted = b.hosts[0];
  EXPECT_EQ(adopted.cloud, (CloudOrigin{kInventory, "i-1", "web", "ubuntu", true}));
  EXPECT_EQ(adopted.label, "typed 1") << "an adopted host keeps the user's label and address";
  EXPECT_EQ(adopted.address, " WEB.example.org\t");
  EXPECT_EQ(adopted.groupID, kGroup);
  EXPECT_EQ(adopted.platform, "cloud");
  EXPECT_EQ(adopted.os, "Ubuntu");
  EXPECT_EQ(b.hosts[1].cloud->inventory, idOf(9, 3)) << "a host with any origin is never adopted";

  const SavedHost& made = b.hosts[2];
  EXPECT_EQ(made.id, HostBook::cloudHostID(kInventory, "i-2"));
  EXPECT_EQ(made.label, "db");
  EXPECT_EQ(made.port, 0);
  EXPECT_EQ(made.connection, HostConnection::kSsh);
  EXPECT_EQ(made.created, made.modified);
  EXPECT_EQ(made.cloud, (CloudOrigin{kInventory, "i-2", "db", "ubuntu", false}));
  EXPECT_EQ(b.hosts[3].cloud->machine, "i-3") << "the second machine on one address gets a host of its own";
  EXPECT_EQ(b.hosts[4].cloud->machine, "i-4") << "an empty address adopts nothing";

  // The user renames one host; the listing renames and moves both machines.
  b.hosts[2].label = "my db";
  std::vector<ListedMachine> next = listing;
  next[1] = {"i-2", "db-new", "10.0.0.2", "admin", "Debian"};
  next[2] = {"i-3", "twin-new", "10.0.0.3", "ec2-user", ""};
  ASSERT_TRUE(b.mergeListing(next, kInventory).changed);
  EXPECT_EQ(b.hosts[2].label, "my db");
  EXPECT_EQ(b.hosts[2].address, "10.0.0.2");
  EXPECT_EQ(b.hosts[2].user, "admin");
  EXPECT_EQ(b.hosts[2].os, "Ubuntu") << "a known os stays";
  EXPECT_EQ(b.hosts[2].cloud->name, "db-new");
  EXPECT_EQ(b.hosts[3].label, "twin-new") << "an unchanged label follows the machine";

  // Merging the same listing again must change nothing. Comparing the written text also covers the
  // modification dates, which would betray a needless update.
  const std::string before = writeHostBook(b);
  auto again = b.mergeListing(next, kInventory);
  EXPECT_FALSE(again.changed);
  EXPECT_TRUE(again.deleted.empty());
  EXPECT_EQ(writeHostBook(b), before);
}

TEST(CloudMerge, LetsGoOfMachinesThatWentOrWereRemoved) {
  HostBook b = bookWithInventory();
  b.hosts = {typed(1, "a.example.org")};
  b.mergeListing({{"i-1", "a", "a.example.org", "u", ""}, {"i-2", "b", "b", "u", ""}, {"i-3", "c", "c", "u", ""}},
                 kInventory);
  ASSERT_EQ(b.hosts.size(), 3u);
  // Belongs to the host made for i-2, so it has to disappear when that host is deleted.
  b.forwards.push_back({idOf(1, 4), b.hosts[1].id, 80, 0, "", false, Date{1}, Date{1}});
  // The machine i-3 is still in the next listing, yet its host must go because the user removed
  // it. i-2 goes for the other reason: it is no longer listed.
  b.clouds[0].removed = {"i-3"};
  auto merged = b.mergeListing({{"i-1", "a", "a.example.org", "u", ""}, {"i-3", "c", "c", "u", ""}}, kInventory);
  EXPECT_TRUE(merged.changed);
  EXPECT_EQ(merged.deleted, (std::vector<Uuid>{HostBook::cloudHostID(kInventory, "i-2"),
                                               HostBook::cloudHostID(kInventory, "i-3")}));
  EXPECT_TRUE(b.forwards.empty());

  // An empty listing lets go of the last machine. Its host was typed by the user, so it loses its
  // origin but keeps its group, and nothing is reported as deleted.
  merged = b.mergeListing({}, kInventory);
  EXPECT_TRUE(merged.changed);
  EXPECT_TRUE(merged.deleted.empty());
  ASSERT_EQ(b.hosts.size(), 1u);
  EXPECT_EQ(b.hosts[0].cloud, std::nullopt) << "the adopted host is released, not deleted";
  EXPECT_EQ(b.hosts[0].groupID, kGroup);

  HostBook unknown = b;
  // A listing for an inventory that the book does not hold is ignored entirely.
  EXPECT_FALSE(unknown.mergeListing({{"i-9", "z", "z", "u", ""}}, idOf(5, 3)).changed);
  EXPECT_EQ(unknown, b);
}

TEST(CloudMerge, PassesPreferAdoptedHostsAndFindHostsById) {
  HostBook b = bookWithInventory();
  b.groups.clear();  // the inventory's group is gone
  // Two hosts claim machine i-1. The adopted one comes second in the list and still wins, so the
  // choice cannot depend on position.
  SavedHost listed = typed(1, "x");
  listed.cloud = CloudOrigin{kInventory, "i-1", "x", "", false};
  SavedHost adopted = typed(2, "x");
  adopted.cloud = CloudOrigin{kInventory, "i-1", "x", "", true};
  SavedHost byId = typed(3, "y");
  // This host has no origin, only the id derived for i-2. Its address matches the machine too, so
  // the false adopted flag expected below proves that the id is tried before the address.
  byId.id = HostBook::cloudHostID(kInventory, "i-2");
  byId.label = "old";
  b.hosts = {listed, adopted, byId};
  auto merged = b.mergeListing({{"i-1", "x", "x", "", ""}, {"i-2", "new", "y", "root", ""}, {"i-3", "n", "n", "", ""}},
                               kInventory);
  EXPECT_EQ(merged.deleted, (std::vector<Uuid>{idOf(1, 1)})) << "the adopted host takes the machine";
  const SavedHost* found = byAddress(b, "y");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->cloud, (CloudOrigin{kInventory, "i-2", "new", "root", false}));
  EXPECT_EQ(found->label, "new");
  EXPECT_EQ(byAddress(b, "n")->groupID, std::nullopt) << "no group in the book, none for new hosts";
}

TEST(CloudInventories, PutRemoveAndLetGo) {
  HostBook b = bookWithInventory();
  // Has the same creation date as the first inventory, to test where a tie is placed.
  CloudInventory second = b.clouds[0];
  second.id = idOf(2, 3);
  second.groupID = idOf(2, 2);
  b.putCloud(second);
  CloudInventory early = second;
  early.id = idOf(3, 3);
  early.groupID = idOf(3, 2);
  early.created = Date{0};
  b.putCloud(early);
  EXPECT_EQ(b.clouds[0].id, idOf(3, 3));
  EXPECT_EQ(b.clouds[2].id, idOf(2, 3)) << "created at the same instant goes after";
  CloudInventory changed = b.clouds[1];
  // A much later date would move the inventory to the end if replacing sorted the list again; it
  // has to stay at index 1.
  changed.created = Date{100};
  changed.name = "renamed";
  b.putCloud(changed);
  EXPECT_EQ(b.clouds[1].name, "renamed") << "replaced in place";
  EXPECT_EQ(b.cloudOfGroup(idOf(2, 2))->id, idOf(2, 3));
  EXPECT_EQ(b.cloud(idOf(9, 3)), nullptr);

  b.hosts = {typed(1, "a"), typed(2, "b")};
  b.mergeListing({{"i-1", "a", "a", "", ""}, {"i-2", "made", "made", "", ""}}, kInventory);
  const Uuid made = HostBook::cloudHostID(kInventory, "i-2");
  // Both copies carry the origin i-2, so removing the two must record the machine once, not twice.
  b.hosts.push_back(b.hosts.back());  // a second host for the same machine
  b.hosts.back().id = idOf(7, 1);

  HostBook untouched = b;
  EXPECT_TRUE(untouched.removeCloud(idOf(9, 3)).empty());
  EXPECT_EQ(untouched, b);

  // Each case works on its own copy, so the removals here do not affect the cases that follow.
  HostBook removing = b;
  removing.removeCloudHost(made);
  removing.removeCloudHost(idOf(7, 1));
  EXPECT_EQ(removing.clouds[1].removed, (std::vector<std::string>{"i-2"}));
  EXPECT_EQ(removing.host(made), nullptr);
  // A host without an origin is not a cloud host, so the call leaves it in place.
  removing.removeCloudHost(idOf(2, 1));  // no origin
  EXPECT_NE(removing.host(idOf(2, 1)), nullptr);

  // Dropping takes away only the inventory; its hosts and their group stay as they are.
  HostBook dropped = b;
  dropped.dropCloud(kInventory);
  EXPECT_EQ(dropped.clouds.size(), 2u);
  EXPECT_EQ(dropped.hosts, b.hosts);
  EXPECT_EQ(dropped.groups, b.groups);
  dropped.removeCloudHost(made);
  EXPECT_EQ(dropped.host(made), nullptr) << "deleted even without its inventory";

  // Removing goes further than dropping: hosts made from the listing are deleted and reported in
  // list order, and the group goes too. The adopted host survives without origin or group, whereas
  // the empty listing earlier left it in its group.
  auto deleted = b.removeCloud(kInventory);
  EXPECT_EQ(deleted, (std::vector<Uuid>{made, idOf(7, 1)}));
  ASSERT_NE(b.host(idOf(1, 1)), nullptr);
  EXPECT_EQ(b.host(idOf(1, 1))->cloud, std::nullopt);
  EXPECT_EQ(b.host(idOf(1, 1))->groupID, std::nullopt);
  EXPECT_EQ(b.group(kGroup), nullptr);
  EXPECT_EQ(b.cloud(kInventory), nullptr);
  // An id that matches no host is skipped and not reported.
  EXPECT_EQ(b.letGo({idOf(42, 1)}), std::vector<Uuid>{});
}

}  // namespace
}  // namespace norvo::hosts
