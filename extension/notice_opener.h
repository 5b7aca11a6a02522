// Opening a sealed push notice into what the user sees.
//
// A notice reaches this computer as a user information of two keys, "k"
// (the key id of the host's registration) and "s" (the sealed record, strict
// standard Base64), once the host's signature over its post has been
// checked. `openNotice` turns it into the host's words, or says why it is
// dropped: nothing is ever shown that this device did not open itself, and
// certainly no text the relay put beside the post. It runs the same in
// `TovrelNotifications` and in the app.
//
// Nothing here logs: keys, sealed records and opened text are secret; the
// reasons a notice is dropped name none of them.
#pragma once

#include <cstdint>
#include <expected>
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
  std::string identifier;  // of an opened notice: pushIdentifier of its sealed bytes
  std::string title;
  std::string body;
  std::string threadIdentifier;         // groups a host's notices
  std::string targetContentIdentifier;  // a newer notice with the same one replaces the older
  base::Json userInfo = base::Json::object();

  bool operator==(const NoticeContent&) const = default;
};

// Why a notice shows nothing.
enum class Dropped {
  notANotice,  // the channel message carries no host's post (a challenge, say)
  notSigned,   // its post's signature does not verify for a host this device knows
  unreadable,  // it cannot be opened: a key missing, bytes altered, sealed for another device
  stale,       // it is too old, too far ahead, or older than the last one shown for its shell
  repeated,    // the very record was shown already
};
// The reason as the log says it: "its signature does not verify", …
std::string_view droppedText(Dropped reason);

struct OpenerOptions {
  // The file whose flock(2) makes the read, check and write of the shown
  // marks one step between processes; beside the secret store.
  std::string shownLockPath;
};

// The opened content, or why nothing is shown. `now` is Unix seconds. Marks
// the notice shown before the content is made.
std::expected<NoticeContent, Dropped> openNotice(const NoticeContent& arriving, push::PushSecrets& secrets,
                                                 const OpenerOptions& options, std::int64_t now);
// The opened record's identifier for the notices that take it in once:
// "push-" and the SHA-256 of the sealed bytes, in hex.
std::string pushIdentifier(std::string_view sealed);

// The lock file for `dataFolder`, the folder that holds the secret store.
std::string shownLockPath(const std::string& dataFolder);

}  // namespace norvo::extension
