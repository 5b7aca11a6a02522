/*
 * Reads process facts from /proc through one directory descriptor, opened in the constructor and
 * used as the base of relative paths. File contents pass through readProc into the shared buf_, so
 * text must be parsed or copied before the next read, and calls on one object must not overlap. A
 * session is found by a cheap walk from the shell and known strays; signs of a lost process, or a
 * count of reads, trigger a full scan whose findings become the next walk's starting points.
 * Processes may vanish between any two reads, so a failed read of one usually just skips it.
 */
#include "engine/paneinfo/linux_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <fmt/format.h>
#include <set>

#include "engine/paneinfo/program.h"

namespace norvo::paneinfo {

namespace {

// Accepts the text only if all of it is a number in T's range: "12a" and "" give nothing. This is
// also what drops names such as "self" and ".." from folder listings.
template <class T>
std::optional<T> number(std::string_view text) {
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The numeric entries of a /proc folder (processes, threads, descriptors), ascending.
std::vector<int> numericEntries(int dirfd) {
  std::vector<int> out;
  // The stream takes over dirfd and closedir closes it; the failure path closes it too, so the
  // caller must not use or close it afterwards.
  DIR* dir = ::fdopendir(dirfd);
  if (dir == nullptr) {
    ::close(dirfd);
    return out;
  }
  while (dirent* e = ::readdir(dir))
    if (std::optional<int> n = number<int>(e->d_name)) out.push_back(*n);
  ::closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

// readlinkat does not report truncation, so a result that fills the buffer may be cut and is read
// again at twice the size, from 256 up to 65536 bytes. Failure and longer targets give an empty
// string.
std::string readLink(int dirfd, const std::string& path) {
  std::string out(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dirfd, path.c_str(), out.data(), out.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < out.size()) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    if (out.size() >= 1 << 16) return {};
    out.resize(out.size() * 2);
  }
}

// Splits NUL-ended strings; a last string without its NUL is kept whole.
std::vector<std::string> nulStrings(std::string_view data) {
  std::vector<std::string> out;
  while (!data.empty()) {
    std::size_t end = data.find('\0');
    // Empty strings between two NULs are kept, so an empty argument holds its place in a command
    // line.
    out.emplace_back(data.substr(0, end));
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  return out;
}

// Probes the calling thread's own list, once per program run; later calls return the first answer
// whatever proc they pass.
bool childrenListsExist(int proc) {
  static const bool exist = [proc] {
    std::string path = fmt::format("self/task/{}/children", ::gettid());
    return ::faccessat(proc, path.c_str(), R_OK, 0) == 0;
  }();
  return exist;
}

}  // namespace

bool hasEnded(const ProcStat& st) { return st.state == 'Z' || st.state == 'X'; }

// A shell without a terminal has tty 0, and then the session alone decides.
bool onShellsTerminal(const ProcStat& shell, const ProcStat& st) {
  return st.session == shell.session && (shell.tty == 0 || st.tty == shell.tty);
}

std::optional<ProcStat> parseStat(std::string_view text) {
  // For "7 (a) b) S 1", the first "(" and the last ")" give the name "a) b".
  std::size_t open = text.find('(');
  std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcStat st;
  st.comm = std::string(text.substr(open + 1, close - open - 1));
  // After ")": state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt
  // cmajflt utime stime cutime cstime priority nice num_threads itrealvalue
  // starttime ...
  std::vector<std::string_view> f;
  std::string_view rest = text.substr(close + 1);
  std::size_t i = 0;
  while (i < rest.size() && f.size() < 20) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    std::size_t start = i;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n') ++i;
    if (i > start) f.push_back(rest.substr(start, i - start));
    if (i < rest.size() && rest[i] == '\n') break;
  }
  // The start time, f[19], is the last field needed, so a shorter line is rejected as incomplete.
  if (f.size() < 20 || f[0].size() != 1) return std::nullopt;
  st.state = f[0][0];
  auto ppid = number<pid_t>(f[1]);
  auto pgrp = number<pid_t>(f[2]);
  auto session = number<pid_t>(f[3]);
  auto tty = number<int>(f[4]);
  auto tpgid = number<pid_t>(f[5]);
  auto threads = number<long>(f[17]);
  auto startTicks = number<unsigned long long>(f[19]);
  if (!ppid || !pgrp || !session || !tty || !tpgid || !threads || !startTicks) return std::nullopt;
  // A counter that does not parse is skipped rather than failing the whole parse. The sum mixes
  // faults and clock ticks because it is only compared with earlier sums, never shown.
  for (std::string_view field : {f[8], f[10], f[13], f[14]})  // cminflt cmajflt cutime cstime
    if (auto n = number<unsigned long long>(field)) st.reaped += *n;
  st.ppid = *ppid;
  st.pgrp = *pgrp;
  st.session = *session;
  st.tty = *tty;
  st.tpgid = *tpgid;
  st.threads = *threads;
  st.startTicks = *startTicks;
  return st;
}

LinuxSystem::LinuxSystem() : LinuxSystem(Walk::descendants) {
  // The delegated constructor has already opened /proc, which the probe needs. A caller who names
  // a Walk gets it without this check.
  if (proc_ >= 0 && !childrenListsExist(proc_)) walk_ = Walk::scan;
}

LinuxSystem::LinuxSystem(Walk walk) : walk_(walk), proc_(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

LinuxSystem::~LinuxSystem() {
  if (proc_ >= 0) ::close(proc_);
}

// Reads to the end in chunks, as /proc files do not tell their size beforehand. On false, out may
// hold part of the content. With proc_ at -1 a relative path fails to open, so callers need no
// check of their own.
bool LinuxSystem::readProc(const std::string& path, std::string& out) {
  out.clear();
  int fd = ::openat(proc_, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

std::optional<ProcStat> LinuxSystem::stat(pid_t pid) {
  if (!readProc(fmt::format("{}/stat", pid), buf_)) return std::nullopt;
  return parseStat(buf_);
}

std::vector<pid_t> LinuxSystem::children(pid_t pid, long threads) {
  // The kernel lists a child under the thread that forked it.
  std::vector<int> tasks;
  // A single thread has the process's own id, which saves listing the task folder.
  if (threads <= 1) {
    tasks.push_back(pid);
  } else {
    int dir = ::openat(proc_, fmt::format("{}/task", pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) tasks = numericEntries(dir);
  }
  std::vector<pid_t> out;
  for (int task : tasks) {
    // A thread that ended since the listing is passed over.
    if (!readProc(fmt::format("{}/task/{}/children", pid, task), buf_)) continue;
    std::string_view text = buf_;
    while (!text.empty()) {
      std::size_t end = text.find(' ');
      if (auto child = number<pid_t>(text.substr(0, end))) out.push_back(*child);
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  }
  return out;
}

base::Result<std::map<pid_t, Process>> LinuxSystem::session(pid_t shell) {
  if (proc_ < 0) return base::fail("paneinfo: the process table cannot be read");
  std::optional<ProcStat> self = shell > 0 ? stat(shell) : std::nullopt;
  if (!self || hasEnded(*self) || self->session <= 0) return std::unexpected(missingShell(shell));
  if (walk_ == Walk::scan) return scanSession(shell, *self);

  // Only one shell is remembered: asking for another starts afresh with walks at 0, which forces a
  // scan.
  if (seen_.shell != shell) seen_ = Seen{.shell = shell, .reaped = 0, .strays = {}, .walks = 0};
  // The strays found before are walked from as the shell is, while they stay.
  std::vector<std::pair<pid_t, ProcStat>> roots{{shell, *self}};
  for (pid_t stray : seen_.strays) {
    std::optional<ProcStat> st = stray != shell ? stat(stray) : std::nullopt;
    if (st && !hasEnded(*st) && onShellsTerminal(*self, *st))
      roots.emplace_back(stray, std::move(*st));
  }
  unsigned long long reaped = 0;
  // Without losses, roots holds the shell plus every stray. Fewer means a stray ended or left, and
  // its children may now be out of reach.
  bool lost = roots.size() != seen_.strays.size() + 1;
  std::map<pid_t, Process> walked = walkSession(roots, *self, reaped, lost);
  // A scan sets walks to 1 and each plain walk adds one, so after 29 walks it stands at 30 and the
  // thirtieth read scans.
  const bool scanNow = lost || reaped != seen_.reaped || seen_.walks == 0 || seen_.walks >= kScanEvery;
  seen_.reaped = reaped;
  if (!scanNow) {
    ++seen_.walks;
    return walked;
  }
  auto scanned = scanSession(shell, *self);
  // When the scan fails the walk's result still serves, and the strays and the read count stay as
  // they were.
  if (!scanned) return walked;
  seen_.walks = 1;
  // The strays walked from are in `walked` as well, and stay strays.
  std::vector<pid_t> strays;
  for (const auto& [pid, p] : *scanned) {
    const bool root = std::any_of(roots.begin() + 1, roots.end(), [pid](const auto& r) { return r.first == pid; });
    // A process forked between walk and scan lands here too, although it is in the tree;
    // walkSession visits it once all the same.
    if (root || !walked.contains(pid)) strays.push_back(pid);
  }
  seen_.strays = std::move(strays);
  // What the walk found in the meantime counts as well.
  scanned->merge(walked);
  return scanned;
}

base::Result<std::map<pid_t, Process>> LinuxSystem::scanSession(pid_t shell, const ProcStat& self) {
  int dir = ::openat(proc_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return base::failErrno("paneinfo: the process table cannot be read", errno);
  std::map<pid_t, Process> out;
  out.emplace(shell, Process{self.pgrp, self.tpgid, self.comm});
  for (int pid : numericEntries(dir)) {
    if (pid == shell) continue;
    std::optional<ProcStat> st = stat(pid);
    // A process that ended after the listing has no stat and is left out.
    if (st && !hasEnded(*st) && onShellsTerminal(self, *st))
      out.emplace(pid, Process{st->pgrp, st->tpgid, std::move(st->comm)});
  }
  return out;
}

std::map<pid_t, Process> LinuxSystem::walkSession(const std::vector<std::pair<pid_t, ProcStat>>& roots,
                                                  const ProcStat& self, unsigned long long& reaped, bool& lost) {
  std::map<pid_t, Process> out;
  std::deque<std::pair<pid_t, long>> pending;
  std::set<pid_t> seen;
  for (const auto& [pid, st] : roots) {
    out.emplace(pid, Process{st.pgrp, st.tpgid, st.comm});
    pending.emplace_back(pid, st.threads);
    // Marking all roots first keeps a stray that is also another root's descendant from being
    // walked twice.
    seen.insert(pid);
    reaped += st.reaped;
  }
  // Breadth first; a process that left the session is not followed, since
  // what it starts is not the shell's either.
  while (!pending.empty() && seen.size() < kMaxSession) {
    auto [pid, threads] = pending.front();
    pending.pop_front();
    for (pid_t child : children(pid, threads)) {
      if (!seen.insert(child).second) continue;
      std::optional<ProcStat> st = stat(child);
      // A child that ended, or waits to be reaped, may have left children
      // of its own outside the tree.
      if (!st || hasEnded(*st)) {
        lost = true;
        continue;
      }
      if (st->session != self.session) continue;
      reaped += st->reaped;
      pending.emplace_back(child, st->threads);
      // A process of the session on another terminal is not listed, but it was queued above, since
      // its children may be on the shell's terminal.
      if (self.tty == 0 || st->tty == self.tty) out.emplace(child, Process{st->pgrp, st->tpgid, std::move(st->comm)});
    }
  }
  return out;
}

std::vector<std::string> LinuxSystem::commandLine(pid_t pid) {
  // An empty result can also mean a process without arguments, such as a kernel thread.
  if (!readProc(fmt::format("{}/cmdline", pid), buf_)) return {};
  return nulStrings(buf_);
}

std::map<std::string, std::string> LinuxSystem::environ(pid_t pid) {
  std::map<std::string, std::string> out;
  if (!readProc(fmt::format("{}/environ", pid), buf_)) return out;
  for (const std::string& entry : nulStrings(buf_)) {
    std::size_t eq = entry.find('=');
    // Splits at the first "=", so "A=b=c" gives A the value "b=c"; entries without a name or "="
    // are dropped.
    if (eq == std::string::npos || eq == 0) continue;
    out.emplace(entry.substr(0, eq), entry.substr(eq + 1));  // emplace keeps the first value
  }
  return out;
}

std::string LinuxSystem::directory(pid_t pid) {
  if (proc_ < 0) return {};
  // For a folder that has been removed, the kernel ends the link's text with " (deleted)".
  return readLink(proc_, fmt::format("{}/cwd", pid));
}

Mounts LinuxSystem::mounts() {
  // These are the mounts as this program sees them, whatever mount namespace a pane's process is
  // in.
  if (!readProc("self/mountinfo", buf_)) return {};
  return Mounts(parseMountinfo(buf_));
}

std::vector<std::pair<int, std::string>> LinuxSystem::descriptors(pid_t pid) {
  std::vector<std::pair<int, std::string>> out;
  if (proc_ < 0) return out;
  int dir = ::openat(proc_, fmt::format("{}/fd", pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return out;
  int links = ::dup(dir);  // numericEntries closes its descriptor
  std::vector<int> fds = numericEntries(dir);
  // Tested only after numericEntries has run, so dir is closed even when dup failed.
  if (links < 0) return out;
  for (int fd : fds) {
    std::string target = readLink(links, std::to_string(fd));
    // An empty target means the descriptor was closed since the listing or cannot be read. Callers
    // rely on targets not being empty when they look at the first or last character.
    if (!target.empty()) out.emplace_back(fd, std::move(target));
  }
  ::close(links);
  return out;
}

std::vector<std::string> LinuxSystem::openFiles(pid_t pid) {
  std::vector<std::string> out;
  for (auto& [fd, target] : descriptors(pid))
    if (target.front() == '/') out.push_back(std::move(target));  // sockets, pipes and the like have no path
  return out;
}

Listeners LinuxSystem::listeners(pid_t netOf) {
  // The /proc tables are parsed only when diagListeners gives nothing; they show the network
  // namespace of netOf.
  if (std::optional<Listeners> found = diagListeners()) return std::move(*found);
  Listeners out;
  if (readProc(fmt::format("{}/net/tcp", netOf), buf_)) parseTcpTable(buf_, false, out);
  if (readProc(fmt::format("{}/net/tcp6", netOf), buf_)) parseTcpTable(buf_, true, out);
  return out;
}

std::vector<Port> LinuxSystem::ports(const Snapshot& snapshot) {
  if (snapshot.pids.empty()) return {};
  // The first process stands for the whole snapshot when the tables are read.
  Listeners listening = listeners(snapshot.pids.front());
  // Without listeners, the costly pass over every descriptor is spared.
  if (listening.empty()) return {};
  constexpr std::string_view kSocket = "socket:[";
  PortSet set;
  for (pid_t pid : snapshot.pids) {
    for (const auto& [fd, target] : descriptors(pid)) {
      if (!target.starts_with(kSocket) || target.back() != ']') continue;
      // From "socket:[4711]", 13 characters, this drops the 8 of the prefix and the final bracket,
      // leaving 13 - 8 - 1 = 4 digits.
      auto inode = number<ino_t>(std::string_view(target).substr(kSocket.size(), target.size() - kSocket.size() - 1));
      if (!inode) continue;
      auto it = listening.find(*inode);
      // A listening socket inherited over a fork is found in each process holding it, and each one
      // is added.
      if (it != listening.end()) set.add(it->second.address, it->second.port, pid);
    }
  }
  return set.list([&](pid_t pid) { return processName(commandLine(pid), snapshot.comm(pid)); });
}

}  // namespace norvo::paneinfo
