// A channel of a hop's SSH connection as the rest of the core sees it: a
// byte stream that any thread may read and write, with back-pressure both
// ways, and the requests of a session channel (RFC 4254 §6).
//
// libssh is touched only by the session's owner thread (session.h). A
// Channel handle hands bytes over through buffers of at most kChannelBuffer
// each way: the owner stops taking the host's data while the reader's
// buffer is full, so the host's window closes, and a writer waits while its
// buffer is full. Requests go to the owner as steps and wait for the host's
// answer. When the connection ends, every wait returns.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace norvo::sshc {

inline constexpr std::size_t kChannelBuffer = 1024 * 1024;

class Owner;

// How the program of a session channel ended, as the host reported it.
struct Exit {
  std::optional<int> status;  // exit-status, when the host sent one
  std::string signal;         // exit-signal's name without "SIG", when sent
  bool coreDumped = false;
};

// A pseudo-terminal request. libssh 0.10 sends its own terminal modes and
// no pixel size.
struct PtyRequest {
  std::string term = "xterm-256color";
  int columns = 80, rows = 24;
};

// What the owner thread and the handle share; the handle's side is all
// behind `mu`. Not for use outside the SSH layer.
struct ChannelState {
  std::mutex mu;
  std::condition_variable cv;
  std::string in, err;             // the host's data and extended data, not yet read
  bool inEnd = false, errEnd = false;  // the host sent its end and every byte was taken off libssh
  std::string out;                 // ours, not yet given to libssh
  bool wantEof = false, eofSent = false;
  bool wantClose = false;
  bool closed = false;             // the channel is gone: closed by either side or with the connection
  std::optional<base::Error> error;  // why, when it was not an orderly close
  Exit exit;
  bool full = false;               // the owner stopped taking data for lack of room
  ssh_channel channel = nullptr;   // the owner thread's alone, as are the callbacks
  ssh_channel_callbacks_struct callbacks{};
};

class Channel {
 public:
  Channel(std::shared_ptr<Owner> owner, std::shared_ptr<ChannelState> state)
      : owner_(std::move(owner)), state_(std::move(state)) {}
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Up to `n` bytes of the host's data, waiting for some; 0 once the host
  // ended its data and all was read. Fails when the connection broke.
  [[nodiscard]] base::Result<std::size_t> read(char* buf, std::size_t n);
  // The same for the extended data (standard error of a program).
  [[nodiscard]] base::Result<std::size_t> readStderr(char* buf, std::size_t n);
  // Hands all of `bytes` over, waiting while the buffer is full.
  [[nodiscard]] base::Status write(std::string_view bytes);
  // Ends our data (EOF) once what was written has gone.
  [[nodiscard]] base::Status closeWrite();
  // Closes the channel; reads and writes return at once. Repeatable.
  void close();

  // Session requests; each waits for the host's answer.
  [[nodiscard]] base::Status requestEnv(const std::string& name, const std::string& value);
  [[nodiscard]] base::Status requestPty(const PtyRequest& pty);
  [[nodiscard]] base::Status requestShell();
  [[nodiscard]] base::Status requestExec(const std::string& command);
  [[nodiscard]] base::Status requestSubsystem(const std::string& name);
  [[nodiscard]] base::Status requestAgentForwarding();
  [[nodiscard]] base::Status windowChange(int columns, int rows);
  [[nodiscard]] base::Status sendSignal(const std::string& name);

  // Waits until the channel is gone, or `ctx` ends; how its program ended.
  Exit wait(const base::Context& ctx = base::Context::background());
  bool closed() const;

 private:
  base::Result<std::size_t> readFrom(std::string ChannelState::*buffer, bool ChannelState::*end, char* buf,
                                     std::size_t n);
  base::Status request(std::function<int(ssh_channel)> step);

  std::shared_ptr<Owner> owner_;
  std::shared_ptr<ChannelState> state_;
};

}  // namespace norvo::sshc
