#include "corebridge/core.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "base/log.h"
#include "core/cmd/norvocore/norvocore.h"

namespace norvo::corebridge {
namespace {

constexpr std::string_view kEncodeFailed = "a message for Norvo could not be encoded: ";
constexpr std::string_view kDecodeFailed = "a message from Norvo could not be decoded: ";

// Whether some Core of the process runs. Its lock is held for one read or
// one change, never together with a Core's state lock.
struct RunningGuard {
  std::mutex mutex;
  bool running = false;
};
RunningGuard& runningGuard() {
  static RunningGuard guard;
  return guard;
}

// The text names fields and byte offsets only, never a value.
void logFailure(std::string_view what, const base::Error& error) {
  std::string line(what);
  line += error.text();
  base::log(base::LogLevel::Error, "core", line);
}

}  // namespace

std::shared_ptr<Core> Core::make(Handler handler, std::uint64_t maxEncodedSize) {
  // The session compares what the core tells of each terminal by
  // reflection (equality.h), whose descriptors take a millisecond to build:
  // built here, on a thread of their own while the app still prepares its
  // window, they are ready when the first terminal tells of itself. The
  // core's own walks need none.
  static std::once_flag prepared;
  std::call_once(prepared, [] { std::thread([] { (void)::terminal::v1::TerminalInfo::descriptor(); }).detach(); });
  return std::shared_ptr<Core>(new Core(std::move(handler), maxEncodedSize));
}

Core::Core(Handler handler, std::uint64_t maxEncodedSize)
    : handler_(std::move(handler)), maxEncodedSize_(maxEncodedSize) {}

Core::State Core::state() const {
  std::lock_guard lock(stateMutex_);
  return state_;
}

void Core::start(core::v1::Start start) {
  {
    std::lock_guard lock(stateMutex_);
    if (state_ != State::idle) return;
    state_ = State::running;
    self_ = shared_from_this();
  }
  bool another = false;
  {
    std::lock_guard lock(runningGuard().mutex);
    another = std::exchange(runningGuard().running, true);
  }
  if (another) {
    std::fputs("norvo: a second Core was started while another one runs\n", stderr);
    std::abort();
  }
  norvocore_start(&Core::receiveCallback, this);
  core::v1::AppToCore request;
  *request.mutable_start() = std::move(start);
  send(request);
}

namespace {

// Each thread's buffer for the bytes it sends: the encoding is made into
// storage kept from the last message, not a fresh allocation. A buffer grown
// past this is given back after use.
constexpr std::size_t kKeptBuffer = std::size_t{4} << 20;

std::string& threadBuffer() {
  thread_local std::string buffer;
  return buffer;
}

void releaseIfLarge(std::string& buffer) {
  if (buffer.capacity() > kKeptBuffer) std::string().swap(buffer);
}

}  // namespace

void Core::send(const core::v1::AppToCore& request) {
  if (state() != State::running) return;
  std::string& bytes = threadBuffer();
  if (auto encoded = encodeInto(request, bytes, maxEncodedSize_); !encoded)
    return logFailure(kEncodeFailed, encoded.error());
  // An empty encoding (no case) goes with the length 0, which the core ignores.
  norvocore_send(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  releaseIfLarge(bytes);
}

void Core::stop() {
  std::shared_ptr<Core> self;
  {
    std::lock_guard lock(stateMutex_);
    if (state_ != State::running) return;
    state_ = State::stopped;
    self = std::move(self_);
  }
  norvocore_stop();  // waits for a callback under way; none starts after it
  self.reset();      // may end this Core: nothing below touches it
  std::lock_guard lock(runningGuard().mutex);
  runningGuard().running = false;
}

void Core::receiveCallback(void* context, const unsigned char* data, unsigned long length) {
  if (context == nullptr) return;
  const std::shared_ptr<Core> core = static_cast<Core*>(context)->weak_from_this().lock();
  if (!core) return;
  // The core's bytes live only during this call, and are decoded during it.
  if (data == nullptr) return core->receive({});
  core->receive(std::string_view(reinterpret_cast<const char*>(data), length));
}

void Core::receive(std::string_view bytes) {
  // Tested before decoding, so nothing is decoded after stop.
  if (state() != State::running) return;
  auto message = received_.decode(bytes);
  if (!message) return logFailure(kDecodeFailed, message.error());
  handler_(std::move(*message));
}

}  // namespace norvo::corebridge
