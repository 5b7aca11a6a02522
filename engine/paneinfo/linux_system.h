// The Linux form of the system interface: everything is read from /proc.
//
// Linux has no listing of a terminal's processes, and reading every
// /proc/<pid>/stat costs 10 to 20 µs a process on a small virtual machine, so
// a session is found by walking the shell's descendants through the kernel's
// per-thread "children" lists and keeping those of the shell's session and
// terminal. The walk costs by the size of the session, not of the machine.
// A process that left the shell's tree (`(server &)`, a double-forked job)
// is still in the session but out of the walk's reach: a full scan finds such
// strays, and later walks start from them too. The scan runs at the first
// read of a shell, whenever the walk may have missed a process leaving (a
// walked process reaped a child, or one of its children ended or is a zombie),
// and every kScanEvery reads otherwise. Where the kernel offers no children
// lists, every read scans.
#pragma once

#include <string>
#include <string_view>

#include "engine/paneinfo/listeners.h"
#include "engine/paneinfo/system.h"

namespace norvo::paneinfo {

// Processes one session walk looks at, at most.
inline constexpr std::size_t kMaxSession = 4096;
// A walk that sees no sign of a process leaving the tree is still checked by
// a full scan this often (in reads: at the keeper's 2 s, once a minute).
inline constexpr int kScanEvery = 30;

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
  // Grows whenever the process reaps a child: the faults and times of the
  // children it waited for.
  unsigned long long reaped = 0;
};

// Parses the text of /proc/<pid>/stat; the command name may hold blanks and
// parentheses, so the fields are counted from the last ")".
std::optional<ProcStat> parseStat(std::string_view text);
// Whether the process has ended: a zombie, or dead.
bool hasEnded(const ProcStat& st);
// Whether `st` is in the session of `shell` and on its terminal: what pane
// information counts among a shell's processes.
bool onShellsTerminal(const ProcStat& shell, const ProcStat& st);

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
  // The shell's session and terminal found by a scan of every process.
  base::Result<std::map<pid_t, Process>> scanSession(pid_t shell, const ProcStat& self);
  // Walks the trees below `roots`; what it saw of children leaving goes to `reaped` and `lost`.
  std::map<pid_t, Process> walkSession(const std::vector<std::pair<pid_t, ProcStat>>& roots, const ProcStat& self,
                                       unsigned long long& reaped, bool& lost);

  Walk walk_;
  int proc_ = -1;     // /proc, opened once
  std::string buf_;   // reused for every file read

  // What the walks of one shell remember between reads.
  struct Seen {
    pid_t shell = 0;
    unsigned long long reaped = 0;  // the walk's sum of ProcStat::reaped
    std::vector<pid_t> strays;      // the session's processes outside the shell's tree
    int walks = 0;                  // reads since the last scan
  };
  Seen seen_;
};

}  // namespace norvo::paneinfo
