// norvo itself under Xvfb as the desktop meets it: its windows carry its own
// icon and the class its desktop file names; a keyring that never answers
// holds up neither the window nor SIGTERM; closing a tab whose shell runs a
// program asks first, naming it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/windows/testing/norvo_run.h"
#include "base/private_file.h"
#include "platform/testing/private_bus.h"
#include "platform/testing/silent_keyring.h"

namespace norvo::app_windows {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::Child;
using testing::eventually;
using testing::NorvoIntegration;

class DesktopIntegration : public NorvoIntegration {
 protected:
  // What `argv` prints on the test's display.
  std::string output(const std::vector<std::string>& argv) {
    const std::string file = (root_.path() / "output.txt").string();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    {
      Child child(argv, environment(), fd);
      if (fd >= 0) ::close(fd);
      if (child.wait() != 0) return {};
    }
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  bool windowShows() { return state()["hostsSearch"].isObject() || !state()["windows"].toArray().isEmpty(); }
};

TEST_F(DesktopIntegration, TheWindowCarriesNorvosIconAndTheClassOfItsDesktopFile) {
  start();
  ASSERT_TRUE(eventually([&] { return windowShows(); })) << errors();
  std::string id;
  ASSERT_TRUE(eventually([&] {
    std::istringstream(output({"xdotool", "search", "--onlyvisible", "--class", "norvo"})) >> id;
    return !id.empty();
  }));
  const std::string props = output({"xprop", "-id", id, "WM_CLASS", "_NET_WM_ICON"});
  EXPECT_NE(props.find("WM_CLASS(STRING) = \"norvo\", \"norvo\""), std::string::npos) << props.substr(0, 200);
  for (const char* size : {"Icon (16 x 16)", "Icon (32 x 32)", "Icon (64 x 64)"})
    EXPECT_NE(props.find(size), std::string::npos) << size;
  // The desktop file names the same class and icon.
  std::ifstream desktop(NORVO_SOURCE_DIR "/dist/norvo.desktop");
  const std::string entry((std::istreambuf_iterator<char>(desktop)), {});
  EXPECT_NE(entry.find("\nStartupWMClass=norvo\n"), std::string::npos);
  EXPECT_NE(entry.find("\nIcon=norvo\n"), std::string::npos);
}

// On a session bus whose keyring took the name and never answers, the
// window shows within seconds and SIGTERM ends the app: on a first start,
// when the keys then go to private files, and on a later one, when they
// live in that keyring and cannot be had.
TEST_F(DesktopIntegration, AKeyringThatNeverAnswersHoldsUpNeitherTheWindowNorSigterm) {
  platform::testing::PrivateBus bus;
  ASSERT_TRUE(bus.running());
  platform::testing::SilentKeyring keyring(bus.address());
  ASSERT_TRUE(keyring.owning());
  const fs::path data = person_ / "data" / "norvo";
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "the keys live in the keyring" : "a first start");
    if (kept) {
      fs::remove_all(data);
      fs::create_directories(data);
      fs::permissions(data, fs::perms::owner_all);
      ASSERT_TRUE(base::writePrivateFile((data / "secret-store").string(), "secret-service\n"));
    }
    start({"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    // Well past the keyring's answer time (4 s), short of D-Bus's own 25 s
    // time-out, which once bounded the first call and no other.
    ASSERT_TRUE(eventually([&] { return windowShows(); }, 20s)) << errors();
    if (!kept) {
      EXPECT_EQ(base::readFile((data / "secret-store").string()).value_or(""), "files\n");
    }
    norvo_->kill(SIGTERM);
    EXPECT_EQ(norvo_->wait(20s), 0) << errors();
  }
}

// A shell that runs `sleep` in the second tab of a pane asks before Close
// Tab ends it: Escape keeps it, End ends it and the keyboard goes to the
// first tab's shell; "Don't ask again" is kept in the settings file.
TEST_F(DesktopIntegration, ClosingATabWhoseShellRunsAProgramAsksNamingIt) {
  start();
  focusWindow();
  keys({"key", "ctrl+alt+shift+t"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"nv$"}}); })) << errors();
  keys({"key", "ctrl+shift+t"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"nv$", "nv$"}}); })) << errors();
  type("sleep 1000");
  const auto secondProgram = [&] {
    const auto panes = state()["windows"].toArray()[0].toObject()["desks"].toArray()[0].toObject()["panes"].toArray();
    return panes.size() == 2 ? panes[1].toObject()["program"].toString().toStdString() : std::string();
  };
  ASSERT_TRUE(eventually([&] { return secondProgram() == "sleep 1000"; })) << secondProgram();
  const std::string question = "End \u201csleep\u201d?";
  keys({"key", "ctrl+shift+w"});
  ASSERT_TRUE(eventually([&] { return asks(question); })) << QJsonDocument(state()).toJson().toStdString();
  keys({"key", "Escape"});
  ASSERT_TRUE(eventually([&] { return !asks(question); }));
  EXPECT_EQ(desks().at(0).size(), 2u) << "Escape keeps the shell";

  focusWindow();
  keys({"key", "ctrl+shift+w"});
  ASSERT_TRUE(eventually([&] { return asks(question) && state()["dialogButtons"].toObject().contains("End"); }));
  ASSERT_TRUE(state()["dialogButtons"].toObject().contains("Don't ask again"))
      << QJsonDocument(state()["dialogButtons"].toObject()).toJson().toStdString();
  clickAt(state()["dialogButtons"].toObject()["Don't ask again"].toObject());
  clickAt(state()["dialogButtons"].toObject()["End"].toObject());
  ASSERT_TRUE(eventually([&] { return desks().size() == 1 && desks()[0].size() == 1; }))
      << QJsonDocument(state()).toJson().toStdString();
  // What the window manager does as the question goes; the keys then reach the shell left.
  focusWindow();
  type("echo BACK-$((6*7))");
  EXPECT_TRUE(eventually([&] { return screensShow({{"BACK-42"}}); })) << QJsonDocument(state()).toJson().toStdString();
  std::string kept;
  EXPECT_TRUE(eventually([&] {
    std::ifstream settings(person_ / "config" / "norvo" / "settings.json");
    kept.assign(std::istreambuf_iterator<char>(settings), {});
    return kept.find("\"app.askBeforeEndingPrograms\": false") != std::string::npos;
  }, 20s)) << kept;
}

}  // namespace
}  // namespace norvo::app_windows
