// Opening a sealed push notice into what the user sees.
//
// A notice reaches this computer as a content of its own: a plain title and
// body that the relay sets (they say nothing of the host or the shell) and a
// user information of two keys, "k" (the key id of the host's registration)
// and "s" (the sealed record, strict standard Base64). `openNotice` turns it
// into the host's words, or into nothing, in which case the content is shown
// as it came. It runs the same in `TovrelNotifications` and in the app.
//
// Nothing here logs: keys, sealed records and opened text are secret.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "push/push_secrets.h"

namespace norvo::extension {

// Names the one store of push secrets that the app and the notification
// service share. Access groups mean nothing here, so it is fixed at build time.
inline constexpr std::string_view kTovrelPushGroup = "app.norvo.Norvo.push";

// A notification's content, as it arrives and as it is delivered.
struct NoticeContent {
  std::string title;
  std::string body;
  std::string threadIdentifier;         // groups a host's notices
  std::string targetContentIdentifier;  // a newer notice with the same one replaces the older
  base::Json userInfo = base::Json::object();

  bool operator==(const NoticeContent&) const = default;
};

struct OpenerOptions {
  // The file whose flock(2) makes the read, check and write of the shown
  // marks one step between processes; beside the secret store.
  std::string shownLockPath;
};

// The opened content, or none when the notice must be shown as it came:
// anything missing, unreadable, not fresh or already shown. `now` is Unix
// seconds. Marks the notice shown before the content is made.
std::optional<NoticeContent> openNotice(const NoticeContent& arriving, push::PushSecrets& secrets,
                                        const OpenerOptions& options, std::int64_t now);

// Whether `keyID` is a key id as registrations make them: 32 lower-case hex
// digits. Nothing else is ever looked up.
bool isKeyID(std::string_view keyID);

// The lock file for `dataFolder`, the folder that holds the secret store.
std::string shownLockPath(const std::string& dataFolder);

}  // namespace norvo::extension
