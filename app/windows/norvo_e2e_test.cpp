// norvo itself under Xvfb with the real core and keepers, driven by keys
// from xdotool: two desks, one split, a marker typed into each shell; then
// the app killed with SIGKILL, quit with Ctrl+Shift+Q and ended by SIGTERM,
// and each time started again: the same keepers come back in the same desks
// and places, each pane showing its marker.
#include <gtest/gtest.h>

#include <signal.h>

#include <QJsonDocument>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/windows/testing/norvo_run.h"
#include "snippets/snippet_book_store.h"

namespace norvo::app_windows {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::eventually;
using testing::Child;
using testing::NorvoIntegration;

TEST_F(NorvoIntegration, KeptShellsComeBackInTheirPlacesAfterAKillAQuitAndATerminationSignal) {
  start();
  // A first start shows the hosts page; New Desk opens the first shell.
  focusWindow();
  keys({"key", "ctrl+alt+shift+t"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"nv$"}}); })) << desks().size();
  type("echo MARK-ONE");
  ASSERT_TRUE(eventually([&] { return screensShow({{"MARK-ONE\nnv$"}}); }));
  keys({"key", "ctrl+alt+shift+t"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"MARK-ONE"}, {"nv$"}}); }));
  type("echo MARK-TWO");
  keys({"key", "ctrl+shift+d"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"MARK-ONE"}, {"MARK-TWO", "nv$"}}); })) << QJsonDocument(state()).toJson().toStdString();
  type("echo MARK-THREE");
  const std::vector<std::vector<std::string>> marked = {{"MARK-ONE\nnv$"}, {"MARK-TWO\nnv$", "MARK-THREE\nnv$"}};
  ASSERT_TRUE(eventually([&] { return screensShow(marked); }));
  const auto kept = keepers();
  // The save follows the change; the layout names all three keepers.
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(layoutFile());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    for (const auto& d : kept)
      for (const auto& k : d)
        if (text.find(k) == std::string::npos) return false;
    return true;
  }));

  struct End {
    std::string name;
    std::function<void()> end;
  };
  const std::vector<End> ends = {
      {"SIGKILL", [&] { norvo_->kill(SIGKILL); }},
      {"Quit", [&] {
         focusWindow();
         keys({"key", "ctrl+shift+q"});
         // The quit question: Return takes its default, "Quit".
         ASSERT_TRUE(eventually([&] { return alertHasKeys("Quit "); })) << QJsonDocument(state()).toJson().toStdString();
         keys({"key", "Return"});
         EXPECT_EQ(norvo_->wait(), 0);
       }},
      {"SIGTERM", [&] {
         norvo_->kill(SIGTERM);
         EXPECT_EQ(norvo_->wait(), 0);
       }},
  };
  for (const auto& e : ends) {
    SCOPED_TRACE(e.name);
    e.end();
    start();
    EXPECT_TRUE(eventually([&] { return screensShow(marked); })) << QJsonDocument(state()).toJson().toStdString();
    EXPECT_EQ(keepers(), kept);
  }
}

// What only later features need is loaded when first used: a start that
// shows a shell maps neither libcurl (updates, push, cloud hosts, sync),
// nor QtPdf (PDF thumbnails), nor cmark-gfm, which the help book then maps;
// nor libssh (hosts, keys), libsecret and GIO (a keyring, which this
// device's private folder stands in for), PAM (the owner's password) or
// libplist (synced records, colour presets); nor Qt's network library,
// which nothing of the app needs; nor Qt's image-format plugins, which the
// first picture read from a file loads, and a start reads none.
TEST_F(NorvoIntegration, AStartMapsNoLibraryThatOnlyLaterFeaturesNeed) {
  start();
  focusWindow();
  keys({"key", "ctrl+alt+shift+t"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"nv$"}}); }));
  auto mapped = [&](const std::string& library) {
    std::ifstream maps("/proc/" + std::to_string(norvo_->pid()) + "/maps");
    std::string text((std::istreambuf_iterator<char>(maps)), {});
    return text.find("/" + library) != std::string::npos;
  };
  for (const std::string library : {"libcurl.so", "libQt6Pdf.so", "libcmark-gfm", "libssh.so", "libsecret-1.so",
                                     "libgio-2.0.so", "libpam.so", "libplist-2.0.so", "libQt6Network.so", "imageformats/"})
    EXPECT_FALSE(mapped(library)) << library;
  keys({"key", "ctrl+shift+question"});
  EXPECT_TRUE(eventually([&] { return mapped("libcmark-gfm"); })) << QJsonDocument(state()).toJson().toStdString();
}

