// A keeper's short event log, base + ".log": one line per event, local time
// to the millisecond, cut to its second half once it would pass kMaxEventLog.
// Notes are safe from any thread, with or without the keeper's main lock.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvo::keeper {

inline constexpr std::size_t kMaxEventLog = 65536;
// A longer message is cut to this, so that halving the log always leaves
// several lines, not just the last one.
inline constexpr std::size_t kMaxNote = kMaxEventLog / 8;

class EventLog {
 public:
  EventLog() = default;
  explicit EventLog(std::string path) : path_(std::move(path)) {}

  // Appends "<date> <time.ms> <message>\n"; errors are ignored, and nothing is written once removed.
  void note(std::string_view message);
  // Deletes the file; later notes are dropped.
  void remove();

 private:
  std::mutex mu_;
  std::string path_;  // empty: notes go nowhere
  bool done_ = false;
};

// The last n lines of a log file; none when it cannot be read.
std::vector<std::string> lastEvents(const std::string& path, std::size_t n);

}  // namespace norvo::keeper
