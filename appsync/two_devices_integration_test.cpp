// Two signed-in devices, each with its own support folder, stores, session
// and AppSync, syncing through the real norvo-server on loopback: of one
// account on one server (SQLite), of two accounts sharing a team, and of
// one account on two servers over one PostgreSQL database. The cores are
// played by the test: sync only needs their lists of trusted keys here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "appsync/app_sync.h"
#include "appsync/cloud_sync_teams.h"
#include "appsync/testing/app_sync_fixture.h"
#include "appsync/testing/sync_peer.h"
#include "base/testing/temp_dir.h"
#include "connect/connect_model.h"
#include "hosts/host_book_store.h"
#include "platform/owner_check.h"
#include "platform/secret_store.h"
#include "server/testing/postgres_server.h"
#include "server/testing/server_process.h"
#include "server/testing/signed_in_device.h"
#include "session/terminal_session.h"
#include "session/testing/recording_link.h"
#include "session/triggers_model.h"
#include "settings/terminal_settings_store.h"
#include "settings/testing/fixtures.h"
#include "snippets/snippets_model.h"
#include "sync/coded_value.h"

namespace norvo::appsync {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using PhaseKind = connect::SyncPhase::Kind;

// One device, with the stores sync carries beside the host book, all made
// and dropped together so that a test can start the device again.
struct TwoDevicesPeer : testing::SyncPeer {
  std::string userID;  // the account, as the service names it
  std::unique_ptr<snippets::SnippetsModel> snippets;
  std::unique_ptr<session::TriggersModel> triggers;
  std::unique_ptr<settings::TerminalSettingsStore> settings;

