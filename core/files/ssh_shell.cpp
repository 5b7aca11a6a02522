#include "core/files/ssh_shell.h"

#include <fmt/format.h>

#include <random>

#include "base/thread.h"
#include "core/files/copy.h"
#include "core/sshc/remote.h"

namespace norvo::files {
namespace {

// A token no start-up file can know, made once per process.
const std::string& markerToken() {
  static const std::string token = [] {
    std::random_device random;
    return fmt::format("{:08x}{:08x}", random(), random());
  }();
  return token;
}

std::string beginMarker() { return "norvo-" + markerToken() + "-begin"; }
std::string endMarker() { return "norvo-" + markerToken() + "-end"; }

// The command between the marker lines it prints: the begin line on both
// output streams before it, the end line on standard output after it. The
// end line is found by its bytes, so output without a final line feed
// still ends right before it.
std::string marked(const std::string& command) {
  const std::string begin = beginMarker(), end = endMarker();
  return "printf '%s\\n' " + begin + "; printf '%s\\n' " + begin + " >&2\n" + command + "\ns=$?; printf '%s\\n' " +
         end + "; exit \"$s\"";
}

// What a command printed between its markers: whatever a login shell's
// start-up files printed before them is dropped, and so is the end line.
// Only bytes that might begin the end line are held back until more come,
// so a line the command prints is passed on as soon as it is whole.
class Between final : public Writer {
 public:
  explicit Between(Writer& out) : out_(out), begin_(beginMarker() + "\n"), end_(endMarker() + "\n") {}

  base::Status write(std::string_view bytes) override {
    held_.append(bytes);
    if (!inside_) {
      const auto at = held_.find(begin_);
      if (at == std::string::npos) {
        // A greeting of any length: only its tail could still start the marker.
        if (held_.size() >= begin_.size()) held_.erase(0, held_.size() - begin_.size() + 1);
        return {};
      }
      held_.erase(0, at + begin_.size());
      inside_ = true;
    }
    const std::size_t pass = held_.size() - endStartHeld();
    if (pass == 0) return {};
    auto wrote = out_.write(std::string_view(held_).substr(0, pass));
    held_.erase(0, pass);
    return wrote;
  }

  // The output ended. A command that ended before its end line (stopped,
  // or ended by exec) keeps what it printed.
  base::Status finish() {
    if (!inside_ || held_ == end_) return {};
    return out_.write(std::exchange(held_, {}));
  }

 private:
  // How many of the held bytes at the end could be the start of the end line.
  std::size_t endStartHeld() const {
    for (std::size_t k = std::min(held_.size(), end_.size()); k > 0; --k)
      if (std::string_view(held_).substr(held_.size() - k) == std::string_view(end_).substr(0, k)) return k;
    return 0;
  }

  Writer& out_;
  const std::string begin_, end_;
  bool inside_ = false;
  std::string held_;
};

// Standard error after the begin line; all of it when the line never came,
// as when the host could not start the command at all.
std::string errorsOf(const std::string& said) {
  const std::string begin = beginMarker() + "\n";
  const auto at = said.find(begin);
  return at == std::string::npos ? said : said.substr(at + begin.size());
}

class SshPipe final : public InputPipe {
 public:
  explicit SshPipe(std::shared_ptr<sshc::RemoteSession> s) : s_(std::move(s)) {}
  base::Status write(std::string_view bytes) override { return s_->write(bytes); }
  void close() override { s_->closeInput(); }

 private:
  std::shared_ptr<sshc::RemoteSession> s_;
};

class SshRunning final : public Running {
 public:
  SshRunning(std::shared_ptr<sshc::RemoteSession> s, Writer& output, Writer& error)
      : s_(std::move(s)), output_(output), error_(error) {}
  ~SshRunning() override {
    stop();
    join();
  }

  // The host runs each session's command as a session of its own, so the
  // signal reaches everything the command started; closing the channel
  // alone would leave it running with nowhere to write.
  void stop() override {
    if (!s_->ended().done()) (void)s_->signal("TERM");
    s_->close();
  }

  base::Status wait() override {
    sshc::RemoteExit exit = s_->wait();
    join();
    (void)output_.finish();
    (void)error_.write(errorsOf(s_->errorOutput()));
    s_->close();
    if (!exit.known) return base::fail("the connection ended before the command did");
    if (exit.code != 0) return std::unexpected(sshc::exitError(exit));
    return {};
  }

  Between& output() { return output_; }
  base::Thread out, feeder;

 private:
  void join() {
    for (auto* t : {&out, &feeder})
      if (t->joinable()) t->join();
  }

  std::shared_ptr<sshc::RemoteSession> s_;
  Between output_;
  Writer& error_;
};

}  // namespace

base::Result<Started> SshShell::start(const std::string& command, Reader* input, Writer& output, Writer& error,
                                      bool pipe) {
  NORVO_ASSIGN_OR_RETURN(std::shared_ptr<sshc::RemoteSession> s, sshc::RemoteSession::open(conn_));
  if (auto started = sshc::startCommandOn(*s, marked(command)); !started) {
    s->close();
    return std::unexpected(started.error());
  }
  auto running = std::make_unique<SshRunning>(s, output, error);
  // A refused thread leaves with `running`, which closes the session and joins what did start.
  NORVO_ASSIGN_OR_RETURN(running->out, base::Thread::start([s, &sink = running->output()] {
                           drain([&](char* b, std::size_t n) { return s->read(b, n); }, sink);
                         }));
  Started started;
  if (pipe) {
    started.input = std::make_unique<SshPipe>(s);
  } else if (input != nullptr) {
    NORVO_ASSIGN_OR_RETURN(running->feeder, base::Thread::start([s, input] {
                             feed(*input, [&](std::string_view b) { return s->write(b); }, [&] { s->closeInput(); });
                           }));
  } else {
    s->closeInput();
  }
  started.running = std::move(running);
  return started;
}

}  // namespace norvo::files
