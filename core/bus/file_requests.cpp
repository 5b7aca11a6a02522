// Where a file request acts: the Host of this device, or the one Host of a
// pooled SSH connection; and the table of running requests that the app
// may cancel.
#include "base/thread.h"
#include "core/bus/asker.h"
#include "core/bus/core.h"
#include "core/bus/file_hosts.h"

namespace norvo::bus {

base::Result<Core::FilesLease> Core::filesOn(const base::Context& ctx, const core::v1::Destination& dest,
                                             std::uint64_t terminal, bool mayDial) {
  std::shared_ptr<const core::v1::Start> start;
  std::optional<core::v1::Destination> where;
  {
    std::lock_guard lock(mu_);
    start = start_;
    if (terminal != 0) {
      if (auto it = hostOf_.find(terminal); it != hostOf_.end()) where = it->second;
    } else if (dest.this_device() || !dest.host().empty()) {
      where = dest;
    }
  }
  if (!where || !start) return base::fail(kNotOnHost);
  if (where->this_device()) {
    NORVO_ASSIGN_OR_RETURN(auto host, device(start));
    return FilesLease{std::move(host), [] {}, kThisDevicePlace};
  }
  NORVO_ASSIGN_OR_RETURN(auto lease, clientOn(ctx, start, *where, terminal, mayDial));
  auto entry = fileHostOf(lease.client);
  std::call_once(entry->once, [&] {
    auto opened = files::Host::open(lease.client);
    if (opened) {
      entry->h = std::move(*opened);
      // The host is reached again: what a transfer left there goes.
      removeLeftPartsLater(entry->h, lease.key);
    } else {
      entry->err = opened.error();
    }
  });
  if (entry->err) {
    lease.release();
    return std::unexpected(*entry->err);
  }
  return FilesLease{entry->h, std::move(lease.release), lease.key};
}

std::shared_ptr<FileHost> Core::fileHostOf(const std::shared_ptr<sshc::Client>& client) {
  std::shared_ptr<FileHost> entry;
  {
    std::lock_guard lock(mu_);
    auto& slot = fileHosts_[client.get()];
    if (slot) return slot;
    slot = entry = std::make_shared<FileHost>();
  }
  // Once the connection ends its Host goes with it; the next request on
  // the route dials again and opens a new one.
  base::Context done = client->done();
  std::weak_ptr<Core> self = weak_from_this();
  auto watched = startTask([done, self, key = client.get(), entry] {
    done.wait();
    // Waits for an open under way; an entry never opened stays unopened.
    std::call_once(entry->once, [&] { entry->err = base::Error("the connection to the host ended"); });
    if (auto core = self.lock()) {
      std::lock_guard lock(core->mu_);
      if (auto it = core->fileHosts_.find(key); it != core->fileHosts_.end() && it->second == entry)
        core->fileHosts_.erase(it);
    }
    if (entry->h) entry->h->close();
  });
  if (!watched) {
    // Unwatched, the entry would outlive its connection: no Host for it.
    std::call_once(entry->once, [&] { entry->err = watched.error(); });
    std::lock_guard lock(mu_);
    fileHosts_.erase(client.get());
  }
  return entry;
}

base::Result<std::shared_ptr<files::Host>> Core::device(const std::shared_ptr<const core::v1::Start>& start) {
  std::call_once(deviceFiles_->once, [&] {
    if (start->device_home().empty()) {
      deviceFiles_->err = base::Error(kDeviceNotOffered);
      return;
    }
    auto made = files::Host::device(start->device_home(), start->device_downloads());
    if (made) {
      deviceFiles_->h = std::move(*made);
    } else {
      deviceFiles_->err = made.error();
    }
  });
  if (deviceFiles_->err) return std::unexpected(*deviceFiles_->err);
  return deviceFiles_->h;
}

std::pair<base::Context, bool> Core::startRequest(std::uint64_t id) { return startRequest(fileOps_, id); }

void Core::endRequest(std::uint64_t id) { endRequest(fileOps_, id); }

std::pair<base::Context, bool> Core::startRequest(Running& table, std::uint64_t id) {
  auto ctx = base::Context::withCancel(ctx_);
  {
    std::lock_guard lock(mu_);
    if (id != 0 && table.emplace(id, ctx).second) return {ctx, true};
  }
  ctx.cancel();
  return {ctx, false};
}

void Core::endRequest(Running& table, std::uint64_t id) {
  std::optional<base::Context> running;
  {
    std::lock_guard lock(mu_);
    if (auto it = table.find(id); it != table.end()) {
      running = it->second;
      table.erase(it);
    }
  }
  if (running) running->cancel();
}

void Core::cancelRequest(Running& table, std::uint64_t id) {
  std::optional<base::Context> running;
  {
    std::lock_guard lock(mu_);
    if (auto it = table.find(id); it != table.end()) running = it->second;
  }
  // The request's own task ends it and takes it out of the table.
  if (running) running->cancel();
}

}  // namespace norvo::bus
