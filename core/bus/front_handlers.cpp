// Front leases: while the app is in front, every keeper that holds one of
// its terminals is told every kFrontRenewEvery that this device looks at it
// for the next kFrontLease; when the app leaves the front every lease ends
// at once. A keeper whose app went away without a word lets the lease lapse.
// Links that cannot take a lease (telnet, plain SSH shells) are skipped by
// the terminal host.
#include <chrono>

#include "core/bus/core.h"

namespace norvo::bus {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kFrontLease = 90s;
constexpr std::chrono::milliseconds kNoLease = 0s;
constexpr std::chrono::milliseconds kFrontRenewEvery = 30s;

}  // namespace

void registerFrontHandlers(HandlerTable& table) {
  table.on(core::v1::AppToCore::kSetFront, Runs::kDispatcher, &core::v1::AppToCore::set_front, &Core::onSetFront);
}

std::vector<std::shared_ptr<TerminalRecord>> Core::terminalsWithKeepers() const {
  std::vector<std::shared_ptr<TerminalRecord>> out;
  std::lock_guard lock(mu_);
  for (const auto& [id, record] : terminals_)
    if (!record->keeperID.empty() && record->host) out.push_back(record);
  return out;
}

// A round of leases is sent under leaseMu_, so a renewal that is due when
// the app leaves the front cannot follow the round that ends the leases.
void Core::onSetFront(const core::v1::SetFront& message) {
  bool wasFront = false;
  std::optional<base::Context> renewal;  // a renewal task to start
  std::optional<base::Context> ended;    // a renewal task to end
  {
    std::lock_guard lock(mu_);
    wasFront = std::exchange(front_, message.front());
    if (front_ && !frontStop_) {
      frontStop_ = base::Context::withCancel(ctx_);
      renewal = frontStop_;
    } else if (!front_ && frontStop_) {
      ended = std::move(frontStop_);
      frontStop_.reset();
    }
  }
  if (ended) ended->cancel();
  if (renewal) {
    if (auto started = startTask([this, stop = *renewal] { renewFront(stop); }); !started) {
      // No renewals: leases run out, and the next front state tries again.
      sendLog(core::v1::Log::LEVEL_ERROR, "front leases are not renewed: " + started.error().text());
      std::lock_guard lock(mu_);
      if (frontStop_) frontStop_.reset();
    }
  }
  if (!wasFront && !message.front()) return;
  std::lock_guard lock(leaseMu_);
  for (const auto& record : terminalsWithKeepers())
    record->host->setFront(message.front() ? kFrontLease : kNoLease);
}

void Core::renewFront(base::Context stop) {
  while (!stop.waitFor(kFrontRenewEvery)) {
    std::lock_guard lock(leaseMu_);
    if (stop.done()) return;
    for (const auto& record : terminalsWithKeepers()) record->host->setFront(kFrontLease);
  }
}

void Core::frontNow(TerminalRecord& record) {
  if (record.keeperID.empty()) return;
  std::lock_guard lease(leaseMu_);
  bool front = false;
  {
    std::lock_guard lock(mu_);
    front = front_;
  }
  if (front) record.host->setFront(kFrontLease);
}

}  // namespace norvo::bus
