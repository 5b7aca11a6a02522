// Delivering notices to the desktop's notification server
// (org.freedesktop.Notifications on the session bus), with the list of what
// was delivered that the server itself does not keep.
//
// The server knows a notice only by the number it gave it. This layer keeps,
// per notice, its identifier (the shell's keeper tag), that number, its
// thread (the host) and its user information, in a list shared by every
// process of the user ("notices.json" in the runtime folder, read and
// written under flock(2)). A notice whose identifier was delivered before
// replaces the older one on screen; the app's attention side finds
// delivered notices in the list by "keeper" and "state".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "extension/notice_opener.h"

namespace norvo::extension {

struct DeliveredNotice {
  std::string identifier;
  std::uint32_t serverID = 0;
  std::string threadIdentifier;
  std::string title;
  std::string body;
  base::Json userInfo = base::Json::object();
};

class DesktopNotices {
 public:
  static constexpr std::size_t kListed = 200;  // most recent notices kept in the list

  // `listPath`: the shared list's file.
  explicit DesktopNotices(std::string listPath) : listPath_(std::move(listPath)) {}

  // Shows the content through the session bus's notification server.
  [[nodiscard]] base::Status deliver(const NoticeContent& content);
  // What was delivered, oldest first.
  std::vector<DeliveredNotice> delivered() const;

  // "$XDG_RUNTIME_DIR/norvo/notices.json" (made private), or none without a runtime folder.
  static base::Result<std::string> defaultListPath();

 private:
  std::string listPath_;
};

// The body as the notification server's markup reads it: "&", "<" and ">"
// escaped, so a host's text cannot add markup or links.
std::string escapeMarkup(std::string_view text);

}  // namespace norvo::extension
