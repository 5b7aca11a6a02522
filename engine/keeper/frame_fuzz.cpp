// Keeper frames from an untrusted client: the reader and every record parser
// must take any bytes without crashing or allocating past the frame limit.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/keeper/frame.h"
#include "engine/keeper/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvo::keeper;
  size_t pos = 0;
  FrameReader reader(
      [&](char* buf, size_t len) -> norvo::base::Result<size_t> {
        const size_t n = std::min(len, size - pos);
        std::memcpy(buf, data + pos, n);
        pos += n;
        return n;
      },
      kKeeperReadBuffer);
  for (;;) {
    auto frame = reader.readFrame();
    if (!frame) break;
    (void)sizeOf(frame->payload);
    (void)parseRecord<Hello>(frame->payload);
    (void)parseRecord<Meta>(frame->payload);
    (void)parseRecord<Who>(frame->payload);
    (void)parseRecord<Info>(frame->payload);
    (void)parseRecord<Present>(frame->payload);
    (void)parseRecord<FrontLease>(frame->payload);
  }
  return 0;
}
