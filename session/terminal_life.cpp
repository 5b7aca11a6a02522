// The life of terminals in the session: opening telnet links, reopening,
// closing and detaching, writing and type-ahead, transfers, the requests
// about kept shells, and the active triggers.
#include <algorithm>

#include "platform/app_folders.h"
#include "session/terminal_session.h"

namespace norvo::session {
std::optional<Console> TerminalSession::consoleFor(const std::string& origin) const {
  if (origin.empty() || !consoleOf) return std::nullopt;
  return consoleOf(origin);
}

std::shared_ptr<TerminalHandle> TerminalSession::fileNew(std::optional<cv1::Destination> destination,
                                                         const std::string& origin) {
  auto handle = makeHandle(takeTerminalID(), std::move(destination));
  terminals_[handle->id()] = handle;
  handle->setOrigin(origin);
  handle->setConsole(consoleFor(origin));
  return handle;
}

// The open fields every open carries: the identifier and the active triggers.
tv1::TerminalOpen TerminalSession::openFor(const TerminalHandle& handle) const {
  tv1::TerminalOpen open;
  open.set_terminal_id(handle.id());
  for (const auto& trigger : triggerMessages_) *open.add_triggers() = trigger;
  return open;
}

// Takes a handle out of the table for good; its model shows it closed.
void TerminalSession::retire(const TerminalHandle& handle) {
  auto it = terminals_.find(handle.id());
  if (it == terminals_.end()) return;
  auto kept = std::move(it->second);  // the model lives until marked closed
  terminals_.erase(it);
  kept->model().markClosed();
}

std::shared_ptr<TerminalHandle> TerminalSession::openTelnet(const std::string& host, int port,
                                                            const std::string& origin) {
  auto handle = fileNew(std::nullopt, origin);
  handle->setTelnet(TelnetTarget{host, port});
  cv1::AppToCore m;
  auto* telnet = m.mutable_open_telnet();
  *telnet->mutable_terminal() = openFor(*handle);
  if (!origin.empty()) telnet->mutable_terminal()->set_origin(origin);
  telnet->set_host(host);
  telnet->set_port(static_cast<std::uint32_t>(std::clamp(port, 0, 65535)));
  send(m);
  return handle;
}

std::shared_ptr<TerminalHandle> TerminalSession::reopen(const std::shared_ptr<TerminalHandle>& old,
                                                        std::optional<bool> watching) {
  const bool watch = watching.value_or(old->heldElsewhere());
  const bool ended = old->gone().has_value() || std::holds_alternative<TerminalHandle::Exited>(old->state());

  if (const auto& telnet = old->telnet()) {
    const TelnetTarget target = *telnet;
    close(*old);
    retire(*old);
    return openTelnet(target.host, target.port, old->origin());
  }

  if (const auto& destination = old->destination()) {
    const bool countsEnded = old->console() && ended;
    const bool kept = destination->keeper() && !old->keeperID().empty() && !old->gone() && !countsEnded;
    cv1::AppToCore m;
    auto* host = m.mutable_open_host();
    if (kept) {
      cv1::AppToCore detachOld;
      detachOld.mutable_detach()->set_terminal_id(old->id());
      send(detachOld);
      retire(*old);
      auto handle = fileNew(destination, old->origin());
      handle->setKeeperID(old->keeperID());
      handle->setHostBoot(old->hostBoot());
      handle->setJoined(watch);
      *host->mutable_terminal() = openFor(*handle);
      host->mutable_terminal()->set_adopt(old->keeperID());
      host->mutable_terminal()->set_shell_integration(shellIntegration_);
      host->mutable_terminal()->set_join(watch);
      host->mutable_terminal()->set_origin(old->origin());
      *host->mutable_destination() = *destination;
      host->set_host_boot(old->hostBoot());
      send(m);
      return handle;
    }
    close(*old);
    retire(*old);
    auto handle = fileNew(destination, old->origin());
    *host->mutable_terminal() = openFor(*handle);
    if (auto console = consoleFor(old->origin()))
      for (const auto& word : console->argv) host->mutable_terminal()->add_argv(word);
    host->mutable_terminal()->set_shell_integration(shellIntegration_);
    host->mutable_terminal()->set_origin(old->origin());
    *host->mutable_destination() = *destination;
    send(m);
    return handle;
  }

  cv1::AppToCore m;
  auto* open = m.mutable_open_local();
  if (auto console = consoleFor(old->origin()); console && (ended || old->keeperID().empty())) {
    close(*old);
    retire(*old);
    auto handle = fileNew(std::nullopt, old->origin());
    handle->setDirectory(platform::demoFolder("home").value_or(platform::homeFolder()));
    *open = openFor(*handle);
    for (const auto& word : console->argv) open->add_argv(word);
    open->set_persist(true);
    open->set_shell_integration(shellIntegration_);
    open->set_origin(old->origin());
    send(m);
    return handle;
  }
  if (old->keeperID().empty()) return nullptr;
  retire(*old);
  auto handle = fileNew(std::nullopt, "");
  handle->setKeeperID(old->keeperID());
  handle->setJoined(watch);
  *open = openFor(*handle);
  open->set_adopt(old->keeperID());
  open->set_join(watch);
  send(m);
  return handle;
}

void TerminalSession::close(const TerminalHandle& handle) {
  if (!terminals_.contains(handle.id())) return;
  cv1::AppToCore m;
  m.mutable_close()->set_terminal_id(handle.id());
  send(m);
}

void TerminalSession::detach(const TerminalHandle& handle) {
  if (!terminals_.contains(handle.id())) return;
  if (handle.keeperID().empty()) {
    close(handle);
  } else {
    cv1::AppToCore m;
    m.mutable_detach()->set_terminal_id(handle.id());
    send(m);
  }
  retire(handle);
}

void TerminalSession::write(const std::string& text, bool paste, std::uint64_t id) {
  cv1::AppToCore m;
  m.mutable_write()->set_terminal_id(id);
  m.mutable_write()->set_data(text);
  m.mutable_write()->set_paste(paste);
  send(m);
}

cv1::AppToCore TerminalSession::ack(const tv1::TerminalFrame& frame) {
  cv1::AppToCore m;
  m.mutable_ack()->set_terminal_id(frame.terminal_id());
  m.mutable_ack()->set_seq(frame.seq());
  return m;
}

void TerminalSession::flushTypeAhead(std::uint64_t id) {
  auto it = typeAhead_.find(id);
  if (it == typeAhead_.end()) return;
  const std::string text = std::move(it->second);
  typeAhead_.erase(it);
  write(text, true, id);
}

void TerminalSession::typeWhenReady(const std::string& text, const std::shared_ptr<TerminalHandle>& handle) {
  if (text.empty()) return;
  typeAhead_[handle->id()] = text;
  std::weak_ptr<TerminalSession> weak = weak_from_this();
  options_.queue->postAfter(kTypeAheadWait, [weak, handle] {
    if (auto self = weak.lock()) self->flushTypeAhead(handle->id());
  });
}

void TerminalSession::trackTransfer(std::shared_ptr<FileTransfer> transfer,
                                    const std::shared_ptr<TerminalHandle>& handle,
                                    std::function<void(FileTransfer&)> ended) {
  if (handle) {
    auto list = handle->transfers();
    list.push_back(transfer);
    handle->setTransfers(std::move(list));
  }
  const std::uint64_t id = transfer->id();
  transfers[id] = {std::move(transfer), handle, std::move(ended)};
}

void TerminalSession::listKeptHere(ReplyTable<cv1::KeptOnHost>::Completion completion) {
  request(keptRequests, std::move(completion), [](cv1::AppToCore& m, std::uint64_t id) {
    m.mutable_list_kept()->set_request_id(id);
    m.mutable_list_kept()->set_here(true);
  });
}

void TerminalSession::listKept(const cv1::Destination& destination, bool quiet,
                               ReplyTable<cv1::KeptOnHost>::Completion completion) {
  request(keptRequests, std::move(completion), [&](cv1::AppToCore& m, std::uint64_t id) {
    auto* list = m.mutable_list_kept();
    list->set_request_id(id);
    *list->mutable_destination() = destination;
    list->set_quiet(quiet);
  });
}

void TerminalSession::removeKept(const std::optional<cv1::Destination>& destination, const std::string& keeperID,
                                 std::function<void(const std::string&)> completion) {
  request(
      removeRequests, [completion = std::move(completion)](const cv1::KeptRemoved& r) { if (completion) completion(r.error()); },
      [&](cv1::AppToCore& m, std::uint64_t id) {
        auto* remove = m.mutable_remove_kept();
        remove->set_request_id(id);
        remove->set_keeper_id(keeperID);
        if (destination) *remove->mutable_destination() = *destination;
        else remove->set_here(true);
      });
}

void TerminalSession::take(const TerminalHandle& handle) {
  if (!handle.heldElsewhere()) return;
  cv1::AppToCore m;
  m.mutable_take()->set_terminal_id(handle.id());
  send(m);
}

void TerminalSession::forgetHostKey(const std::string& host, const std::string& key, std::uint64_t requestID) {
  if (onHostKeyForgotten) onHostKeyForgotten(host);
  cv1::AppToCore m;
  auto* forget = m.mutable_forget_host_key();
  forget->set_host(host);
  forget->set_key(key);
  forget->set_request_id(requestID);
  send(m);
}

void TerminalSession::setFront(bool front) {
  cv1::AppToCore m;
  m.mutable_set_front()->set_front(front);
  send(m);
}

void TerminalSession::answer(std::uint64_t questionID, const std::function<void(cv1::Answer&)>& fill) {
  cv1::AppToCore m;
  m.mutable_answer()->set_id(questionID);
  if (fill) fill(*m.mutable_answer());
  send(m);
}

void TerminalSession::setTriggers(const std::vector<triggers::Trigger>& triggers) {
  triggerMessages_.clear();
  triggerNames_.clear();
  for (const triggers::Trigger& trigger : triggers) {
    tv1::TerminalTrigger message;
    message.set_id(trigger.id);
    message.set_pattern(trigger.pattern);
    message.set_highlight(trigger.highlight);
    message.set_notify(trigger.notify);
    triggerMessages_.push_back(std::move(message));
    triggerNames_.try_emplace(trigger.id, trigger.label());
  }
  for (const auto& [id, handle] : terminals_) {
    cv1::AppToCore m;
    m.mutable_triggers()->set_terminal_id(id);
    for (const auto& trigger : triggerMessages_) *m.mutable_triggers()->add_triggers() = trigger;
    send(m);
  }
}

void TerminalSession::checkPattern(const std::string& pattern, std::function<void(const std::string&)> completion) {
  request(
      patternRequests,
      [completion = std::move(completion)](const cv1::PatternChecked& r) { if (completion) completion(r.error()); },
      [&](cv1::AppToCore& m, std::uint64_t id) {
        m.mutable_check_pattern()->set_request_id(id);
        m.mutable_check_pattern()->set_pattern(pattern);
      });
}

}  // namespace norvo::session
