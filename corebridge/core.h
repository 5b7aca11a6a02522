// The app's one door to the core engine linked into this process.
//
// `Core` starts the core with norvocore_start, sends `Start` as its first
// request, encodes each later AppToCore into one norvocore_send call,
// decodes each CoreToApp that the core's callback hands over (into a message
// of its `ReceivedPool`), passes it to one handler, and stops the core with
// norvocore_stop. Its lifecycle:
//
//   idle     made, not started; requests are dropped silently
//   running  started; requests go to the core, messages to the handler
//   stopped  final; requests and late messages are dropped silently
//
// One `Core` runs per process: starting a second while one runs is a
// programming error that ends the process. While running, a `Core` holds a
// reference to itself, so the context the core hands back stays valid even
// when its creator lets go of it.
//
// The handler's contract. It is called on a thread of the core, one call at
// a time, in the order the core sends, while the core holds its output lock
// and with no lock of the bridge held. It must keep the message (or let it
// go) and return at once (the app's session queues it for the main thread);
// it must never call `send` or `stop`, and never wait for a thread that may
// be in them: the core refuses a send from its callback, and `stop` waits
// for the handler to return. When `stop` returns no handler call is under
// way, and none follows.
//
// Failures never reach the caller: a request that cannot be encoded and a
// message that cannot be decoded are logged at error level in the category
// "core" (the error names fields and offsets, never a value) and dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "corebridge/coding.h"
#include "corebridge/received.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::corebridge {

class Core : public std::enable_shared_from_this<Core> {
 public:
  using Handler = std::function<void(Received)>;
  enum class State { idle, running, stopped };

  // A bridge in the state idle; nothing is started or sent. The size limit
  // is kMaxEncodedSize; tests lower it to reach the failure without a 2 GiB
  // request.
  static std::shared_ptr<Core> make(Handler handler, std::uint64_t maxEncodedSize = kMaxEncodedSize);

  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Starts the core and sends it `start` as its first request; acts only
  // when idle. `Ready` comes through the handler, possibly before this returns.
  void start(core::v1::Start start);
  // Encodes one request and hands it to the core; acts only when running.
  // May block while the core's request queue is full.
  void send(const core::v1::AppToCore& request);
  // Stops the core; acts only when running. No handler call is under way
  // once it returns, and none follows.
  void stop();

  State state() const;

  // The callback given to the core: context is the Core, then one encoded
  // CoreToApp, valid only during the call.
  static void receiveCallback(void* context, const unsigned char* data, unsigned long length);

 private:
  Core(Handler handler, std::uint64_t maxEncodedSize);
  void receive(std::string_view bytes);

  const Handler handler_;
  const std::uint64_t maxEncodedSize_;
  // Used by the core's callback only, one call at a time.
  ReceivedPool received_;
  // Guards state_ and self_, for one read or one transition at a time; never
  // held across a call into the core, the coder or the handler.
  mutable std::mutex stateMutex_;
  State state_ = State::idle;
  std::shared_ptr<Core> self_;
};

}  // namespace norvo::corebridge
