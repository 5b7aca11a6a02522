/*
 * Keeps one core in a process-wide slot and lets C code start it, hand it bytes and stop it.
 * Sending and stopping take the core out of the slot under the lock and use it after unlocking.
 * Output runs through norvocore_call, which counts the callback's depth on its thread, so that a
 * send or stop made from inside the callback is recognised and refused.
 */
#include "core/cmd/norvocore/norvocore.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/log.h"
#include "core/bus/core.h"

namespace {

using norvo::bus::Core;

// The slot: the one running core. slotMu guards only the slot itself and is
// never held while a message is queued, handled or sent.
std::mutex slotMu;
std::shared_ptr<Core> slot;

// How deep this thread is inside the app's callback.
thread_local int callbackDepth = 0;

// The returned copy keeps the core alive for its user even if a stop empties the slot meanwhile.
std::shared_ptr<Core> runningCore() {
  std::lock_guard lock(slotMu);
  return slot;
}

void refused(std::string_view what) { norvo::base::log(norvo::base::LogLevel::Error, "norvocore", what); }

}  // namespace

extern "C" void norvocore_start(norvocore_callback callback, void* context) {
  if (callback == nullptr) {
    refused("norvocore_start was given no callback; no core was started");
    return;
  }
  // Held until the slot is filled, so of two starts at the same time only one makes a core.
  std::lock_guard lock(slotMu);
  if (slot) return;
  auto core = Core::create([callback, context](std::string_view bytes) {
    const auto* data = bytes.empty() ? nullptr : reinterpret_cast<const unsigned char*>(bytes.data());
    norvocore_call(callback, context, data, bytes.size());
  });
  if (!core) {
    refused("norvocore_start could not start the core: " + core.error().text());
    return;
  }
  slot = std::move(*core);
}

extern "C" void norvocore_send(const unsigned char* data, unsigned long length) {
  if (length == 0) return;
  std::shared_ptr<Core> core = runningCore();
  if (!core) return;
  if (callbackDepth > 0) {
    constexpr const char* kRefused =
        "norvocore_send was called from inside the callback, which must return first; the message was dropped";
    refused(kRefused);
    // Posted as a task, since this thread is still inside the callback. The captured pointer keeps
    // the core alive until the task is gone.
    core->tryPost([core] { core->sendLog(norvo::core::v1::Log::LEVEL_ERROR, kRefused); });
    return;
  }
  if (data == nullptr || length > static_cast<unsigned long>(INT64_MAX)) {
    refused("norvocore_send was given no bytes for its length; the message was dropped");
    return;
  }
  core->submit(std::string(reinterpret_cast<const char*>(data), length));
}

extern "C" void norvocore_stop(void) {
  if (callbackDepth > 0) {
    refused("norvocore_stop was called from inside the callback, which must return first; the core runs on");
    return;
  }
  std::shared_ptr<Core> core;
  {
    std::lock_guard lock(slotMu);
    core.swap(slot);
  }
  // Runs without slotMu, so other threads can use the slot while the core stops.
  if (core) core->stop();
}

extern "C" void norvocore_call(norvocore_callback callback, void* context, const unsigned char* data,
                               unsigned long length) {
  // The destructor lowers the count even if the callback throws; otherwise this thread's later
  // sends would be refused.
  struct Depth {
    Depth() { ++callbackDepth; }
    ~Depth() { --callbackDepth; }
  } inside;
  callback(context, data, length);
}
