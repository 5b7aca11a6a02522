// A plain shell on a host: the user's login shell in an SSH session with a
// pseudo-terminal, as a terminal link. Nothing keeps it: it ends with its
// session or its connection, and it has no output to replay.
//
// libssh 0.10 cannot send terminal modes or pixel sizes with the
// pseudo-terminal request, so the host's own defaults apply to all modes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/sshc/client.h"
#include "core/sshc/remote.h"
#include "engine/termhost/link.h"

namespace norvo::sshc {

// The terminal type plain shells announce.
inline constexpr const char* kShellTerm = "xterm-256color";

class Shell final : public termhost::Link {
 public:
  using Release = std::function<void()>;

  // Opens the login shell at columns x rows (each at least 1), after
  // environment requests for `env` and, when `forwardAgent`, the agent
  // request (refusals of either change nothing). `release` runs exactly
  // once: here on failure, else at the shell's first close.
  [[nodiscard]] static base::Result<std::unique_ptr<Shell>> open(std::shared_ptr<Client> client, Release release,
                                                                 int columns, int rows,
                                                                 const std::map<std::string, std::string>& env,
                                                                 bool forwardAgent);
  ~Shell() override;

  void close() override;
  // Sends HUP to the shell, then closes.
  void hangup(const keeper::Who& who) override;
  base::Status input(std::string_view bytes) override;
  // Delivers the shell's output until it ends: its exit (a signal as
  // code -1 and "SIG<name>") and the end-of-stream error, or "the connection
  // ended" when the host never said how the shell ended.
  base::Error readEvents(const termhost::Events& events) override;
  base::Status resize(std::int64_t columns, std::int64_t rows) override;
  base::Status setMeta(const keeper::Meta&) override { return {}; }

 private:
  Shell(std::unique_ptr<RemoteSession> session, Release release)
      : session_(std::move(session)), release_(std::move(release)) {}

  std::unique_ptr<RemoteSession> session_;
  Release release_;
  std::once_flag closed_;
};

}  // namespace norvo::sshc
