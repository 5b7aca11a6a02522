// Tests only: the loopback hosts a test binary shares, each started on
// first use and stopped when the binary ends.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/testing/process.h"
#include "core/files/host.h"
#include "core/sshc/testing/host.h"

namespace norvo::files::testing {

inline constexpr const char* kSftpSubsystem = "Subsystem sftp /usr/lib/openssh/sftp-server\n";

// A host that serves SFTP.
inline sshc::testing::TestHost& sftpHost() {
  static sshc::testing::TestHost host(kSftpSubsystem);
  return host;
}

// A host without the SFTP subsystem.
inline sshc::testing::TestHost& shellOnlyHost() {
  static sshc::testing::TestHost host;
  return host;
}

// A connection to `host` and the Host opened on it; the error says which failed.
struct Opened {
  std::shared_ptr<sshc::Client> client;
  std::shared_ptr<Host> host;
};
inline base::Result<Opened> openOn(sshc::testing::TestHost& host) {
  auto client = host.dial();
  if (!client) return base::fail("dial", client.error());
  auto made = Host::open(*client);
  if (!made) {
    (*client)->close();
    return base::fail("open", made.error());
  }
  return Opened{*client, *made};
}

// Runs `command` as the test user on `host` (a login shell, with its PATH).
inline std::string asTestUser(sshc::testing::TestHost& host, const std::string& command) {
  auto client = host.dial();
  if (!client) return "dial: " + client.error().text();
  sshc::ClientRunner runner(*client);
  auto ran = sshc::runScript(runner, command);
  (*client)->close();
  if (!ran) return "run: " + ran.error().text();
  return ran->out + ran->err;
}

// Whether a process of this machine runs with exactly these arguments.
inline bool runs(const std::vector<std::string>& argv) { return base::testing::anyProcessRuns(argv); }

}  // namespace norvo::files::testing
