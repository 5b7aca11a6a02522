// Delivering notices to the desktop's notification server
// (org.freedesktop.Notifications on the session bus), with the list of what
// was delivered that the server itself does not keep.
//
// The server knows a notice only by the number it gave it. This layer keeps,
// per notice, its identifier, the shell it stands for (a newer notice of the
// same shell replaces the older one on screen), that number, its thread (the
// host) and its user information, in the list every process of the user
// shares (platform/delivered_list.h); the app finds there what was delivered
// while it was closed.
//
// Each notice offers the one action "default": a click. The server tells a
// click only to the connection that delivered the notice, so the process
// that delivers also listens, with NoticeClicks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "extension/notice_opener.h"
#include "platform/delivered_list.h"

namespace norvo::extension {

using DeliveredNotice = platform::ListedNotice;

class DesktopNotices {
 public:
  static constexpr std::size_t kListed = platform::DeliveredList::kListed;

  // `listPath`: the shared list's file.
  explicit DesktopNotices(std::string listPath) : list_(std::move(listPath)) {}

  // Shows the content through the session bus's notification server.
  [[nodiscard]] base::Status deliver(const NoticeContent& content);
  // What was delivered, oldest first.
  std::vector<DeliveredNotice> delivered() const { return list_.read(); }

  // "$XDG_RUNTIME_DIR/norvo/notices.json" (made private), or none without a runtime folder.
  static base::Result<std::string> defaultListPath() { return platform::DeliveredList::defaultPath(); }

 private:
  platform::DeliveredList list_;
};

// Clicks on the notices this process delivered, and their closing, heard on
// a thread of its own for the life of the value. A click reaches `onClick`
// (on that thread) with the listed notice; a notice the user dismissed, or
// that another process closed, leaves the list.
class NoticeClicks {
 public:
  using Handler = std::function<void(const DeliveredNotice&)>;
  NoticeClicks(std::string listPath, Handler onClick);
  ~NoticeClicks();
  NoticeClicks(const NoticeClicks&) = delete;
  NoticeClicks& operator=(const NoticeClicks&) = delete;

  // Whether it listens on the session bus.
  bool listening() const;

  struct Loop;

 private:
  std::unique_ptr<Loop> loop_;
};

// The body as the notification server's markup reads it: "&", "<" and ">"
// escaped, so a host's text cannot add markup or links.
std::string escapeMarkup(std::string_view text);

}  // namespace norvo::extension
