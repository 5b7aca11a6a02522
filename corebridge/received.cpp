#include "corebridge/received.h"

#include <utility>

#include "corebridge/coding.h"

namespace norvo::corebridge {
namespace {

using core::v1::CoreToApp;

// The first byte of a message whose first field is its frame (field 2,
// length-delimited), as the core encodes every frame.
constexpr unsigned char kFrameFirst = (CoreToApp::kFrameFieldNumber << 3) | 2;

// Empties `message` but for its frame, which stays in place, cleared: its
// cleared lines, runs and texts are what the next frame is decoded into.
// (Clearing the message would delete the frame with the rest of the oneof.)
void clearKeepingFrame(CoreToApp& message) {
  if (!message.has_frame()) return message.Clear();
  terminal::v1::TerminalFrame* frame = message.release_frame();
  message.Clear();
  frame->Clear();
  message.set_allocated_frame(frame);
}

// Readies a kept (so cleared) or fresh message for the decoding of `bytes`.
// When the bytes begin with a frame, the decoder merges into the kept frame
// as into a fresh one; any other message starts from nothing.
void prepareFor(CoreToApp& message, std::string_view bytes) {
  const bool frameFirst = !bytes.empty() && static_cast<unsigned char>(bytes.front()) == kFrameFirst;
  if (!frameFirst) message.Clear();
}

}  // namespace

Received::Received(CoreToApp message) : message_(std::make_shared<const CoreToApp>(std::move(message))) {}

// A pooled message's deleter: back to the pool, cleared, unless the pool is
// full or the message was a large one. The clearing is done here, by the
// last holder (the app's main thread), not by the next decode on the core's
// thread, which holds the core's output lock while it decodes.
struct ReceivedPool::GiveBack {
  std::shared_ptr<Kept> kept;
  std::size_t bytes = 0;

  void operator()(CoreToApp* message) const {
    // Declared before the lock, so a message not kept is freed after it.
    std::unique_ptr<CoreToApp> owned(message);
    if (bytes > kKeptMessageBytes) return;
    clearKeepingFrame(*owned);
    std::lock_guard lock(kept->mutex);
    if (kept->messages.size() < kKeptMessages) kept->messages.push_back(std::move(owned));
  }
};

ReceivedPool::ReceivedPool() : kept_(std::make_shared<Kept>()) {}

std::size_t ReceivedPool::kept() const {
  std::lock_guard lock(kept_->mutex);
  return kept_->messages.size();
}

std::unique_ptr<CoreToApp> ReceivedPool::take() {
  {
    std::lock_guard lock(kept_->mutex);
    if (!kept_->messages.empty()) {
      auto message = std::move(kept_->messages.back());
      kept_->messages.pop_back();
      return message;
    }
  }
  return std::make_unique<CoreToApp>();
}

base::Result<Received> ReceivedPool::decode(std::string_view bytes) {
  std::unique_ptr<CoreToApp> message = take();
  prepareFor(*message, bytes);
  NORVO_TRY(mergeInto(bytes, *message));
  return Received(std::shared_ptr<const CoreToApp>(message.release(), GiveBack{kept_, bytes.size()}));
}

}  // namespace norvo::corebridge
