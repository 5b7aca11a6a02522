// Feeds a model a series of frames made from arbitrary bytes and checks,
// after every frame that applies, what must hold of its state.
//
// Input: records of a flag byte, a two-byte length and that many bytes of
// frame. With the flag's low bit set the frame's sequence number is made to
// follow the last one, so that most frames get past the sequence check.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "proto/decode.h"
#include "terminalkit/testing/model_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvo::terminalkit;
  TerminalModel model(TerminalID{1}, nullptr);
  std::size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t flag = data[at];
    const std::size_t length = std::size_t{data[at + 1]} << 8 | data[at + 2];
    at += 3;
    const std::string_view bytes(reinterpret_cast<const char*>(data + at), std::min(length, size - at));
    at += bytes.size();
    v1::TerminalFrame frame;
    if (!norvo::proto::decodeInto(bytes, frame)) continue;
    if (flag & 1) frame.set_seq(model.lastSeq() + 1);
    if (!model.apply(frame)) continue;
    const std::string fault = detail::ModelProbe::fault(model);
    if (!fault.empty()) {
      std::fprintf(stderr, "after frame %llu: %s\n", static_cast<unsigned long long>(frame.seq()), fault.c_str());
      std::abort();
    }
    (void)model.commands();
    (void)model.text({0, 0}, {model.lineCount(), kEndOfLine});
  }
  return 0;
}
