// Tests only: a forward model over a session whose core the test plays, a
// host book in memory and a clock the test moves, with helpers to save hosts
// and forwards (in a "hosts.json" of the test's own) and to send the model the core's Forward events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "connect/connect_model.h"
#include "forwards/forwards_model.h"
#include "session/testing/session_fixture.h"

namespace norvo::forwards::testing {

class ForwardsTest : public session::testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    model_ = std::make_unique<ForwardsModel>(session_, connect_, [this] { return now_; });
  }
  void TearDown() override {
    model_.reset();
    SessionTest::TearDown();
  }

  // A saved host at `address` for user "me", on `port` (0: the default).
  hosts::SavedHost addHost(const std::string& label, const std::string& address, std::int64_t port = 0) {
    hosts::SavedHost h;
    h.id = hosts::Uuid::random();
    h.label = label;
    h.address = address;
    h.user = "me";
    h.port = port;
    connect_.saveHost(h);
    return h;
  }
  hosts::SavedForward addForward(const hosts::SavedHost& host, std::int64_t remote, bool withConnection = true,
                                 std::int64_t local = 0, const std::string& label = {}) {
    hosts::SavedForward f;
    f.id = hosts::Uuid::random();
    f.hostID = host.id;
    f.remotePort = remote;
    f.localPort = local;
    f.label = label;
    f.startsWithConnection = withConnection;
    f.created = hosts::Date::now();
    connect_.saveForward(f);
    return f;
  }
  static cv1::Destination to(const std::string& host, std::uint32_t port = 0) {
    cv1::Destination d = sshTo(host);
    d.set_port(port);
    return d;
  }
  // The core reports forward `id` in `state`.
  void event(std::uint64_t id, cv1::Forward::State state, std::uint32_t localPort = 0, const std::string& error = {}) {
    cv1::CoreToApp m;
    auto* f = m.mutable_forward();
    f->set_forward_id(id);
    f->set_state(state);
    f->set_local_port(localPort);
    f->set_error(error);
    play(m);
  }
  std::vector<cv1::StartForward> starts() const {
    std::vector<cv1::StartForward> out;
    for (const auto& m : sent_->of(cv1::AppToCore::kStartForward)) out.push_back(m.start_forward());
    return out;
  }
  std::vector<std::uint64_t> stops() const {
    std::vector<std::uint64_t> out;
    for (const auto& m : sent_->of(cv1::AppToCore::kStopForward)) out.push_back(m.stop_forward().forward_id());
    return out;
  }
  std::vector<std::uint64_t> ids() const {
    std::vector<std::uint64_t> out;
    for (const auto& f : model_->forwards()) out.push_back(f.id);
    return out;
  }

  // What "hosts.json" holds now.
  hosts::HostBook stored() const { return hosts::HostBookStore(bookPath()).load(); }
  std::string bookPath() const { return (folder_.path() / "hosts.json").string(); }
  connect::ConnectModel::Options bookOptions() const {
    connect::ConnectModel::Options options;
    options.store = std::make_shared<hosts::HostBookStore>(bookPath());
    return options;
  }

  SystemClock::time_point now_ = SystemClock::time_point(std::chrono::seconds(1'800'000'000));
  base::testing::TempDir folder_{"nv-forwards"};
  connect::ConnectModel connect_{bookOptions()};
  std::unique_ptr<ForwardsModel> model_;
};

}  // namespace norvo::forwards::testing
