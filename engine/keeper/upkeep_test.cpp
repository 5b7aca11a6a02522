// A running keeper keeps its description current and its files findable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "engine/keeper/keeper_test_support.h"
#include "engine/keeper/listing.h"

namespace norvo::keeper {
namespace {

using namespace test_support;

std::optional<Description> descriptionIfAny(const Config& cfg) {
  auto d = parseDescription(slurp(descriptionPath(cfg.socket)));
  if (!d) return std::nullopt;
  return std::move(*d);
}

bool allThere(const Config& cfg) {
  for (const auto& path : {cfg.socket, joinPath(cfg.socket), descriptionPath(cfg.socket)})
    if (!exists(path)) return false;
  return true;
}

// The holder's connection still carries input and output.
void stillWorks(Client& c, const std::string& tag) {
  c.type("echo " + tag + "-$((7*6))\n");
  readUntil(c, tag + "-42");
}

TEST(UpkeepIntegration, TheDescriptionShowsTheScreensLastLinesTitleAndStatus) {
  Kept s;
  s.holder.type("clear; printf '\\033]2;my title\\007\\033]7501;id=a:state=done\\007first\\n\\nok\\n'\n");
  std::optional<Description> d;
  ASSERT_TRUE(eventually([&] {
    d = descriptionIfAny(s.cfg);
    return d && !d->preview.empty() && d->preview.back() == "$";
  })) << slurp(descriptionPath(s.cfg.socket));
  EXPECT_EQ(d->preview, (std::vector<std::string>{"first", "", "ok", "$"}));
  EXPECT_EQ(d->screenTitle, "my title");
  EXPECT_EQ(d->status, "done");
  EXPECT_FALSE(d->fullScreen);

  s.holder.type("printf '\\033[?1049h\\033[Hfull'; read x\n");
  ASSERT_TRUE(eventually([&] {
    d = descriptionIfAny(s.cfg);
    return d && d->fullScreen;
  })) << slurp(descriptionPath(s.cfg.socket));
  EXPECT_EQ(d->preview, (std::vector<std::string>{"full"}));
}

TEST(UpkeepIntegration, FilesRemovedComeBackAtOnceOnSigusr1) {
  Kept s;
  Client watcher = Client::dial(joinPath(s.cfg.socket));
  readReplay(watcher);
  // Nothing more to write down: the watcher is in the description and the
  // prompt in its preview.
  ASSERT_TRUE(eventually([&] {
    auto d = descriptionIfAny(s.cfg);
    return d && d->watchers.size() == 1 && d->preview == std::vector<std::string>{"$"};
  })) << slurp(descriptionPath(s.cfg.socket));

  // A description that does not parse is not believed, but the keeper that
  // listens under its name is not buried for it; its files, removed by
  // hand, come back.
  std::ofstream(descriptionPath(s.cfg.socket), std::ios::trunc) << "{broken";
  EXPECT_TRUE(list(s.folder.path).empty());
  EXPECT_TRUE(exists(s.cfg.socket));
  for (const auto& path : {s.cfg.socket, joinPath(s.cfg.socket), descriptionPath(s.cfg.socket)})
    ASSERT_EQ(::unlink(path.c_str()), 0) << path;

  ::kill(s.keeper.pid, SIGUSR1);
  // Well within the regular check's period, so the signal brought them.
  ASSERT_TRUE(eventually([&] { return allThere(s.cfg); }, std::chrono::seconds(5)));
  for (const auto& path : {s.cfg.socket, joinPath(s.cfg.socket)}) {
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  auto listed = list(s.folder.path);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].keeperId, kId);

  // Connections made before go on; new ones come in on the new sockets.
  stillWorks(s.holder, "old");
  readUntil(watcher, "old-42");
  Client late = Client::dial(joinPath(s.cfg.socket));
  readReplay(late);
  Client holder = Client::dial(s.cfg.socket);
  readReplay(holder);
  stillWorks(holder, "new");
  readUntil(late, "new-42");

  // Even the whole folder, made again private. The keeper may write its
  // description into it while it is being removed.
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    std::filesystem::remove_all(s.folder.path, ec);
    return !ec;
  }));
  ::kill(s.keeper.pid, SIGUSR1);
  ASSERT_TRUE(eventually([&] { return allThere(s.cfg); }, std::chrono::seconds(5)));
  struct stat st;
  ASSERT_EQ(::stat(s.folder.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  stillWorks(holder, "again");
  Client last = Client::dial(s.cfg.socket);
  readReplay(last);
  stillWorks(last, "last");
}

TEST(UpkeepIntegration, ADeletedSocketIsListenedOnAgainWithinThePeriod) {
  Kept s;
  ASSERT_EQ(::unlink(s.cfg.socket.c_str()), 0);
  ASSERT_TRUE(eventually([&] { return exists(s.cfg.socket); }, kReachableEvery + std::chrono::seconds(5)));
  Client again = Client::dial(s.cfg.socket);
  readReplay(again);
  stillWorks(again, "back");
}

TEST(UpkeepIntegration, FilesAndFoldersAreTouchedAtStart) {
  Folder f;
  const std::string keepers = f.at("keepers");
  ASSERT_EQ(::mkdir(keepers.c_str(), 0700), 0);
  const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.path.c_str(), long_ago, 0), 0);
  Config cfg = shellConfig(f);
  cfg.socket = keepers + "/" + kId + ".sock";
  KeeperProcess k = KeeperProcess::launch(cfg);
  ASSERT_EQ(k.answer, "ready");
  // The folder above the keepers folder changes only by the touch.
  ASSERT_TRUE(eventually([&] {
    struct stat st;
    return ::stat(f.path.c_str(), &st) == 0 && st.st_mtime > std::time(nullptr) - 60;
  }));
}

}  // namespace
}  // namespace norvo::keeper
