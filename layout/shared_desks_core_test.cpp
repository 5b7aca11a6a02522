// A shared desk through the real core and keepers: the arrangement text set
// on two kept local shells comes back with each of them in a fresh core's
// list of kept shells, and rebuilds the desk.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/private_file.h"
#include "core/e2e/app_harness.h"
#include "engine/keeper/state_files.h"
#include "layout/shared_desks.h"

namespace norvo::layout {
namespace {

namespace fs = std::filesystem;
using e2e::App;
using e2e::AppToCore;
using e2e::CoreToApp;
using namespace std::chrono_literals;

const std::string kKeeperProgram = NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper";

// Runs the real core and keeper programs inside a temporary folder. SetUp() points the environment
// there before start() launches anything, and the helpers each wait for the core's answer, so a
// test can use them as plain calls.
class SharedDeskIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string and holds the
    // real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "nv-desk-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    keepers_ = root_ + "/keepers";
    fs::create_directories(root_ + "/home");
    for (const char* name : {"XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      fs::create_directories(root_ + "/" + name);
      ::setenv(name, (root_ + "/" + name).c_str(), 1);
    }
    ::setenv("HOME", (root_ + "/home").c_str(), 1);
    ::setenv("TOVREL_RUNTIME_DIR", keepers_.c_str(), 1);
  }
  // The app goes first, then the keepers, then the folder: the process ids are read from files in
  // that folder, so it must outlive the loop.
  void TearDown() override {
    app_.reset();
    // Ends every keeper the test started, and its keptShell.
    std::error_code ec;
    // With an error code, a folder that was never created gives an empty loop instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(keepers_, ec)) {
      if (entry.path().extension() != ".json") continue;
      auto d = description(entry.path().stem().string());
      if (!d) continue;
      // A negative pid signals the whole process group, which takes the shell's children along.
      // The check matters because kill with 0 would hit the test's own group.
      if (d->pid > 0) ::kill(-static_cast<pid_t>(d->pid), SIGKILL);
      if (d->keeperPid > 0) ::kill(static_cast<pid_t>(d->keeperPid), SIGKILL);
    }
    fs::remove_all(root_, ec);
  }

  core::v1::Ready start() {
    // An earlier App must be reset before this call; otherwise the new one is built while the old
    // one still lives.
    app_ = std::make_unique<App>();
    AppToCore m;
    auto* s = m.mutable_start();
    s->set_app_name("Norvo");
    s->set_keeper_path(kKeeperProgram);
    s->set_keepers_folder("tovrel");
    // Names the variable that SetUp() set, which leads the keepers to the temporary folder.
    s->set_keepers_override("TOVREL_RUNTIME_DIR");
    s->set_device_name("test laptop");
    s->set_device_id("device-1");
    e2e::send(m);
    return app_->waitFor([](const CoreToApp& r) { return r.has_ready(); }, "ready").ready();
  }
  std::string openShell(std::uint64_t id) {
    AppToCore m;
    auto* o = m.mutable_open_local();
    o->set_terminal_id(id);
    o->add_argv("/bin/bash");
    // Without its startup files bash behaves the same on every machine.
    o->add_argv("--norc");
    o->add_argv("--noprofile");
    o->set_columns(80);
    o->set_rows(24);
    e2e::send(m);
    // Waits for the answer with this terminal's id, as messages about other terminals may come in
    // between.
    return app_
        ->waitFor([id](const CoreToApp& r) { return r.has_opened() && r.opened().terminal_id() == id; },
                  "opened " + std::to_string(id))
        .opened()
        .keeper_id();
  }
  void detach(std::uint64_t id) {
    AppToCore m;
    m.mutable_detach()->set_terminal_id(id);
    e2e::send(m);
    app_->waitFor([id](const CoreToApp& r) { return r.has_closed() && r.closed().terminal_id() == id; },
                  "closed " + std::to_string(id));
  }
  // None when the file is missing or does not parse, which keeperHolds() treats as not ready yet
  // and tries again.
  std::optional<keeper::Description> description(const std::string& keeperID) const {
    auto text = base::readFile(keepers_ + "/" + keeperID + ".json");
    if (!text) return std::nullopt;
    auto d = keeper::parseDescription(*text);
    return d ? std::optional(*d) : std::nullopt;
  }
  // The keeper writes its description on its own time: there is no event
  // to wait on, so this polls.
  bool keeperHolds(const std::string& keeperID, const std::string& arrangement) const {
    const auto end = std::chrono::steady_clock::now() + e2e::kDeadline;
    while (std::chrono::steady_clock::now() < end) {
      auto d = description(keeperID);
      // Both must hold in the same description: the text has arrived and the app has let go of the
      // shell.
      if (d && d->meta.arrangement == arrangement && !d->attached) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::string root_;
  std::string keepers_;
  std::unique_ptr<App> app_;
};

SavedPane keptShell(const std::string& keeper, const std::string& tabName) {
  SavedPane p;
  p.keeper = keeper;
  p.tabName = tabName;
  // Set so that there is something to cut: the directory is not shared.
  p.directory = "/tmp";
  return p;
}

TEST_F(SharedDeskIntegration, AnArrangementSetOnTwoKeptShellsRebuildsTheDesk) {
  start();
  const std::string first = openShell(1);
  const std::string second = openShell(2);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());

  SavedPane root;
  root.axis = SplitAxis::kVertical;
  // The second shell comes first, so pane order differs from the order of opening and the last
  // check can tell them apart.
  root.children = {keptShell(second, "logs"), keptShell(first, "editor")};
  root.fractions = {0.4, 0.6};
  auto made = SharedArrangement::make(SavedTab{root, first, "work"}, "5D1E0B7A-2C44-4C8A-9E61-0F3B7C2D9A10", "test laptop");
  ASSERT_TRUE(made);
  ArrangementClock clock;
  // The time is a whole number below 2^53, so a double holds it exactly and it survives the way
  // through JSON.
  const SharedArrangement stamped = clock.stamp(*made, 1765880000123);
  const std::string text = stamped.json();
  // Both shells get the same text, because desks() offers a desk only when two of its keepers are
  // listed with it.
  for (const std::uint64_t id : {1, 2}) {
    AppToCore m;
    m.mutable_set_arrangement()->set_terminal_id(id);
    m.mutable_set_arrangement()->set_arrangement(text);
    e2e::send(m);
  }
  detach(1);
  detach(2);
  // Has to come before the app is reset: the fresh core can only list what the keepers already
  // hold.
  ASSERT_TRUE(keeperHolds(first, text));
  ASSERT_TRUE(keeperHolds(second, text));

  app_.reset();
  const auto ready = start();
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& kept : ready.kept()) {
    EXPECT_EQ(kept.arrangement(), text) << kept.keeper_id();
    listed.emplace_back(kept.keeper_id(), kept.arrangement());
  }
  ASSERT_EQ(listed.size(), 2u);

  const auto desks = SharedDesks::desks(listed);
  ASSERT_EQ(desks.size(), 1u);
  // Compares the time stamp too, not just the id and the tab.
  EXPECT_EQ(desks[0].arrangement, stamped);
  // Members follow the panes of the arrangement, whatever order the core lists the shells in.
  EXPECT_EQ(desks[0].members, (std::vector<std::string>{second, first}));
}

}  // namespace
}  // namespace norvo::layout
