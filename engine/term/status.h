// The agent status a terminal reports: the folded view of the status
// records programs send (OSC 7501) and of the progress bar (OSC 9;4).
#pragma once

#include <cstdint>
#include <string>

namespace norvo::term {

struct Status {
  std::string state;  // "working", "blocked", "done", "error", "idle", or empty when none
  std::string kind;
  std::string app;
  std::string title;
  std::string message;
  int64_t progress = -1;  // 0 to 100, or -1 for none
  bool indeterminate = false;

  bool operator==(const Status&) const = default;
};

}  // namespace norvo::term
