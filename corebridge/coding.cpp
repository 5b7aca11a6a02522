#include "corebridge/coding.h"

#include <google/protobuf/message.h>

#include <algorithm>

#include <fmt/format.h>

#include "proto/decode.h"

namespace norvo::corebridge {

base::Status checkEncodedSize(std::uint64_t size, std::uint64_t limit) {
  if (size <= limit) return {};
  return base::fail(fmt::format("an encoding of {} bytes is over the limit of {} bytes", size, limit));
}

base::Status encodeInto(const google::protobuf::Message& message, std::string& out, std::uint64_t limit) {
  const std::size_t size = message.ByteSizeLong();
  NORVO_TRY(checkEncodedSize(size, std::min(limit, kMaxEncodedSize)));
  // The size was just computed, so the writer fills the buffer exactly.
  // The length given back is that size, not the operation's second
  // argument: libstdc++ 12 passes the grown capacity there.
  out.resize_and_overwrite(size, [&](char* data, std::size_t) {
    message.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(data));
    return size;
  });
  return {};
}

base::Result<std::string> encode(const google::protobuf::Message& message, std::uint64_t limit) {
  std::string bytes;
  NORVO_TRY(encodeInto(message, bytes, limit));
  return bytes;
}

base::Status decodeInto(std::string_view bytes, google::protobuf::Message& message) {
  // The shared decoder counts levels below the outermost message.
  return proto::decodeInto(bytes, message, kMaxNesting - 1);
}

base::Status mergeInto(std::string_view bytes, google::protobuf::Message& message) {
  return proto::mergeInto(bytes, message, kMaxNesting - 1);
}

}  // namespace norvo::corebridge