// A second norvo on this computer, with its own folders and device but the
// same keepers folder, finds the desk the first one arranged among its
// running shells, and a click on it opens both shells in the published
// split. The second starts first, since a start takes every kept shell it
// finds into desks of their own, and the first quits before the click.
TEST_F(NorvoIntegration, ASecondNorvoOnTheSameKeepersOpensTheArrangedDesk) {
  const fs::path second = root_.path() / "second";
  usePerson(second);
  start();
  ASSERT_TRUE(eventually([&] { return state()["hostsSearch"].isObject(); })) << errors();
  auto other = std::move(norvo_);

  usePerson(root_.path());
  start();
  // Its window opens over the second one's; a click there gives it the keyboard.
  ASSERT_TRUE(eventually([&] { return state()["hostsSearch"].isObject(); })) << errors();
  clickAt(state()["hostsSearch"].toObject());
  keys({"key", "ctrl+alt+shift+t"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"nv$"}}); }));
  type("echo LEFT-$((6*7))");
  ASSERT_TRUE(eventually([&] { return screensShow({{"LEFT-42\nnv$"}}); }));
  keys({"key", "ctrl+shift+d"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"LEFT-42", "nv$"}}); }));
  type("echo RIGHT-$((6*7))");
  ASSERT_TRUE(eventually([&] { return screensShow({{"LEFT-42", "RIGHT-42\nnv$"}}); }));
  const auto kept = keepers();
  // Each keeper's own file holds the arrangement once the save has published it.
  ASSERT_TRUE(eventually([&] {
    for (const auto& k : kept.at(0)) {
      std::ifstream in(root_.path() / "keepers" / (k + ".json"));
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      if (text.find("arrangement") == std::string::npos) return false;
    }
    return true;
  }));
  norvo_->kill(SIGTERM);
  ASSERT_EQ(norvo_->wait(), 0);
  norvo_ = std::move(other);

  // The second norvo's running list refreshes by itself; its group of this
  // computer's shells, opened, shows the desk.
  usePerson(second);
  ASSERT_TRUE(eventually([&] { return state()["runningGroups"].toArray().size() == 1; }))
      << QJsonDocument(state()).toJson().toStdString();
  // The running list and the group's page lay themselves out as they
  // fill: each is clicked once it stands still.
  ASSERT_TRUE(clickWhenStill([&] { return state()["runningGroups"].toArray()[0].toObject(); }))
      << QJsonDocument(state()).toJson().toStdString();
  const auto firstCard = [&] {
    const auto cards = state()["deskCards"].toArray();
    return cards.isEmpty() ? QJsonObject() : cards[0].toObject();
  };
  ASSERT_TRUE(eventually([&] { return !firstCard().isEmpty(); })) << QJsonDocument(state()).toJson().toStdString();
  EXPECT_EQ(state()["deskCards"].toArray().size(), 1);
  EXPECT_TRUE(desks().empty());
  ASSERT_TRUE(clickWhenStill(firstCard)) << QJsonDocument(state()).toJson().toStdString();
  ASSERT_TRUE(eventually([&] { return screensShow({{"LEFT-42", "RIGHT-42"}}); }))
      << QJsonDocument(state()).toJson().toStdString();
  EXPECT_EQ(keepers(), kept) << "the same two shells, in their published order";
  EXPECT_TRUE(state()["windows"].toArray()[0].toObject()["desks"].toArray()[0].toObject()["splits"].toBool());
}

// An unreadable host book is asked about on the window once it shows, in the
// program itself under X: the file stays as it was while asked, a click on
// "Read Again" answers it and the question goes; still unreadable, the file
// is left as it was and the next start asks again.
TEST_F(NorvoIntegration, AnUnreadableHostBookIsAskedAboutAndLeftAsItWas) {
  const fs::path book = person_ / "data" / "norvo" / "hosts.json";
  fs::create_directories(book.parent_path());
  fs::permissions(book.parent_path(), fs::perms::owner_all);
  const std::string unreadable = "{\"hosts\": [ not json";
  std::ofstream(book) << unreadable;
  auto slurp = [&] {
    std::ifstream in(book);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const std::string question = "Your hosts could not be read";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    start();
    ASSERT_TRUE(eventually([&] { return asks(question); })) << errors() << QJsonDocument(state()).toJson().toStdString();
    EXPECT_EQ(slurp(), unreadable);
    QJsonObject button;
    ASSERT_TRUE(eventually([&] {
      button = state()["dialogButtons"].toObject()["Read Again"].toObject();
      return !button.isEmpty();
    }));
    clickAt(button);
    ASSERT_TRUE(eventually([&] { return !asks(question); })) << QJsonDocument(state()).toJson().toStdString();
    EXPECT_EQ(slurp(), unreadable);
    norvo_->kill(SIGTERM);
    ASSERT_EQ(norvo_->wait(), 0);
  }
}

