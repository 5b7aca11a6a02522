#include "engine/host/procs/procs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace norvo::procs {
namespace {

namespace fs = std::filesystem;

TEST(Procs, MineHoldsThisProcessAndItsExecutableReadsBack) {
  const auto pids = mine();
  ASSERT_TRUE(pids.has_value());
  EXPECT_TRUE(std::is_sorted(pids->begin(), pids->end()));
  EXPECT_NE(std::find(pids->begin(), pids->end(), ::getpid()), pids->end());
  EXPECT_EQ(executable(::getpid()), fs::read_symlink("/proc/self/exe").string());
}

TEST(Procs, ExecutableOfAMissingProcessIsEmpty) {
  EXPECT_EQ(executable(0), "");
  EXPECT_EQ(executable(-5), "");
  EXPECT_EQ(executable(0x3fffffff), "");
}

// A process table of three processes, two of them run by user 1000 with
// other real users; entries that are not processes are skipped.
TEST(Procs, MineGoesByTheEffectiveUser) {
  const fs::path root = fs::temp_directory_path() / ("procs-" + std::to_string(::getpid()));
  auto add = [&](const std::string& name, const std::string& status) {
    fs::create_directories(root / name);
    std::ofstream(root / name / "status") << status;
  };
  add("12", "Name:\tsh\nUid:\t1000\t1000\t1000\t1000\n");
  add("7", "Name:\tsu\nUid:\t0\t1000\t0\t1000\n");
  add("9", "Name:\tsudo\nUid:\t1000\t0\t0\t0\n");
  add("self", "Uid:\t1000\t1000\t1000\t1000\n");
  fs::create_directories(root / "30");  // ended while the table was read: no status file
  EXPECT_EQ(detail::mine(root.string(), 1000), (std::vector<pid_t>{7, 12}));
  EXPECT_EQ(detail::mine((root / "absent").string(), 1000), std::nullopt);
  fs::remove_all(root);
}

}  // namespace
}  // namespace norvo::procs
