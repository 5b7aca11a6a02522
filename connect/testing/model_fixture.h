// Tests only: a connect model over a real "hosts.json" in a folder of the
// test's own, with defaults in memory, a device id and name, every callback
// recorded in order, and small makers of hosts and destinations.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "connect/connect_model.h"
#include "hosts/testing/sample_book.h"
#include "platform/defaults.h"

namespace norvo::connect::testing {

using hosts::testing::idOf;

inline hosts::SavedHost savedHost(unsigned n, std::string address, std::string user = "", std::int64_t port = 0) {
  hosts::SavedHost h;
  h.id = idOf(n, 1);
  h.label = "h" + std::to_string(n);
  h.address = std::move(address);
  h.user = std::move(user);
  h.port = port;
  h.created = h.modified = hosts::Date{1000.0 + n};
  return h;
}

// Another device of the user: its keys are made up from `blob`.
inline hosts::UserDevice userDevice(std::string id, std::string name, std::string blob) {
  hosts::UserDevice d;
  d.deviceID = std::move(id);
  d.deviceName = std::move(name);
  d.listingKey = "ssh-ed25519 L" + blob + " listing";
  d.loginKey = "ssh-ed25519 K" + blob + " login";
  d.modified = hosts::Date{100};
  return d;
}

inline cv1::Destination destinationOf(std::string host, std::string user = "", std::uint32_t port = 0) {
  cv1::Destination d;
  d.set_host(std::move(host));
  d.set_user(std::move(user));
  d.set_port(port);
  return d;
}

inline cv1::ConfigHost configHost(std::string alias, std::string hostName, std::string user = "",
                                  std::string port = "") {
  cv1::ConfigHost c;
  c.set_alias(std::move(alias));
  c.set_host_name(std::move(hostName));
  c.set_user(std::move(user));
  c.set_port(std::move(port));
  return c;
}

class ModelTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.str() + "/hosts.json"; }
  // Writes `book` as the stored file, as an earlier run would have.
  void store(const hosts::HostBook& book) {
    ASSERT_TRUE(hosts::HostBookStore(path()).save(book));
  }
  ConnectModel& make() {
    ConnectModel::Options options;
    options.store = std::make_shared<hosts::HostBookStore>(path());
    options.defaults = defaults_;
    options.deviceName = [this] { return deviceName_; };
    model_ = std::make_unique<ConnectModel>(std::move(options));
    record(*model_);
    return *model_;
  }
  // A model whose book holds `book`, stored first.
  ConnectModel& make(const hosts::HostBook& book) {
    store(book);
    return make();
  }
  void record(ConnectModel& m) {
    m.onChange = [this] { calls_.push_back("change"); };
    m.onHostsRemoved = [this](const std::vector<hosts::Uuid>& ids) {
      std::string text = "removed";
      for (const auto& id : ids) text.append(" ").append(id.text());
      calls_.push_back(text);
    };
    m.onPushChanged = [this] { calls_.push_back("push"); };
    m.onTeamEnded = [this](const hosts::Uuid& id) { calls_.push_back("teamEnded " + id.text()); };
    m.onTeamLooked = [this](const hosts::Uuid& id) { calls_.push_back("teamLooked " + id.text()); };
    m.onListingKeys = [this](const std::vector<std::string>& keys) {
      calls_.push_back("listing " + std::to_string(keys.size()));
    };
    m.onRevokedKeys = [this](const std::vector<std::string>& keys) {
      calls_.push_back("revoked " + std::to_string(keys.size()));
    };
  }
  // What "hosts.json" holds now; empty when there is no file.
  std::string fileText() const {
    std::ifstream in(path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  hosts::HostBook stored() const { return hosts::HostBookStore(path()).load(); }
  std::vector<std::string> takeCalls() { return std::exchange(calls_, {}); }

  base::testing::TempDir dir_{"nv-connect"};
  std::shared_ptr<platform::MemoryDefaults> defaults_ = std::make_shared<platform::MemoryDefaults>(
      std::map<std::string, platform::Defaults::Value>{{"app.deviceID", std::string("DEV-1")}});
  std::string deviceName_ = "Mac 1";
  std::unique_ptr<ConnectModel> model_;
  std::vector<std::string> calls_;
};

}  // namespace norvo::connect::testing
