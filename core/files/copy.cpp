#include "core/files/copy.h"

#include <memory>

namespace norvo::files {
namespace {
constexpr std::size_t kCopyChunk = 64 * 1024;
}

void drain(const std::function<base::Result<std::size_t>(char*, std::size_t)>& source, Writer& sink) {
  auto buf = std::make_unique_for_overwrite<char[]>(kCopyChunk);
  bool sinking = true;
  for (;;) {
    auto n = source(buf.get(), kCopyChunk);
    if (!n || *n == 0) return;
    if (sinking) sinking = sink.write(std::string_view(buf.get(), *n)).has_value();
  }
}

void feed(Reader& input, const std::function<base::Status(std::string_view)>& sink,
          const std::function<void()>& done) {
  auto buf = std::make_unique_for_overwrite<char[]>(kCopyChunk);
  for (;;) {
    auto n = input.read(buf.get(), kCopyChunk);
    if (!n || *n == 0 || !sink(std::string_view(buf.get(), *n))) break;
  }
  done();
}

}  // namespace norvo::files
