// The linux-arm64 keeper as hosts get it (the packed file, unpacked as the
// install unpacks it), run under qemu's user-mode emulator: one static file
// for aarch64 that names this build and holds a shell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/testing/temp_dir.h"
#include "engine/cmd/tovrel-keeper/command_line.h"
#include "engine/cmd/tovrel-keeper/test_support.h"
#include "engine/keeper/client_start.h"

namespace norvo::tovrelkeeper {
namespace {

using namespace testing;
using ::testing::HasSubstr;

constexpr std::string_view kPacked = TOVREL_KEEPER_ARM64_GZ;
constexpr const char* kEmulator = "qemu-aarch64-static";

class Arm64KeeperIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kPacked.empty()) GTEST_SKIP() << "this build made no linux-arm64 keeper (`make deps` brings the cross compiler)";
    Ran unpacked = runCommand({"sh", "-c", "gzip -dc \"$0\" > \"$1\" && chmod 0755 \"$1\"", std::string(kPacked), program_});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  }

  base::testing::TempDir dir_{"nv-arm64"};
  std::string program_ = (dir_.path() / "tovrel-keeper").string();
};

TEST_F(Arm64KeeperIntegration, IsOneStaticAarch64FileThatNamesThisBuild) {
  Ran file = runCommand({"file", "-L", program_});
  EXPECT_THAT(file.out, HasSubstr("ARM aarch64"));
  EXPECT_THAT(file.out, AnyOf(HasSubstr("statically linked"), HasSubstr("static-pie linked")));
  EXPECT_THAT(file.out, HasSubstr("stripped"));

  Ran version = runCommand({kEmulator, program_, "version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "tovrel-keeper " + std::string(buildName()) + "\n");
}

// Started as `start` starts a keeper, with the emulator in front: without a
// binfmt handler (a container has none) the program could not start itself.
TEST_F(Arm64KeeperIntegration, HoldsAShellThatEchoes) {
  KeepersFolder folder;
  keeper::Config config;
  config.keeperId = "a64a64a64a64a64a";
  config.socket = folder.at(config.keeperId + ".sock");
  config.path = "/bin/sh";
  config.argv = {"sh", "-c", "echo arm$((6 * 7)); exec cat"};
  config.columns = 80;
  config.rows = 24;
  config.build = std::string(buildName());
  auto conn = keeper::start({kEmulator, program_, "keep"}, config, std::chrono::seconds(60));
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_EQ((*conn)->hello().keeperId, config.keeperId);
  EXPECT_EQ((*conn)->hello().columns, 80);
  Watch watch(std::move(*conn));
  EXPECT_TRUE(watch.waitFor("arm42")) << watch.replay() << watch.live();
  ASSERT_TRUE(watch.conn().input("typed through\n"));
  EXPECT_TRUE(watch.waitFor("typed through")) << watch.live();
  ASSERT_TRUE(watch.conn().stop());
  EXPECT_TRUE(watch.waitEnded());
}

}  // namespace
}  // namespace norvo::tovrelkeeper
