// Tests only: one device signed in to a real norvo-server, with its own
// support folder and defaults, a session whose core the test plays, a
// connect model over a hosts.json there, and AppSync with a driver on that
// account. The test runs the main queue by hand, moving its clock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "appsync/app_sync.h"
#include "appsync/cloud_sync_teams.h"
#include "appsync/testing/app_sync_fixture.h"
#include "base/testing/temp_dir.h"
#include "connect/connect_model.h"
#include "hosts/host_book_store.h"
#include "server/testing/signed_in_device.h"
#include "session/terminal_session.h"
#include "session/testing/recording_link.h"

namespace norvo::appsync::testing {

struct SyncPeer {
  // What a test adds to the usual set-up.
  struct Extras {
    // Before the session is made (this device's keys, say).
    std::function<void(session::TerminalSession::Options&)> session;
    // After the session and connect model, before AppSync is made.
    std::function<void(AppSync::Options&)> sync;
  };

  std::string name;
  server::testing::SignedInDevice device;
  base::testing::TempDir folder{"norvo-sync-peer"};
  std::shared_ptr<platform::MemoryDefaults> defaults = std::make_shared<platform::MemoryDefaults>();
  std::shared_ptr<session::testing::Sent> sent = std::make_shared<session::testing::Sent>();
  std::shared_ptr<bool> running = std::make_shared<bool>(true);
  session::CoreLink::Handler core;
  std::shared_ptr<session::TerminalSession> session;
  std::unique_ptr<connect::ConnectModel> connect;
  std::shared_ptr<AppSync> sync;

  std::string path(const std::string& file) const { return folder.str() + "/" + file; }
  hosts::HostBook book() const { return connect->book(); }

  // Makes the session (named `deviceName`), the connect model and AppSync
  // on `queue`, then plays the core's first report, which starts the driver.
  void start(const std::shared_ptr<platform::ManualMainQueue>& queue, const std::string& deviceName,
             const Extras& extras = {}) {
    session::TerminalSession::Options so;
    so.queue = queue;
    so.defaults = defaults;
    so.makeLink = [this](session::CoreLink::Handler handler) {
      core = handler;
      return std::make_unique<session::testing::RecordingLink>(handler, sent, running);
    };
    if (extras.session) extras.session(so);
    session = session::TerminalSession::make(std::move(so));
    session->deviceName().setCustomName(deviceName);
    connect::ConnectModel::Options co;
    co.store = std::make_shared<hosts::HostBookStore>(path("hosts.json"));
    co.defaults = defaults;
    connect = std::make_unique<connect::ConnectModel>(std::move(co));

    AppSync::Options options;
    options.connect = connect.get();
    options.session = session;
    options.supportFolder = folder.str();
    options.appName = "Norvo";
    options.cloudAllowed = true;
    options.containerID = "norvo.sync";
    options.cloudPlatform.queue = queue;
    options.cloudPlatform.container = [this](const std::string&) { return device.container(); };
    options.cloudPlatform.bootTime = [q = queue] {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(q->now());
    };
    options.cloudPlatform.timing.retryBase = std::chrono::milliseconds(1);
    options.cloudPlatform.timing.sendDelay = std::chrono::milliseconds(20);
    options.cloudPlatform.timing.fetchDelay = std::chrono::milliseconds(20);
    options.teams = CloudSyncTeams::over;
    if (extras.sync) extras.sync(options);
    sync = AppSync::make(std::move(options));
    core(trustedKeysReport({}));
    queue->runPending();
  }

  // Drops AppSync, the connect model and the session, last made first gone.
  void stop() {
    sync.reset();
    connect.reset();
    session.reset();
  }
};

}  // namespace norvo::appsync::testing
