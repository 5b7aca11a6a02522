// Tests only: the threads of this process, for tests that check a component
// leaves none behind, and a description of the ones that stayed that names
// each (its /proc name, where the kernel holds it) and shows its stack, so a
// failure says which task outlived its owner and what started it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace norvo::base::testing {

// Thread id to its name in /proc (the name pthread_setname_np gave, else
// the program's).
inline std::map<pid_t, std::string> liveThreads() {
  std::map<pid_t, std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string name;
    std::getline(std::ifstream(entry.path() / "comm"), name);
    out.emplace(static_cast<pid_t>(std::stol(entry.path().filename().string())), name);
  }
  return out;
}

// The threads now running that `before` did not have, each with its name,
// its kernel wait channel and, where gdb is installed, its stack: the
// bottom frames show what started it, the top ones what holds it.
inline std::string describeNewThreads(const std::map<pid_t, std::string>& before) {
  std::ostringstream out;
  std::string tids;
  for (const auto& [tid, name] : liveThreads()) {
    if (before.contains(tid)) continue;
    std::string wchan;
    std::getline(std::ifstream("/proc/self/task/" + std::to_string(tid) + "/wchan"), wchan);
    out << "thread " << tid << " \"" << name << "\" waits in " << (wchan.empty() ? "?" : wchan) << "\n";
    tids += " " + std::to_string(tid);
  }
  if (tids.empty() || ::access("/usr/bin/gdb", X_OK) != 0) return out.str();
  // gdb numbers threads its own way; its "thread apply all" names each by
  // LWP, so the stacks of the new ones are picked out of its output.
  const std::string command = "/usr/bin/gdb -nx -batch -p " + std::to_string(::getpid()) +
                              " -ex 'thread apply all bt 40' 2>/dev/null";
  FILE* gdb = ::popen(command.c_str(), "r");
  if (gdb == nullptr) return out.str();
  std::string all;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, gdb)) all.append(buf, n);
  ::pclose(gdb);
  std::istringstream lines(all);
  bool keep = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Thread ")) {
      keep = false;
      for (std::istringstream ids(tids); ids;) {
        std::string tid;
        if (ids >> tid && line.find("(LWP " + tid + ")") != std::string::npos) keep = true;
      }
    }
    if (keep) out << line << "\n";
  }
  return out.str();
}

}  // namespace norvo::base::testing
