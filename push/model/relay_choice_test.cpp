// Which relay the device uses: the one typed, else the signed-in sync
// service's (the relay under that norvo-server's address, trusted as the
// service is), and what the notification service is given of it.
#include "push/model/relay_choice.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"

namespace norvo::push {
namespace {

TEST(RelayChoice, TheTypedRelayElseTheSyncServicesAndWhatTheServiceIsGiven) {
  base::testing::TempDir dir("relay-choice");
  auto defaults = std::make_shared<platform::MemoryDefaults>();
  std::optional<ChosenRelay> sync;
  RelayChoice choice({defaults, dir.str(), nullptr, [&] { return sync; }});
  EXPECT_EQ(choice.inUse(), std::nullopt);

  sync = ChosenRelay{"https://sync.example:8443/", platform::RelayTrust::pinned("AB:CD"), false};
  EXPECT_EQ(choice.inUse(),
            (ChosenRelay{"https://sync.example:8443/relay", platform::RelayTrust::pinned("AB:CD"), true}));

  defaults->setString(RelayChoice::kURLKey, "https://relay.example/relay");
  defaults->setString(RelayChoice::kCAKey, "/etc/norvo/ca.pem");
  int told = 0;
  auto watch = choice.changes().subscribe([&] { ++told; });
  EXPECT_EQ(choice.inUse(),
            (ChosenRelay{"https://relay.example/relay", platform::RelayTrust::signedBy("/etc/norvo/ca.pem"), false}));
  choice.forget();
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(choice.inUse()->fromSync);

  // Shared while on, as the service reads it; gone once off.
  ASSERT_TRUE(choice.share(choice.inUse()));
  auto shared = platform::readRelaySettings(dir.str());
  ASSERT_TRUE(shared && *shared);
  EXPECT_EQ((*shared)->base, "https://sync.example:8443/relay");
  EXPECT_EQ((*shared)->trust, platform::RelayTrust::pinned("AB:CD"));
  EXPECT_EQ(std::filesystem::status(dir.path() / std::string(platform::kRelaySettingsFile)).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(choice.share(std::nullopt));
  EXPECT_EQ(platform::readRelaySettings(dir.str()).value(), std::nullopt);
}

}  // namespace
}  // namespace norvo::push
