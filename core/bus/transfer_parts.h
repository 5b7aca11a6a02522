// The hidden part files of transfers ("name.norvo-part"), noted in a file
// of the app's as soon as each is made and struck off once it is gone. A part
// that a dropped link or the app's sudden end left behind stays noted, with
// the process that made it; once that process no longer runs, the part is
// removed the next time its host is reached (this device: when the core
// starts) or a transfer to that host begins.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/error.h"

namespace norvo::bus {

// The host of this device's parts.
inline constexpr const char* kThisDevicePlace = "@this-device";

// When the process `pid` started, in the kernel's ticks since boot; none
// when no such process runs.
std::optional<std::uint64_t> processStart(pid_t pid);

class TransferParts {
 public:
  TransferParts();
  // Where the notes are kept from now on; empty (as at first): nothing is
  // noted, and nothing is left over.
  void keepIn(std::string file);

  // A part just made at `path` on `host` (a route key, or
  // kThisDevicePlace). An error when it could not be noted: the transfer
  // goes on, but a crash would leave its part unknown.
  base::Status made(const std::string& host, const std::string& path);
  // The part is gone: renamed to its file, or removed.
  void gone(const std::string& host, const std::string& path);
  // The transfer that made the part ended without removing it (its link
  // dropped): the part stays noted, left over.
  void leftBehind(const std::string& host, const std::string& path);
  // The parts noted on `host` that no running transfer is making: those of
  // processes that no longer run, and this one's left behind.
  std::vector<std::string> leftOn(const std::string& host);

 private:
  struct Noted {
    std::string host, path;
    pid_t pid = 0;
    std::uint64_t started = 0;
    auto key() const { return std::tie(host, path, pid, started); }
    bool operator<(const Noted& other) const { return key() < other.key(); }
  };
  // mu_ held. What the file holds, read again at every change: another
  // process of the app may note its own parts in it meanwhile.
  std::set<Noted> read() const;
  base::Status write(const std::set<Noted>& noted) const;

  std::string file_;  // mu_
  const pid_t pid_;
  const std::uint64_t started_;
  mutable std::mutex mu_;  // around each read-change-write of the file, and live_
  std::set<std::pair<std::string, std::string>> live_;  // mu_: (host, path) of parts in the making here
};

}  // namespace norvo::bus
