// The Linux form of the system interface: everything is read from /proc.
//
// Linux has no listing of a terminal's processes, and reading every
// /proc/<pid>/stat costs 10 to 20 µs a process on a small virtual machine, so
// a session is found by walking the shell's descendants through the kernel's
// per-thread "children" lists and keeping those of the shell's session and
// terminal. The walk costs by the size of the session, not of the machine. A
// process that left the shell's tree (a double-forked job) is not seen; where
// the kernel offers no children lists, every process is scanned instead.
#pragma once

#include <string>
#include <string_view>

#include "engine/paneinfo/listeners.h"
#include "engine/paneinfo/system.h"

namespace norvo::paneinfo {

// Processes one session walk looks at, at most.
inline constexpr std::size_t kMaxSession = 4096;

// The fields of /proc/<pid>/stat that pane information uses.
struct ProcStat {
  std::string comm;
  char state = 0;  // 'Z' a zombie, 'X' dead
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t session = 0;
  int tty = 0;     // device number of the controlling terminal; 0 none
  pid_t tpgid = 0;
  long threads = 0;
  unsigned long long startTicks = 0;  // clock ticks after boot at which it started
};

// Parses the text of /proc/<pid>/stat; the command name may hold blanks and
// parentheses, so the fields are counted from the last ")".
std::optional<ProcStat> parseStat(std::string_view text);

class LinuxSystem : public System {
 public:
  // How a session's processes are found.
  enum class Walk {
    descendants,  // the shell's descendants (the kernel's children lists)
    scan,         // every process of the machine
  };

  // Walks descendants where the kernel keeps children lists.
  LinuxSystem();
  explicit LinuxSystem(Walk walk);
  ~LinuxSystem() override;
  LinuxSystem(const LinuxSystem&) = delete;
  LinuxSystem& operator=(const LinuxSystem&) = delete;

  std::vector<std::string> commandLine(pid_t pid) override;
  std::string directory(pid_t pid) override;
  std::map<std::string, std::string> environ(pid_t pid) override;
  Mounts mounts() override;
  std::vector<std::string> openFiles(pid_t pid) override;
  std::vector<Port> ports(const Snapshot& snapshot) override;
  base::Result<std::map<pid_t, Process>> session(pid_t shell) override;

 private:
  bool readProc(const std::string& path, std::string& out);
  std::optional<ProcStat> stat(pid_t pid);
  std::vector<pid_t> children(pid_t pid, long threads);
  // Each open descriptor of `pid` with the target its link names, in descriptor order.
  std::vector<std::pair<int, std::string>> descriptors(pid_t pid);
  Listeners listeners(pid_t netOf);

  Walk walk_;
  int proc_ = -1;     // /proc, opened once
  std::string buf_;   // reused for every file read
};

}  // namespace norvo::paneinfo
