// The connect model's lookups over a small book as tables, its look of a
// terminal's host, the ~/.ssh/config hosts against OpenSSH's own reading,
// and setters that announce only real changes.
#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/scoped_env.h"
#include "connect/host_lookup.h"
#include "connect/testing/model_fixture.h"
#include "core/sshc/testing/sshd.h"
#include "core/sshconfig/sshconfig.h"

namespace norvo::connect {
namespace {

using testing::configHost;
using testing::destinationOf;
using testing::idOf;
using testing::savedHost;

// Gives each test the same six-host book. Expectations compare labels, where savedHost's number n
// shows up as "hn", so a failing check says which host was picked instead of only that the pick
// was wrong.
class Lookups : public testing::ModelTest {
 protected:
  void SetUp() override {
    hosts::HostBook b;
    // Hosts 1 and 2 share an address once it is trimmed and differ in user and port. This lets a
    // test show that the address alone does not settle a lookup.
    b.hosts = {savedHost(1, " box ", "", 0),      savedHost(2, "box", "bob", 2222), savedHost(3, "web", "ann", 22),
               savedHost(4, "Studio", "ann", 0), savedHost(5, "m1", "", 0),        savedHost(6, "m2", "", 0)};
    // Host 1 loses its label so that labelOf can return "" for a host that was found but has no
    // name, as opposed to "none" for no host.
    b.hosts[0].label = "";
    // Two hosts carry one machine and a single host carries the other, which sets up the ambiguous
    // and the unique case for lookups by machine.
    b.hosts[4].machine = b.hosts[5].machine = "M-twice";
    b.hosts[3].machine = "M-once";
    // Keys are destination texts, with the user when there is one. The last value is the machine,
    // so "ann@elsewhere" leads to host 4, "twice" leads to two hosts, and "far" names an os but no
    // machine.
    b.seen["ann@elsewhere"] = {"Linux", "", "debian", "M-once"};
    b.seen["twice"] = {"Linux", "", "", "M-twice"};
    b.seen["far"] = {"Linux", "", "ubuntu", ""};
    make(b);
  }
  std::string labelOf(const std::optional<hosts::SavedHost>& h) { return h ? h->label : "none"; }

