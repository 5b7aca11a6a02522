/*
 * Opens a serial port for one user at a time and sets its line. open() checks the settings, opens
 * the device, takes both holds, and only then changes the line: raw() edits the settings it read
 * and setTermios() applies them with the speed. On success the caller owns the descriptor; each
 * failure after the device was opened closes it. sendBreak() works on such a descriptor, while
 * keepAwake() stands apart and runs a child process.
 */
#include "engine/host/console/serial.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/thread.h"
#include "engine/host/console/exact_speed.h"

extern char** environ;

namespace norvo::console {
namespace {

struct Speed {
  long long bits;
  speed_t constant;
};

// Linux names no constant for 7200, 14400, 28800 and 76800: those are set
// exactly like any other speed.
constexpr Speed kStandard[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},     {200, B200},
    {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},   {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
    {230400, B230400},
};

// How long an inhibitor that could not take its hold may take to say so (ms).
constexpr int kInhibitorWait = 150;
// The pause between two looks at the inhibitor (ms): 150 / 5 makes 30 looks.
constexpr int kInhibitorPoll = 5;

// B9600 for a speed outside the table is a stopgap that setTermios() replaces with the exact
// speed.
speed_t constantOf(long long speed) {
  for (const Speed& s : kStandard)
    if (s.bits == speed) return s.constant;
  return B9600;
}

}  // namespace

bool standardSpeed(long long speed) {
  for (const Speed& s : kStandard)
    if (s.bits == speed) return true;
  return false;
}

base::Error openError(const std::string& device, int err) {
  // EBUSY is how Linux refuses to open a terminal that another program holds in exclusive mode, so
  // this says the same as a refused lock in open().
  if (err == EBUSY) return base::Error(fmt::format("{} is in use by another program", device), err);
  if (err == ENOENT || err == ENODEV || err == ENXIO)
    return base::Error(fmt::format("{} is not there: is the adapter plugged in?", device), err);
  return base::Error::fromErrno(device, err);
}

// Clears the fields it governs before it sets any, so settings left by an earlier user of the port
// do not mix with the new ones. Flags it does not name, such as IGNPAR, stay as they were.
void raw(termios& t, const Port& port) {
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ISIG | ICANON | IEXTEN);
  t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
  // CREAD turns the receiver on; CLOCAL ignores the modem control lines, so a cable without
  // carrier detect works.
  t.c_cflag |= CREAD | CLOCAL;
  constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // 7 data bits pick index 2, CS7. A value outside 5 to 8 falls back to CS8, which keeps the index
  // inside the array for callers that skipped check().
  t.c_cflag |= kSizes[port.dataBits >= 5 && port.dataBits <= 8 ? port.dataBits - 5 : 3];
  if (port.parity == "odd") {
    t.c_cflag |= PARENB | PARODD;
    t.c_iflag |= INPCK;
  } else if (port.parity == "even") {
    t.c_cflag |= PARENB;
    t.c_iflag |= INPCK;
  }
  if (port.stopBits == 2) t.c_cflag |= CSTOPB;
  if (port.flow == "rts/cts") t.c_cflag |= CRTSCTS;
  else if (port.flow == "xon/xoff") t.c_iflag |= IXON | IXOFF;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

base::Status setTermios(int fd, termios t, long long speed) {
  const speed_t constant = constantOf(speed);
  cfsetispeed(&t, constant);
  cfsetospeed(&t, constant);
  // This has to come before setExactSpeed(), which reads the settings back and changes the speed
  // alone. In the other order the 9600 in `t` would overwrite the exact speed. For 250000 the line
  // is at 9600 for a moment, then at 250000.
  if (tcsetattr(fd, TCSANOW, &t) != 0) return base::failErrno("applying the settings", errno);
  if (standardSpeed(speed)) return {};
  return setExactSpeed(fd, speed);
}

base::Result<int> open(const Port& port) {
  NORVO_TRY(port.check());
  const std::string& dev = port.device;
  // O_NONBLOCK keeps the open from waiting for a carrier, and Remote needs a descriptor that does
  // not block. O_NOCTTY keeps the port from becoming the controlling terminal.
  const int fd = ::open(dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return base::fail(openError(dev, errno));
  // `err` is a copy of errno taken before the call, so close() cannot change what gets reported.
  auto failing = [&](std::string what, int err) {
    ::close(fd);
    return base::fail(base::Error::fromErrno(fmt::format("{}: {}", dev, what), err));
  };
  // The lock binds only programs that ask for it too. LOCK_NB refuses at once where a plain
  // request would wait for the holder.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      ::close(fd);
      return base::fail(fmt::format("{} is in use by another program", dev));
    }
    return failing("holding the port", errno);
  }
  // Exclusive mode also turns away programs that know nothing of the lock, except privileged ones,
  // which the kernel still lets in.
  if (ioctl(fd, TIOCEXCL) != 0) return failing("holding the port", errno);
  termios t{};
  if (tcgetattr(fd, &t) != 0) return failing("reading its settings", errno);
  raw(t, port);
  if (auto set = setTermios(fd, t, port.speed); !set) {
    ::close(fd);
    return base::fail(fmt::format("{}: setting {} bits per second, {}", dev, port.speed, port.framing()),
                      std::move(set).error());
  }
  return fd;
}

base::Status sendBreak(int fd) {
  // Holds the calling thread for the whole break.
  if (ioctl(fd, TIOCSBRK) != 0) return base::failErrno("starting the break", errno);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  if (ioctl(fd, TIOCCBRK) != 0) return base::failErrno("ending the break", errno);
  return {};
}

bool keepAwake() {
  // The keeper is static and speaks no D-Bus: logind's own client holds the
  // inhibitor around a child that ends when this process does.
  const std::string pid = std::to_string(getpid());
  const char* argv[] = {"systemd-inhibit", "--what=sleep:idle", "--who=tovrel-keeper",
                        "--why=a console is open", "--mode=block", "tail", "-f", "--pid", pid.c_str(),
                        "/dev/null", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The inhibitor has nothing to say on the console's terminal.
  for (int target = 0; target <= 2; ++target)
    posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_RDWR, 0);
  pid_t child = 0;
  // posix_spawnp() searches PATH and returns its error directly instead of through errno.
  const int err = posix_spawnp(&child, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return false;
  // Without logind (or the bus to reach it) the inhibitor ends at once with
  // its complaint: that is no hold to tell the user about.
  for (int i = 0; i < kInhibitorWait / kInhibitorPoll; ++i) {
    // waitpid() gives 0 while the child runs and its pid once it has ended. A hold that works
    // therefore costs the caller the full 150 ms or so.
    if (waitpid(child, nullptr, WNOHANG) == child) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kInhibitorPoll));
  }
  // Collects the child's exit status so that no zombie stays behind if it ends before this
  // process. The hold stands even when this thread cannot start.
  if (auto reaper = base::Thread::start([child] { waitpid(child, nullptr, 0); })) reaper->detach();
  return true;
}

}  // namespace norvo::console
