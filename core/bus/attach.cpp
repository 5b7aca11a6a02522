// Attaching an opened link to the app: the terminal record, the terminal
// host with callbacks that turn what it reports into messages, `opened`, the
// frame pacer and the first frame.
//
// The host's callbacks hold the core and the record weakly: a terminal that
// was released, replaced or let go at stop reports nothing more, so `closed`
// stays the last message about it.
#include <chrono>

#include <fmt/format.h>

#include "core/bus/core.h"
#include "core/bus/remote.h"

namespace norvo::bus {
namespace {

using core::v1::CoreToApp;
using terminal::v1::TerminalEvent;

// The longest the first frame waits for a keeper's screen.
constexpr std::chrono::milliseconds kReplayWait{500};

CoreToApp eventOf(std::uint64_t id) {
  CoreToApp out;
  out.mutable_event()->set_terminal_id(id);
  return out;
}

terminal::v1::TerminalPeer* addPeer(google::protobuf::RepeatedPtrField<terminal::v1::TerminalPeer>* to,
                                    const keeper::Who& who) {
  auto* peer = to->Add();
  peer->set_client(who.client);
  peer->set_client_id(who.clientId);
  return peer;
}

// What a host callback reaches: the core and the record while both live and
// the terminal is still the app's.
class Reach {
 public:
  Reach(std::weak_ptr<Core> core, std::weak_ptr<TerminalRecord> record)
      : core_(std::move(core)), record_(std::move(record)) {}

  template <class F>
  void operator()(F&& fn) const {
    auto core = core_.lock();
    auto record = record_.lock();
    if (!core || !record || record->gone) return;
    fn(*core, *record);
  }

 private:
  std::weak_ptr<Core> core_;
  std::weak_ptr<TerminalRecord> record_;
};

// The change callback: a bell noted since the last change, a new title or
// folder, and the pacer's cue. Nothing before the pacer exists; the attach
// runs it once after making the pacer, so an early change is not lost.
void changed(Core& core, TerminalRecord& record) {
  auto pacer = record.pacer.load();
  if (!pacer) return;
  if (record.bell.exchange(false)) {
    CoreToApp out = eventOf(record.id);
    out.mutable_event()->mutable_bell();
    core.send(out);
  }
  core.noteInfo(record);
  pacer->changed();
}

void sendStatus(Core& core, std::uint64_t id, const term::Status& status, bool restored) {
  CoreToApp out = eventOf(id);
  auto* s = out.mutable_event()->mutable_status();
  s->set_state(status.state);
  s->set_kind(status.kind);
  s->set_app(status.app);
  s->set_title(status.title);
  s->set_message(status.message);
  s->set_indeterminate(status.indeterminate);
  s->set_restored(restored);
  if (status.progress >= 0) s->set_progress(static_cast<std::uint32_t>(status.progress));
  core.send(out);
}

void sendFinished(Core& core, std::uint64_t id, const term::CommandFinished& finished) {
  CoreToApp out = eventOf(id);
  auto* f = out.mutable_event()->mutable_command_finished();
  f->set_command(finished.command);
  if (finished.hasExitCode) f->set_exit_code(static_cast<std::int32_t>(finished.exitCode));
  if (finished.hasDuration)
    f->set_duration_ms(
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(finished.duration).count()));
  core.send(out);
}

void sendInfo(Core& core, TerminalRecord& record, const keeper::Info& info) {
  // The shell itself is in front again: whatever agent set a status is gone.
  if (info.programPid != 0 && info.programPid == record.programPid && record.pacer.load()) record.host->endActive();
  CoreToApp out = eventOf(record.id);
  auto* i = out.mutable_event()->mutable_info();
  i->set_program(info.program);
  i->set_directory(info.directory);
  i->set_branch(info.branch);
  i->set_remote(info.remote);
  i->set_resume(info.resume);
  i->set_program_pid(info.programPid < 0 ? 0 : static_cast<std::uint32_t>(info.programPid));
  for (const auto& port : info.ports) {
    auto* p = i->add_ports();
    p->set_port(static_cast<std::uint32_t>(port.port));
    p->set_everywhere(port.everywhere);
    p->set_process(port.process);
  }
  core.send(out);
}

void sendPresent(Core& core, std::uint64_t id, const keeper::Present& present) {
  CoreToApp out = eventOf(id);
  auto* p = out.mutable_event()->mutable_present();
  p->set_holding(present.holding);
  if (present.holder) {
    p->mutable_holder()->set_client(present.holder->client);
    p->mutable_holder()->set_client_id(present.holder->clientId);
  }
  for (const auto& who : present.watchers) addPeer(p->mutable_watchers(), who);
  core.send(out);
}

// A kept terminal on a host that another device did not take over is
// reconnected; local, telnet and plain SSH terminals are not.
void sendLost(Core& core, std::uint64_t id, const std::shared_ptr<Remote>& remote, bool takenOver,
              const base::Error& error) {
  CoreToApp out;
  auto* lost = out.mutable_lost();
  lost->set_terminal_id(id);
  lost->set_taken_over(takenOver);
  if (!takenOver) lost->set_reason(error.text());
  const bool again = remote && !takenOver && core.reconnecting(*remote);
  lost->set_reconnecting(again);
  core.send(out);
  if (again) core.startReconnect(id, remote);
}

core::v1::Log::Level logLevel(base::LogLevel level) {
  switch (level) {
    case base::LogLevel::Debug: return core::v1::Log::LEVEL_DEBUG;
    case base::LogLevel::Info: return core::v1::Log::LEVEL_INFO;
    case base::LogLevel::Warning:
    case base::LogLevel::Error: return core::v1::Log::LEVEL_ERROR;
  }
  return core::v1::Log::LEVEL_ERROR;
}

}  // namespace