  void stopAll() {
    sync.reset();
    settings.reset();
    triggers.reset();
    snippets.reset();
    stop();
  }
};

class AppSyncTwoDevices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startServers(""); }
  // One server, or with a database URL two servers over that one database.
  static void startServers(const std::string& postgres) {
    serverFolder_ = new base::testing::TempDir("norvo-appsync-server");
    const std::string data = (serverFolder_->path() / "server").string();
    server_ = new server::testing::ServerProcess(NORVO_SERVER_PROGRAM, data);
    serverB_ = server_;
    if (!postgres.empty()) {
      serverB_ = new server::testing::ServerProcess(NORVO_SERVER_PROGRAM, data);
      server_->extraArgs = serverB_->extraArgs = {"--postgres", postgres};
    }
    for (auto* server : {server_, serverB_}) {
      if (!server->running() && !server->start()) ADD_FAILURE() << server->startOutput << server->log();
    }
  }
  static void TearDownTestSuite() {
    if (serverB_ != server_) delete serverB_;
    delete server_;
    delete serverFolder_;
    server_ = serverB_ = nullptr;
    serverFolder_ = nullptr;
  }

  // B is a second device of A's account, or with `twoAccounts` another person's.
  void SetUp() override {
    ASSERT_TRUE(server_ && server_->running() && serverB_->running());
    const std::string account = server::testing::uniqueAccountName("ada");
    const std::string code = server_->addUser(account, account + "@example.org", "Ada", "Lovelace");
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(a_.device.signIn(*server_, code, "a"));
    std::string codeB;
    if (twoAccounts_) {
      const std::string other = server::testing::uniqueAccountName("grace");
      codeB = server_->addUser(other, other + "@example.org", "Grace", "Hopper");
    } else {
      auto enrol = a_.device.accounts->enrolmentCode();
      ASSERT_TRUE(enrol) << enrol.error().text();
      codeB = *enrol;
    }
    ASSERT_TRUE(b_.device.signIn(*serverB_, codeB, "b"));
    a_.name = "a";
    b_.name = "b";
    for (TwoDevicesPeer* peer : {&a_, &b_}) {
      peer->userID = peer->device.container()->currentUser().value().userID;
      startDevice(*peer);
    }
    for (TwoDevicesPeer* peer : {&a_, &b_}) ASSERT_TRUE(settles(*peer)) << peer->name;
  }
  void TearDown() override {
    for (TwoDevicesPeer* peer : {&a_, &b_}) stopDevice(*peer);
  }

  void startDevice(TwoDevicesPeer& peer) {
    testing::SyncPeer::Extras extras;
    // Team members publish this device's key, which the session loads at its start.
    if (twoAccounts_) {
      extras.session = [&peer](session::TerminalSession::Options& so) {
        so.keys = identity::KeychainIdentityStore::Backing{platform::makeFileSecretStore(peer.path("secrets")),
                                                           std::make_shared<platform::ScriptedOwnerCheck>()};
      };
    }
    extras.sync = [this, &peer](AppSync::Options& options) {
      if (twoAccounts_) peer.session->start();
      peer.snippets = std::make_unique<snippets::SnippetsModel>(peer.path("snippets.json"));
      peer.triggers = std::make_unique<session::TriggersModel>(peer.path("triggers.json"), peer.session);
      peer.settings = std::make_unique<settings::TerminalSettingsStore>(*peer.defaults, fs::path(peer.folder.str()));
      options.snippets = peer.snippets.get();
      options.triggers = peer.triggers.get();
      options.looks = peer.settings.get();
    };
    peer.start(queue_, peer.name == "a" ? "Ada's laptop" : twoAccounts_ ? "Grace's desk" : "Ada's desk", extras);
  }
  void stopDevice(TwoDevicesPeer& peer) { peer.stopAll(); }

  void report(TwoDevicesPeer& peer, const std::vector<sync::TrustedKey>& keys) {
    peer.core(testing::trustedKeysReport(keys));
    queue_->runPending();
  }

  bool pump(const std::function<bool()>& done) { return testing::pumpUntil(*queue_, done); }
  bool settles(TwoDevicesPeer& peer) {
    return pump([&] { return peer.sync->driver()->phase().kind == PhaseKind::kUpToDate; });
  }

  static hosts::SavedHost hostNamed(const std::string& label) {
    hosts::SavedHost h;
    h.id = hosts::Uuid::random();
    h.label = label;
    h.address = label + ".example";
    h.user = "ada";
    // Distinct creation dates: the book orders hosts by them.
    static double created = 800'000'000;
    h.created = h.modified = hosts::Date{created += 1};
    return h;
  }
  static snippets::Snippet snippetNamed(const std::string& name) {
    snippets::Snippet s;
    s.id = hosts::Uuid::random();
    s.name = name;
    s.text = "echo " + name;
    return s;
  }
  static std::string hostsText(const TwoDevicesPeer& peer) {
    std::string out;
    for (const auto& h : peer.connect->book().hosts) out += sync::toJson(sync::SyncedItem(h).coded()).value_or("?") + "\n";
    return out;
  }
  static bool holdsSnippet(const TwoDevicesPeer& peer, const hosts::Uuid& id) {
    const auto& list = peer.snippets->book().snippets;
    return std::any_of(list.begin(), list.end(), [&](const auto& s) { return s.id == id; });
  }

  static base::testing::TempDir* serverFolder_;
  static server::testing::ServerProcess* server_;   // A's
  static server::testing::ServerProcess* serverB_;  // B's: the same one, or a second over one database
  bool twoAccounts_ = false;
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  TwoDevicesPeer a_, b_;
};

base::testing::TempDir* AppSyncTwoDevices::serverFolder_ = nullptr;
server::testing::ServerProcess* AppSyncTwoDevices::server_ = nullptr;
server::testing::ServerProcess* AppSyncTwoDevices::serverB_ = nullptr;