// "Paste from History…" in the program itself under X: a text pasted from
// the clipboard once is offered again at the terminal's cursor and, chosen
// with the keyboard, pasted again.
TEST_F(NorvoIntegration, PasteFromHistoryPastesAnEarlierPasteAgain) {
  start();
  focusWindow();
  keys({"key", "ctrl+alt+shift+t"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"nv$"}}); })) << errors();
  Child clip({"/bin/sh", "-c", "printf 'echo HIST-$((6*7))' | xclip -selection clipboard"}, environment());
  ASSERT_EQ(clip.wait(), 0);
  auto runs = [&] {
    const auto now = desks();
    if (now.empty() || now[0].empty()) return 0;
    int n = 0;
    for (std::size_t at = 0; (at = now[0][0].screen.find("\nHIST-42", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  keys({"key", "ctrl+shift+v"});
  keys({"key", "Return"});
  ASSERT_TRUE(eventually([&] { return runs() == 1; })) << QJsonDocument(state()).toJson().toStdString();
  keys({"key", "ctrl+shift+h"});
  // The menu opens at the cursor.
  ASSERT_TRUE(eventually([&] { return menuOpen(); })) << QJsonDocument(state()).toJson().toStdString();
  keys({"key", "Down", "Return"});
  keys({"key", "Return"});
  EXPECT_TRUE(eventually([&] { return runs() == 2; })) << QJsonDocument(state()).toJson().toStdString();
}

// `make screenshots`: the app's own window with a desk of split panes showing
// their prompts, and its settings window.
using NorvoScreenshot = NorvoIntegration;

TEST_F(NorvoScreenshot, TheMainWindowWithSplitPanesAndTheSettingsWindow) {
  const char* folder = std::getenv("NORVO_SCREENSHOT_DIR");
  const fs::path shot = folder != nullptr ? fs::path(folder) / "norvo-main-window.png" : root_.path() / "main.png";
  start({"NORVO_TEST_SCREENSHOT=" + shot.string()});
  focusWindow();
  keys({"key", "ctrl+alt+shift+t"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"nv$"}}); }));
  keys({"key", "ctrl+shift+d"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"nv$", "nv$"}}); }));
  fs::path settings = shot;
  settings.replace_filename("norvo-settings-window.png");
  fs::remove(settings);  // one of an earlier run would tell nothing
  keys({"key", "ctrl+shift+comma"});
  // The app draws the settings window once it is on the screen.
  EXPECT_TRUE(eventually([&] { return fs::exists(settings); }));
  norvo_->kill(SIGTERM);
  EXPECT_EQ(norvo_->wait(), 0);
  EXPECT_TRUE(fs::exists(shot));
  EXPECT_TRUE(fs::exists(settings));
}


// `make screenshots`: the Snippets menu of a local shell, opened from the
// menu bar: the snippets for every host (one titled by its first line, one
// with a literal "&"), not the one for a saved host; then Ctrl+Alt+1 runs
// the first in the shell.
TEST_F(NorvoScreenshot, TheSnippetsMenuOfALocalShell) {
  const char* folder = std::getenv("NORVO_SCREENSHOT_DIR");
  const fs::path shots = folder != nullptr ? fs::path(folder) : root_.path();
  const fs::path menuShot = shots / "norvo-open-menu.png";
  fs::remove(menuShot);
  std::vector<snippets::Snippet> list;
  auto add = [&](std::string name, std::string text, std::vector<snippets::SnippetHost> hosts = {}) {
    snippets::Snippet s;
    s.id = hosts::Uuid::random();
    s.name = std::move(name);
    s.text = std::move(text);
    s.hosts = std::move(hosts);
    s.order = static_cast<double>(list.size() + 1);
    list.push_back(std::move(s));
  };
  add("Say it ran", "echo SNIPPET-$((40+2))");
  add("  ", "\n  ls -la /tmp\n");
  add("Logs & errors", "journalctl -p err -n 20");
  add("Only on the build box", "make -j8", {snippets::SnippetHost::named("build.example.org")});
  // The app's data folder, private as the app makes it.
  fs::create_directories(person_ / "data" / "norvo");
  fs::permissions(person_ / "data" / "norvo", fs::perms::owner_all);
  ASSERT_TRUE(snippets::SnippetBookStore((person_ / "data" / "norvo" / "snippets.json").string()).save({list}));

  start({"NORVO_TEST_SCREENSHOT=" + (shots / "norvo-snippets-window.png").string()});
  focusWindow();
  keys({"key", "ctrl+alt+shift+t"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"nv$"}}); })) << errors();
  ASSERT_TRUE(eventually([&] { return state()["menus"].toObject().contains("Snippets"); }));
  clickAt(state()["menus"].toObject()["Snippets"].toObject());
  EXPECT_TRUE(eventually([&] { return fs::exists(menuShot); })) << errors();
  keys({"key", "Escape"});
  focusWindow();
  keys({"key", "ctrl+alt+1"});
  EXPECT_TRUE(eventually([&] { return screensShow({{"SNIPPET-42\nnv$"}}); })) << QJsonDocument(state()).toJson().toStdString();
}

}  // namespace
}  // namespace norvo::app_windows
