// Start-up: the app's start message, and the two messages that change single
// settings of the stored copy later.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/private_file.h"
#include "core/bus/core.h"
#include "core/bus/crash_report.h"
#include "core/bus/machine.h"

namespace norvo::bus {
namespace {

using core::v1::AppToCore;
using core::v1::Log;

// Reads and removes the crash report file; empty (and the file left alone)
// when it cannot be read or holds nothing.
std::string takePreviousCrash(const std::string& path) {
  auto text = base::readFile(path);
  if (!text || text->empty()) return {};
  std::remove(path.c_str());
  return std::move(*text);
}

}  // namespace

void registerStartHandlers(HandlerTable& table) {
  table.on(AppToCore::kStart, Runs::kDispatcher, &AppToCore::start, &Core::onStart);
  table.on(AppToCore::kSetDeviceName, Runs::kDispatcher, &AppToCore::set_device_name, &Core::onSetDeviceName);
  table.on(AppToCore::kSetDeviceKeys, Runs::kDispatcher, &AppToCore::set_device_keys, &Core::onSetDeviceKeys);
}

void Core::onStart(const core::v1::Start& message) {
  core::v1::Ready ready;
  if (const std::string& path = message.crash_file(); !path.empty()) {
    ready.set_previous_crash(takePreviousCrash(path));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fchmod(fd, 0600);  // a file made by someone else keeps its mode otherwise
      if (auto set = crash::setReportFile(fd); !set)
        sendLog(Log::LEVEL_ERROR, "the crash report file could not be set: " + set.error().text());
      ::close(fd);
    }
  }
  crash::setSoftMemoryLimit(message.memory_limit());

  auto start = std::make_shared<const core::v1::Start>(message);
  {
    std::lock_guard lock(mu_);
    start_ = start;
    if (!message.environment().empty())
      environment_.assign(message.environment().begin(), message.environment().end());
  }
  parts_.keepIn(message.transfer_parts());
  // This device is reached now: what a transfer of an app that ended
  // mid-way left here goes.
  if (!message.device_home().empty() && !message.transfer_parts().empty()) {
    if (auto here = device(start)) removeLeftPartsLater(*here, kThisDevicePlace);
  }

  std::string keepersDir;
  if (message.keeper_path().empty()) {
    ready.set_local_unavailable("this device runs no local shells");
  } else if (auto dir = keepersPlace(*start); !dir) {
    ready.set_local_unavailable(dir.error().text());
  } else {
    keepersDir = std::move(*dir);
    {
      std::lock_guard lock(mu_);
      keepersDir_ = keepersDir;
    }
    ready.set_machine(thisMachine());
    for (auto& kept : ownKeptTerminals(keepersDir)) *ready.add_kept() = std::move(kept);
  }
  {
    std::lock_guard lock(mu_);
    localErr_ = ready.local_unavailable();
  }

  core::v1::CoreToApp out;
  *out.mutable_ready() = std::move(ready);
  send(out);
  // After Ready, which the app's first window waits for: agents' page
  // requests, which found no listener while the app was away, wait a few
  // milliseconds more.
  if (!keepersDir.empty()) listenPages(keepersDir, message.device_id());
  if (!message.known_hosts().empty()) sendTrustedKeys(*start, 0);
}

void Core::onSetDeviceName(const core::v1::SetDeviceName& message) {
  std::lock_guard lock(mu_);
  if (!start_) return;
  auto changed = std::make_shared<core::v1::Start>(*start_);
  changed->set_device_name(message.name());
  start_ = std::move(changed);
}

void Core::onSetDeviceKeys(const core::v1::SetDeviceKeys& message) {
  std::lock_guard lock(mu_);
  if (start_) {
    auto changed = std::make_shared<core::v1::Start>(*start_);
    changed->set_device_key(message.device_key());
    *changed->mutable_retired_device_keys() = message.retired_device_keys();
    changed->set_listing_key(message.listing_key());
    start_ = std::move(changed);
  }
  listingPut_.clear();
  listingRefused_.clear();
}

}  // namespace norvo::bus
