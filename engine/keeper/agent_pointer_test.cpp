#include "engine/keeper/agent_pointer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "engine/keeper/state_files.h"

namespace norvo::keeper {
namespace {

namespace fs = std::filesystem;

struct AgentFolder {
  std::string dir;
  std::string socket;
  AgentFolder() {
    char tmpl[] = "/tmp/norvo-agent-XXXXXX";
    dir = ::mkdtemp(tmpl);
    socket = dir + "/0123456789abcdef.sock";
  }
  ~AgentFolder() { fs::remove_all(dir); }
  std::string link() const { return agentPath(socket); }
};

TEST(AgentPointer, RepointedLinkSurvivesTheEarlierAttachEnding) {
  AgentFolder f;
  std::ofstream(f.socket).put('x');  // stands for the keeper's socket: only its existence counts
  ASSERT_TRUE(pointAgent(f.socket, "/run/agent-a"));
  EXPECT_EQ(fs::read_symlink(f.link()), "/run/agent-a");
  ASSERT_TRUE(pointAgent(f.socket, "/run/agent-b"));
  EXPECT_EQ(fs::read_symlink(f.link()), "/run/agent-b");
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.link().append(".tmp"))));

  ASSERT_TRUE(unpointAgent(f.socket, "/run/agent-a"));
  EXPECT_EQ(fs::read_symlink(f.link()), "/run/agent-b");
  ASSERT_TRUE(unpointAgent(f.socket, "/run/agent-b"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.link())));
  EXPECT_TRUE(unpointAgent(f.socket, "/run/agent-b"));  // nothing left to remove

  struct stat st;
  ASSERT_EQ(::stat(agentLockPath(f.socket).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AgentPointer, NothingIsMadeForAKeeperThatIsGone) {
  AgentFolder f;
  EXPECT_FALSE(pointAgent(f.socket, "/run/agent-a"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.link())));
  EXPECT_FALSE(fs::exists(agentLockPath(f.socket)));
}

}  // namespace
}  // namespace norvo::keeper
