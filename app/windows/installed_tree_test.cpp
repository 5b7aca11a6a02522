// The tree `make install` lays out, staged in a DESTDIR: its files, its menu
// entry, and the installed norvo started with the build folder hidden, so it
// can only find its keeper and resources beside itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QJsonDocument>
#include <filesystem>
#include <string>
#include <vector>

#include "app/windows/testing/norvo_run.h"

namespace norvo::app_windows {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::eventually;

class InstalledTreeIntegration : public testing::NorvoIntegration {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "hiding the build folder needs a mount namespace of its own (root)";
    NorvoIntegration::SetUp();
    // The install script itself, so that the test's manifest does not take
    // the place of the one `make uninstall` reads.
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    testing::Child install({"cmake", "-DCMAKE_INSTALL_PREFIX=/usr", "-DCMAKE_INSTALL_COMPONENT=Unspecified", "-P",
                            NORVO_BINARY_DIR "/cmake_install.cmake"},
                           {"PATH=/usr/bin:/bin", "DESTDIR=" + (root_.path() / "stage").string()}, quiet);
    ::close(quiet);
    ASSERT_EQ(install.wait(120s), 0);
  }
  fs::path prefix() const { return root_.path() / "stage" / "usr"; }
  // The installed norvo in a mount namespace where the build folder is an
  // empty file system.
  std::vector<std::string> installedNorvo() const {
    return {"unshare", "--mount", "--", "sh", "-c", "mount -t tmpfs none \"$0\" && exec \"$1\"", NORVO_BINARY_DIR,
            (prefix() / "bin" / "norvo").string()};
  }
  bool exitedCleanly() {
    const int status = norvo_->wait(0ms);
    return status == -1 || (WIFEXITED(status));
  }
};

TEST_F(InstalledTreeIntegration, HoldsTheProgramKeepersResourcesAndAValidMenuEntry) {
  for (const char* file : {"bin/norvo", "libexec/norvo/tovrel-keeper",
                           "libexec/norvo/host-keepers/tovrel-keeper-linux-amd64.gz", "libexec/norvo/host-keepers/build",
                           "share/norvo/TerminalKit/Licences/manifest.json", "share/applications/norvo.desktop",
                           "share/icons/hicolor/scalable/apps/norvo.svg", "share/icons/hicolor/48x48/apps/norvo.png",
                           "share/icons/hicolor/256x256/apps/norvo.png"}) {
    EXPECT_TRUE(fs::exists(prefix() / file)) << file;
  }
  EXPECT_FALSE(fs::is_empty(prefix() / "share/norvo/TerminalKit/Themes"));
  EXPECT_GT(fs::file_size(prefix() / "libexec/norvo/host-keepers/build"), 1u);
  testing::Child validate({"desktop-file-validate", (prefix() / "share/applications/norvo.desktop").string()},
                          {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(validate.wait(), 0);
}

TEST_F(InstalledTreeIntegration, TheInstalledProgramShowsAKeptShellWithTheBuildFolderHidden) {
  start({}, installedNorvo());
  // A first start shows the hosts page; New Desk opens the first shell.
  focusWindow();
  keys({"key", "ctrl+alt+shift+t"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"nv$"}}); }))
      << QJsonDocument(state()).toJson().toStdString() << errors();
  EXPECT_EQ(state()["unavailable"].toString().toStdString(), "");
}

TEST_F(InstalledTreeIntegration, AMissingKeeperOrResourceFolderSaysSoWithoutACrash) {
  const fs::path keeper = prefix() / "libexec/norvo/tovrel-keeper";
  fs::rename(keeper, root_.path() / "keeper-aside");
  start({}, installedNorvo());
  ASSERT_TRUE(eventually([&] { return !state()["unavailable"].toString().isEmpty(); }))
      << QJsonDocument(state()).toJson().toStdString() << errors();
  EXPECT_TRUE(exitedCleanly());
  norvo_.reset();

  fs::rename(root_.path() / "keeper-aside", keeper);
  fs::rename(prefix() / "share/norvo/TerminalKit", root_.path() / "resources-aside");
  start({}, installedNorvo());
  ASSERT_TRUE(eventually([&] { return errors().find("unable to find bundle named TerminalKit_TerminalKit") != std::string::npos; }))
      << errors();
  EXPECT_TRUE(exitedCleanly()) << "the program ends or shows the message; it does not crash";
}

}  // namespace
}  // namespace norvo::app_windows