TEST_F(AppSyncTwoDevices, TheyConvergeBothWaysAndARemovalTravelsToo) {
  // A: a group with a host, its forward and favourite, a snippet, a trigger.
  hosts::HostGroup group{hosts::Uuid::random(), "lab", hosts::TileColour::grayColour(), "", {}, {}};
  a_.connect->saveGroup(group);
  group = *a_.book().group(group.id);
  hosts::SavedHost onA = hostNamed("made-on-a");
  onA.groupID = group.id;
  a_.connect->saveHost(onA);
  a_.connect->saveForward(hosts::SavedForward{hosts::Uuid::random(), onA.id, 80, 8080, "web", false, {}, {}});
  a_.connect->addFavourite(hosts::SavedFavourite{hosts::Uuid::random(), onA.id, "/srv", {}, {}});
  const snippets::Snippet fromA = snippetNamed("from-a");
  a_.snippets->put(fromA);
  triggers::Trigger trigger{"t-lab", "lab errors", "error:", true, false, {}, {}};
  a_.triggers->put(trigger);
  // B, meanwhile: a host and a snippet of its own.
  const hosts::SavedHost onB = hostNamed("made-on-b");
  b_.connect->saveHost(onB);
  const snippets::Snippet fromB = snippetNamed("from-b");
  b_.snippets->put(fromB);

  auto same = [](const TwoDevicesPeer& x, const TwoDevicesPeer& y) {
    return x.book().hosts == y.book().hosts && x.book().groups == y.book().groups &&
           x.book().forwards == y.book().forwards && x.book().favourites == y.book().favourites &&
           x.snippets->book().snippets == y.snippets->book().snippets &&
           x.triggers->book().triggers == y.triggers->book().triggers;
  };
  ASSERT_TRUE(pump([&] {
    return a_.book().host(onB.id) && b_.book().host(onA.id) && holdsSnippet(a_, fromB.id) &&
           holdsSnippet(b_, fromA.id) && b_.triggers->book().trigger("t-lab") && b_.book().forwards.size() == 1 &&
           b_.book().favourites.size() == 1 && same(a_, b_);
  })) << "A's hosts:\n" << hostsText(a_) << "B's hosts:\n" << hostsText(b_);
  EXPECT_EQ(b_.book().host(onA.id)->groupID, group.id);

  a_.snippets->remove(fromB.id);
  ASSERT_TRUE(pump([&] { return !holdsSnippet(b_, fromB.id); })) << "a removal on one is a removal on the other";
  EXPECT_TRUE(holdsSnippet(b_, fromA.id));
}

// A picks a line spacing and B, apart, turns ligatures on: each field keeps
// its own latest choice on both, and taking the merge in sends nothing back.
TEST_F(AppSyncTwoDevices, LooksMergePerField) {
  a_.settings->setLineSpacing(1.25);
  b_.settings->setLigatures(true);
  ASSERT_TRUE(pump([&] {
    return a_.settings->ligatures() && b_.settings->lineSpacing() == 1.25 &&
           a_.settings->looks() == b_.settings->looks();
  }));
  EXPECT_EQ(a_.settings->lineSpacing(), 1.25);
  EXPECT_TRUE(b_.settings->ligatures());
}

// A imports a font file of several megabytes and B a theme: the file
// arrives on B byte for byte under its hash, the theme on A; a theme
// removed on A goes on B too.
TEST_F(AppSyncTwoDevices, FontFilesAndThemesTravelBothWays) {
  // A collection of 8.4 MB from fonts-naver-d2coding, which the build's packages install.
  const fs::path source = "/usr/share/fonts/truetype/naver-d2coding/D2Coding-Ver1.3.2-20180524-all.ttc";
  if (!fs::exists(source)) GTEST_SKIP() << "fonts-naver-d2coding is not installed";
  ASSERT_GE(fs::file_size(source), 5'000'000u);
  auto imported = a_.settings->fonts().importFiles({source});
  ASSERT_TRUE(imported) << imported.error().text();
  ASSERT_EQ(a_.settings->fonts().files().size(), 1u);
  const settings::SyncedFont font = a_.settings->fonts().files().front();
  auto theme = b_.settings->themes().importTheme(settings::testing::themeFile("#102030"), "Harbour.conf");
  ASSERT_TRUE(theme) << theme.error().text();
  ASSERT_EQ(b_.settings->themes().synced().size(), 1u);
  const std::string themeID = b_.settings->themes().synced().front().id;

  ASSERT_TRUE(pump([&] {
    return b_.settings->fonts().files().size() == 1 && b_.settings->fonts().missingFiles().empty() &&
           a_.settings->themes().synced().size() == 1;
  }));
  EXPECT_EQ(b_.settings->fonts().files(), a_.settings->fonts().files());
  const auto stored = b_.settings->fonts().fileURL(font);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->filename().string().find(font.hash), 0u) << *stored;
  std::ifstream got(*stored, std::ios::binary), want(source, std::ios::binary);
  EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(got), {}, std::istreambuf_iterator<char>(want), {}));
  EXPECT_EQ(a_.settings->themes().synced(), b_.settings->themes().synced());
  ASSERT_NE(a_.settings->themes().theme(themeID), nullptr);

  a_.settings->themes().remove(themeID);
  ASSERT_TRUE(pump([&] { return b_.settings->themes().synced().empty(); }));
}

