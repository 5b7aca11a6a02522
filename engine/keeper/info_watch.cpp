#include "engine/keeper/info_watch.h"

#include <pthread.h>

#include <array>
#include <string_view>
#include <system_error>

#include "base/log.h"
#include "base/thread.h"
#include "engine/paneinfo/program.h"

namespace norvo::keeper {

namespace {

constexpr std::array<std::string_view, 8> kShells = {"sh", "bash", "zsh", "fish", "dash", "ksh", "tcsh", "csh"};

}  // namespace

bool runsAShell(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::string_view name = paneinfo::baseName(argv.front());
  if (!name.empty() && name.front() == '-') name.remove_prefix(1);
  for (std::string_view shell : kShells)
    if (name == shell) return true;
  return false;
}

bool active(const term::Status& status) { return status.state == "working" || status.state == "blocked"; }

Info infoOf(const paneinfo::Info& info) {
  Info out;
  out.program = info.program;
  out.programPid = info.programPid;
  out.directory = info.directory;
  out.branch = info.branch;
  out.remote = info.remote;
  out.resume = info.resume;
  out.ports.reserve(info.ports.size());
  for (const paneinfo::Port& p : info.ports) out.ports.push_back(InfoPort{p.port, p.everywhere, p.process});
  return out;
}

void offerInfo(std::span<const std::shared_ptr<Peer>> recipients, const Info& info, const EncodedFrame& frame) {
  for (const std::shared_ptr<Peer>& peer : recipients) {
    if (peer->lastInfo && *peer->lastInfo == info) continue;
    peer->push(frame);
    peer->lastInfo = info;
  }
}

InfoWatcher::InfoWatcher(InfoKeeper& keeper, pid_t program, bool shell, std::unique_ptr<paneinfo::Reader> reader)
    : keeper_(keeper), program_(program), shell_(shell), reader_(std::move(reader)) {}

InfoWatcher::~InfoWatcher() {
  task_.requestStop();
  wake_.notify_all();
}

base::Status InfoWatcher::start() {
  std::lock_guard lock(mu_);
  return launch();
}

base::Status InfoWatcher::launch() {
  // A task that rested has let go of mu_ for good once running_ is clear:
  // joining it (in the assignment) waits only for its thread to finish.
  NORVO_ASSIGN_OR_RETURN(base::Thread task, base::Thread::startStoppable([this](std::stop_token stop) {
    if (run(stop)) finished_ = true;
  }));
  task_ = std::move(task);
  running_ = true;
  ::pthread_setname_np(task_.nativeHandle(), "paneinfo");  // names it in /proc and debuggers
  return {};
}

void InfoWatcher::checkNow() {
  {
    std::lock_guard lock(mu_);
    if (now_ || finished_) return;
    now_ = true;
    if (!running_) {
      if (auto started = launch(); !started)
        base::log(base::LogLevel::Warning, "keeper", "no pane information: " + started.error().text());
      return;
    }
  }
  wake_.notify_one();
}

bool InfoWatcher::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mu_);
      wake_.wait_for(lock, stop, kInfoEvery, [this] { return now_; });
      if (stop.stop_requested()) return false;
      now_ = false;
    }
    InfoKeeper::Look look = keeper_.look();
    if (look.ended) return true;
    // An agent's status keeps only a shell busy: in front of anything else
    // the status belongs to that program, which is never "back".
    bool busy = shell_ && look.agentAtWork;
    if (!look.connected && !busy) {
      // With nobody to tell and no agent at work the task ends until asked
      // again: many idle keepers must not wake every period for nothing.
      std::lock_guard lock(mu_);
      if (now_) continue;
      running_ = false;
      return false;
    }

    base::Result<paneinfo::Info> info = reader_->read(program_, look.directory);
    if (!info) continue;
    if (busy && info->programPid == program_) keeper_.endStaleStatus();

    Info record = infoOf(*info);
    base::Result<std::string> frame = encodeJson(kFrameInfo, toJson(record));
    if (!frame) {
      base::log(base::LogLevel::Warning, "keeper", "pane information too large for a frame: " + frame.error().text());
      continue;
    }
    keeper_.offer(record, std::make_shared<const std::string>(std::move(*frame)));
  }
  return false;
}

}  // namespace norvo::keeper
