// Tests only: whether a process that is not the test's child has ended,
// for tests that must not remove a folder under a process still writing it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/private_file.h"

namespace norvo::base::testing {

// True once `pid` is gone or is a zombie: where nothing reaps orphans (a
// container's first process), an ended keeper or shell lingers as one.
inline bool processGone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  const auto stat = base::readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const auto close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

// Waits up to `within` for processGone(pid); whether it came.
inline bool waitProcessGone(pid_t pid, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!processGone(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether a process of the machine runs with exactly these arguments. A
// process may end between the folder's listing and the reading of its
// command line, which then reads as an error: that one is simply not it.
inline bool anyProcessRuns(const std::vector<std::string>& argv) {
  std::string want;
  for (const auto& word : argv) want += word + '\0';
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto cmdline = base::readFile((entry.path() / "cmdline").string());
    if (cmdline && *cmdline == want) return true;
  }
  return false;
}

}  // namespace norvo::base::testing
