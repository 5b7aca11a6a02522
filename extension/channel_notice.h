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
// Any other is shown with the relay's plain alert alone.
#pragma once

#include <optional>
#include <string_view>

#include "extension/notice_opener.h"
#include "push/push_secrets.h"

namespace norvo::extension {

// The arriving content of a channel message, or none when the message is no
// notice (not JSON, no alert).
std::optional<NoticeContent> noticeFromChannel(std::string_view message, push::PushSecrets& secrets);

}  // namespace norvo::extension
