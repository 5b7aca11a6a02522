// Decoding the core protocol's envelopes from bytes the other side sent.
//
// Decoding keeps unknown fields (a newer peer's additions are carried, never
// read) and refuses partial messages. Nesting, of known messages and of
// unknown groups alike, stops at kMaxNesting levels so that hostile bytes
// cannot exhaust the stack. A failure is an error whose text says what was
// wrong and at which byte, for the receiver's log line.
#pragma once

#include <string_view>

#include "base/error.h"
#include "norvo/core/v1/core.pb.h"

namespace google::protobuf {
class Message;
}

namespace norvo::proto {

// Deepest nesting a decoder accepts; the top-level message is level 0.
inline constexpr int kMaxNesting = 100;

// Replaces `message` with the one encoded in `bytes`, letting messages and
// groups nest at most `nesting` levels below it.
[[nodiscard]] base::Status decodeInto(std::string_view bytes, google::protobuf::Message& message,
                                      int nesting = kMaxNesting);
// The same without clearing `message` first: fields in `bytes` merge into
// what it holds, as protobuf merges. A caller that clears parts itself keeps
// their storage (cleared repeated elements are reused, not allocated anew).
// On failure `message` is left empty.
[[nodiscard]] base::Status mergeInto(std::string_view bytes, google::protobuf::Message& message,
                                     int nesting = kMaxNesting);

[[nodiscard]] base::Result<norvo::core::v1::AppToCore> decodeAppToCore(std::string_view bytes);
[[nodiscard]] base::Result<norvo::core::v1::CoreToApp> decodeCoreToApp(std::string_view bytes);

}  // namespace norvo::proto
