/*
 * Runs the opener on the calling thread while a second thread waits on `finishedChanged_`. Both
 * paths meet in `deliverOnce`, where the exchange on `delivered_` lets one caller through.
 */
#include "extension/notification_service.h"

#include <thread>

namespace norvo::extension {

void NotificationService::didReceive(const NoticeContent& request, ContentHandler handler) {
  {
    std::lock_guard hold(lock_);
    handler_ = std::move(handler);
    fallback_ = request;
    finished_ = false;
  }
  delivered_.store(false);
  std::jthread watchdog([this] {
    std::unique_lock hold(lock_);
    if (!finishedChanged_.wait_for(hold, watchdog_, [this] { return finished_; })) {
      // `timeWillExpire` locks `lock_` itself, and a std::mutex must not be locked twice by one
      // thread.
      hold.unlock();
      timeWillExpire();
    }
  });
  const auto opened = opener_(request);
  deliverOnce(opened ? *opened : request);
  {
    std::lock_guard hold(lock_);
    finished_ = true;
    handler_ = nullptr;
  }
  // Ends the watchdog's wait early; otherwise the jthread's joining destructor would hold up the
  // return until the limit.
  finishedChanged_.notify_all();
}

void NotificationService::timeWillExpire() {
  std::optional<NoticeContent> fallback;
  {
    std::lock_guard hold(lock_);
    fallback = fallback_;
  }
  if (fallback) deliverOnce(*fallback);
  std::lock_guard hold(lock_);
  handler_ = nullptr;
}

void NotificationService::deliverOnce(const NoticeContent& content) {
  if (delivered_.exchange(true)) return;
  ContentHandler handler;
  {
    std::lock_guard hold(lock_);
    handler = handler_;
  }
  if (handler) handler(content);
}

}  // namespace norvo::extension
