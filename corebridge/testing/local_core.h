// Tests only: a home of the test's own for the real core and the keepers it
// starts, the Start message that points the core at it, and the clean-up of
// every keeper the test left behind (the core's stop leaves shells running
// in their keepers).
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/private_file.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "engine/keeper/testing/end_keepers.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::corebridge::testing {

inline const std::string kKeeperProgram = NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper";

// The keepers `tovrel-keeper list` names, as it prints them (ended ones too);
// empty when it printed nothing readable.
inline nlohmann::json listedKeepers() {
  FILE* pipe = ::popen((kKeeperProgram + " list 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return nlohmann::json::array();
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ::pclose(pipe);
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return nlohmann::json::array();
  return json.value("keepers", nlohmann::json::array());
}

class LocalCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "home"}) {
      std::filesystem::create_directories(root_.path() / name);
      if (name[0] == 'X') env_.emplace_back(name, (root_.path() / name).string());
    }
    env_.emplace_back("HOME", (root_.path() / "home").string());
    env_.emplace_back("TOVREL_RUNTIME_DIR", keepers());
  }
  // The environment goes back as it was: a later test of the binary would
  // otherwise write into this test's folders after they are removed.
  void TearDown() override {
    killKeepers();
    env_.clear();
  }

  std::string keepers() const { return (root_.path() / "keepers").string(); }
  // The folder that holds the test's homes and keepers.
  const std::filesystem::path& root() const { return root_.path(); }

  static core::v1::Start startMessage() {
    core::v1::Start s;
    s.set_app_name("Norvo");
    s.set_app_version("0.1.0");
    s.set_keeper_path(kKeeperProgram);
    s.set_keepers_folder("tovrel");
    s.set_keepers_override("TOVREL_RUNTIME_DIR");
    s.set_build("test-build");
    s.set_device_name("test laptop");
    s.set_device_id("device-1");
    return s;
  }

  // A request to open a local terminal running `argv`.
  static core::v1::AppToCore openLocal(std::uint64_t id, std::vector<std::string> argv) {
    core::v1::AppToCore m;
    auto* open = m.mutable_open_local();
    open->set_terminal_id(id);
    for (auto& word : argv) open->add_argv(std::move(word));
    open->set_columns(80);
    open->set_rows(24);
    return m;
  }

  static core::v1::AppToCore ack(const terminal::v1::TerminalFrame& frame) {
    core::v1::AppToCore m;
    m.mutable_ack()->set_terminal_id(frame.terminal_id());
    m.mutable_ack()->set_seq(frame.seq());
    return m;
  }

  // Ends every keeper of the folder and its program's session.
  void killKeepers() const {
    keeper::testing::endKeepersIn(keepers());
  }

 private:
  base::testing::TempDir root_{"nv-corebridge"};
  std::deque<base::testing::ScopedEnv> env_;  // a deque: ScopedEnv does not move
};

}  // namespace norvo::corebridge::testing
