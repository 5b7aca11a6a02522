// Bringing a kept terminal on a host back after its link was lost: the
// keeper on the host keeps the shell, so a reconnect logs in again (or
// takes the pool's connection), finds the keeper and attaches it under the
// same terminal id. Attempts wait 1, 2, 4 ... at most 30 seconds apart, and
// a CheckConnections wakes every waiting one. A terminal the app closes
// while it is lost gets its keeper hung up on the host.
#include <fmt/format.h>

#include "core/bus/asker.h"
#include "core/bus/core.h"
#include "core/bus/remote.h"
#include "core/sshc/known_hosts.h"

namespace norvo::bus {
namespace {

constexpr const char* kShellGone = "this shell is no longer on the host";
// How long a pooled connection has to answer a check.
constexpr std::chrono::seconds kCheckTime{2};
// How long hanging up a closed shell's keeper may take in all.
constexpr std::chrono::seconds kHangUpTime{120};

sshc::Target targetOf(const core::v1::Destination& dest, bool forwardAgent) {
  return {dest.host(), dest.user(), static_cast<int>(dest.port()), dest.jump(), forwardAgent};
}

}  // namespace

core::v1::Destination withoutAgent(const core::v1::Destination& dest) {
  core::v1::Destination plain = dest;
  plain.set_forward_agent(false);
  return plain;
}

void retry(const std::function<Attempt()>& attempt, const std::function<Kick::Waited(std::chrono::seconds)>& wait) {
  std::chrono::seconds delay = kFirstRetry;
  while (attempt() == Attempt::kAgain) {
    if (wait(delay) == Kick::Waited::kEnded) return;
    // A kicked wait doubles too: kicks start attempts early, they do not
    // make a host that stays away be tried more often.
    delay = std::min(delay * 2, kLongestRetry);
  }
}

bool Core::reconnecting(Remote& remote) {
  std::lock_guard lock(mu_);
  if (remote.closed) return false;
  remote.lost = true;
  remote.reconnectRuns = base::Context::withCancel(base::Context::background());
  return true;
}

void Core::startReconnect(std::uint64_t id, const std::shared_ptr<Remote>& remote) {
  base::Context runs = base::Context::background();
  {
    std::lock_guard lock(mu_);
    runs = remote->reconnectRuns;
  }
  auto started = startTask([this, id, remote, runs] {
    reconnect(id, remote);
    runs.cancel();
  });
  if (started) return;
  runs.cancel();
  sendLog(core::v1::Log::LEVEL_ERROR, fmt::format("terminal {}: {}", id, started.error().text()));
}

void Core::reconnect(std::uint64_t id, std::shared_ptr<Remote> remote) {
  retry(
      [&] {
        auto back = reattach(id, remote);
        if (back) return Attempt::kDone;
        // A changed host key was reported by this attempt's dial; trying
        // again would only ask the same question again and again, so the
        // terminal stays lost until the user decides about the key.
        if (back.error().has(kShellGone) || back.error().findCode(sshc::kHostKeyChangedCode) != nullptr) {
          core::v1::CoreToApp out;
          out.mutable_lost()->set_terminal_id(id);
          out.mutable_lost()->set_reason(back.error().text());
          send(out);
          return Attempt::kDone;
        }
        if (remote->ctx.done()) return Attempt::kDone;
        sendLog(core::v1::Log::LEVEL_INFO, fmt::format("terminal {}: connecting again failed: {}", id, back.error().text()));
        return Attempt::kAgain;
      },
      [&](std::chrono::seconds wait) { return remote->kick.wait(remote->ctx, wait); });
}

base::Status Core::reattach(std::uint64_t id, const std::shared_ptr<Remote>& remote) {
  auto start = startSettings();
  if (!start) return base::fail("the core was not started");
  NORVO_ASSIGN_OR_RETURN(auto hops, sshc::route(targetOf(remote->dest, remote->dest.forward_agent()),
                                                routeEnv(start.get())));
  auto asker = std::make_shared<Asker>(shared_from_this(), id);
  const std::string key = sshc::routeKey(hops);
  bool dialed = false;
  // Unlike the first open, no device key is offered here.
  auto taken = pool_.get(remote->ctx, key, [&](const base::Context& dialCtx) {
    dialed = true;
    return dialer(*start).dial(dialCtx, hops, asker);
  });
  if (!taken) {
    base::Error error = taken.error();
    if (goneWithoutLogin(remote->ctx, id, hops, start, *asker, remote->keeperID, remote->hostBoot, error))
      error = base::Error(kShellGone);
    asker->failed(error);
    return std::unexpected(error);
  }
  if (!dialed)
    asker->progress(sshc::kStageLogin, "Using the connection to " + hops.back().label() + " another pane opened");
  auto attachment = openKeeper(remote->ctx, id, taken->client, taken->release, remote, remote->keeperID,
                               remote->hostBoot, *asker, hops.back().forwardAgent);
  if (!attachment) {
    asker->failed(attachment.error());
    return std::unexpected(attachment.error());
  }
  // The attach marks the terminal back, under the lock a close takes.
  return attach(id, std::move(*attachment));
}

void Core::checkConnections() {
  pool_.check(kCheckTime);
  std::lock_guard lock(mu_);
  for (const auto& [id, remote] : remotes_)
    if (remote->lost) remote->kick.signal();
}

void Core::hangUpClosed(std::shared_ptr<Remote> remote) {
  if (remote->keeperID.empty() || remote->joins()) return;
  auto start = startSettings();
  if (!start) return;
  base::Context ctx = base::Context::withTimeout(ctx_, kHangUpTime);
  base::Context runs = base::Context::background();
  {
    std::lock_guard lock(mu_);
    runs = remote->reconnectRuns;
  }
  base::Status done = [&]() -> base::Status {
    // The close cancelled the reconnect; an attempt that was attaching the
    // keeper just then lets it go once it is through. Hung up before that,
    // the attempt's attach could take the keeper over from under the
    // hang-up, which the keeper would then not count.
    {
      auto waiting = base::Context::withCancel(ctx);
      auto sub = runs.onDone([waiting] { waiting.cancel(); });
      waiting.wait();
    }
    if (ctx.done()) return base::fail("the reconnect under way did not stop in time");
    NORVO_ASSIGN_OR_RETURN(auto hops, sshc::route(targetOf(remote->dest, false), routeEnv(start.get())));
    auto asker = std::make_shared<Asker>(shared_from_this(), 0);
    NORVO_ASSIGN_OR_RETURN(auto lease, pool_.get(ctx, sshc::routeKey(hops), [&](const base::Context& dialCtx) {
      return dialer(*start).dial(dialCtx, hops, asker);
    }));
    auto record = hostKeeper(lease.client, start, nullptr);
    if (record->err) {
      lease.release();
      return std::unexpected(*record->err);
    }
    sshc::ClientRunner runner(lease.client);
    NORVO_ASSIGN_OR_RETURN(auto conn, keeperssh::attach(runner, record->program, remote->keeperID,
                                                        countedRelease(lease.release)));
    // This device holds the keeper now, so the hang-up ends the shell.
    conn->hangup(keeper::Who{start->device_name(), start->device_id()});
    return {};
  }();
  ctx.cancel();
  if (!done)
    sendLog(core::v1::Log::LEVEL_INFO,
            fmt::format("the shell closed on {} still runs: {}", remote->dest.host(), done.error().text()));
}

}  // namespace norvo::bus