termhost::Config Core::hostConfig(const std::shared_ptr<TerminalRecord>& record, const Attachment& attachment) {
  std::shared_ptr<const core::v1::Start> start;
  term::Colors colors = term::kDefaultColors;
  {
    std::lock_guard lock(mu_);
    start = start_;
    if (hasColors_) colors = colors_;
  }
  termhost::Config config;
  if (start) {
    config.client = start->device_name();
    config.clientId = start->device_id();
    config.name = start->app_name();
  }
  config.colors = colors;
  config.hostname = attachment.host.name;
  config.triggers = attachment.triggers;
  config.watch = attachment.watch;

  const Reach reach(weak_from_this(), record);
  const std::uint64_t id = record->id;
  config.onChange = [reach] { reach(changed); };
  config.onExit = [reach, id](std::int64_t code, std::string_view signal) {
    reach([&](Core& core, TerminalRecord&) {
      CoreToApp out = eventOf(id);
      out.mutable_event()->mutable_exited()->set_exit_code(static_cast<std::int32_t>(code));
      out.mutable_event()->mutable_exited()->set_signal(std::string(signal));
      core.send(out);
    });
  };
  config.onLost = [reach, id, remote = attachment.remote](bool takenOver, const base::Error& error) {
    reach([&](Core& core, TerminalRecord&) { sendLost(core, id, remote, takenOver, error); });
  };
  config.onClipboard = [reach](std::string_view text) {
    reach([&](Core& core, TerminalRecord&) {
      CoreToApp out;
      out.mutable_clipboard()->set_text(std::string(text));
      core.send(out);
    });
  };
  config.onNotify = [reach, id](std::string_view title, std::string_view body) {
    reach([&](Core& core, TerminalRecord&) {
      CoreToApp out = eventOf(id);
      out.mutable_event()->mutable_notification()->set_title(std::string(title));
      out.mutable_event()->mutable_notification()->set_body(std::string(body));
      core.send(out);
    });
  };
  // Bells are only noted: the next change reports any number of them once.
  config.onBell = [reach] { reach([](Core&, TerminalRecord& r) { r.bell = true; }); };
  config.onStatus = [reach, id](const term::Status& status, bool restored) {
    reach([&](Core& core, TerminalRecord&) { sendStatus(core, id, status, restored); });
  };
  config.onCommandFinished = [reach, id](const term::CommandFinished& finished) {
    reach([&](Core& core, TerminalRecord&) { sendFinished(core, id, finished); });
  };
  config.onTriggered = [reach, id](const term::Triggered& triggered) {
    reach([&](Core& core, TerminalRecord&) {
      CoreToApp out = eventOf(id);
      out.mutable_event()->mutable_triggered()->set_id(triggered.id);
      out.mutable_event()->mutable_triggered()->set_line(triggered.line);
      core.send(out);
    });
  };
  config.onInfo = [reach](const keeper::Info& info) {
    reach([&](Core& core, TerminalRecord& r) { sendInfo(core, r, info); });
  };
  config.onPresent = [reach, id](const keeper::Present& present) {
    reach([&](Core& core, TerminalRecord&) { sendPresent(core, id, present); });
  };
  config.onLog = [reach, id](base::LogLevel level, std::string_view message) {
    reach([&](Core& core, TerminalRecord&) {
      core.sendLog(logLevel(level), fmt::format("terminal {}: {}", id, message));
    });
  };
  return config;
}

