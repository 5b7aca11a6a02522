// Tests only: the push relay stand-in (testdata/relay_standin.py), one per
// test process, started on first use and ended with the process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/testing/temp_dir.h"

extern char** environ;

namespace norvo::push::testing {

class RelayStandIn {
 public:
  // The process's stand-in, started when first asked for.
  static RelayStandIn& shared() {
    static RelayStandIn* standIn = new RelayStandIn();  // lives as long as the process
    return *standIn;
  }

  // "https://localhost:<port>" of a listener: "good", "wrong_name" or "other_ca".
  std::string address(const std::string& listener) const {
    return "https://localhost:" + std::to_string(ports_.value(listener, 0));
  }
  // The listener without TLS, by the address a relay on this machine may have.
  std::string plainAddress() const { return "http://127.0.0.1:" + std::to_string(ports_.value("plain", 0)); }
  // The test CA's certificate, the root the good listener's certificate checks out against.
  std::string caFile() const { return dir_.str() + "/ca.pem"; }
  // A listener's own certificate.
  std::string certFile(const std::string& listener) const { return dir_.str() + "/" + listener + ".pem"; }

  // Replaces the script the answers follow.
  void script(const base::Json& s) const {
    const std::string file = dir_.str() + "/script.json";
    std::ofstream(file + ".tmp") << s.dump();
    std::filesystem::rename(file + ".tmp", file);
  }

  // Every request so far, oldest first; `from` skips the first ones.
  std::vector<base::Json> log(std::size_t from = 0) const {
    std::vector<base::Json> out;
    std::ifstream in(dir_.str() + "/log.jsonl");
    std::string line;
    for (std::size_t i = 0; std::getline(in, line); ++i)
      if (i >= from)
        if (auto j = base::parseJson(line)) out.push_back(*j);
    return out;
  }

 private:
  RelayStandIn() {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    const std::string script = NORVO_SOURCE_DIR "/engine/host/push/testdata/relay_standin.py";
    const std::string oracle = NORVO_SOURCE_DIR "/engine/host/pushwire/testdata";
    const std::string folder = dir_.str();
    const char* argv[] = {"python3", script.c_str(), folder.c_str(), oracle.c_str(), nullptr};
    pid_t pid;
    const int rc = ::posix_spawnp(&pid, "python3", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    // Kept open for the life of the process: the stand-in ends when it closes.
    keep_ = in[1];
    EXPECT_EQ(rc, 0) << "python3";
    const std::string ports = folder + "/ports.json";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(ports) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::stringstream text;
    text << std::ifstream(ports).rdbuf();
    ports_ = base::parseJson(text.str()).value_or(base::Json::object());
    EXPECT_TRUE(ports_.contains("good")) << "the relay stand-in did not start";
  }

  base::testing::TempDir dir_{"relay"};
  base::Json ports_;
  int keep_ = -1;
};

}  // namespace norvo::push::testing
