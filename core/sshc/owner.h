// The part of a session's owner thread that other threads reach: a queue
// of work woken by an eventfd, steps that run again after every event until
// libssh stops saying SSH_AGAIN (libssh's non-blocking calls are repeated
// until they finish), and the channels whose bytes the owner moves.
//
// Handles keep the Owner alive with a shared pointer, so a channel handle
// that outlives its session only learns that the connection has ended.
#pragma once

#include <libssh/libssh.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/sshc/channel.h"

namespace norvo::sshc {

inline constexpr const char* kConnectionEnded = "the connection has ended";
// A reader of a channel hears of the host's data once this much waits, or
// once the owner has nothing else to do: woken for each few KiB libssh
// hands over, it spent more on waking than on reading.
inline constexpr std::size_t kWakeBatch = 64 * 1024;

class Owner : public std::enable_shared_from_this<Owner> {
 public:
  // A non-blocking libssh call: SSH_OK, SSH_ERROR, or SSH_AGAIN to run again.
  using Step = std::function<int(ssh_session)>;

  Owner();
  ~Owner();
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  bool ok() const { return wake_ >= 0; }
  // Runs `work` on the owner thread, in order; false once the session ended.
  bool post(std::function<void(ssh_session)> work);
  // Runs `step` on the owner thread until it finishes, and waits for it.
  // Fails with libssh's error text, or kConnectionEnded. Never from the owner thread.
  [[nodiscard]] base::Status call(Step step);
  // Opens a channel with `open` (given a new ssh_channel) and starts moving its bytes.
  [[nodiscard]] base::Result<std::shared_ptr<Channel>> openChannel(std::function<int(ssh_channel)> open);
  void wake();

  // ---- the owner thread's side ----
  int wakeFd() const { return wake_; }
  // The event the session's loop polls; relayed sockets are added to it.
  void setEvent(ssh_event event) { event_ = event; }
  // Runs the queued work, the pending steps and the channels' bytes, after each event.
  void turn(ssh_session s);
  // Wakes the readers and sends on what the relays hold, before the loop
  // waits for the next event.
  void idle();
  // Runs `announce` whenever the loop is about to wait (see idle()), until
  // dropIdle(key): how a channel whose callbacks collect the host's data
  // wakes its reader once per burst rather than once per packet.
  void onIdle(const void* key, std::function<void()> announce);
  void dropIdle(const void* key);
  // Whether the owner moves the bytes of any channel (a forward, a
  // transfer, an agent, a later hop's session).
  bool movesChannels() const { return !channels_.empty(); }
  // Starts moving the bytes of a channel that is already open.
  std::shared_ptr<Channel> adopt(ssh_channel channel);
  // Makes the owner relay a channel's bytes to and from `fd` (taken); false once the session ended.
  bool relay(const std::shared_ptr<ChannelState>& state, int fd, std::shared_ptr<PumpMeter> meter);
  // The session ended: every wait returns, later posts fail.
  void end(ssh_session s, const base::Error& why);
  // Stops taking work; the loop ends at its next turn.
  void stop();
  bool stopping() const;

 private:
  struct Waiter;
  struct Pending {
    Step step;
    std::shared_ptr<Waiter> waiter;
  };
  void adopt(const std::shared_ptr<ChannelState>& state);
  // Each returns whether it got anywhere: a step finished, bytes moved, a channel closed.
  bool runSteps(ssh_session s);
  bool serviceChannels();
  bool service(ChannelState& c);
  bool flush(ChannelState& c);
  bool take(ChannelState& c, int stream, bool& ended);
  // Wakes the readers of data that came quietly: all of them, or those that waited long enough.
  void announce(bool all);
  // A relay's two directions; each returns whether bytes moved, and sets
  // `broken` when the session's socket failed.
  bool fromSession(ChannelState& c, bool& broken);
  bool toSession(Relay& r, bool all, bool& broken);
  void pollRelay(ChannelState& c);
  // Sends what is left for the session (briefly), lets go of its socket and finishes the meter.
  void endRelay(ChannelState& c);

  int wake_ = -1;  // eventfd
  mutable std::mutex mu_;
  std::deque<std::function<void(ssh_session)>> work_;  // mu_
  bool stopping_ = false;                              // mu_
  bool ended_ = false;                                 // mu_
  // The owner thread's alone:
  std::vector<Pending> pending_;
  std::vector<std::shared_ptr<ChannelState>> channels_;
  std::vector<std::pair<const void*, std::function<void()>>> idleHooks_;
  static constexpr std::size_t kScratch = kChannelBuffer;  // a read that widens a window asks for this much
  std::unique_ptr<char[]> scratch_;
  ssh_event event_ = nullptr;
};

}  // namespace norvo::sshc
