#include "app/windows/start_times.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

namespace norvo::app_windows {
namespace {

double bootClockMs() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// When this process began, in the boot clock's milliseconds: field 22 of
// /proc/self/stat, counted in clock ticks (after the name, which may hold
// spaces, so counting starts at its closing parenthesis).
double processStartMs() {
  std::ifstream in("/proc/self/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return bootClockMs();
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // Fields 3..21 come before the start time.
  for (int i = 3; i <= 21 && fields >> field; ++i) {
  }
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return bootClockMs();
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

void markStartStage(std::string_view stage) {
  static const char* path = std::getenv("NORVO_START_TIMES");
  if (path == nullptr || *path == '\0') return;
  static const double began = [] {
    const char* clock = std::getenv("NORVO_START_CLOCK");
    char* end = nullptr;
    const double at = clock != nullptr ? std::strtod(clock, &end) : 0;
    return end != nullptr && end != clock && *end == '\0' ? at : processStartMs();
  }();
  const std::string line = fmt::format("{:.1f} {}\n", bootClockMs() - began, stage);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace norvo::app_windows
