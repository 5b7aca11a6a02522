// Tests only: an AppSync over a session whose core the test plays, an
// in-memory connect model, a support folder of the test's own and, when
// asked for, a driver over an in-memory cloud service, with the clock and
// main queue the session's fixture runs by hand.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appsync/app_sync.h"
#include "base/testing/temp_dir.h"
#include "connect/connect_model.h"
#include "session/testing/session_fixture.h"
#include "sync/clouddb/fake_cloud.h"

namespace norvo::appsync::testing {

// The core's report of the keys it trusts, answering request `id`.
inline cv1::CoreToApp trustedKeysReport(const std::vector<sync::TrustedKey>& keys, std::uint64_t id = 0) {
  cv1::CoreToApp m;
  auto* trusted = m.mutable_trusted_host_keys();
  for (const auto& k : keys) {
    auto* key = trusted->add_keys();
    key->set_host(k.host);
    key->set_key(k.key);
  }
  trusted->set_request_id(id);
  return m;
}

// Runs `queue` until `done` holds, moving its clock on a second at a time so
// that debounced sends and fetches of a driver on a real service come due;
// false once `limit` of real time has passed.
inline bool pumpUntil(platform::ManualMainQueue& queue, const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
  return queue.advanceUntil(done, std::chrono::seconds(1), limit);
}

class AppSyncTest : public session::testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    session_->deviceName().setCustomName("Ada's laptop");
  }
  void TearDown() override {
    sync_.reset();
    SessionTest::TearDown();
  }

  // AppSync as the app makes it; with `cloud`, its driver reaches `user_`'s
  // account on the fake service (the container is asked for at each set-up).
  AppSync& make(bool cloud = false) {
    AppSync::Options options;
    options.connect = &connect_;
    options.session = session_;
    options.supportFolder = folder_.str();
    options.appName = "Norvo";
    options.snippets = snippets_;
    options.triggers = triggers_;
    options.looks = looks_;
    options.cloudAllowed = cloud;
    options.containerID = "norvo.test";
    options.cloudPlatform.queue = queue_;
    // The send delay runs on the queue's clock, which the test moves.
    options.cloudPlatform.bootTime = [q = queue_] { return std::chrono::duration_cast<std::chrono::nanoseconds>(q->now()); };
    options.cloudPlatform.container = [this](const std::string&) {
      ++containersAsked_;
      return service_.device(user_);
    };
    options.cloudPlatform.engine = [](clouddb::SyncEngineConfiguration config) {
      config.automaticallySync = false;
      return std::make_unique<clouddb::SyncEngine>(std::move(config));
    };
    options.now = [] { return hosts::Date{800'000'000.5}; };
    if (teams) options.teams = teams;
    sync_ = AppSync::make(std::move(options));
    return *sync_;
  }

  // The core reports the keys it trusts, answering request `id`.
  void report(const std::vector<sync::TrustedKey>& keys, std::uint64_t id = 0) { play(trustedKeysReport(keys, id)); }

  std::string trustPath() const { return folder_.str() + "/key-trust.json"; }

  base::testing::TempDir folder_{"nv-appsync"};
  connect::ConnectModel connect_;
  clouddb::FakeCloud service_;
  std::string user_ = service_.addUser({"Ada", "Lovelace"}).userID;
  int containersAsked_ = 0;
  std::function<std::unique_ptr<TeamCloud>(sync::CloudSync&)> teams;
  std::shared_ptr<AppSync> sync_;
  // The stores handed to AppSync by make(); none unless a test gives them.
  snippets::SnippetsModel* snippets_ = nullptr;
  session::TriggersModel* triggers_ = nullptr;
  settings::TerminalSettingsStore* looks_ = nullptr;
};

}  // namespace norvo::appsync::testing
