// `tovrel-keeper push` as the app runs it on this computer, on the real files
// of a push folder named by TOVREL_PUSH_DIR.
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "engine/cmd/tovrel-keeper/test_support.h"
#include "engine/host/push/testing/command_table.h"

namespace norvo::tovrelkeeper {
namespace {

using namespace testing;

class LocalPlace final : public push::testing::Place {
 public:
  push::testing::Outcome push(const std::vector<std::string>& args, const std::string& input) override {
    std::vector<std::string> all{"push"};
    all.insert(all.end(), args.begin(), args.end());
    Ran r = run(all, input, {"TOVREL_PUSH_DIR=" + folder()});
    // Every failure of the subcommand, usage ones included, exits with 1.
    EXPECT_EQ(r.status, r.err.empty() ? 0 : 1) << r.err;
    EXPECT_EQ(r.status == 0 ? r.err : r.out, "");
    return {r.status == 0, push::testing::trimmed(r.out), push::testing::trimmed(r.err)};
  }
  std::string folder() const override { return dir_.str() + "/push"; }
  void own(const std::string&) override {}

 private:
  base::testing::TempDir dir_{"push"};
};

TEST(PushCommand, RegistrationsOnThisComputer) {
  LocalPlace place;
  push::testing::runCommandTable(place);
}

TEST(PushCommand, TheDefaultFolderIsUnderHome) {
  base::testing::TempDir home("home");
  Ran r = run({"push", "add"}, push::testing::addRequest("device-tag-1", "https://relay.example"),
              {"TOVREL_PUSH_DIR", "HOME=" + home.str()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(home.str() + "/.local/share/tovrel-push/device-tag-1.json"));
}

}  // namespace
}  // namespace norvo::tovrelkeeper
