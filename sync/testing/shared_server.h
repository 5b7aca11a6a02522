// The one norvo-server of a test binary: started on first use, stopped when
// the binary ends, so every suite that needs a real service shares it and
// each test signs in an account of its own.
#pragma once

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "server/testing/server_process.h"

namespace norvo::sync::testing {

inline server::testing::ServerProcess& sharedServer() {
  static base::testing::TempDir folder("norvo-sync-server");
  static server::testing::ServerProcess server(NORVO_SERVER_PROGRAM, (folder.path() / "server").string());
  static const bool started = [] {
    if (!server.start()) ADD_FAILURE() << server.startOutput;
    return true;
  }();
  (void)started;
  return server;
}

}  // namespace norvo::sync::testing
