// The change-notice channel: a device long-polls with the cursor of the
// last notice it had, and the answer comes when one of its account's
// databases (private or shared) was changed by another device, or when the
// wait ends with nothing to say.
//
// Notices live in memory only. A cursor carries the run of the service it
// came from, so a device that waited across a restart is told at once that
// both databases may have changed, and fetches; so is one whose cursor is
// older than the notices kept.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "server/store/store.h"

namespace norvo::server {

// The databases a request changed: (account, scope).
using ChangedDatabases = std::set<std::pair<std::int64_t, store::Scope>>;

class ChangeNotices {
 public:
  ChangeNotices();

  void changed(const ChangedDatabases& databases, const std::string& device);
  // Any database may have changed unseen (notices between instances were
  // lost for a while): every channel is told to fetch both.
  void missedAny();

  struct Notice {
    std::string cursor;
    bool privateChanged = false;
    bool sharedChanged = false;
  };
  // Without a cursor, the current one at once; otherwise waits up to
  // `timeout` for a change of `account` that `device` did not make.
  Notice wait(std::int64_t account, const std::string& device, const std::optional<std::string>& cursor,
              std::chrono::milliseconds timeout);

  // Ends every wait; later waits answer at once.
  void stop();

 private:
  struct Event {
    std::int64_t seq = 0;
    std::int64_t account = 0;
    store::Scope scope{};
    std::string device;
  };
  static constexpr std::size_t kKeptEvents = 4096;
  static constexpr std::int64_t kEveryone = -1;

  std::string cursorText(std::int64_t seq) const;

  const std::string run_;  // random per start of the service
  std::mutex mu_;          // guards the rest
  std::condition_variable cv_;
  std::int64_t seq_ = 0;
  std::deque<Event> events_;
  bool stopped_ = false;
};

}  // namespace norvo::server
