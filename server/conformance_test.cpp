// The record service's contract, run against the real norvo-server over
// HTTPS: on SQLite; on PostgreSQL; and on two instances sharing one
// PostgreSQL database, each new user signing in to the instance the
// previous one did not. One server (or pair) for the test binary, new
// accounts for each test.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <list>

#include "base/testing/temp_dir.h"
#include "server/testing/postgres_server.h"
#include "server/testing/server_process.h"
#include "server/testing/signed_in_device.h"
#include "sync/clouddb/conformance_suite.h"

namespace norvo::server::testing {

// Downloaded assets go to a folder of this run, not the user's cache.
const std::string& assetCache() {
  static base::testing::TempDir folder("norvo-cache");
  static const std::string path = [] {
    ::setenv("XDG_CACHE_HOME", folder.str().c_str(), 1);
    return folder.str();
  }();
  return path;
}
[[maybe_unused]] const std::string& kAssetCacheSet = assetCache();

// Started at the first test that needs it, stopped when the binary ends.
ServerProcess& sharedServer() {
  static base::testing::TempDir folder("norvo-server");
  static ServerProcess server(NORVO_SERVER_PROGRAM, (folder.path() / "data").string());
  if (!server.running() && !server.start()) {
    ADD_FAILURE() << "norvo-server did not start: " << server.startOutput << server.log();
  }
  return server;
}

// Instances on one PostgreSQL database sharing one data folder (their
// certificate and asset files); `second` picks the other instance.
ServerProcess& postgresServer(bool second) {
  static const std::string url = postgres().newDatabase();
  static base::testing::TempDir folder("norvo-server-pg");
  static ServerProcess servers[2] = {{NORVO_SERVER_PROGRAM, (folder.path() / "data").string()},
                                     {NORVO_SERVER_PROGRAM, (folder.path() / "data").string()}};
  EXPECT_TRUE(postgres().ok) << postgres().problem;
  ServerProcess& server = servers[second ? 1 : 0];
  server.extraArgs = {"--postgres", url};
  if (!server.running() && !server.start()) {
    ADD_FAILURE() << "norvo-server did not start: " << server.startOutput << server.log();
  }
  return server;
}

namespace {

using ServerPicker = ServerProcess& (*)(std::size_t user);

template <ServerPicker pick>
class ServerService final : public clouddb::testing::ServiceUnderTest {
 public:
  std::shared_ptr<clouddb::CloudContainer> newUser(const clouddb::PersonName& name, const std::string& email) override {
    ServerProcess& server = pick(devices_.size());
    const std::string code = server.addUser(uniqueAccountName(name.given), email, name.given, name.family);
    EXPECT_FALSE(code.empty());
    SignedInDevice& device = devices_.emplace_back();
    auto signedIn = device.signIn(server, code);
    EXPECT_TRUE(signedIn.has_value()) << signedIn.error().text();
    return device.container();
  }
  std::string scratchFolder() override { return scratch_.str(); }

 private:
  base::testing::TempDir scratch_{"norvo-scratch"};
  std::list<SignedInDevice> devices_;
};

ServerProcess& onSQLite(std::size_t) { return sharedServer(); }
ServerProcess& onPostgres(std::size_t) { return postgresServer(false); }
ServerProcess& onTwoInstances(std::size_t user) { return postgresServer(user % 2 == 1); }

template <ServerPicker pick>
struct Maker {
  static std::unique_ptr<clouddb::testing::ServiceUnderTest> make() { return std::make_unique<ServerService<pick>>(); }
};
// Named types, so the tests' names say which service they ran on.
struct ServerMaker : Maker<onSQLite> {};
struct PostgresMaker : Maker<onPostgres> {};
struct TwoInstancesMaker : Maker<onTwoInstances> {};

}  // namespace
}  // namespace norvo::server::testing

namespace norvo::clouddb::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Server, CloudConformance, ::testing::Types<norvo::server::testing::ServerMaker>);
INSTANTIATE_TYPED_TEST_SUITE_P(Postgres, CloudConformance, ::testing::Types<norvo::server::testing::PostgresMaker>);
INSTANTIATE_TYPED_TEST_SUITE_P(TwoInstances, CloudConformance,
                               ::testing::Types<norvo::server::testing::TwoInstancesMaker>);
}
