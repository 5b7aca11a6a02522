// The book's operations on hosts, groups, forwards, favourites, keep choices,
// seen systems, push rules and teams.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "hosts/host_book.h"
#include "hosts/testing/sample_book.h"

namespace norvo::hosts {
namespace {

using testing::idOf;

SavedHost hostAt(unsigned n, double created, std::optional<Uuid> group = std::nullopt) {
  SavedHost h;
  h.id = idOf(n, 1);
  h.created = h.modified = Date{created};
  h.groupID = group;
  h.label = fmt::format("h{}", n);
  return h;
}

SavedForward forwardAt(unsigned n, double created, unsigned host = 0) {
  SavedForward f;
  f.id = idOf(n, 4);
  f.hostID = idOf(host, 1);
  f.remotePort = 80;
  f.created = f.modified = Date{created};
  return f;
}

template <class T>
std::vector<double> createdOf(const std::vector<T>& list) {
  std::vector<double> out;
  for (const T& r : list) out.push_back(r.created.seconds);
  return out;
}

TEST(BookPlacing, ByCreationWithReplaceOrMove) {
  HostBook b;
  b.putHost(hostAt(1, 10));
  b.putHost(hostAt(2, 12));
  b.putHost(hostAt(3, 11));
  b.putHost(hostAt(4, 12));
  b.putHost(hostAt(5, 1));
  EXPECT_EQ(createdOf(b.hosts), (std::vector<double>{1, 10, 11, 12, 12}));
  EXPECT_EQ(b.hosts[4].id, idOf(4, 1)) << "an equal created goes after";
  b.putHost(hostAt(5, 99));
  EXPECT_EQ(b.hosts[0].id, idOf(5, 1)) << "a known host is replaced where it stands";
  EXPECT_EQ(b.hosts[0].created, Date{99});

  b.putForward(forwardAt(1, 10));
  b.putForward(forwardAt(2, 12));
  b.putForward(forwardAt(3, 11));
  b.putForward(forwardAt(4, 12));
  b.putForward(forwardAt(5, 1));
  EXPECT_EQ(createdOf(b.forwards), (std::vector<double>{1, 10, 11, 12, 12}));
  b.putForward(forwardAt(5, 99));
  EXPECT_EQ(b.forwards.back().id, idOf(5, 4)) << "a known forward moves";
  EXPECT_EQ(b.forwards.size(), 5u);

  HostGroup g{idOf(1, 2), "g", TileColour::grayColour(), "", Date{5}, Date{5}};
  b.putGroup(g);
  b.putGroup({idOf(2, 2), "h", TileColour::grayColour(), "", Date{6}, Date{6}});
  g.created = Date{50};
  b.putGroup(g);
  EXPECT_EQ(b.groups[0].created, Date{50}) << "a known group stays where it stood";
}

// A batch must end exactly as its puts one by one would: new hosts last or
// among older ones, an id twice in the batch, a replaced host whose new date
// decides where a later one goes, a host found after one went before it, a
// book holding an id twice.
TEST(BookPlacing, ABatchOfHostsEndsAsItsPutsOneByOne) {
  HostBook start;
  start.hosts = {hostAt(1, 10), hostAt(2, 20), hostAt(1, 30)};
  auto relabelled = [](SavedHost h, const char* label) {
    h.label = label;
    return h;
  };
  const std::vector<std::vector<SavedHost>> batches = {
      {hostAt(3, 40), hostAt(4, 50), hostAt(5, 60)},
      {hostAt(3, 15), hostAt(4, 5), hostAt(5, 25)},
      {hostAt(3, 40), relabelled(hostAt(3, 41), "again"), hostAt(4, 35)},
      {relabelled(hostAt(2, 99), "moved on"), hostAt(3, 50), hostAt(1, 1)},
      {hostAt(4, 5), relabelled(hostAt(2, 20), "found after a move")},
      {},
  };
  for (std::size_t i = 0; i < batches.size(); ++i) {
    HostBook one = start, all = start;
    for (const auto& h : batches[i]) one.putHost(h);
    all.putHosts(batches[i]);
    EXPECT_EQ(all.hosts, one.hosts) << "batch " << i;
  }
}

TEST(BookPlacing, DuplicateIdsAreAllRemovedAndReplacedByOne) {
  HostBook b;
  b.forwards = {forwardAt(1, 1), forwardAt(2, 2), forwardAt(1, 3)};
  HostBook c = b;
  b.removeForward(idOf(1, 4));
  EXPECT_EQ(createdOf(b.forwards), (std::vector<double>{2}));
  c.putForward(forwardAt(1, 5));
  EXPECT_EQ(createdOf(c.forwards), (std::vector<double>{2, 5}));
}

TEST(BookHosts, DeleteAndDissolve) {
  HostBook b;
  const Uuid g1 = idOf(1, 2), g2 = idOf(2, 2);
  b.groups = {{g1, "a", TileColour::grayColour(), "", Date{1}, Date{1}},
              {g2, "b", TileColour::grayColour(), "", Date{1}, Date{1}}};
  b.hosts = {hostAt(0, 1, g1), hostAt(1, 2, g2), hostAt(2, 3, g1), hostAt(3, 4)};
  b.forwards = {forwardAt(1, 1, 0), forwardAt(2, 1, 1)};
  b.favourites = {{idOf(1, 5), idOf(0, 1), "/srv", Date{1}, Date{1}}};
  b.keepShells["h0"] = KeepChoice{true, Date{1}};

  HostBook deleted = b;
  deleted.deleteHost(idOf(0, 1));
  EXPECT_EQ(deleted.hosts.size(), 3u);
  EXPECT_EQ(deleted.forwards.size(), 1u);
  EXPECT_TRUE(deleted.favourites.empty());
  EXPECT_EQ(deleted.keepShells.size(), 1u);
  deleted.deleteHost(idOf(77));
  EXPECT_EQ(deleted.hosts.size(), 3u);

  const Date before = Date::now();
  b.dissolveGroup(g1);
  EXPECT_EQ(b.group(g1), nullptr);
  EXPECT_NE(b.group(g2), nullptr);
  EXPECT_EQ(b.hosts[0].groupID, std::nullopt);
  EXPECT_GE(b.hosts[0].modified, before);
  EXPECT_GE(b.hosts[2].modified, before);
  EXPECT_EQ(b.hosts[1].modified, Date{2}) << "hosts of other groups keep their stamp";
  EXPECT_EQ(b.hosts[3].modified, Date{4});
  EXPECT_EQ(b.hostsInGroup(std::nullopt).size(), 3u);
  EXPECT_EQ(b.hostsInGroup(g2).size(), 1u);
}

TEST(BookHosts, FavouritesJumpAndKeepChoices) {
  HostBook b;
  b.addFavourite({idOf(1, 5), idOf(0, 1), "/srv/www", Date{1}, Date{1}});
  b.addFavourite({idOf(2, 5), idOf(0, 1), "/srv/www", Date{2}, Date{2}});
  EXPECT_EQ(b.favourites.size(), 1u) << "the host already has the folder";
  b.addFavourite({idOf(3, 5), idOf(1, 1), "/srv/www", Date{3}, Date{3}});
  EXPECT_EQ(b.favourites.size(), 2u);
  b.addFavourite({idOf(1, 5), idOf(0, 1), "/srv/www", Date{1}, Date{1}});
  EXPECT_EQ(b.favourites.size(), 2u) << "its own id does not count as the same folder";
  EXPECT_GT(b.favourites[0].modified, Date{1});

  const Uuid g = idOf(1, 2);
  b.groups = {{g, "g", TileColour::grayColour(), " bastion ", Date{1}, Date{1}}};
  SavedHost h = hostAt(0, 1, g);
  h.jump = "  ";
  EXPECT_EQ(b.jump(h), "bastion");
  h.jump = "\tmine\t";
  EXPECT_EQ(b.jump(h), "mine");
  h.jump = "";
  h.groupID = idOf(9, 2);
  EXPECT_EQ(b.jump(h), "");

  EXPECT_EQ(b.keepShellsFor("pi@kiosk"), std::nullopt);
  b.setKeepShells(false, "pi@kiosk");
  EXPECT_EQ(b.keepShellsFor("pi@kiosk"), false);
  b.putKeepChoice(KeepChoice{true, Date{3}}, "pi@kiosk");
  EXPECT_EQ(b.keepShells["pi@kiosk"], (KeepChoice{true, Date{3}}));
  b.putKeepChoice(std::nullopt, "pi@kiosk");
  b.clearKeepShells("absent");
  EXPECT_TRUE(b.keepShells.empty());
}

TEST(BookHosts, ReportedSystems) {
  HostBook b;
  SavedHost h = hostAt(0, 1);
  h.system = "Linux";
  h.platform = "nas";
  h.os = "debian";
  h.machine = "m1";
  b.hosts = {h};
  const HostBook unchanged = b;
  b.setSystem({"", "router", "x", "y"}, h.id);
  b.setSystem({"Linux", "nas", "debian", "m1"}, h.id);
  b.setSystem({"Linux", "router", "", ""}, h.id);
  EXPECT_EQ(b, unchanged) << "empty system, same facts, and an empty os keeping platform and os";
  b.setSystem({"Linux", "", "alpine", ""}, h.id);
  EXPECT_EQ(b.hosts[0].os, "alpine");
  EXPECT_EQ(b.hosts[0].platform, "");
  EXPECT_EQ(b.hosts[0].machine, "m1");
  EXPECT_GT(b.hosts[0].modified, Date{1});

  EXPECT_FALSE(b.noteSeen({"", "", "", ""}, "router"));
  EXPECT_TRUE(b.noteSeen({"Linux", "router", "openwrt", "m"}, "router"));
  EXPECT_FALSE(b.noteSeen({"Linux", "router", "openwrt", "m"}, "router"));
  EXPECT_FALSE(b.noteSeen({"Linux", "nas", "", ""}, "router")) << "an empty os keeps platform and os";
  EXPECT_TRUE(b.noteSeen({"Darwin", "", "", ""}, "router"));
  EXPECT_EQ(b.seen["router"], (SeenSystem{"Darwin", "router", "openwrt", "m"}));
}

TEST(BookPush, RulesAndKeys) {
  HostBook b{};
  EXPECT_EQ(b.currentPushRules(), PushRules::defaults());
  PushRules same = PushRules::defaults();
  same.modified = Date{77};
  EXPECT_FALSE(b.setPushRules(same, Date{5}));
  EXPECT_FALSE(b.pushRules);
  PushRules changed = PushRules::defaults();
  changed.finished = false;
  EXPECT_TRUE(b.setPushRules(changed, Date{5}));
  EXPECT_EQ(b.pushRules->modified, Date{5});
  EXPECT_FALSE(b.setPushRules(changed, Date{9}));
  EXPECT_EQ(b.pushRules->modified, Date{5});

  PushRules older = PushRules::defaults();
  older.modified = Date{4};
  b.adoptPushRules(older);
  EXPECT_FALSE(b.pushRules->finished) << "newer rules stay";
  older.modified = Date{5};
  b.adoptPushRules(older);
  EXPECT_TRUE(b.pushRules->finished) << "equal times take the incoming rules";
  b.clearPushRules();
  EXPECT_EQ(b.currentPushRules(), PushRules::defaults());

  auto key = [](std::string host, std::string device, std::string id) {
    return PushHostKey{std::move(id), "s", std::move(device), std::move(host), "d", "w", Date{1}};
  };
  b.pushHostKeys = {key("b", "x", "3"), key("a", "y", "1")};  // as loaded, unsorted
  b.putPushHostKey(key("a", "x", "2"));
  b.putPushHostKey(key("b", "x", "0"));
  b.putPushHostKey(key("\u00c5", "x", "9"));
  b.putPushHostKey(key("a", "x", "1"));  // replaces the key with id 1
  std::vector<std::string> ids;
  for (const auto& k : b.pushHostKeys) ids.push_back(k.keyID);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "0", "3", "9"}));
  b.removePushHostKey("0");
  b.removePushHostKey("absent");
  ids.clear();
  for (const auto& k : b.pushHostKeys) ids.push_back(k.keyID);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "9"}));
  EXPECT_EQ(b.pushHostKeysForHost("a").size(), 2u);
  EXPECT_EQ(b.pushHostKeysForDevice("x").size(), 4u);
}