  // Members are constructed before SetUp runs, so the login user is already "ann" when the model
  // is made, whoever runs the test. Rows with an empty user depend on this to match "ann".
  base::testing::ScopedEnv user_{"USER", "ann"};
};

// Checks the order of the steps: a direct match in the book, then the book's twin of a config
// alias, then the machine seen at the destination. Each later step may only count when the earlier
// ones gave nothing.
TEST_F(Lookups, HostOfADestination) {
  auto& m = *model_;
  // The first entry resolves to BOX, bob, 2222, which is host 2 in another case. The third shares
  // its alias with a destination seen on a known machine, so it can show that an alias stops the
  // search before the machine step.
  m.setConfigHosts({configHost("alias-box", "BOX", "bob", "2222"), configHost("lonely", "nowhere"),
                    configHost("elsewhere", "elsewhere.example")});
  struct Row {
    cv1::Destination d;
    std::string label;
  } rows[] = {
      {destinationOf("box"), ""},                  // a trimmed address, the empty user
      {destinationOf("box", "ann"), ""},           // the login user stands for the empty one
      {destinationOf("box", "", 22), "none"},      // 22 is not 0 in the first step
      {destinationOf("BOX"), "none"},              // case counts
      {destinationOf("box", "bob", 2222), "h2"},
      {destinationOf("web", "", 22), "h3"},
      {destinationOf("alias-box"), "h2"},          // the config entry's twin
      {destinationOf("alias-box", "carl"), "none"},
      {destinationOf("elsewhere"), "none"},        // an alias with no twin ends the search
      {destinationOf("elsewhere", "ann"), "none"},
      {destinationOf("stranger"), "none"},
  };
  for (const auto& row : rows) EXPECT_EQ(labelOf(m.host(row.d)), row.label) << destinationKey(row.d);
  // With the aliases gone, the same "ann@elsewhere" that gave "none" in the table reaches the
  // machine step and finds M-once, which host 4 alone carries.
  m.setConfigHosts({});
  EXPECT_EQ(labelOf(m.host(destinationOf("elsewhere", "ann"))), "h4") << "the one host with the machine seen there";
  EXPECT_EQ(labelOf(m.host(destinationOf("twice"))), "none") << "two hosts with that machine";
  EXPECT_EQ(labelOf(m.savedHost(idOf(3, 1).text(), destinationOf("box"))), "h3") << "the origin first";
  // An id that does not read falls back to the destination. "box" then finds host 1, whose label
  // is empty, so "" here means a hit.
  EXPECT_EQ(labelOf(m.savedHost("not an id", destinationOf("box"))), "");
  EXPECT_EQ(labelOf(m.savedHost("", std::nullopt)), "none");
  EXPECT_EQ(labelOf(m.savedHostByID(idOf(2, 1).text())), "h2");
  EXPECT_EQ(labelOf(m.savedHostByID(std::string_view("00000000-0000-0000-0000-00000000000"))), "none");
}

// The host that stands for this computer: machine and login user match, no
// team, exactly one candidate.
TEST_F(Lookups, ThisComputersHost) {
  // Every candidate gets an address of its own, "a1", "a2" and so on, so only machine, user and
  // group can decide a row.
  auto host = [](unsigned n, std::string user, std::string machine, std::optional<hosts::Uuid> group = {}) {
    auto h = savedHost(n, "a" + std::to_string(n), std::move(user));
    h.machine = std::move(machine);
    h.groupID = group;
    return h;
  };
  const hosts::Uuid teamGroup = idOf(9, 2), ownGroup = idOf(8, 2);
  struct Row {
    std::string what;
    std::vector<hosts::SavedHost> hosts;
    std::string machine;
    std::string label;
  } rows[] = {
      {"the empty user is the login user", {host(1, "", "M"), host(2, "", "N")}, "M", "h1"},
      {"the login user by name, trimmed", {host(1, " ann ", "M")}, "M", "h1"},
      {"another user", {host(1, "bob", "M")}, "M", "none"},
      {"machine unknown yet", {host(1, "", "")}, "", "none"},
      {"two candidates", {host(1, "", "M"), host(2, "ann", "M")}, "M", "none"},
      {"the team's host is no candidate", {host(1, "", "M", teamGroup), host(2, "", "M", ownGroup)}, "M", "h2"},
      {"only a team's host", {host(1, "", "M", teamGroup)}, "M", "none"},
      {"machine by exact text", {host(1, "", "m")}, "M", "none"},
  };
  for (const auto& row : rows) {
    hosts::HostBook b;
    b.hosts = row.hosts;
    // Only teamGroup is entered among the teams. A host in ownGroup is grouped too but stays a
    // candidate, which is why the row with both expects "h2".
    b.teams[teamGroup] = hosts::GroupTeam{};
    EXPECT_EQ(labelOf(thisComputerHost(b, row.machine)), row.label) << row.what;
  }
}

// History texts read as user@address:port. "web:22" names no user, so the login user "ann" stands
// in and host 3 matches, while "ann@" has no address to look for.
TEST_F(Lookups, HistoryTextsAndKnownHostsPatterns) {
  auto& m = *model_;
  EXPECT_EQ(labelOf(m.savedHostForText(" bob@box:2222 ")), "h2");
  EXPECT_EQ(labelOf(m.savedHostForText("web:22")), "h3");
  EXPECT_EQ(labelOf(m.savedHostForText("box")), "");
  EXPECT_EQ(labelOf(m.savedHostForText("ann@")), "none");
  // Each label is followed by a comma, so host 1 with its empty label shows as "," and stays
  // distinct from no match, which gives an empty text.
  auto labels = [&](std::string_view pattern) {
    std::string out;
    for (const auto& h : m.savedHostsForKnownHost(pattern)) out += h.label + ",";
    return out;
  };
  EXPECT_EQ(labels("[Box]:2222"), "h2,");
  // A pattern without a port means 22. Host 1 matches because its port 0 is the default, and host
  // 2 at 2222 stays out.
  EXPECT_EQ(labels("box"), ",");
  EXPECT_EQ(labels("[box]"), ",");
  EXPECT_EQ(labels("[web]:x"), "h3,") << "a port that does not read is 22";
  EXPECT_EQ(labels("studio"), "h4,");
  m.setConfigHosts({configHost("Short", "Web")});
  EXPECT_EQ(labels("short"), "h3,") << "an alias's host name is looked for instead";
}

TEST_F(Lookups, Search) {
  auto& m = *model_;
  auto labels = [&](std::string_view text) {
    std::string out;
    for (const auto& h : m.search(text)) out += h.label + ",";
    return out;
  };
  // Blank text lists the whole book in order; the leading comma is host 1.
  EXPECT_EQ(labels("   "), ",h2,h3,h4,h5,h6,");
  // Matching ignores case but looks at the stored user only. Host 1 has an empty user and is not
  // found, although it would connect as "ann".
  EXPECT_EQ(labels("ANN"), "h3,h4,");
  EXPECT_EQ(labels("box:2222"), "h2,");
  EXPECT_EQ(labels("web:22"), "") << "port 22 is never in the connect text";
  EXPECT_EQ(labels("ann@studio"), "h4,");
  EXPECT_EQ(labels("h5"), "h5,");
}

TEST_F(Lookups, ConfigHostsNotInTheBookAndTheirImport) {
  auto& m = *model_;
  // Entry "a" is host 2 after trimming and ignoring case, and "b" is host 3 because its empty port
  // equals 22. Entry "c" differs from host 3 only by "Ann", and "d" has a new address.
  m.setConfigHosts({configHost("a", "BOX ", "bob", "2222"), configHost("b", "web", "ann", ""),
                    configHost("c", "web", "Ann", ""), configHost("d", "new.example")});
  std::string aliases;
  for (const auto& c : m.unsavedConfigHosts()) aliases += c.alias() + ",";
  EXPECT_EQ(aliases, "c,d,") << "port 0 and 22 are one; the user's case counts";

  // An import that adds nothing, whether the list is empty or holds only twins of saved hosts,
  // must leave the file as it was and make no call.
  const std::string before = fileText();
  m.importHosts({}, std::nullopt);
  m.importHosts({m.hostFromConfig(m.configHosts()[0]), m.hostFromConfig(m.configHosts()[1])}, std::nullopt);
  EXPECT_EQ(fileText(), before);
  EXPECT_TRUE(takeCalls().empty());

  const hosts::Uuid group = idOf(9, 2);
  // Both come from entry "d", so neither has a twin in the book beforehand. The second must be
  // compared with the first inside the same import, which is why the book grows from six to seven
  // and not to eight.
  auto d1 = m.hostFromConfig(m.configHosts()[3]), d2 = m.hostFromConfig(m.configHosts()[3]);
  m.importHosts({d1, d2}, group);
  // The whole batch is announced once, not once per host.
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"change"});
  auto book = stored();
  ASSERT_EQ(book.hosts.size(), 7u) << "two twins add only the first";
  EXPECT_EQ(book.hosts.back().groupID, group);
  // Entry "d" now has its twin in the book, so only "c" is left.
  EXPECT_EQ(m.unsavedConfigHosts().size(), 1u);
}

