// The app side's binary coding of the core protocol's messages.
//
// Messages cross between the app and the core in the proto3 wire form, one
// message per buffer with no framing. Encoding writes the known fields in
// field-number order and then the fields the app did not know, as they were
// kept; it refuses an encoding of 2 GiB or more. Decoding keeps fields the
// app does not know (re-encoded from their parsed form, so their values
// survive but an overlong varint comes back in its short form), refuses text
// that is not UTF-8, and stops at kMaxNesting levels. Errors name fields and
// byte offsets, never a value: messages carry passwords and data to sign.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace google::protobuf {
class Message;
}

namespace norvo::corebridge {

// Deepest nesting of messages and groups a decode accepts, the outermost
// message taking the first level.
inline constexpr int kMaxNesting = 100;

// Largest encoding the app hands to the core.
inline constexpr std::uint64_t kMaxEncodedSize = 2'147'483'646;

// Whether an encoding of `size` bytes may be made under `limit`.
[[nodiscard]] base::Status checkEncodedSize(std::uint64_t size, std::uint64_t limit = kMaxEncodedSize);

// The encoding of `message` in one buffer of exactly its size; fails when
// that size is over `limit`.
[[nodiscard]] base::Result<std::string> encode(const google::protobuf::Message& message,
                                               std::uint64_t limit = kMaxEncodedSize);
// The same into `out`, whose storage is reused: a caller that keeps one
// buffer allocates nothing per message. `out` is unchanged on failure.
[[nodiscard]] base::Status encodeInto(const google::protobuf::Message& message, std::string& out,
                                      std::uint64_t limit = kMaxEncodedSize);

// Replaces `message` with the one encoded in `bytes`; on failure `message`
// is left empty.
[[nodiscard]] base::Status decodeInto(std::string_view bytes, google::protobuf::Message& message);
// The same without clearing `message` first: what `bytes` holds merges into
// it. On failure `message` is left empty.
[[nodiscard]] base::Status mergeInto(std::string_view bytes, google::protobuf::Message& message);

template <class M>
[[nodiscard]] base::Result<M> decode(std::string_view bytes) {
  M message;
  NORVO_TRY(decodeInto(bytes, message));
  return message;
}

}  // namespace norvo::corebridge
