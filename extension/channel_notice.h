// A host's notice as the push channel hands it on, made into the content that
// arrives for opening.
//
// The relay delivers the host's post as the host signed it, with a plain
// alert of its own beside it:
//
//   {"alert": {"title": …, "body": …},
//    "post": {"body": <the request body as sent>, "time": …, "nonce": …, "signature": <Base64>}}
//
// HPKE's base mode lets anyone who knows this device's sealing key, the relay
// included, seal a notice that opens. So the post's signature is checked
// first, with the signing key that this device holds for the registration the
// body names; only a post that verifies carries "k" and "s" on to the opener.
// The relay's alert is never shown: whatever does not verify and open is
// dropped, and logged by its reason alone.
#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "extension/desktop_notices.h"
#include "extension/notice_opener.h"
#include "push/push_secrets.h"

namespace norvo::extension {

// The arriving content of a channel message whose post verifies: only "k"
// and "s". Dropped::notANotice when the message carries no post.
std::expected<NoticeContent, Dropped> noticeFromChannel(std::string_view message, push::PushSecrets& secrets);

// One channel message from arrival to opened content, on the calling thread:
// checked, opened and marked shown. A drop other than notANotice is logged
// by its reason, without the notice.
std::expected<NoticeContent, Dropped> openFromChannel(std::string_view message, push::PushSecrets& secrets,
                                                      const OpenerOptions& options);

// openFromChannel, then shown through `notices`. The failure is the
// notification server's alone and names nothing of the notice.
[[nodiscard]] base::Status showFromChannel(std::string_view message, push::PushSecrets& secrets,
                                           const OpenerOptions& options, DesktopNotices& notices);

}  // namespace norvo::extension
