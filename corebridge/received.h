// Decoded messages from the core, and the pool that decodes them.
//
// A `Received` is one decoded CoreToApp, shared and read-only: the handler
// may keep it (the app's session hands it to the main thread) for as long
// as it likes. The messages that `ReceivedPool` makes go back to it when the
// last holder lets go, and the next message is decoded into one of them: a
// shell's output comes as a stream of frames, each of thousands of history
// lines, and a fresh message would allocate every line, run and text of
// each and free them all again, on the app's main thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::corebridge {

// Most messages a pool keeps for reuse: a stream keeps a few in flight (the
// one being decoded, those the main thread has yet to apply).
inline constexpr std::size_t kKeptMessages = 2;
// A message decoded from more bytes than this is freed, not kept. A frame's
// parsed form takes about four times its encoding on the heap, so a pool
// holds at most some 8 MiB once a stream has passed; a stream's frames
// mostly come in under this.
inline constexpr std::size_t kKeptMessageBytes = std::size_t{1} << 20;

class Received {
 public:
  // Implicit: a fake of the core calls a handler with a message of its own.
  Received(core::v1::CoreToApp message);  // NOLINT
  explicit Received(std::shared_ptr<const core::v1::CoreToApp> message) : message_(std::move(message)) {}

  const core::v1::CoreToApp& operator*() const { return *message_; }
  const core::v1::CoreToApp* operator->() const { return message_.get(); }
  // The message itself, for a holder that keeps it past the handler's call.
  const std::shared_ptr<const core::v1::CoreToApp>& shared() const { return message_; }

 private:
  std::shared_ptr<const core::v1::CoreToApp> message_;
};

class ReceivedPool {
 public:
  ReceivedPool();

  // The message encoded in `bytes`, decoded as `decodeInto` decodes it,
  // into a message this pool kept when one is free. Called from one thread
  // at a time; its messages may be let go of on any thread.
  [[nodiscard]] base::Result<Received> decode(std::string_view bytes);

  // How many messages wait for reuse.
  std::size_t kept() const;

 private:
  struct Kept {
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<core::v1::CoreToApp>> messages;
  };
  struct GiveBack;

  std::unique_ptr<core::v1::CoreToApp> take();

  std::shared_ptr<Kept> kept_;
};

}  // namespace norvo::corebridge
