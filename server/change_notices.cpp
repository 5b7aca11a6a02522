/*
 * Numbers database changes in memory and wakes the waiting devices they concern. Reports append
 * events under the mutex and then notify. A waiter scans back from the newest event to its cursor,
 * which joins the run's random text and a sequence number.
 */
#include "server/change_notices.h"

#include <charconv>

#include "server/secrets.h"

namespace norvo::server {

ChangeNotices::ChangeNotices() : run_(randomHex(8)) {}

std::string ChangeNotices::cursorText(std::int64_t seq) const { return run_ + "." + std::to_string(seq); }

void ChangeNotices::changed(const ChangedDatabases& databases, const std::string& device) {
  if (databases.empty()) return;
  {
    std::lock_guard lock(mu_);
    for (const auto& [account, scope] : databases) {
      events_.push_back(Event{++seq_, account, scope, device});
      // Dropping the oldest event bounds the memory used. Cursors from before it are then answered
      // as if both databases had changed.
      if (events_.size() > kKeptEvents) events_.pop_front();
    }
  }
  cv_.notify_all();
}

void ChangeNotices::missedAny() {
  {
    std::lock_guard lock(mu_);
    for (store::Scope scope : {store::Scope::privateScope, store::Scope::sharedScope}) {
      events_.push_back(Event{++seq_, kEveryone, scope, {}});
      if (events_.size() > kKeptEvents) events_.pop_front();
    }
  }
  cv_.notify_all();
}

ChangeNotices::Notice ChangeNotices::wait(std::int64_t account, const std::string& device,
                                          const std::optional<std::string>& cursor, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cursor) return Notice{cursorText(seq_)};
  // A cursor of another run, or one older than what is kept, may have
  // missed anything: both databases are worth a fetch.
  std::int64_t after = -1;
  if (cursor->starts_with(run_ + ".")) {
    const std::string_view digits = std::string_view(*cursor).substr(run_.size() + 1);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The cursor names the last event already seen, so it may lie one before the oldest kept. With
    // events 5 to 10 kept, 4 has missed nothing that was dropped, while 3 may have missed event 4.
    if (ec == std::errc() && end == digits.data() + digits.size() && n <= seq_ &&
        (events_.empty() || n >= events_.front().seq - 1)) {
      after = n;
    }
  }
  if (after < 0) return Notice{cursorText(seq_), true, true};

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    Notice out{cursorText(seq_)};
    for (auto it = events_.rbegin(); it != events_.rend() && it->seq > after; ++it) {
      if ((it->account != account && it->account != kEveryone) || it->device == device) {
        continue;
      }
      (it->scope == store::Scope::privateScope ? out.privateChanged : out.sharedChanged) = true;
    }
    if (out.privateChanged || out.sharedChanged || stopped_) return out;
    // Everything up to here was scanned and did not concern this device, so the next round looks
    // only at newer events. The deadline is fixed outside the loop, so such wake-ups do not
    // prolong the wait.
    after = seq_;
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) return Notice{cursorText(seq_)};
  }
}

void ChangeNotices::stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

}  // namespace norvo::server
