// Random bytes into the bridge's receive path while it runs: nothing
// crashes, and a message reaches the handler only when the bytes decode;
// what reaches it encodes and decodes again to an equal message.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/log.h"
#include "corebridge/coding.h"
#include "corebridge/core.h"
#include "corebridge/equality.h"

namespace {

using norvo::core::v1::CoreToApp;
using norvo::corebridge::Core;

// Set on the fuzzer's thread around each call; the core's own messages
// (its Ready) come on its threads and are not the input's.
thread_local bool feeding = false;
thread_local int handled = 0;

void check(const CoreToApp& m) {
  auto bytes = norvo::corebridge::encode(m);
  if (!bytes) std::abort();
  auto again = norvo::corebridge::decode<CoreToApp>(*bytes);
  if (!again || !norvo::corebridge::equal(m, *again)) std::abort();
}

Core& bridge() {
  static const std::shared_ptr<Core> core = [] {
    norvo::base::setLogSink([](norvo::base::LogLevel, std::string_view, std::string_view) {});
    auto c = Core::make([](norvo::corebridge::Received m) {
      if (!feeding) return;
      ++handled;
      check(*m);
    });
    c->start(norvo::core::v1::Start());
    return c;
  }();
  return *core;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Core& core = bridge();
  feeding = true;
  handled = 0;
  Core::receiveCallback(&core, size == 0 ? nullptr : data, size);
  feeding = false;
  const bool decodes = norvo::corebridge::decode<CoreToApp>(
                           std::string_view(reinterpret_cast<const char*>(data), size))
                           .has_value();
  if (handled != (decodes ? 1 : 0)) std::abort();
  return 0;
}
