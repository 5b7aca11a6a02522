#include "core/bus/crash_report.h"

#include <cxxabi.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <typeinfo>

namespace norvo::bus::crash {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 128;

std::atomic<int> reportFd{-1};
std::atomic<std::uint64_t> memoryLimit{0};
// Set by the first thread that starts a report; a second fault waits for it.
std::atomic<bool> reporting{false};
// Set once the report is complete, so that the abort which ends a
// std::terminate does not write a second report.
std::atomic<bool> reported{false};

std::once_flag installOnce;
struct sigaction previous[std::size(kSignals)];
std::terminate_handler previousTerminate = nullptr;

// A small async-signal-safe writer: no allocation, no locale, no stdio.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  Writer& text(const char* s) {
    if (s != nullptr) put(s, strlen(s));
    return *this;
  }
  Writer& number(unsigned long long v, unsigned base = 10) {
    char buf[32];
    int n = 0;
    do {
      buf[n++] = "0123456789abcdef"[v % base];
      v /= base;
    } while (v != 0 && n < static_cast<int>(sizeof buf));
    std::reverse(buf, buf + n);
    put(buf, static_cast<size_t>(n));
    return *this;
  }

 private:
  void put(const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
  int fd_;
};

void writeThreadAndStack(Writer& w, int fd) {
  char name[17] = {};
  prctl(PR_GET_NAME, name, 0, 0, 0);
  w.text("thread ").number(static_cast<unsigned long long>(syscall(SYS_gettid)));
  if (name[0] != '\0') w.text(" (").text(name).text(")");
  w.text("\nbacktrace of the crashing thread:\n");
  void* frames[kMaxFrames];
  int n = backtrace(frames, kMaxFrames);
  backtrace_symbols_fd(frames, n, fd);
}

// True for the thread that may write the report. Another thread that faults
// meanwhile waits up to a few seconds for the writer, which ends the process.
bool claimReport() {
  if (!reporting.exchange(true)) return true;
  for (int i = 0; i < 300 && !reported.load(); ++i) {
    timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

int signalIndex(int sig) {
  for (size_t i = 0; i < std::size(kSignals); ++i)
    if (kSignals[i] == sig) return static_cast<int>(i);
  return -1;
}

void onFatalSignal(int sig, siginfo_t* info, void*) {
  int saved = errno;
  int fd = reportFd.load();
  if (fd >= 0 && !reported.load() && claimReport()) {
    Writer w(fd);
    const char* abbrev = sigabbrev_np(sig);
    w.text("norvo core crashed: SIG").text(abbrev != nullptr ? abbrev : "?").text(" (").text(sigdescr_np(sig)).text(")");
    if (sig != SIGABRT && info != nullptr)
      w.text(" at address 0x").number(reinterpret_cast<unsigned long long>(info->si_addr), 16);
    w.text("\n");
    writeThreadAndStack(w, fd);
    reported.store(true);
  }
  // Hand the signal on as if no report had been made: the previous handler
  // (the default one ends the process) runs once this one returns.
  int i = signalIndex(sig);
  if (i >= 0) sigaction(sig, &previous[i], nullptr);
  raise(sig);
  errno = saved;
}

void onTerminate() {
  int fd = reportFd.load();
  if (fd >= 0 && !reported.load() && claimReport()) {
    Writer w(fd);
    w.text("norvo core crashed: std::terminate was called");
    if (std::exception_ptr current = std::current_exception()) {
      const std::type_info* type = abi::__cxa_current_exception_type();
      int status = 0;
      char* readable = type != nullptr ? abi::__cxa_demangle(type->name(), nullptr, nullptr, &status) : nullptr;
      w.text(" with an uncaught ").text(readable != nullptr ? readable : type != nullptr ? type->name() : "exception");
      free(readable);
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        w.text(": ").text(e.what());
      } catch (...) {
      }
    }
    w.text("\n");
    writeThreadAndStack(w, fd);
    reported.store(true);
  }
  if (previousTerminate != nullptr) previousTerminate();
  abort();
}

void install() {
  // backtrace() loads the unwinder on first use, which allocates: do it now,
  // outside any signal handler.
  void* warm[2];
  backtrace(warm, 2);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction sa = {};
    sa.sa_sigaction = onFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(kSignals[i], &sa, &previous[i]);
  }
  previousTerminate = std::set_terminate(onTerminate);
}

// An alternate signal stack for one thread, released when the thread ends.
class AltStack {
 public:
  AltStack() {
    long minimum = sysconf(_SC_MINSIGSTKSZ);
    size_ = static_cast<size_t>(std::max<long>(minimum, 0)) + 64 * 1024;
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    stack_t ss = {};
    ss.ss_sp = p;
    ss.ss_size = size_;
    if (sigaltstack(&ss, nullptr) != 0) {
      munmap(p, size_);
      return;
    }
    base_ = p;
  }
  ~AltStack() {
    if (base_ == nullptr) return;
    stack_t ss = {};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    munmap(base_, size_);
  }
  AltStack(const AltStack&) = delete;
  AltStack& operator=(const AltStack&) = delete;

 private:
  void* base_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

base::Status setReportFile(int fd) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return base::failErrno("duplicating the crash report file", errno);
  std::call_once(installOnce, install);
  int old = reportFd.exchange(copy);
  if (old >= 0) close(old);
  return {};
}

void protectThisThread() { thread_local AltStack stack; }

void setSoftMemoryLimit(std::uint64_t bytes) {
  if (bytes == 0) return;
  memoryLimit.store(std::min(bytes, kMaxMemoryLimit));
}

std::uint64_t softMemoryLimit() { return memoryLimit.load(); }

}  // namespace norvo::bus::crash
