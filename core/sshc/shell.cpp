#include "core/sshc/shell.h"

#include <algorithm>

#include "engine/keeper/frame.h"

namespace norvo::sshc {
namespace {

constexpr std::chrono::milliseconds kHangupGrace{500};
// The most output the emulator is given at once.
constexpr std::size_t kOutputPiece = 64 * 1024;
// The storage a reader keeps for the next output.
constexpr std::size_t kKeptStorage = 256 * 1024;

}  // namespace

base::Result<std::unique_ptr<Shell>> Shell::open(std::shared_ptr<Client> client, Release release, int columns,
                                                 int rows, const std::map<std::string, std::string>& env,
                                                 bool forwardAgent) {
  auto fail = [&](base::Error error) -> base::Result<std::unique_ptr<Shell>> {
    if (release) release();
    return std::unexpected(std::move(error));
  };
  auto session = RemoteSession::open(std::move(client));
  if (!session) return fail(session.error());
  if (forwardAgent) (void)(*session)->requestAgent();
  for (const auto& [name, value] : env) (void)(*session)->setEnv(name, value);
  if (auto pty = (*session)->requestPty(kShellTerm, std::max(columns, 1), std::max(rows, 1)); !pty) {
    (*session)->close();
    return fail(pty.error());
  }
  if (auto shell = (*session)->shell(); !shell) {
    (*session)->close();
    return fail(shell.error());
  }
  return std::unique_ptr<Shell>(new Shell(std::move(*session), std::move(release)));
}

Shell::~Shell() { close(); }

void Shell::close() {
  std::call_once(closed_, [this] {
    session_->close();
    if (release_) release_();
  });
}

void Shell::hangup(const keeper::Who&) {
  // Closing the channel at once would end the shell before it ran what it
  // does on a hang-up: give it a moment to end by itself.
  if (session_->signal("HUP")) (void)session_->waitFor(kHangupGrace);
  close();
}

base::Status Shell::input(std::string_view bytes) { return session_->write(bytes); }

base::Error Shell::readEvents(const termhost::Events& events) {
  events.replayEnd();
  // Taken whole and handed on in pieces: the emulator holds its lock for
  // each piece, and a frame waits no longer than one takes.
  std::string out;
  while (session_->take(out)) {
    for (std::string_view rest = out; !rest.empty();) {
      const std::string_view piece = rest.substr(0, kOutputPiece);
      events.output(piece);
      rest.remove_prefix(piece.size());
    }
    // A burst of a megabyte leaves its storage here; a shell that goes
    // quiet again should not keep it.
    if (out.capacity() > kKeptStorage) std::string().swap(out);
  }
  if (std::string err = session_->errorOutput(); !err.empty()) events.output(err);
  RemoteExit exit = session_->wait();
  if (!exit.known) return base::Error("the connection ended");
  keeper::Exit reported;
  reported.code = exit.code;
  if (!exit.signal.empty()) reported.signal = "SIG" + exit.signal;
  events.exit(reported);
  return base::Error(keeper::kEndOfStream);
}

base::Status Shell::resize(std::int64_t columns, std::int64_t rows) {
  return session_->resize(static_cast<int>(std::clamp<std::int64_t>(columns, 1, 0xffff)),
                          static_cast<int>(std::clamp<std::int64_t>(rows, 1, 0xffff)));
}

}  // namespace norvo::sshc
