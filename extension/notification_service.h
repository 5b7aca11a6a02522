// One notice's way from arrival to delivery, with a watchdog in place of the
// time limit that a desktop gives nobody here.
//
// `didReceive` stores the delivery callback and the content as it arrived,
// opens the notice and delivers the result (or the content as it arrived).
// The watchdog calls `timeWillExpire` when the work takes longer than its
// limit, which delivers the content as it arrived. Whichever comes first
// delivers; the other finds the delivery taken and does nothing, so every
// request is delivered exactly once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "extension/notice_opener.h"

namespace norvo::extension {

class NotificationService {
 public:
  using ContentHandler = std::function<void(const NoticeContent&)>;
  using Opener = std::function<std::optional<NoticeContent>(const NoticeContent&)>;

  static constexpr std::chrono::milliseconds kWatchdog{5000};

  explicit NotificationService(Opener opener, std::chrono::milliseconds watchdog = kWatchdog)
      : opener_(std::move(opener)), watchdog_(watchdog) {}

  // Runs the whole flow on the calling thread; the handler has been called
  // exactly once when it returns.
  void didReceive(const NoticeContent& request, ContentHandler handler);
  // Delivers the content as it arrived unless the work already delivered.
  void timeWillExpire();

 private:
  // Hands `content` to the held handler when no delivery happened yet.
  void deliverOnce(const NoticeContent& content);

  Opener opener_;
  std::chrono::milliseconds watchdog_;
  std::atomic<bool> delivered_{false};
  std::mutex lock_;  // guards handler_, fallback_ and finished_
  std::condition_variable finishedChanged_;
  ContentHandler handler_;
  std::optional<NoticeContent> fallback_;
  bool finished_ = false;
};

}  // namespace norvo::extension