TEST_F(Lookups, TrustedKeysOfAHost) {
  auto& m = *model_;
  m.setTrustedKeys({{"[BOX]:2222", "k1"}, {"box", "k2"}, {"[box]:2222", "k3"}});
  // This host is not in the book; the answer comes from the address and port passed in. " Box" at
  // 2222 matches "[BOX]:2222" and "[box]:2222" in list order, while plain "box" stands for port 22
  // and is left out.
  auto keys = m.trustedKeysForHost(savedHost(9, " Box", "", 2222));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].key, "k1");
  EXPECT_EQ(keys[1].key, "k3");
}

TEST_F(Lookups, LookOfATerminalsHost) {
  auto& m = *model_;
  const auto here = m.look(std::nullopt, std::nullopt, "");
  EXPECT_EQ(here.face, kit::TileFace::ofKind(hosts::HostKind::kLinux)) << "this computer runs Linux";
  // Compared with what this system's own release file says, so the test does not depend on the
  // distribution it runs on.
  EXPECT_EQ(here.os, osReleaseID(readOSRelease()));
  EXPECT_FALSE(here.chosen);

  const auto saved = m.look(destinationOf("box", "bob", 2222), std::nullopt, "");
  EXPECT_EQ(saved, kit::tileLook(*m.savedHostByID(idOf(2, 1))));

  // "stranger" is neither saved nor seen before, so the facts passed in are all there is to choose
  // the face and os from.
  const auto mac = m.look(destinationOf("stranger"), HostFacts{"Darwin", "", "", ""}, "");
  EXPECT_EQ(mac.face, kit::TileFace::ofKind(hosts::HostKind::kMacOS));
  EXPECT_EQ(mac.os, "macos");

  const auto seen = m.look(destinationOf("far"), HostFacts{"Linux", "", "", ""}, "");
  EXPECT_EQ(seen.face, kit::TileFace::ofKind(hosts::HostKind::kLinux));
  EXPECT_EQ(seen.os, "ubuntu") << "the facts seen before, when these name no os";

  const auto unknown = m.look(destinationOf("stranger"), std::nullopt, "");
  EXPECT_EQ(unknown.face, kit::TileFace::ofKind(hosts::HostKind::kOther));
  EXPECT_EQ(unknown.os, std::nullopt);
}

