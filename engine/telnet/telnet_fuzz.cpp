// Feeds arbitrary server bytes to the codec, whole and cut in two at a point
// the input chooses. Where the bytes are cut must not change what the
// terminal gets or what the server is answered, and an unfinished
// subnegotiation never holds more than its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/telnet/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using norvo::telnet::newCodec;
  if (size == 0) return 0;
  const std::size_t cut = data[0] % size;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t at = cut < bytes.size() ? cut : bytes.size();

  auto whole = newCodec(80, 24).first;
  const auto once = whole.receive(bytes);

  auto split = newCodec(80, 24).first;
  auto first = split.receive(bytes.substr(0, at));
  const auto second = split.receive(bytes.substr(at));
  if (first.data + second.data != once.data || first.reply + second.reply != once.reply) abort();
  if (whole.held() > norvo::telnet::kMaxSubnegotiation) abort();
  return 0;
}
