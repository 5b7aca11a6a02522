/*
 * Checks the folder rules against real folders, links and files inside a test folder, comparing
 * whole error texts so that the reason for each refusal is tested too. The first test calls
 * ensurePrivateDir() directly; the other two go through Place::dir() with environment variables
 * steering where it looks. Some cases depend on who runs them: root can give folders away to
 * another uid, while an ordinary user needs a folder that the system already owns.
 */
#include "engine/keeper/folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "base/testing/scoped_env.h"
#include "engine/keeper/keeper_test_support.h"

namespace norvo::keeper {
namespace {

using base::testing::ScopedEnv;
using test_support::Folder;

// Reads a link's own mode, not its target's, and keeps the sticky and set-id bits. If lstat fails,
// the zeroed struct gives 0, which matches none of the modes expected here.
mode_t modeOf(const std::string& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(KeepersFolder, EnsurePrivateDirCreatesPrivateFoldersAndRefusesOthers) {
  Folder f;
  const std::string made = f.at("new");
  ASSERT_TRUE(ensurePrivateDir(made));
  EXPECT_EQ(modeOf(made), 0700u);
  EXPECT_TRUE(ensurePrivateDir(made)) << "an existing private folder is fine";

  const std::string open = f.at("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  // mkdir's mode is cut by the umask (0755 under 077 becomes 0700), so chmod sets the exact bits
  // the case needs.
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  const std::string groupOnly = f.at("group");
  ASSERT_EQ(::mkdir(groupOnly.c_str(), 0700), 0);
  // One group bit is enough to be refused: 0710 & 0077 leaves 0010.
  ASSERT_EQ(::chmod(groupOnly.c_str(), 0710), 0);
  const std::string link = f.at("link");
  ASSERT_EQ(::symlink(made.c_str(), link.c_str()), 0);
  const std::string file = f.at("file");
  std::ofstream(file) << "x";
  // Another user's folder: made and given away when running as root, else
  // one the system owns.
  std::string foreign = "/";
  // For an ordinary user "/" serves, as it belongs to uid 0. Its owner is checked before its mode,
  // so the error expected below is the one about the owner.
  uid_t foreignUid = 0;
  if (::geteuid() == 0) {
    foreign = f.at("foreign");
    foreignUid = 65534;
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), foreignUid, foreignUid), 0);
  }

  // One row for each way to be refused: mode, file type, owner, and a mkdir that fails because a
  // plain file stands where the parent should be.
  struct Case {
    std::string folder;
    std::string error;
  } cases[] = {
      {open, "keeper: " + open + " has mode 755; it must not be accessible to group or others"},
      {groupOnly, "keeper: " + groupOnly + " has mode 710; it must not be accessible to group or others"},
      {link, "keeper: " + link + " is not a directory"},
      {file, "keeper: " + file + " is not a directory"},
      {foreign, "keeper: " + foreign + " is owned by uid " + std::to_string(foreignUid) + ", not by the current user"},
      {file + "/sub", "keeper: create " + file + "/sub: not a directory"},
  };
  for (const auto& c : cases) {
    auto r = ensurePrivateDir(c.folder);
    ASSERT_FALSE(r) << c.folder;
    EXPECT_EQ(r.error().text(), c.error);
  }
  // Judged, never repaired.
  EXPECT_EQ(modeOf(open), 0755u);
}

TEST(KeepersFolder, PlaceFindsTheStateFolderOrTheOverride) {
  Folder f;
  const Place place{"tovrel", "Tovrel", "NORVO_TEST_KEEPERS"};

  {
    // The override wins and is judged as it is.
    const std::string open = f.at("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    ScopedEnv override("NORVO_TEST_KEEPERS", open);
    auto dir = place.dir();
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().text(), "keeper: " + open + " has mode 755; it must not be accessible to group or others");
  }
  {
    ScopedEnv override("NORVO_TEST_KEEPERS", "");  // empty: as if unset
    ScopedEnv state("XDG_STATE_HOME", f.at("state"));
    auto dir = place.dir();
    ASSERT_TRUE(dir) << dir.error().text();
    EXPECT_EQ(*dir, f.at("state/tovrel/keepers"));
    // Nothing existed under "state" before this call, so these modes show that each level was
    // created private, not merely accepted.
    for (const char* made : {"state", "state/tovrel", "state/tovrel/keepers"}) EXPECT_EQ(modeOf(f.at(made)), 0700u);
  }
  {
    // Without XDG_STATE_HOME (a relative one is ignored), under the home folder.
    ScopedEnv override("NORVO_TEST_KEEPERS", std::nullopt);
    // Without a leading slash the value is dropped and the path is built from HOME, whose folder
    // does not exist yet either and is created on the way.
    ScopedEnv state("XDG_STATE_HOME", "relative/state");
    ScopedEnv home("HOME", f.at("home"));
    auto dir = place.dir();
    ASSERT_TRUE(dir) << dir.error().text();
    EXPECT_EQ(*dir, f.at("home/.local/state/tovrel/keepers"));
  }
  {
    ScopedEnv state("XDG_STATE_HOME", f.at("state"));
    // Works on the folders an earlier block left behind. The keepers folder below is still 0700,
    // so the error shows that its parent is judged as well, and first.
    ASSERT_EQ(::chmod(f.at("state/tovrel").c_str(), 0750), 0);
    auto dir = place.dir();
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().text(),
              "keeper: " + f.at("state/tovrel") + " has mode 750; it must not be accessible to group or others");
  }
  // An empty override skips the environment lookup, and the missing name fails before any home
  // folder is looked for.
  auto unnamed = Place{"tovrel", "", ""}.dir();
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().text(), "keeper: no Application Support folder name");
}

