// The agent pointer's lock, and its files at the end of a keeper.
#include "engine/keeper/agent_pointer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "engine/keeper/keeper_test_support.h"

namespace norvo::keeper {
namespace {

using namespace test_support;

std::string target(const std::string& link) {
  char buf[4096];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, static_cast<std::size_t>(n));
}

TEST(AgentPointer, WaitsForTheLockAnotherProcessHolds) {
  Folder f;
  const std::string socket = f.at(kId + ".sock");
  std::ofstream(socket) << "";
  // flock locks belong to the open file, so a second open here stands for another process.
  UniqueFd held(::open(agentLockPath(socket).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  struct stat lockFile;
  ASSERT_EQ(::fstat(held.get(), &lockFile), 0);
  auto pointed = std::async(std::launch::async, [&] { return pointAgent(socket, "/run/a.sock").has_value(); });
  // The kernel lists a waiter on the lock file's inode.
  const std::string waiting = ":" + std::to_string(lockFile.st_ino) + " ";
  EXPECT_TRUE(eventually([&] {
    std::istringstream locks(slurp("/proc/locks"));
    for (std::string line; std::getline(locks, line);)
      if (line.find("-> FLOCK") != std::string::npos && line.find(waiting) != std::string::npos) return true;
    return false;
  }));
  EXPECT_FALSE(exists(agentPath(socket)));
  ::flock(held.get(), LOCK_UN);
  EXPECT_TRUE(pointed.get());
  EXPECT_EQ(target(agentPath(socket)), "/run/a.sock");
  struct stat st;
  ASSERT_EQ(::stat(agentLockPath(socket).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  removeAgent(socket);
  EXPECT_FALSE(exists(agentPath(socket)));
  EXPECT_FALSE(exists(agentLockPath(socket)));
}

}  // namespace
}  // namespace norvo::keeper