TEST(OSRelease, ReadsTheID) {
  EXPECT_EQ(osReleaseID("NAME=\"Debian GNU/Linux\"\nID=debian\n"), "debian");
  EXPECT_EQ(osReleaseID("ID=\"fedora\"\nVERSION_ID=40\n"), "fedora");
  // ID_LIKE begins with the same letters but is another key; the name must be exactly ID. In the
  // text before it, VERSION_ID must not be taken for it either.
  EXPECT_EQ(osReleaseID("ID_LIKE=debian\n"), std::nullopt);
}

TEST_F(Lookups, SettersAnnounceOnlyRealChanges) {
  auto& m = *model_;
  int hostsHeard = 0, errorHeard = 0, machineHeard = 0, keysHeard = 0;
  auto a = m.observe(ConnectField::kConfigHosts).subscribe([&] { ++hostsHeard; });
  auto b = m.observe(ConnectField::kConfigError).subscribe([&] { ++errorHeard; });
  auto c = m.observe(ConnectField::kThisMachine).subscribe([&] { ++machineHeard; });
  auto d = m.observe(ConnectField::kTrustedKeys).subscribe([&] { ++keysHeard; });
  // Three calls, two announcements: the first list and the changed host name count, the repeated
  // list does not.
  m.setConfigHosts({configHost("a", "x")});
  m.setConfigHosts({configHost("a", "x")});
  m.setConfigHosts({configHost("a", "y")});
  m.setConfigError("");
  m.setConfigError("bad line 3");
  m.setConfigError("bad line 3");
  m.setThisMachine("M");
  m.setThisMachine("M");
  m.setTrustedKeys({{"box", "k"}});
  m.setTrustedKeys({{"box", "k"}});
  EXPECT_EQ(hostsHeard, 2);
  EXPECT_EQ(errorHeard, 1);
  EXPECT_EQ(machineHeard, 1);
  EXPECT_EQ(keysHeard, 1);
}

