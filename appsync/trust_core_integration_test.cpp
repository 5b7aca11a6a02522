// The trust marks against the real core and a real sshd on loopback: what
// the user accepts is marked with this device's name, what is forgotten
// loses its mark, what arrives through sync is sent to the core and keeps
// its mark once confirmed, and the marks travel to the cloud service.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "appsync/app_sync.h"
#include "core/sshc/testing/host.h"
#include "corebridge/testing/local_core.h"
#include "platform/app_folders.h"
#include "platform/defaults.h"
#include "session/terminal_session.h"
#include "session/testing/loopback_host.h"
#include "session/testing/recording_link.h"
#include "sync/clouddb/fake_cloud.h"

namespace norvo::appsync {
namespace {

using namespace std::chrono_literals;

// "<type> <base64>" of an authorized_keys line, as the core reports keys.
std::string typeAndKey(const std::string& line) {
  const auto first = line.find(' ');
  const auto second = line.find_first_of(" \n", first + 1);
  return line.substr(0, second);
}

class TrustCoreIntegration : public session::testing::OnLoopbackHost<corebridge::testing::LocalCoreTest> {
 protected:
  void SetUp() override {
    OnLoopbackHost::SetUp();
    if (HasFatalFailure()) return;
    previousSink_ = platform::setSystemLogSink([](auto...) {});
    session::TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = std::make_shared<platform::MemoryDefaults>();
    options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    options.makeLink = [this](session::CoreLink::Handler handler) {
      return std::make_unique<session::testing::TapLink>(session::bridgeLink(handler), sent_);
    };
    session_ = session::TerminalSession::make(std::move(options));
    session_->deviceName().setCustomName("Ada's laptop");
    support_ = platform::supportFolder().value();

    AppSync::Options sync;
    sync.connect = &connect_;
    sync.session = session_;
    sync.supportFolder = support_;
    sync.cloudAllowed = true;
    sync.containerID = "norvo.test";
    sync.cloudPlatform.queue = queue_;
    sync.cloudPlatform.bootTime = [q = queue_] { return std::chrono::duration_cast<std::chrono::nanoseconds>(q->now()); };
    sync.cloudPlatform.container = [this](const std::string&) { return service_.device(user_); };
    sync_ = AppSync::make(std::move(sync));
    ASSERT_TRUE(session::testing::startTrustingHostKeys(*session_, [this](const auto& done) { return until(done); }));
    ASSERT_TRUE(until([&] { return sync_->driverStarts() == 1; }));
  }
  void TearDown() override {
    sync_.reset();
    if (session_) session_->stop();
    session_.reset();
    platform::setSystemLogSink(std::move(previousSink_));
    OnLoopbackHost::TearDown();
  }

  bool until(const std::function<bool()>& done) { return queue_->runUntil(done, 60s); }
  // Until the service holds (or no longer holds) the record of `key`.
  bool serviceHolds(const sync::TrustedKey& key, bool holds) {
    auto db = service_.device(user_)->privateDatabase();
    const clouddb::RecordID id{sync::SyncedItem::hostKey(key).recordName(), sync::SyncZone::personal().zoneID()};
    return queue_->advanceUntil(
        [&] {
          auto read = db->records({id});
          return read && !read->empty() && read->front().result.has_value() == holds;
        },
        sync::CloudSync::kSendDelay, 60s);
  }
  bool holdsKey(const sync::TrustedKey& key) const {
    const auto keys = sync_->keysForCore();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<session::testing::Sent> sent_ = std::make_shared<session::testing::Sent>();
  clouddb::FakeCloud service_;
  std::string user_ = service_.addUser({"Ada", "Lovelace"}).userID;
  connect::ConnectModel connect_;
  std::shared_ptr<session::TerminalSession> session_;
  std::shared_ptr<AppSync> sync_;
  std::string support_;
  platform::SystemLogSink previousSink_;
};

TEST_F(TrustCoreIntegration, AcceptedForgottenArrivedAndUnreadableKeys) {
  // The first report after start marks nothing.
  EXPECT_TRUE(sync_->keysForCore().empty());
  EXPECT_TRUE(sync_->trustTable().empty());

  // The user accepts the host key of a first connection.
  cv1::Destination d;
  d.set_host("127.0.0.1");
  d.set_user(sshc::testing::kTestUser);
  d.set_port(static_cast<std::uint32_t>(host_->sshd().port()));
  auto handle = session::testing::openOnHost(*session_, d);
  ASSERT_TRUE(until([&] { return sync_->keysForCore().size() == 1; }));
  const sync::TrustedKey accepted = sync_->keysForCore().front();
  ASSERT_TRUE(sync_->trustTable().contains(accepted));
  EXPECT_EQ(sync_->trustTable().at(accepted).device, "Ada's laptop");
  struct stat st {};
  ASSERT_EQ(::stat(sync_->trustFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(connect_.trustedKeys().size(), 1u);
  ASSERT_TRUE(serviceHolds(accepted, true));
  session_->close(*handle);

  // Forgotten on the Known Hosts page: the mark goes, and so does the record.
  session_->forgetHostKey(accepted.host, accepted.key, 0);
  ASSERT_TRUE(until([&] { return sync_->keysForCore().empty(); }));
  EXPECT_TRUE(sync_->trustTable().empty());
  EXPECT_TRUE(serviceHolds(accepted, false));

  // A key that arrives from another device: one request, confirmed by the
  // core's answer, keeping the mark it came with.
  const sync::TrustedKey arrived{"[arrived.example]:2222", typeAndKey(host_->sshd().publicKey())};
  const sync::KeyTrust mark{hosts::Date{700'000'000.0}, "Grace's desktop"};
  const auto before = sent_->of(cv1::AppToCore::kTrustHostKeys).size();
  sync_->apply({sync::SyncedItem::hostKey(arrived, mark)}, {}, sync::SyncZone::personal());
  EXPECT_EQ(sent_->of(cv1::AppToCore::kTrustHostKeys).size(), before + 1);
  ASSERT_TRUE(until([&] {
    const auto& shown = connect_.trustedKeys();
    return std::any_of(shown.begin(), shown.end(), [&](const auto& k) { return k.host == arrived.host; });
  }));
  EXPECT_EQ(sync_->keysForCore(), std::vector<sync::TrustedKey>{arrived});
  EXPECT_EQ(sync_->trustTable().at(arrived), mark);

  // A key the core cannot read is gone once the core has answered.
  const sync::TrustedKey unreadable{"bad.example", "ssh-ed25519 not-a-key"};
  sync_->apply({sync::SyncedItem::hostKey(unreadable, mark)}, {}, sync::SyncZone::personal());
  EXPECT_TRUE(holdsKey(unreadable));
  ASSERT_TRUE(until([&] { return !holdsKey(unreadable); }));
  EXPECT_FALSE(sync_->trustTable().contains(unreadable));
  EXPECT_TRUE(holdsKey(arrived));
}

}  // namespace
}  // namespace norvo::appsync
