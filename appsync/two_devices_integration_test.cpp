// Two signed-in devices of one account, each with its own support folder,
// stores, session and AppSync, syncing through the real norvo-server on
// loopback (one server for this binary). The cores are played by the test:
// sync only needs their lists of trusted keys here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "appsync/app_sync.h"
#include "appsync/testing/app_sync_fixture.h"
#include "base/testing/temp_dir.h"
#include "connect/connect_model.h"
#include "hosts/host_book_store.h"
#include "server/testing/server_process.h"
#include "server/testing/signed_in_device.h"
#include "session/terminal_session.h"
#include "session/testing/recording_link.h"
#include "session/triggers_model.h"
#include "settings/terminal_settings_store.h"
#include "snippets/snippets_model.h"
#include "sync/coded_value.h"

namespace norvo::appsync {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using PhaseKind = connect::SyncPhase::Kind;

// One device: its folder, stores, session and AppSync, all made and
// dropped together so that a test can start the device again.
struct TwoDevicesPeer {
  std::string name;
  server::testing::SignedInDevice device;
  base::testing::TempDir folder{"norvo-appsync-peer"};
  std::shared_ptr<platform::MemoryDefaults> defaults = std::make_shared<platform::MemoryDefaults>();
  std::shared_ptr<session::testing::Sent> sent = std::make_shared<session::testing::Sent>();
  std::shared_ptr<bool> running = std::make_shared<bool>(true);
  session::CoreLink::Handler core;
  std::shared_ptr<session::TerminalSession> session;
  std::unique_ptr<connect::ConnectModel> connect;
  std::unique_ptr<snippets::SnippetsModel> snippets;
  std::unique_ptr<session::TriggersModel> triggers;
  std::unique_ptr<settings::TerminalSettingsStore> settings;
  std::shared_ptr<AppSync> sync;

  std::string path(const std::string& file) const { return folder.str() + "/" + file; }
  hosts::HostBook book() const { return connect->book(); }
};

class AppSyncTwoDevices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    serverFolder_ = new base::testing::TempDir("norvo-appsync-server");
    server_ = new server::testing::ServerProcess(NORVO_SERVER_PROGRAM, (serverFolder_->path() / "server").string());
    if (!server_->start()) ADD_FAILURE() << server_->startOutput;
  }
  static void TearDownTestSuite() {
    delete server_;
    delete serverFolder_;
    server_ = nullptr;
    serverFolder_ = nullptr;
  }

  void SetUp() override {
    const std::string account = server::testing::uniqueAccountName("ada");
    const std::string code = server_->addUser(account, account + "@example.org");
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(a_.device.signIn(*server_, code, "a"));
    auto enrol = a_.device.accounts->enrolmentCode();
    ASSERT_TRUE(enrol) << enrol.error().text();
    ASSERT_TRUE(b_.device.signIn(*server_, *enrol, "b"));
    a_.name = "a";
    b_.name = "b";
    for (TwoDevicesPeer* peer : {&a_, &b_}) startDevice(*peer);
    for (TwoDevicesPeer* peer : {&a_, &b_}) ASSERT_TRUE(settles(*peer)) << peer->name;
  }
  void TearDown() override {
    for (TwoDevicesPeer* peer : {&a_, &b_}) stopDevice(*peer);
  }

  void startDevice(TwoDevicesPeer& peer) {
    session::TerminalSession::Options so;
    so.queue = queue_;
    so.defaults = peer.defaults;
    so.makeLink = [&peer](session::CoreLink::Handler handler) {
      peer.core = handler;
      return std::make_unique<session::testing::RecordingLink>(handler, peer.sent, peer.running);
    };
    peer.session = session::TerminalSession::make(std::move(so));
    peer.session->deviceName().setCustomName(peer.name == "a" ? "Ada's laptop" : "Ada's desk");
    connect::ConnectModel::Options co;
    co.store = std::make_shared<hosts::HostBookStore>(peer.path("hosts.json"));
    co.defaults = peer.defaults;
    peer.connect = std::make_unique<connect::ConnectModel>(std::move(co));
    peer.snippets = std::make_unique<snippets::SnippetsModel>(peer.path("snippets.json"));
    peer.triggers = std::make_unique<session::TriggersModel>(peer.path("triggers.json"), peer.session);
    peer.settings = std::make_unique<settings::TerminalSettingsStore>(*peer.defaults, fs::path(peer.folder.str()));

    AppSync::Options options;
    options.connect = peer.connect.get();
    options.session = peer.session;
    options.snippets = peer.snippets.get();
    options.triggers = peer.triggers.get();
    options.looks = peer.settings.get();
    options.supportFolder = peer.folder.str();
    options.appName = "Norvo";
    options.cloudAllowed = true;
    options.containerID = "norvo.sync";
    options.cloudPlatform.queue = queue_;
    options.cloudPlatform.container = [&peer](const std::string&) { return peer.device.container(); };
    options.cloudPlatform.bootTime = [q = queue_] {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(q->now());
    };
    options.cloudPlatform.timing.retryBase = 1ms;
    options.cloudPlatform.timing.sendDelay = 20ms;
    options.cloudPlatform.timing.fetchDelay = 20ms;
    peer.sync = AppSync::make(std::move(options));
    report(peer, {});  // the core's first report starts the driver
  }
  void stopDevice(TwoDevicesPeer& peer) {
    peer.sync.reset();
    peer.settings.reset();
    peer.triggers.reset();
    peer.snippets.reset();
    peer.connect.reset();
    peer.session.reset();
  }

  void report(TwoDevicesPeer& peer, const std::vector<sync::TrustedKey>& keys) {
    peer.core(testing::trustedKeysReport(keys));
    queue_->runPending();
  }

  // Runs the one main queue, moving its clock on so debounced sends come due.
  bool pump(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (queue_->runUntil(done, 50ms)) return true;
      queue_->advance(1s);
    }
    return done();
  }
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
    for (const auto& h : peer.book().hosts) out += sync::toJson(sync::SyncedItem(h).coded()).value_or("?") + "\n";
    return out;
  }
  static bool holdsSnippet(const TwoDevicesPeer& peer, const hosts::Uuid& id) {
    const auto& list = peer.snippets->book().snippets;
    return std::any_of(list.begin(), list.end(), [&](const auto& s) { return s.id == id; });
  }

  static base::testing::TempDir* serverFolder_;
  static server::testing::ServerProcess* server_;
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  TwoDevicesPeer a_, b_;
};

base::testing::TempDir* AppSyncTwoDevices::serverFolder_ = nullptr;
server::testing::ServerProcess* AppSyncTwoDevices::server_ = nullptr;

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

TEST_F(AppSyncTwoDevices, AFontFileArrivesByteForByteUnderItsHash) {
  const fs::path source = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!fs::exists(source)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  auto imported = a_.settings->fonts().importFiles({source});
  ASSERT_TRUE(imported) << imported.error().text();
  a_.settings->fonts().save();
  ASSERT_EQ(a_.settings->fonts().files().size(), 1u);
  const settings::SyncedFont font = a_.settings->fonts().files().front();
  a_.sync->driver()->sendSoon();  // the import's own change closure is the font sheet's
  ASSERT_TRUE(pump([&] {
    return b_.settings->fonts().files().size() == 1 && b_.settings->fonts().missingFiles().empty();
  }));
  const auto stored = b_.settings->fonts().fileURL(font);
  ASSERT_TRUE(stored);
  std::ifstream got(*stored, std::ios::binary), want(source, std::ios::binary);
  EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(got), {}, std::istreambuf_iterator<char>(want), {}));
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

}  // namespace
}  // namespace norvo::appsync