// The saved host made from a config entry as the core lists it has the
// values `ssh -G` resolves for that alias.
TEST_F(Lookups, HostsFromConfigAgreeWithOpenSSH) {
  const std::string file = dir_.write("ssh_config",
                                      "Host plain\n  HostName plain.example\n  User carl\n  Port 2200\n"
                                      "Host hop\n  HostName 10.0.0.9\n  ProxyJump jump@bastion:2222\n"
                                      "Host nojump\n  ProxyJump none\n  Port +22\n");
  // Known difference: OpenSSH refuses the port "22a" and the whole file
  // with it; the model reads it as no port at all.
  const std::string odd = dir_.write("odd_config", "Host odd\n  Port 22a\n");
  auto read = sshconfig::readFile(file), readOdd = sshconfig::readFile(odd);
  ASSERT_TRUE(read && readOdd);
  // Both lists go through one loop. The files stay separate on disk because the refused port would
  // otherwise make ssh fail for the good hosts too.
  read->insert(read->end(), readOdd->begin(), readOdd->end());
  for (const auto& entry : *read) {
    cv1::ConfigHost listed = configHost(entry.alias, entry.hostName, entry.user, entry.port);
    listed.set_proxy_jump(entry.proxyJump);
    const auto h = model_->hostFromConfig(listed);
    auto ran = sshc::testing::run("ssh -G -F " + (entry.alias == "odd" ? odd : file) + " " + entry.alias);
    auto value = [&](const std::string& key) {
      // The newline before and the space after the key make it match a whole word at the start of
      // a line, so "user" does not hit "userknownhostsfile". Adding the key's length plus 2 skips
      // both: "\nport 2200\n" gives "2200". A key that is not printed gives an empty text, which
      // is what a host without a jump expects.
      auto at = ran.output.find("\n" + key + " ");
      if (at == std::string::npos) return std::string();
      at += key.size() + 2;
      return ran.output.substr(at, ran.output.find('\n', at) - at);
    };
    if (entry.alias == "odd") {
      EXPECT_NE(ran.status, 0);
      EXPECT_EQ(h.port, 0);
      continue;
    }
    ASSERT_EQ(ran.status, 0) << ran.output;
    EXPECT_EQ(h.address, value("hostname")) << entry.alias;
    // An empty user in the saved host means the login user, while ssh prints the resolved name, so
    // there is nothing to compare.
    if (!h.user.empty()) {
      EXPECT_EQ(h.user, value("user")) << entry.alias;
    }
    // Port 0 in the saved host stands for the default, which ssh prints as 22; host "hop" takes
    // this path.
    EXPECT_EQ(h.port == 0 ? 22 : h.port, std::stoll(value("port"))) << entry.alias;
    EXPECT_EQ(h.jump, value("proxyjump")) << entry.alias;
  }
}

TEST_F(Lookups, ConfigEntriesAsSavedHosts) {
  auto& m = *model_;
  // With hostName left empty the alias has to serve as the address, which a check below relies on.
  auto from = [&](std::string port, std::string jump, std::string hostName = "") {
    auto c = configHost("alias", std::move(hostName), "u", std::move(port));
    c.set_proxy_jump(std::move(jump));
    return m.hostFromConfig(c);
  };
  // A port no connection could use reads as none, the default.
  const std::pair<const char*, std::int64_t> ports[] = {{"22a", 0},    {"-22", 0},  {"70000", 0}, {"65536", 0},
                                                        {"65535", 65535}, {"+22", 22}, {"0", 0},    {"", 0},
                                                        {"99999999999999999999", 0}};
  for (const auto& [text, port] : ports) EXPECT_EQ(from(text, "").port, port) << text;
  // "none" is a keyword for no jump, recognised after trimming and in any case, so it must not be
  // stored as a host to jump through.
  EXPECT_EQ(from("", " None ").jump, "");
  EXPECT_EQ(from("", " j@h ").jump, "j@h");
  EXPECT_EQ(from("", "").address, "alias");
  EXPECT_EQ(from("", "", "x").label, "alias");
  // Twins: address in any case and trimmed, port 0 as 22, the user exactly.
  auto twin = savedHost(20, " STUDIO ", "ann", 22);
  EXPECT_EQ(labelOf(m.bookTwin(twin)), "h4");
  twin.user = "Ann";
  EXPECT_EQ(labelOf(m.bookTwin(twin)), "none");
}

}  // namespace
}  // namespace norvo::connect