// B starts with a "snippets.json" it cannot read: its empty library deletes
// nothing on A; once B's user starts empty, B gets every snippet back.
TEST_F(AppSyncTwoDevices, AnUnreadableSnippetsFileOnBDeletesNothingOnA) {
  std::vector<hosts::Uuid> ids;
  for (const char* name : {"one", "two", "three"}) {
    const auto s = snippetNamed(name);
    ids.push_back(s.id);
    a_.snippets->put(s);
  }
  ASSERT_TRUE(pump([&] { return b_.snippets->book().snippets.size() == 3; }));
  stopDevice(b_);
  std::ofstream(b_.path("snippets.json"), std::ios::trunc) << "[ not snippets";
  startDevice(b_);
  ASSERT_TRUE(b_.snippets->held());
  ASSERT_TRUE(settles(b_));
  b_.snippets->put(snippetNamed("added on b while held"));  // a local edit: a send pass
  b_.sync->driver()->syncNow();
  ASSERT_TRUE(settles(b_));
  a_.sync->driver()->syncNow();
  ASSERT_TRUE(settles(a_));
  for (const auto& id : ids) EXPECT_TRUE(holdsSnippet(a_, id));

  b_.snippets->startEmpty();
  ASSERT_TRUE(pump([&] {
    return std::all_of(ids.begin(), ids.end(), [&](const auto& id) { return holdsSnippet(b_, id); });
  }));
  ASSERT_TRUE(pump([&] { return a_.snippets->book().snippets.size() == 4; }))
      << "what B added while held goes out once the user decided";
}

// A on one norvo-server and B on another, both over one PostgreSQL database.
class AppSyncTwoServers : public AppSyncTwoDevices {
 protected:
  static void SetUpTestSuite() {
    auto& postgres = server::testing::postgres();
    if (!postgres.ok) {
      ADD_FAILURE() << postgres.problem;
      return;
    }
    startServers(postgres.newDatabase());
  }
};

TEST_F(AppSyncTwoServers, HostsAndSnippetsConvergeThroughTwoServersOverOneDatabase) {
  ASSERT_NE(server_, serverB_);
  std::vector<hosts::SavedHost> onA, onB;
  for (int i = 0; i < 3; ++i) {
    onA.push_back(hostNamed("a-" + std::to_string(i)));
    a_.connect->saveHost(onA.back());
    onB.push_back(hostNamed("b-" + std::to_string(i)));
    b_.connect->saveHost(onB.back());
  }
  const snippets::Snippet fromA = snippetNamed("from-a"), fromB = snippetNamed("from-b");
  a_.snippets->put(fromA);
  b_.snippets->put(fromB);
  ASSERT_TRUE(pump([&] {
    return a_.book().hosts.size() == 6 && a_.book().hosts == b_.book().hosts && holdsSnippet(a_, fromB.id) &&
           holdsSnippet(b_, fromA.id);
  })) << "A's hosts:\n" << hostsText(a_) << "B's hosts:\n" << hostsText(b_);
  EXPECT_EQ(a_.snippets->book().snippets, b_.snippets->book().snippets);

  b_.connect->removeHost(onA.front());
  b_.snippets->remove(fromA.id);
  ASSERT_TRUE(pump([&] { return !a_.book().host(onA.front().id) && !holdsSnippet(a_, fromA.id); }));
  EXPECT_EQ(a_.book().hosts, b_.book().hosts);
}

