// One command or shell on the host: an SSH session channel on a logged-in
// Client's connection.
//
// libssh belongs to the connection's owner thread, so every step here is
// work posted to it. Opening and the channel requests are steps of its
// event loop (one round trip each; other channels are served meanwhile),
// and callbacks there move the channel's bytes:
//
//   standard output   buffered up to kOutputWindow; past that the channel's
//                     window is left to close, and reads pull the rest
//   standard error    collected whole
//   standard input    write() queues and waits until libssh took the bytes,
//                     as the host's window allows (libssh tells no one when
//                     a closed window opens, so a full one is looked at
//                     again every few milliseconds)
//
// Lifecycle: open -> requests (env, pty, agent) -> exec or shell -> the
// command runs -> the host closes the channel (exit status or signal) ->
// close(). close() is safe from any thread, any number of times, and ends
// reads and writes in progress.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/timer.h"
#include "core/sshc/client.h"

namespace norvo::sshc {

// Standard output held before the host is made to wait.
inline constexpr std::size_t kOutputWindow = 1 << 20;

// How a remote command ended.
struct RemoteExit {
  bool known = false;   // the host said how
  int code = -1;        // the exit status; -1 when a signal ended it
  std::string signal;   // the signal's name without "SIG" ("KILL"), when one ended it
};

class RemoteSession {
 public:
  // Opens a session channel; fails with the connection's error.
  [[nodiscard]] static base::Result<std::unique_ptr<RemoteSession>> open(std::shared_ptr<Client> client);
  ~RemoteSession();
  RemoteSession(const RemoteSession&) = delete;
  RemoteSession& operator=(const RemoteSession&) = delete;

  // Channel requests, before exec or shell. A refusal is an error.
  [[nodiscard]] base::Status setEnv(const std::string& name, const std::string& value);
  [[nodiscard]] base::Status requestPty(const std::string& term, int columns, int rows);
  [[nodiscard]] base::Status requestAgent();
  [[nodiscard]] base::Status exec(const std::string& command);
  [[nodiscard]] base::Status shell();
  // While the command runs.
  [[nodiscard]] base::Status resize(int columns, int rows);
  [[nodiscard]] base::Status signal(const std::string& name);  // "HUP", without "SIG"

  // Writes all of data to the command's standard input.
  [[nodiscard]] base::Status write(std::string_view data);
  // Ends the standard input once what was written has gone.
  void closeInput();
  // Reads standard output; 0 at its end or once closed.
  [[nodiscard]] base::Result<std::size_t> read(char* buf, std::size_t len);
  // Waits as read() does and then replaces `into` with all the output held,
  // taking over its storage rather than copying it; false at the end or
  // once closed, `into` then empty. A reader that passes the same string
  // each time hands its storage back for the next output to fill.
  bool take(std::string& into);
  // Makes reads end now and from now on, leaving the command running.
  void endReads();
  // Reads standard output to its end.
  [[nodiscard]] std::string readAll();
  // Waits until the host closed the channel (or the connection ended) and
  // says how the command ended.
  RemoteExit wait();
  // As wait(), giving up after `timeout`: none then.
  std::optional<RemoteExit> waitFor(std::chrono::milliseconds timeout);
  // Standard error so far.
  std::string errorOutput();
  // Done when the host closed the channel or the connection ended.
  const base::Context& ended() const { return ended_; }

  void close();

 private:
  explicit RemoteSession(std::shared_ptr<Client> client);
  // Runs `work` on the owner thread with libssh blocking, and waits for it.
  base::Status request(const char* what, std::function<int(ssh_session, ssh_channel)> work);
  // Owner thread only.
  void flush();
  void pull();
  void finish();
  // Wakes the reader for output that came since it was last woken.
  void announce();

  static int onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* self);
  static void onEof(ssh_session, ssh_channel, void* self);
  static void onClose(ssh_session, ssh_channel, void* self);
  static void onExitStatus(ssh_session, ssh_channel, int status, void* self);
  static void onExitSignal(ssh_session, ssh_channel, const char* signal, int core, const char* errmsg,
                           const char* lang, void* self);
  static int onWontBlock(ssh_session, ssh_channel, uint32_t bytes, void* self);

