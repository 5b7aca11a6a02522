// A real PostgreSQL 15 for one test binary: its own data folder and socket
// folder under the temporary folder, reachable only by a Unix socket, run
// as an unprivileged user when the test runs as root (PostgreSQL refuses
// root). Databases are made per test, so tests never share one.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/testing/private_users.h"
#include "base/testing/temp_dir.h"
#include "server/testing/server_process.h"

namespace norvo::server::testing {

class PostgresServer {
 public:
  static constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";
  static constexpr const char* kUser = "norvo-pgtest";
  static constexpr int kUserId = 4243;

  PostgresServer() {
    if (::geteuid() == 0) {
      // PostgreSQL refuses to run as root: it runs as an account of the
      // test's own, which the machine never sees.
      users_.emplace(scratch_.str(), std::vector<base::testing::PrivateUsers::Account>{{kUser, kUserId}});
      shell({"/bin/chown", "-R", fmt::format("{0}:{0}", kUserId), folder_.str()});
    }
    const RunResult made = as({program("initdb"), "-D", data(), "-A", "trust", "-U", "norvo", "--no-sync",
                               "-E", "UTF8", "--locale", "C"});
    ok = made.status == 0;
    if (!ok) problem = made.out + made.err;
    if (ok) ok = start();
    // PostgreSQL's own words are the reason a test that needs it fails.
    if (!ok) std::cerr << "PostgreSQL did not start:\n" << problem << std::endl;
  }
  ~PostgresServer() { stop(); }

  bool start() {
    const RunResult r = as({program("pg_ctl"), "-D", data(), "-w", "-l", folder_.str() + "/log", "-o",
                            fmt::format("-k {} -c listen_addresses='' -F", folder_.str()), "start"});
    if (r.status != 0) problem = r.out + r.err;
    return r.status == 0;
  }
  void stop(const char* mode = "fast") {
    (void)as({program("pg_ctl"), "-D", data(), "-w", "-m", mode, "stop"});
  }

  // A new empty database of this test; its URL.
  std::string newDatabase() {
    static std::atomic<int> n{0};
    const std::string name = fmt::format("t{}_{}", ::getpid(), n++);
    (void)as({program("createdb"), "-h", folder_.str(), "-U", "norvo", name});
    return url(name);
  }
  std::string url(const std::string& name) const {
    return fmt::format("postgresql:///{}?host={}&user=norvo", name, folder_.str());
  }
  // Runs SQL on a database as the superuser; psql's output.
  RunResult psql(const std::string& name, const std::string& sql) {
    return as({program("psql"), "-h", folder_.str(), "-U", "norvo", "-d", name, "-At", "-c", sql});
  }

  bool ok = false;
  std::string problem;

 private:
  std::string data() const { return folder_.str() + "/data"; }
  // One of the server's programs, from the folder of its version.
  static std::string program(const char* name) { return fmt::format("{}{}", kBin, name); }
  RunResult shell(const std::vector<std::string>& argv) {
    return runProgram(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), scratch());
  }
  RunResult as(std::vector<std::string> argv) {
    if (users_) {
      argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", kUser, "--"});
      argv = users_->wrap(argv);
    }
    return shell(argv);
  }
  std::string scratch() const { return scratch_.str() + "/run"; }

  base::testing::TempDir folder_{"norvo-pg"};
  base::testing::TempDir scratch_{"norvo-pg-run"};
  std::optional<base::testing::PrivateUsers> users_;
};

// The binary's one PostgreSQL, started at the first test that needs it.
inline PostgresServer& postgres() {
  static PostgresServer server;
  return server;
}

}  // namespace norvo::server::testing
