// Feeds arbitrary bytes to both envelope decoders. A message that decodes
// must encode, and decode again to an equal message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <google/protobuf/util/message_differencer.h>

#include "proto/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto app = norvo::proto::decodeAppToCore(bytes)) {
    const std::string again = app->SerializeAsString();
    auto second = norvo::proto::decodeAppToCore(again);
    if (!second || !google::protobuf::util::MessageDifferencer::Equals(*app, *second)) abort();
  }
  if (auto core = norvo::proto::decodeCoreToApp(bytes)) {
    const std::string again = core->SerializeAsString();
    auto second = norvo::proto::decodeCoreToApp(again);
    if (!second || !google::protobuf::util::MessageDifferencer::Equals(*core, *second)) abort();
  }
  return 0;
}