// Another user who can write a folder above the keepers folder could rename
// the user's folders away and put their own in place.
TEST(KeepersFolder, NoFolderAboveMayBeAnotherUsersToChange) {
  Folder f;
  const Place place{"tovrel", "Tovrel", "NORVO_TEST_KEEPERS"};
  ScopedEnv override("NORVO_TEST_KEEPERS", std::nullopt);
  const std::string shared = f.at("shared"), sticky = f.at("sticky");
  // The home lies inside the folder open to everybody, so the same bad parent can be tried from
  // outside the home and from within it.
  ScopedEnv home("HOME", shared + "/home");
  for (const std::string& folder : {shared, sticky}) ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  // The leading 1 is the sticky bit. The owner is whoever runs the test, so this row passes for
  // root and fails for others.
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);

  struct Case {
    std::string state;
    std::string error;  // empty: accepted
  } cases[] = {
      {shared + "/state", "keeper: " + shared + " has mode 777; it must not be writable by group or others"},
      {shared + "/state/deeper", "keeper: " + shared + " has mode 777; it must not be writable by group or others"},
      // A sticky folder is fine only as root's (like /tmp): its owner may rename what is in it.
      {sticky + "/state",
       ::geteuid() == 0 ? "" : "keeper: " + sticky + " has mode 1777; it must not be writable by group or others"},
      // Inside the home folder only the folders up to the home count.
      {shared + "/home/state", ""},
  };
  // In the first row the climb passes tovrel and state, then fails at the shared folder with mode
  // 777. In the last it passes tovrel and state and stops at home, so the shared folder is not
  // judged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    ScopedEnv state("XDG_STATE_HOME", c.state);
    auto dir = place.dir();
    if (c.error.empty()) {
      EXPECT_TRUE(dir) << dir.error().text();
    } else {
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error().text(), c.error);
    }
  }
  // Needs root, since an ordinary user cannot chown a folder to another uid.
  if (::geteuid() == 0) {
    const std::string given = f.at("given");
    // Mode 0755 passes the write check, which leaves the owner as the one reason to refuse this
    // folder.
    ASSERT_EQ(::mkdir(given.c_str(), 0755), 0);
    ASSERT_EQ(::chown(given.c_str(), 65534, 65534), 0);
    ScopedEnv state("XDG_STATE_HOME", given + "/state");
    ASSERT_EQ(::mkdir((given + "/state").c_str(), 0700), 0);
    auto dir = place.dir();
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().text(), "keeper: " + given + " is owned by uid 65534, not by the current user");
  }
}

}  // namespace
}  // namespace norvo::keeper
