// The four ways a Host runs a command, and how their failures read.
#include <optional>

#include "base/queue.h"
#include "base/thread.h"
#include "core/files/host.h"
#include "core/files/names.h"

namespace norvo::files {
namespace {

// Stops a command when `ctx` ends before it does: at once, or when it has
// not ended by itself `grace` later. Ends with the command. Without a thread
// to watch with, nothing could stop the command later, so it is stopped at
// once and refused() says why.
class Watcher {
 public:
  Watcher(const base::Context& ctx, Running& running, base::Clock::duration grace) {
    auto thread = base::Thread::start([this, ctx, &running, grace] {
      auto either = base::Context::withCancel(ctx);
      auto woken = ended_.onDone([either] { either.cancel(); });
      either.wait();
      if (ended_.done()) return;
      if (grace > base::Clock::duration::zero() && ended_.waitFor(grace)) return;
      running.stop();
    });
    if (thread) {
      thread_ = std::move(*thread);
    } else {
      refused_ = thread.error();
      running.stop();
    }
  }
  ~Watcher() {
    ended_.cancel();
    if (thread_.joinable()) thread_.join();
  }
  const std::optional<base::Error>& refused() const { return refused_; }

 private:
  base::Context ended_ = base::Context::withCancel(base::Context::background());
  base::Thread thread_;
  std::optional<base::Error> refused_;
};

// The error of a command that failed: the first line of what it said, else how it ended.
base::Error commandError(const std::string& said, const base::Error& ended) {
  std::string_view trimmed = trimSpace(said);
  if (!trimmed.empty()) return base::Error(firstLine(trimmed));
  return ended;
}

}  // namespace

base::Status Host::runCollect(const base::Context& ctx, Reader* input, Writer& output, base::Clock::duration grace,
                              const std::string& command) {
  StringWriter said;
  NORVO_ASSIGN_OR_RETURN(Started started, sh_->start(command, input, output, said, false));
  base::Status ended;
  {
    Watcher watcher(ctx, *started.running, grace);
    ended = started.running->wait();
    if (watcher.refused()) return std::unexpected(*watcher.refused());
  }
  if (ended) return {};
  if (auto why = ctx.err()) return std::unexpected(*why);
  return std::unexpected(commandError(said.text, ended.error()));
}

base::Result<std::string> Host::run(Reader* input, const std::string& command) {
  StringWriter out;
  auto limit = base::Context::withTimeout(base::Context::background(), timeLimit_);
  if (auto ran = runCollect(limit, input, out, {}, command); !ran) {
    if (limit.done()) {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeLimit_).count();
      return base::fail("the command did not end within " + std::to_string(seconds) +
                        (seconds == 1 ? " second" : " seconds"));
    }
    return std::unexpected(ran.error());
  }
  return std::move(out.text);
}

base::Status Host::runIO(const base::Context& ctx, Reader* input, Writer& output, const std::string& command) {
  return runCollect(ctx, input, output, {}, command);
}

base::Status Host::runToEnd(const base::Context& ctx, Reader& input, const std::string& command) {
  Discard out;
  return runCollect(ctx, &input, out, kRunToEndGrace, command);
}

base::Status Host::runUntilStopped(const base::Context& ctx, const std::vector<std::string>& args) {
  StringWriter said;
  Discard out;
  NORVO_ASSIGN_OR_RETURN(Started started, sh_->start(scriptCommand(kWatchScript, args), nullptr, out, said, true));
  base::Queue<base::Status> result(1);
  auto waiter = base::Thread::start([&] { result.push(started.running->wait()); });
  if (!waiter) {
    started.running->stop();
    return std::unexpected(waiter.error());
  }
  auto ended = result.pop(ctx);
  // The program ends once the watch script's reader sees the input end.
  started.input->close();
  if (!ended) {
    (void)result.pop();
    waiter->join();
    return std::unexpected(ctx.err().value_or(base::Error(base::kContextCanceled)));
  }
  waiter->join();
  if (!*ended) return std::unexpected(commandError(said.text, ended->error()));
  return {};
}

}  // namespace norvo::files
