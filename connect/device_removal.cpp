/*
 * Carries a removal pass forward from answer to answer instead of blocking on each host. start()
 * reads the device's keys and enters passFrom, which leaves after sending a request; the answer's
 * callback records the outcome and enters passFrom again at the next position. The running flag
 * spans all of this and falls only when the positions run out. removalHosts and removeThrough
 * build the rows and the request function that a caller hands to make().
 */
#include "connect/device_removal.h"

#include <utility>

#include "kit/text.h"
#include "session/reply_table.h"
#include "session/terminal_session.h"

namespace norvo::connect {

// The constructor is private, so std::make_shared can't reach it. The run must be owned by a
// shared_ptr, because passFrom calls shared_from_this().
std::shared_ptr<DeviceRemoval> DeviceRemoval::make(hosts::UserDevice device, std::vector<Host> hosts, Remove remove) {
  return std::shared_ptr<DeviceRemoval>(new DeviceRemoval(std::move(device), std::move(hosts), std::move(remove)));
}

DeviceRemoval::DeviceRemoval(hosts::UserDevice device, std::vector<Host> hosts, Remove remove)
    : device_(std::move(device)), hosts_(std::move(hosts)), remove_(std::move(remove)) {
  // Whatever outcome the caller's rows carry is dropped.
  for (Host& host : hosts_) host.outcome = Outcome::waiting();
}

std::size_t DeviceRemoval::failedCount() const {
  std::size_t count = 0;
  for (const Host& host : hosts_) count += host.outcome.state == Outcome::Case::failed ? 1 : 0;
  return count;
}

void DeviceRemoval::start() {
  if (running_) return;
  assign(running_, true);
  // Taken once a pass: the book may change meanwhile, this pass does not.
  passFrom(0, device_.keyBlobs());
}

// If remove_ answers inside its own call, this function nests: three hosts without a session go
// three calls deep before the first returns.
void DeviceRemoval::passFrom(std::size_t position, const std::vector<std::string>& keys) {
  for (; position < hosts_.size(); ++position) {
    if (hosts_[position].outcome.final()) continue;
    if (keys.empty()) {
      setOutcome(position, Outcome::failed(kNoKeyKnown));
      continue;
    }
    // Set before the request goes out: an answer given inside remove_ would otherwise be
    // overwritten with working.
    setOutcome(position, Outcome::working());
    // One host at a time: the next request waits for this answer, which
    // holds the run until it comes.
    remove_(keys, hosts_[position].destination,
            [self = shared_from_this(), position, keys](const cv1::KeysRemoved& answer) {
              self->answered(position, answer);
              self->passFrom(position + 1, keys);
            });
    return;
  }
  assign(running_, false);
}

void DeviceRemoval::answered(std::size_t position, const cv1::KeysRemoved& answer) {
  // The error is looked at first, so a count that comes with it is ignored: an error with 2
  // removed lines is a failure.
  if (!answer.error().empty()) return setOutcome(position, Outcome::failed(kit::sentenceCased(answer.error())));
  setOutcome(position, answer.removed() == 0 ? Outcome::notThere() : Outcome::removed(answer.removed()));
}

void DeviceRemoval::setOutcome(std::size_t position, Outcome outcome) {
  assign(hosts_[position].outcome, std::move(outcome));
}

std::vector<DeviceRemoval::Host> removalHosts(
    const hosts::HostBook& book, const std::function<cv1::Destination(const hosts::SavedHost&)>& destination) {
  std::vector<DeviceRemoval::Host> hosts;
  hosts.reserve(book.hosts.size());
  for (const hosts::SavedHost& saved : book.hosts)
    hosts.push_back({saved.id, saved.title(), destination(saved), DeviceRemoval::Outcome::waiting()});
  return hosts;
}

DeviceRemoval::Remove removeThrough(std::weak_ptr<session::TerminalSession> session) {
  return [session = std::move(session)](const std::vector<std::string>& blobs, const cv1::Destination& destination,
                                        std::function<void(const cv1::KeysRemoved&)> answer) {
    // The session is looked up at each request, so one that ends during a pass fails the hosts
    // still to come.
    if (auto held = session.lock()) return held->removeKeys(blobs, destination, std::move(answer));
    cv1::KeysRemoved gone;
    gone.set_error(std::string(session::kCoreNotRunning));
    answer(gone);
  };
}

}  // namespace norvo::connect