class AppSyncTwoAccounts : public AppSyncTwoDevices {
 protected:
  AppSyncTwoAccounts() { twoAccounts_ = true; }

  // Whether the owner's zone on the service holds the record of `item`.
  static bool serviceHolds(TwoDevicesPeer& owner, const sync::SyncZone& zone, const sync::SyncedItem& item) {
    auto read = owner.device.container()->privateDatabase()->records({clouddb::RecordID{item.recordName(), zone.zoneID()}});
    return read && !read->empty() && read->front().result.has_value();
  }
  static std::string teamText(const TwoDevicesPeer& peer, const hosts::Uuid& group) {
    const auto& teams = peer.connect->book().teams;
    const auto team = teams.find(group);
    if (team == teams.end()) return peer.name + ": no team\n";
    std::string out = peer.name + ": owner " + team->second.owner + ", role " +
                      (team->second.share ? std::string(hosts::rawValue(team->second.share->role)) : "none") + ", keys";
    for (const auto& key : team->second.memberKeys) out += " " + key.deviceID + "/" + key.publisher.value_or("-");
    return out + "\n";
  }
  static const hosts::TeamMemberKey* memberKey(const TwoDevicesPeer& peer, const hosts::Uuid& group,
                                               const std::string& deviceID) {
    const auto& teams = peer.connect->book().teams;
    const auto team = teams.find(group);
    if (team == teams.end()) return nullptr;
    for (const auto& key : team->second.memberKeys) {
      if (key.deviceID == deviceID) return &key;
    }
    return nullptr;
  }
};