  std::shared_ptr<Client> client_;
  ssh_channel channel_ = nullptr;  // the owner thread's
  ssh_channel_callbacks_struct callbacks_{};
  base::Context ended_ = base::Context::withCancel(base::Context::background());
  base::Context::Subscription connectionEnded_;
  base::Timer windowWait_;  // the owner thread's: a flush waiting for the host's window
  std::unique_ptr<char[]> pullChunk_;  // the owner thread's: what a pull reads into

  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;        // mu_: standard output, read up to outRead_
  std::size_t outRead_ = 0;  // mu_
  std::size_t outHeld() const { return out_.size() - outRead_; }  // mu_: not yet read
  std::string err_;        // mu_
  std::string in_;         // mu_: standard input, taken by libssh up to inTaken_
  std::size_t inTaken_ = 0;  // mu_
  std::size_t inHeld() const { return in_.size() - inTaken_; }  // mu_: not yet taken
  bool outEnded_ = false;  // mu_: the host sent EOF or closed
  bool stalled_ = false;   // mu_: output left in libssh for want of room
  bool unannounced_ = false;  // mu_: output came that the reader was not woken for
  bool pulling_ = false;   // mu_: a pull is posted
  bool flushing_ = false;  // mu_: a flush is posted
  bool inputEnd_ = false;  // mu_: EOF wanted once no input is held
  bool eofSent_ = false;   // owner thread
  bool inFlush_ = false;   // owner thread
  bool closed_ = false;    // mu_: close() ran, or the channel failed
  bool readsEnded_ = false;  // mu_
  bool hostClosed_ = false;  // mu_
  RemoteExit exit_;        // mu_
  std::string writeError_; // mu_
};

// Opens remote sessions on one connection: what installing and running the
// keeper need of a connection.
class Runner {
 public:
  virtual ~Runner() = default;
  [[nodiscard]] virtual base::Result<std::unique_ptr<RemoteSession>> newSession() = 0;
};

// A Runner over a Client.
class ClientRunner final : public Runner {
 public:
  explicit ClientRunner(std::shared_ptr<Client> client) : client_(std::move(client)) {}
  base::Result<std::unique_ptr<RemoteSession>> newSession() override { return RemoteSession::open(client_); }
  const std::shared_ptr<Client>& client() const { return client_; }

 private:
  std::shared_ptr<Client> client_;
};

// Scripts reach the host's /bin/sh whatever the user's login shell is (sh,
// bash, zsh, fish, tcsh): the login shell runs one fixed command with no
// newline, backslash or script-specific text in it, which reads the script as
// the first line of standard input and runs it; the data follows on the same
// input. The script must be one line; a text of any shape goes through
// startCommandOn, whose one-line prelude reads it by its length.
inline constexpr const char* kScriptBootstrap = "exec /bin/sh -c 'IFS= read -r s && eval \"$s\"'";

// The first line for the bootstrap that runs a command of `length` bytes
// sent right after it: it reads exactly that many bytes (a command's own
// line feeds and trailing ones included) and evaluates them, so the text
// reaches /bin/sh byte for byte and the command's input follows it.
std::string commandPrelude(std::size_t length);

// Starts `command` (any text without NUL bytes: many lines, quotes,
// backslashes) through the bootstrap and its prelude on `session`; what is
// written to the session next is the command's input.
[[nodiscard]] base::Status startCommandOn(RemoteSession& session, std::string_view command);

// Starts `script` (one line) through the bootstrap on a new session, or on `session`.
[[nodiscard]] base::Result<std::unique_ptr<RemoteSession>> startScript(Runner& runner, std::string_view script);
[[nodiscard]] base::Status startScriptOn(RemoteSession& session, std::string_view script);

// What a script run to its end left.
struct ScriptRun {
  std::string out;
  std::string err;
  RemoteExit exit;
  // Set when the command failed: a non-zero status, a signal, or the SSH layer's error.
  std::optional<base::Error> failure;
};

// Runs `script` with `input` (none: an empty standard input) to its end.
// Fails only when no session could be opened.
[[nodiscard]] base::Result<ScriptRun> runScript(Runner& runner, std::string_view script,
                                                std::optional<std::string_view> input = std::nullopt);

// "the command exited with status 3", "the command was ended by signal KILL".
base::Error exitError(const RemoteExit& exit);

}  // namespace norvo::sshc