base::Status Core::attach(std::uint64_t id, Attachment attachment) {
  auto record = std::make_shared<TerminalRecord>();
  record->id = id;
  record->keeperID = attachment.keeperID;
  record->client = attachment.client;
  record->onHost = attachment.client != nullptr;
  record->programPid = attachment.info.pid;
  record->title = attachment.info.meta.title;
  record->dir = attachment.info.meta.directory;

  termhost::Config config = hostConfig(record, attachment);
  auto host = termhost::Terminal::attach(std::move(attachment.link), attachment.info, std::move(config));
  if (!host) return base::fail("the terminal could not start", host.error());
  record->host = std::move(*host);
  if (auto size = wantedSize(id)) record->host->resize(size->first, size->second);
  if (!attachment.restorationID.empty()) record->host->rememberRestorationId(attachment.restorationID);

  std::shared_ptr<TerminalRecord> replaced;
  std::optional<std::string> arrangement;
  {
    std::unique_lock lock(mu_);
    if (ctx_.done() || (attachment.remote && attachment.remote->closed)) {
      // Stopping, or the app closed the terminal meanwhile: the shell stays
      // with its keeper and the app hears nothing.
      lock.unlock();
      letGo(*record);
      return {};
    }
    // A reconnect is over once the terminal is filed again: a close from
    // here on hangs up through this link.
    if (attachment.remote) attachment.remote->lost = false;
    auto& slot = terminals_[id];
    replaced = std::exchange(slot, record);
    if (auto it = arrangements_.find(id); it != arrangements_.end()) arrangement = it->second;
  }
  if (arrangement) record->host->rememberArrangement(*arrangement);
  frontNow(*record);
  if (replaced) letGo(*replaced);

  const keeper::Meta& meta = attachment.info.meta;
  CoreToApp out;
  auto* opened = out.mutable_opened();
  opened->set_terminal_id(id);
  opened->set_keeper_id(attachment.keeperID);
  opened->set_host_boot(attachment.hostBoot);
  opened->set_host_system(attachment.host.system);
  opened->set_host_home(attachment.host.home);
  opened->set_host_platform(attachment.host.platform);
  opened->set_host_os(attachment.host.os);
  opened->set_host_machine(attachment.host.machine);
  opened->set_login_user(attachment.host.user);
  opened->set_keeper_origin(meta.origin);
  if (meta.startedBy) opened->set_keeper_started_by_id(meta.startedBy->clientId);
  opened->set_keeper_pushes(attachment.info.push);
  send(out);

  // Making the pacer flushes at once: the first frame follows `opened`. It
  // waits (briefly) for the keeper's drawing of its screen or, from a keeper
  // that sends none, for its replay, so that this first frame shows the
  // shell's screen rather than a blank one that a whole frame interval would
  // keep in view.
  record->host->waitShown(kReplayWait);
  std::weak_ptr<Core> self = weak_from_this();
  auto pacer = std::make_shared<termhost::Pacer>(record->host, id, [self](termhost::EncodedFrame frame) {
    if (auto core = self.lock()) core->sendFrame(frame);
  });
  if (!meta.title.empty()) {
    CoreToApp event = eventOf(id);
    event.mutable_event()->set_title(meta.title);
    send(event);
  }
  if (!meta.directory.empty()) {
    CoreToApp event = eventOf(id);
    event.mutable_event()->set_working_directory(meta.directory);
    send(event);
  }
  record->pacer.store(std::move(pacer));
  if (!record->gone) changed(*this, *record);
  return {};
}

void Core::noteInfo(TerminalRecord& record) {
  // Until the replay is written the emulator knows neither title nor folder;
  // comparing now would report them as emptied.
  if (record.host->replaying()) return;
  auto [title, dir] = record.host->info();
  bool titleChanged = false;
  bool dirChanged = false;
  {
    std::lock_guard lock(record.infoMu);
    titleChanged = title != record.title;
    dirChanged = dir != record.dir;
    if (!titleChanged && !dirChanged) return;
    record.title = title;
    record.dir = dir;
  }
  record.host->remember(title, dir);
  if (titleChanged) {
    CoreToApp out = eventOf(record.id);
    out.mutable_event()->set_title(title);
    send(out);
  }
  if (dirChanged && !dir.empty()) {
    CoreToApp out = eventOf(record.id);
    out.mutable_event()->set_working_directory(dir);
    send(out);
  }
}

}  // namespace norvo::bus
