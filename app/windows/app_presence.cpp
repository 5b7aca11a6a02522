/*
 * Builds a UserPresence and the PresenceWatch that feeds it, and passes each change to the
 * session's setFront(). The two refer to each other: the watch takes the presence by reference,
 * while the presence asks the watch for idle time through a lambda. Call start() to begin; stop()
 * also runs on destruction.
 */
#include "app/windows/app_presence.h"

#include <string>

#include "platform/system_log.h"

namespace norvo::app_windows {

AppPresence::AppPresence(std::weak_ptr<session::TerminalSession> session, const ::norvo::connect::ConnectModel& connect,
                         std::shared_ptr<platform::MainQueue> queue, platform::PresenceWatch::Options options) {
  platform::UserPresence::Sources sources;
  sources.tell = [session](bool here) {
    if (auto s = session.lock()) s->setFront(here);
  };
  // Reads watch_ when called, not now: watch_ is built two statements below, since it needs
  // *presence_ first.
  sources.idle = [this] { return watch_->idle(); };
  sources.idleLimit = [&connect] { return idleLimit(connect.book()); };
  presence_ = std::make_unique<platform::UserPresence>(queue, std::move(sources));
  watch_ = std::make_unique<platform::PresenceWatch>(*presence_, std::move(queue), std::move(options));
}

AppPresence::~AppPresence() { stop(); }

std::optional<double> AppPresence::idleLimit(const hosts::HostBook& book) {
  const std::int64_t minutes = book.currentPushRules().macAwayMinutes;
  if (minutes <= 0) return std::nullopt;
  // Minutes become seconds: 15 gives 900.0.
  return minutes * 60.0;
}

void AppPresence::start() {
  presence_->start();
  // Not waited on: the first window need not wait for the buses, and a
  // lock found meanwhile is told as any later one is.
  watch_->startInBackground([this] {
    std::string found;
    for (const auto& source : watch_->sources()) found += (found.empty() ? "" : ", ") + source;
    platform::systemLog(platform::SystemLogLevel::info, session::kLogSubsystem, "presence",
                        "presence sources: " + (found.empty() ? std::string("none") : found));
    if (onSourcesFound) onSourcesFound();
  });
}

void AppPresence::stop() {
  // The feeding side stops first, so the presence is still running while its watch shuts down.
  watch_->stop();
  presence_->stop();
}

}  // namespace norvo::app_windows
