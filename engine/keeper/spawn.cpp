#include "engine/keeper/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace norvo::keeper {
namespace {

std::vector<char*> cStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

base::Result<UniqueFd> openMaster(TermSize size, std::string& slavePath) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return base::failErrno("open pseudo-terminal", errno);
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
    return base::failErrno("unlock pseudo-terminal", errno);
  char name[128];
  if (int err = ::ptsname_r(master.get(), name, sizeof name); err != 0)
    return base::failErrno("name pseudo-terminal", err);
  slavePath = name;
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(size.columns);
  ws.ws_row = static_cast<unsigned short>(size.rows);
  if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0) return base::failErrno("set terminal size", errno);
  return master;
}

// Line editing in the kernel should treat input as UTF-8, as every program
// in a modern terminal expects.
void markUtf8(int slave) {
  termios t{};
  if (::tcgetattr(slave, &t) != 0) return;
  t.c_iflag |= IUTF8;
  ::tcsetattr(slave, TCSANOW, &t);
}

// glibc's sigfillset leaves out the signals it reserves for itself (32 and
// 33), and its posix_spawn then sets those to be ignored in the child, which
// the exec keeps. Naming them in the default set gives the program a clean
// slate there too; sigaddset refuses them, so the bits are set directly.
void addReservedSignals(sigset_t& set) {
  constexpr std::size_t kBits = 8 * sizeof(set.__val[0]);
  for (int sig = __SIGRTMIN; sig < SIGRTMIN; ++sig) {
    const auto bit = static_cast<std::size_t>(sig - 1);
    set.__val[bit / kBits] |= 1UL << (bit % kBits);
  }
}

// Spawn attributes and file actions, released together.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool haveAttr = false;
  bool haveActions = false;
  ~SpawnSetup() {
    if (haveActions) posix_spawn_file_actions_destroy(&actions);
    if (haveAttr) posix_spawnattr_destroy(&attr);
  }
};

int prepare(SpawnSetup& s, const std::string& slavePath, const std::string& dir) {
  if (int err = posix_spawnattr_init(&s.attr)) return err;
  s.haveAttr = true;
  if (int err = posix_spawn_file_actions_init(&s.actions)) return err;
  s.haveActions = true;

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  addReservedSignals(all);
  if (int err = posix_spawnattr_setsigmask(&s.attr, &none)) return err;
  if (int err = posix_spawnattr_setsigdefault(&s.attr, &all)) return err;
  if (int err = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                     POSIX_SPAWN_SETSIGDEF)) return err;

  // The child leads a new session before the file actions run, so opening
  // the slave without O_NOCTTY makes it the controlling terminal.
  if (int err = posix_spawn_file_actions_addopen(&s.actions, 0, slavePath.c_str(), O_RDWR, 0)) return err;
  if (int err = posix_spawn_file_actions_adddup2(&s.actions, 0, 1)) return err;
  if (int err = posix_spawn_file_actions_adddup2(&s.actions, 0, 2)) return err;
  if (int err = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3)) return err;
  if (!dir.empty()) {
    if (int err = posix_spawn_file_actions_addchdir_np(&s.actions, dir.c_str())) return err;
  }
  return 0;
}

// Why the program could not be started in `dir`, when the folder is the cause.
base::Status judgeFolder(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT) return base::fail("the working folder " + dir + " is missing");
    return base::failErrno("the working folder " + dir, err);
  }
  if (!S_ISDIR(st.st_mode)) return base::fail("the working folder " + dir + " is not a folder");
  if (::access(dir.c_str(), X_OK) != 0) return base::failErrno("the working folder " + dir, errno);
  return {};
}

}  // namespace

base::Result<PtyProcess> spawnOnPty(const PtyLaunch& launch) {
  std::string slavePath;
  NORVO_ASSIGN_OR_RETURN(UniqueFd master, openMaster(launch.size, slavePath));
  // Held open until the child has its own, so the master never sees the
  // slave side closed while the child starts.
  UniqueFd slave(::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave) return base::failErrno("open " + slavePath, errno);
  markUtf8(slave.get());

  SpawnSetup setup;
  const std::string what = "posix_spawn " + launch.path;
  if (int err = prepare(setup, slavePath, launch.dir)) return base::failErrno(what, err);

  const std::vector<std::string> argv = launch.argv.empty() ? std::vector<std::string>{launch.path} : launch.argv;
  std::vector<char*> cargv = cStrings(argv);
  std::vector<char*> cenv;
  if (launch.env) cenv = cStrings(*launch.env);
  char** envp = launch.env ? cenv.data() : environ;

  pid_t pid = -1;
  if (int err = ::posix_spawn(&pid, launch.path.c_str(), &setup.actions, &setup.attr, cargv.data(), envp)) {
    // The change of folder fails the spawn with the same numbers as a
    // missing program: say which of the two it was.
    if (auto folder = judgeFolder(launch.dir); !folder) return base::fail(folder.error());
    return base::failErrno(what, err);
  }
  return PtyProcess{std::move(master), pid};
}

}  // namespace norvo::keeper