// A shares a group and Grace (B, another account) accepts A's link: each
// gets the other's member key with its account as publisher, hosts travel
// both ways in the team's zone, and the host's own settings stay in A's
// personal zone.
TEST_F(AppSyncTwoAccounts, ASharedGroupTravelsBothWaysWithEachMembersKey) {
  ASSERT_TRUE(a_.session->identity() && b_.session->identity());
  hosts::HostGroup group{hosts::Uuid::random(), "lab", hosts::TileColour::grayColour(), "", {}, {}};
  a_.connect->saveGroup(group);
  hosts::SavedHost teamHost = hostNamed("team-host");
  teamHost.groupID = group.id;
  a_.connect->saveHost(teamHost);
  a_.connect->saveForward(hosts::SavedForward{hosts::Uuid::random(), teamHost.id, 80, 8080, "web", false, {}, {}});
  a_.connect->addFavourite(hosts::SavedFavourite{hosts::Uuid::random(), teamHost.id, "/srv", {}, {}});
  cv1::Destination destination;
  destination.set_host(teamHost.address);
  destination.set_user(teamHost.user);
  a_.connect->setKeepShells(true, destination);
  ASSERT_EQ(a_.book().keepShells.size(), 1u);

  std::optional<clouddb::CloudResult<clouddb::Record>> shared;
  a_.sync->share(*a_.book().group(group.id), [&](clouddb::CloudResult<clouddb::Record> r) { shared = std::move(r); });
  ASSERT_TRUE(pump([&] { return shared.has_value(); }));
  ASSERT_TRUE(*shared) << shared->error().text();
  // A's own device key in its own team, as the owner's team sheet puts it.
  const auto& keyA = *a_.session->identity();
  a_.connect->setTeamMemberKeys(hosts::TeamMemberKey{a_.session->deviceID(), "Ada's laptop",
                                                     std::string(keyA.keyType()) + " " + keyA.publicKeyBase64(), "",
                                                     hosts::Date{800'000'100}, std::nullopt},
                                std::nullopt, group.id);

  const sync::SyncZone zone = sync::SyncZone::team(group.id, std::string(clouddb::kDefaultOwner));
  auto link = a_.device.accounts->invite(zone.name, clouddb::SharePermission::readWrite);
  ASSERT_TRUE(link) << link.error().text();
  auto invitation = b_.device.container()->shareMetadata(link->link);
  ASSERT_TRUE(invitation) << invitation.error().text();
  b_.sync->acceptShare(*invitation);
  EXPECT_FALSE(b_.sync->acceptFailure());

  ASSERT_TRUE(pump([&] {
    const auto* key = memberKey(b_, group.id, a_.session->deviceID());
    return b_.book().host(teamHost.id) && key && memberKey(a_, group.id, b_.session->deviceID());
  })) << "B's hosts:\n" << hostsText(b_) << teamText(a_, group.id) << teamText(b_, group.id);
  EXPECT_EQ(b_.book().teams.at(group.id).owner, a_.userID);
  ASSERT_NE(b_.book().group(group.id), nullptr);
  EXPECT_EQ(b_.book().group(group.id)->name, "lab");
  EXPECT_EQ(b_.book().host(teamHost.id)->groupID, group.id);
  EXPECT_EQ(memberKey(b_, group.id, a_.session->deviceID())->publisher, a_.userID);
  EXPECT_EQ(memberKey(a_, group.id, b_.session->deviceID())->publisher, b_.userID);
  // The host's own settings are A's alone: none of them reached B.
  EXPECT_TRUE(b_.book().forwards.empty() && b_.book().favourites.empty() && b_.book().keepShells.empty());

  // Where each record lives on the service.
  const sync::SyncZone& personal = sync::SyncZone::personal();
  EXPECT_TRUE(serviceHolds(a_, zone, sync::SyncedItem(*a_.book().host(teamHost.id))));
  EXPECT_FALSE(serviceHolds(a_, personal, sync::SyncedItem(*a_.book().host(teamHost.id))));
  EXPECT_FALSE(serviceHolds(a_, personal, sync::SyncedItem(*a_.book().group(group.id))));
  EXPECT_TRUE(serviceHolds(a_, personal, sync::SyncedItem(a_.book().forwards.front())));
  EXPECT_TRUE(serviceHolds(a_, personal, sync::SyncedItem(a_.book().favourites.front())));
  const auto [keepHost, keep] = *a_.book().keepShells.begin();
  EXPECT_TRUE(serviceHolds(a_, personal, sync::SyncedItem::keepShells(keepHost, keep)));

  // Records in a zone that does not carry their kind are ignored: a member
  // key in A's personal zone, a snippet B writes into the team's zone.
  hosts::TeamMemberKey stray{"stray-device", "Stray", "ssh-ed25519 AAAA", "", hosts::Date{800'000'200}, std::nullopt};
  ASSERT_TRUE(a_.device.container()->privateDatabase()->modifyRecords(
      {sync::SyncedItem(stray).record(personal.name, personal.owner)}, {}, clouddb::SavePolicy::allKeys, false));
  const snippets::Snippet straySnippet = snippetNamed("in the team zone");
  ASSERT_TRUE(b_.device.container()->sharedDatabase()->modifyRecords(
      {sync::SyncedItem(straySnippet).record(zone.name, a_.userID)}, {}, clouddb::SavePolicy::allKeys, false));
  // B, an editor, adds a host to the team: it reaches A after the strays.
  hosts::SavedHost fromB = hostNamed("grace-host");
  fromB.groupID = group.id;
  b_.connect->saveHost(fromB);
  ASSERT_TRUE(pump([&] { return a_.book().host(fromB.id) != nullptr; }));
  EXPECT_EQ(a_.book().host(fromB.id)->groupID, group.id);
  EXPECT_EQ(memberKey(a_, group.id, "stray-device"), nullptr);
  EXPECT_TRUE(a_.snippets->book().snippets.empty());
  EXPECT_TRUE(b_.snippets->book().snippets.empty());
}

}  // namespace
}  // namespace norvo::appsync
