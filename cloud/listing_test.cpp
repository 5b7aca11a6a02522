#include "cloud/listing.h"

#include <gtest/gtest.h>

namespace norvo::cloud {
namespace {

using hosts::CloudProvider;

// A transport that must never be reached.
class NoNetwork final : public HTTPTransport {
 public:
  base::Result<HTTPResponse> send(const HTTPRequest&) override {
    ++sent;
    return base::fail("no network in this test");
  }
  int sent = 0;
};

// Clients that record what the front door asked and answer from a script.
struct ScriptedClients {
  std::vector<std::string> calls;
  std::vector<CloudMachine> machines = {{"1", "web", "203.0.113.1", "10.0.0.1", "nyc1", "ubuntu", "root"},
                                        {"2", "db", "", "10.0.0.2", "nyc1", "", "root"}};
  CloudListing::Clients clients() {
    CloudListing::Clients c;
    c.digitalOcean = [this](const std::string& token, HTTPTransport&) -> base::Result<std::vector<CloudMachine>> {
      calls.push_back("digitalOcean " + token);
      return machines;
    };
    c.ec2 = [this](const std::string& id, const std::string& secret, const std::vector<std::string>& regions,
                   HTTPTransport&) -> base::Result<std::vector<CloudMachine>> {
      std::string call = "ec2 " + id + " " + secret;
      for (const auto& r : regions) call += " " + r;
      calls.push_back(call);
      return machines;
    };
    return c;
  }
};

hosts::CloudInventory inventory(CloudProvider provider, std::vector<std::string> regions = {}) {
  hosts::CloudInventory i;
  i.provider = provider;
  i.regions = std::move(regions);
  return i;
}

TEST(CloudListing, PicksTheProvidersClientAndReturnsItsMachinesUnchanged) {
  NoNetwork network;
  ScriptedClients script;
  auto listed = CloudListing::list(inventory(CloudProvider::kDigitalOcean), CloudCredentials::token("t"), network,
                                   script.clients());
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, script.machines);
  listed = CloudListing::list(inventory(CloudProvider::kAws, {"us-west-2", "eu-west-1", "us-west-2"}),
                              CloudCredentials::accessKey("AKID", "s"), network, script.clients());
  ASSERT_TRUE(listed);
  listed = CloudListing::list(inventory(CloudProvider::kAws), CloudCredentials::accessKey("AKID", "s"), network,
                              script.clients());
  ASSERT_TRUE(listed);
  // Regions go as stored: in order, repeats kept; none means all.
  EXPECT_EQ(script.calls, (std::vector<std::string>{"digitalOcean t", "ec2 AKID s us-west-2 eu-west-1 us-west-2",
                                                    "ec2 AKID s"}));
}

TEST(CloudListing, RefusesBeforeAnyRequest) {
  struct Case {
    hosts::CloudInventory inventory;
    CloudCredentials credentials;
    CloudError error;
    const char* shown;
  };
  const Case cases[] = {
      {inventory(CloudProvider::kDigitalOcean), CloudCredentials::accessKey("i", "s"),
       CloudError::refused("these credentials are not DigitalOcean's"),
       "The credentials were turned down: these credentials are not DigitalOcean's"},
      {inventory(CloudProvider::kAws), CloudCredentials::token("t"), CloudError::refused("these credentials are not AWS's"),
       "The credentials were turned down: these credentials are not AWS's"},
      {inventory(CloudProvider::kAws, {"us-east-1", "evil.example/x"}), CloudCredentials::accessKey("i", "s"),
       CloudError::failed("not a region name: evil.example/x"), "not a region name: evil.example/x"},
  };
  for (const auto& c : cases) {
    NoNetwork network;
    ScriptedClients script;
    auto listed = CloudListing::list(c.inventory, c.credentials, network, script.clients());
    ASSERT_FALSE(listed);
    EXPECT_EQ(CloudError::of(listed.error()), c.error);
    EXPECT_EQ(listed.error().text(), c.shown);
    EXPECT_TRUE(script.calls.empty());
    // The real clients are not reached either.
    EXPECT_FALSE(CloudListing::list(c.inventory, c.credentials, network));
    EXPECT_EQ(network.sent, 0);
  }
}

TEST(CloudListing, RegionNames) {
  for (const char* good : {"us-east-1", "eu-west-3", "ap-southeast-2", "us-gov-east-1", "me-central-1"})
    EXPECT_TRUE(isRegionName(good)) << good;
  for (const char* bad : {"", "us", "us-east", "us-east-", "useast-1", "us-1", "US-EAST-1", "us-east-1 ", " us-east-1",
                          "us-east-1.evil.example", "evil.example/x", "u1-east-1", "us--east-1", "us-east-1a"})
    EXPECT_FALSE(isRegionName(bad)) << bad;
}

TEST(CloudMachine, ListedChoosesAddressAndUser) {
  struct Case {
    bool privateAddresses;
    const char* inventoryUser;
    CloudMachine machine;
    hosts::ListedMachine listed;
  };
  const CloudMachine both{"i-1", "web", "203.0.113.9", "10.0.0.9", "eu-west-1", "ubuntu", "ubuntu"};
  const Case cases[] = {
      {false, "", both, {"i-1", "web", "203.0.113.9", "ubuntu", "ubuntu"}},
      {true, "", both, {"i-1", "web", "10.0.0.9", "ubuntu", "ubuntu"}},
      {true, "", {"i-2", "pub", "203.0.113.2", "", "r", "", "ec2-user"}, {"i-2", "pub", "203.0.113.2", "ec2-user", ""}},
      {false, "", {"i-3", "priv", "", "10.0.0.3", "r", "", "root"}, {"i-3", "priv", "10.0.0.3", "root", ""}},
      {false, "", {"i-4", "none", "", "", "r", "", "root"}, {"i-4", "none", "", "root", ""}},
      {false, " \t ", both, {"i-1", "web", "203.0.113.9", "ubuntu", "ubuntu"}},
      {false, " admin ", both, {"i-1", "web", "203.0.113.9", "admin", "ubuntu"}},
      {false, "\nadmin", both, {"i-1", "web", "203.0.113.9", "\nadmin", "ubuntu"}},  // line breaks stay
  };
  for (const auto& c : cases) {
    hosts::CloudInventory i = inventory(CloudProvider::kAws);
    i.privateAddresses = c.privateAddresses;
    i.user = c.inventoryUser;
    EXPECT_EQ(c.machine.listed(i), c.listed) << c.machine.id << " user '" << c.inventoryUser << "'";
  }
}

}  // namespace
}  // namespace norvo::cloud
