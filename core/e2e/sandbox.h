// Tests only: a test's own home, XDG folders and keepers folder under a
// fresh temporary folder, set in the environment for the core and the
// keepers it starts. When it goes it ends every keeper of its folder and
// that keeper's shell session, whatever state the test left them in, and
// removes the folder.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/private_file.h"
#include "base/testing/temp_dir.h"
#include "engine/keeper/testing/end_keepers.h"

namespace norvo::e2e {

class Sandbox {
 public:
  explicit Sandbox(const std::string& prefix) : dir_(prefix) {
    root_ = dir_.path().string();
    std::filesystem::create_directories(home());
    for (const char* name : {"XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      const std::string folder = root_ + "/" + name;
      std::filesystem::create_directories(folder);
      ::setenv(name, folder.c_str(), 1);
    }
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("TOVREL_RUNTIME_DIR", keepers().c_str(), 1);
  }
  ~Sandbox() { killKeepers(); }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  std::string home() const { return root_ + "/home"; }
  std::string keepers() const { return root_ + "/keepers"; }

  void killKeepers() const {
    keeper::testing::endKeepersIn(keepers());
  }

 private:
  base::testing::TempDir dir_;
  std::string root_;
};

}  // namespace norvo::e2e
