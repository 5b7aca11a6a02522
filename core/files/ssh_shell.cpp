#include "core/files/ssh_shell.h"

#include "base/thread.h"
#include "core/files/copy.h"
#include "core/sshc/remote.h"

namespace norvo::files {
namespace {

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
  SshRunning(std::shared_ptr<sshc::RemoteSession> s, Writer& error) : s_(std::move(s)), error_(error) {}
  ~SshRunning() override {
    stop();
    join();
  }

  void stop() override { s_->close(); }

  base::Status wait() override {
    sshc::RemoteExit exit = s_->wait();
    join();
    (void)error_.write(s_->errorOutput());
    s_->close();
    if (!exit.known) return base::fail("the connection ended before the command did");
    if (exit.code != 0) return std::unexpected(sshc::exitError(exit));
    return {};
  }

  base::Thread out, feeder;

 private:
  void join() {
    for (auto* t : {&out, &feeder})
      if (t->joinable()) t->join();
  }

  std::shared_ptr<sshc::RemoteSession> s_;
  Writer& error_;
};

}  // namespace

base::Result<Started> SshShell::start(const std::string& command, Reader* input, Writer& output, Writer& error,
                                      bool pipe) {
  NORVO_ASSIGN_OR_RETURN(std::shared_ptr<sshc::RemoteSession> s, sshc::RemoteSession::open(conn_));
  if (auto started = sshc::startCommandOn(*s, command); !started) {
    s->close();
    return std::unexpected(started.error());
  }
  auto running = std::make_unique<SshRunning>(s, error);
  // A refused thread leaves with `running`, which closes the session and joins what did start.
  NORVO_ASSIGN_OR_RETURN(running->out, base::Thread::start([s, &output] {
                           drain([&](char* b, std::size_t n) { return s->read(b, n); }, output);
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