TEST(BookTeams, MemberKeysEditingAndDeletingGroups) {
  HostBook b;
  const Uuid g = idOf(1, 2);
  auto member = [](std::string device, std::string name) {
    return TeamMemberKey{std::move(device), std::move(name), "t K", "", Date{1}, std::nullopt};
  };
  b.putMemberKey(member("d1", "Alpha"), "d1", g);
  EXPECT_TRUE(b.teams.empty()) << "no team, nothing to do";
  b.setTeam(GroupTeam{}, g);
  b.putMemberKey(member("d1", "Alpha"), "d1", g);
  b.putMemberKey(member("d3", "Mac"), "d3", g);
  b.putMemberKey(member("d2", "Beta"), "d2", g);
  b.putMemberKey(member("d4", "beta"), "d4", g);
  b.putMemberKey(member("d5", "Beta"), "d5", g);
  std::vector<std::string> names;
  for (const auto& k : b.teams[g].memberKeys) names.push_back(k.deviceID);
  EXPECT_EQ(names, (std::vector<std::string>{"d1", "d2", "d5", "d3", "d4"}));
  b.putMemberKey(member("d2", "Zed"), "d2", g);
  EXPECT_EQ(b.teams[g].memberKeys[3].deviceName, "Zed") << "scalar order: Z before b";
  b.putMemberKey(std::nullopt, "d2", g);
  EXPECT_EQ(b.teams[g].memberKeys.size(), 4u);

  SavedHost free = hostAt(0, 1), shared = hostAt(1, 2, g), other = hostAt(2, 3, idOf(5, 2));
  EXPECT_TRUE(b.mayEdit(free));
  EXPECT_TRUE(b.mayEdit(other));
  EXPECT_TRUE(b.mayEdit(shared)) << "an own team";
  b.teams[g].owner = "_someone";
  EXPECT_FALSE(b.mayEdit(shared));
  EXPECT_FALSE(b.mayEditGroup(g));
  EXPECT_TRUE(b.mayEditGroup(idOf(5, 2)));
  EXPECT_EQ(b.teamOf(free), nullptr);

  b.groups = {{g, "g", TileColour::grayColour(), "", Date{1}, Date{1}}};
  b.hosts = {hostAt(0, 1, g), free, hostAt(3, 3, g), hostAt(4, 4, g)};
  b.forwards = {forwardAt(1, 1, 0)};
  b.favourites = {{idOf(1, 5), idOf(3, 1), "/", Date{1}, Date{1}}};
  EXPECT_EQ(b.deleteGroup(g), (std::vector<Uuid>{idOf(0, 1), idOf(3, 1), idOf(4, 1)}));
  EXPECT_EQ(b.hosts.size(), 1u);
  EXPECT_TRUE(b.groups.empty());
  EXPECT_TRUE(b.teams.empty());
  EXPECT_EQ(b.forwards.size(), 1u);
  EXPECT_EQ(b.favourites.size(), 1u);
  b.removeHost(free.id);
  EXPECT_TRUE(b.hosts.empty());
}

}  // namespace
}  // namespace norvo::hosts
