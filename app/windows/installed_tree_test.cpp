// The tree `make install` lays out, staged in a DESTDIR: its files, its menu
// entry, and the installed norvo started with the build folder hidden, so it
// can only find its keeper and resources beside itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QJsonDocument>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/windows/testing/norvo_run.h"
#include "session/testing/loopback_host.h"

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

// The core puts the keeper on a host from the host keepers beside the
// installed keeper: with the build folder hidden there is nowhere else.
TEST_F(InstalledTreeIntegration, AKeptShellOnAnSshHostRunsTheInstalledHostKeeper) {
  sshc::testing::TestHost host;
  ASSERT_TRUE(host.running()) << host.sshd().log();
  host.setShell("/bin/bash");
  const fs::path home = root_.path() / "home";
  session::testing::giveLoginKey(host, home.string());
  const std::string port = std::to_string(host.sshd().port());
  // The host's key is known, so the only question is the first connection's.
  const fs::path support = root_.path() / "data" / "norvo";
  fs::create_directories(support);
  fs::permissions(support, fs::perms::owner_all);
  std::ofstream(support / "known_hosts") << "[127.0.0.1]:" << port << " " << host.sshd().publicKey();
  fs::permissions(support / "known_hosts", fs::perms::owner_read | fs::perms::owner_write);
  start({}, installedNorvo());
  focusWindow();
  // The hosts page's search takes the typed destination; Return connects and
  // the first connection's question takes its last choice, "Keep Shells Running".
  ASSERT_TRUE(eventually([&] { return state()["hostsSearch"].isObject(); })) << errors();
  clickAt(state()["hostsSearch"].toObject());
  type(std::string(sshc::testing::kTestUser) + "@127.0.0.1:" + port);
  // Return goes to the question only once it has the keyboard.
  ASSERT_TRUE(eventually([&] {
    return asks("Keep shells running on 127.0.0.1?") && state()["focusName"].toString() == "dialog.card";
  }))
      << QJsonDocument(state()).toJson().toStdString() << errors();
  keys({"key", "Return"});
  ASSERT_TRUE(eventually([&] { return desks().size() == 1 && desks()[0].size() == 1 && !desks()[0][0].keeper.empty(); }))
      << QJsonDocument(state()).toJson().toStdString() << errors() << host.sshd().log();
  type("echo \"$(id -un)-$((6*7))\"");
  EXPECT_TRUE(eventually([&] { return screensShow({{"norvo-42"}}); }))
      << QJsonDocument(state()).toJson().toStdString();

  // The keeper on the host is the installed host keeper, under its build name.
  std::ifstream buildFile(prefix() / "libexec/norvo/host-keepers/build");
  std::string build;
  std::getline(buildFile, build);
  const fs::path placed = fs::path(host.home()) / ".local/share/tovrel" / build / "tovrel-keeper";
  ASSERT_TRUE(fs::exists(placed)) << build;
  const auto same = sshc::testing::run("gzip -dc " + (prefix() / "libexec/norvo/host-keepers/tovrel-keeper-linux-amd64.gz").string() +
                                       " | cmp - " + placed.string());
  EXPECT_EQ(same.status, 0) << same.output;
  norvo_.reset();
  session::testing::endHostKeepers(host);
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
