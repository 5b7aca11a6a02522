/*
 * Works out what a pane shows of a terminal (host label, status line, trouble, keyboard holder)
 * from the handle's fields, and keeps its connection log. The derived values are recomputed on
 * each call, so a changed field needs nothing more than its notification. The setters notify when
 * a value differs, while noteProgress edits the log in place and notifies by itself. Trouble
 * during a reconnect also needs checkStillTrying to be called with the current time, since nothing
 * here runs a timer.
 */
#include "session/terminal_handle.h"

#include <algorithm>

#include "platform/app_folders.h"
#include "session/start_message.h"
#include "base/text.h"

namespace norvo::session {
using detail::same;

// setAttention drops a value that compares equal, so a field missing here would change without
// being stored or notified.
bool PaneAttention::operator==(const PaneAttention& other) const {
  return unread == other.unread && acked == other.acked && same(status, other.status) &&
         waitingSince == other.waitingSince && lastNote == other.lastNote && held == other.held;
}

bool TerminalHandle::Ended::operator==(const Ended& other) const { return same(end, other.end); }

// SIGTERM and SIGHUP are absent, so a program ended by either is not in trouble.
const std::set<std::string, std::less<>>& crashSignals() {
  static const std::set<std::string, std::less<>> signals{"SIGSEGV", "SIGBUS",  "SIGILL",  "SIGFPE",
                                                          "SIGABRT", "SIGSYS",  "SIGTRAP", "SIGKILL"};
  return signals;
}

TerminalHandle::TerminalHandle(std::uint64_t id, std::optional<cv1::Destination> destination,
                               std::shared_ptr<platform::MainQueue> queue)
    : id_(id), model_(terminalkit::TerminalID{id}, std::move(queue)), destination_(std::move(destination)) {
  // Written directly, as nobody can observe the handle yet; a syncSize before any resize then
  // finds nothing to change.
  size_ = {model_.columns(), model_.rows()};
}

std::string TerminalHandle::hostLabel() const {
  if (telnet_) {
    if (telnet_->port == 23) return telnet_->host;
    return base::hostAndPort(telnet_->host, telnet_->port);
  }
  if (!destination_) return "";
  // 0 is what the message gives for a port never set, so it counts as the default.
  const bool portShown = destination_->port() != 0 && destination_->port() != 22;
  const std::string address = portShown ? base::hostAndPort(destination_->host(), destination_->port())
                                        : destination_->host();
  return destination_->user().empty() ? address : destination_->user() + "@" + address;
}

bool TerminalHandle::startedHere(std::string_view deviceID) const {
  return keeperID_.empty() || keeperStartedByID_ == deviceID;
}

// Presence, once received, overrides joined_ in both directions.
bool TerminalHandle::heldElsewhere() const { return present_ ? !present_->holding() : joined_; }

bool TerminalHandle::isInTrouble() const {
  if (const auto* exited = std::get_if<Exited>(&state_)) return crashSignals().contains(exited->signal);
  if (const auto* lost = std::get_if<Lost>(&state_)) return !lost->takenOver;
  if (std::holds_alternative<Failed>(state_)) return true;
  if (std::holds_alternative<Reconnecting>(state_)) return stillTrying_;
  return false;
}

// Attempts: a line with `first`, or the first line of all, opens a new
// attempt whose start is reckoned back from its own elapsed time; later lines
// keep it. Past the limit, the oldest attempt goes whole, but never the
// attempt under way, so one long attempt may grow past the limit.
void TerminalHandle::noteProgress(const cv1::ConnectProgress& progress, TimePoint now) {
  const ConnectLine* previous = connectLog_.empty() ? nullptr : &connectLog_.back();
  const bool opensAttempt = progress.first() || previous == nullptr;
  if (progress.stage() != cv1::ConnectProgress::STAGE_UNSPECIFIED) setConnectStage(progress.stage());
  ConnectLine line;
  // Counted from the last line and not from the log's size, so trimming never makes an identifier
  // repeat.
  line.id = previous ? previous->id + 1 : 1;
  line.attempt = (previous ? previous->attempt : 0) + (opensAttempt ? 1 : 0);
  // With 200 ms elapsed at second 1000, the attempt began at 999.8.
  line.began = opensAttempt ? now - std::chrono::milliseconds(progress.elapsed_ms()) : previous->began;
  line.elapsedMS = progress.elapsed_ms();
  line.stage = connectStage_;
  line.text = progress.line();
  // `previous` may dangle from here on, because the push can reallocate the vector.
  connectLog_.push_back(std::move(line));
  if (connectLog_.size() > kConnectLogLimit) {
    const std::int64_t oldest = connectLog_.front().attempt;
    if (oldest != connectLog_.back().attempt)
      std::erase_if(connectLog_, [oldest](const ConnectLine& l) { return l.attempt == oldest; });
  }
  notify();
}

void TerminalHandle::syncSize() { setSize({model_.columns(), model_.rows()}); }

// Only ever sets the flag; clearing it for a later reconnect is up to the caller.
void TerminalHandle::checkStillTrying(TimePoint now) {
  if (!std::holds_alternative<Reconnecting>(state_) || !reconnectingSince_) return;
  if (now - *reconnectingSince_ >= kStillTryingAfter) setStillTrying(true);
}

std::string TerminalHandle::statusText() const {
  std::vector<std::string> parts;
  if (!info_.program().empty()) parts.push_back(info_.program());
  const std::string& folder = info_.directory().empty() ? directory_ : info_.directory();
  // A remote path is shortened by the remote home, since this machine's home says nothing about
  // it.
  if (!folder.empty()) parts.push_back(tildePath(folder, isRemote() ? hostHome_ : platform::demoFolder("home").value_or(platform::homeFolder())));
  if (!info_.branch().empty()) parts.push_back(info_.branch());
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : " \u00b7 ") + part;
  return text;
}

std::optional<std::string> TerminalHandle::keyboardHolder(std::string_view deviceID,
                                                          std::string_view deviceName) const {
  if (!present_ || !present_->has_holder()) return std::nullopt;
  const tv1::TerminalPeer& holder = present_->holder();
  // Identifiers are compared before names, because two devices may share a name: a holder called
  // "Laptop" with a different identifier, seen from "Laptop", gives "another Laptop".
  if (holder.client_id() == deviceID) return std::string(deviceName);
  if (holder.client().empty()) return "another device";
  if (holder.client() != deviceName) return holder.client();
  return "another " + holder.client();
}

}  // namespace norvo::session
