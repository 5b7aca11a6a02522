// Requests about one open terminal: input, sizes, acknowledgements, whole
// frames, taking a watched shell over, and the end of the core's hold on it.
// Messages for a terminal that is still opening are held by the dispatcher
// before they get here; those for an id without a record change nothing.
#include "core/bus/core.h"

namespace norvo::bus {

using core::v1::AppToCore;

void registerTerminalHandlers(HandlerTable& table) {
  table.on(AppToCore::kInput, Runs::kDispatcher, &AppToCore::input, &Core::onInput);
  table.on(AppToCore::kResize, Runs::kDispatcher, &AppToCore::resize, &Core::onResize);
  table.on(AppToCore::kAck, Runs::kDispatcher, &AppToCore::ack, &Core::onAck);
  table.on(AppToCore::kWrite, Runs::kDispatcher, &AppToCore::write, &Core::onWrite);
  table.on(AppToCore::kClose, Runs::kDispatcher, &AppToCore::close, &Core::onClose);
  table.on(AppToCore::kDetach, Runs::kDispatcher, &AppToCore::detach, &Core::onDetach);
  table.on(AppToCore::kStartOver, Runs::kDispatcher, &AppToCore::start_over, &Core::onStartOver);
  table.on(AppToCore::kTake, Runs::kDispatcher, &AppToCore::take, &Core::onTake);
}

void Core::onInput(const terminal::v1::TerminalInput& message) {
  if (auto record = terminal(message.terminal_id())) record->host->input(message);
}

// The wanted size was recorded before the message got here (handle); the
// host ignores a size it cannot use.
void Core::onResize(const terminal::v1::TerminalResize& message) {
  if (auto record = terminal(message.terminal_id())) record->host->resize(message.columns(), message.rows());
}

void Core::onAck(const terminal::v1::TerminalAck& message) {
  auto record = terminal(message.terminal_id());
  if (!record) return;
  if (auto pacer = record->pacer.load()) pacer->ack(message.seq());
}

void Core::onWrite(const terminal::v1::TerminalWrite& message) {
  auto record = terminal(message.terminal_id());
  if (!record) return;
  if (message.paste()) record->host->paste(message.data());
  else record->host->write(message.data());
}

void Core::onClose(const terminal::v1::TerminalClose& message) { release(message.terminal_id(), true); }

void Core::onDetach(const core::v1::Detach& message) { release(message.terminal_id(), false); }

void Core::onStartOver(const core::v1::StartOver& message) {
  auto record = terminal(message.terminal_id());
  if (!record) return;
  if (auto pacer = record->pacer.load()) pacer->startOver();
}

void Core::onTake(const terminal::v1::TerminalTake& message) {
  if (auto record = terminal(message.terminal_id())) record->host->take();
}

void Core::release(std::uint64_t id, bool hangUp) {
  std::shared_ptr<TerminalRecord> record;
  std::shared_ptr<Remote> remote;
  bool lost = false;
  {
    std::lock_guard lock(mu_);
    if (auto it = terminals_.find(id); it != terminals_.end()) {
      record = std::move(it->second);
      terminals_.erase(it);
    }
    sizes_.erase(id);
    arrangements_.erase(id);
    hostOf_.erase(id);
    if (auto it = remotes_.find(id); it != remotes_.end()) {
      remote = std::move(it->second);
      remotes_.erase(it);
      remote->closed = true;
      // Read under the lock that a reattach marks the terminal back under:
      // either the reattach's link is filed by now and the close below
      // hangs up through it, or the attach lets that link go and the
      // hang-up here ends the keeper.
      lost = remote->lost;
    }
  }
  if (remote) {
    remote->ctx.cancel();
    // A lost terminal's keeper still holds the shell on the host: closing
    // it ends the shell there too, detaching leaves it for a later adopt.
    if (hangUp && lost) (void)startTask([this, remote] { hangUpClosed(remote); });
  }
  if (!record) return;
  record->gone = true;
  if (auto pacer = record->pacer.load()) pacer->stop();
  // A hang-up waits on the link (a plain SSH shell gives its program a
  // grace period to end): that runs on a task of its own, so every other
  // terminal goes on taking keys and frames meanwhile.
  auto finish = [record, hangUp] {
    if (hangUp) record->host->close();
    else record->host->detach();
  };
  if (!startTask(finish)) finish();

  core::v1::CoreToApp out;
  out.mutable_closed()->set_terminal_id(id);
  send(out);
}

}  // namespace norvo::bus
