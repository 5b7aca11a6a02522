/*
 * Filters a terminal's callbacks into Notice records for one observer and builds the options that
 * connect the two. The callbacks hold the Notices by reference, so it must outlive the terminal
 * that uses them.
 */
#include "engine/keeper/notices.h"

#include <limits.h>
#include <unistd.h>

namespace norvo::keeper {

bool sameStatus(const term::Status& a, const term::Status& b) { return a.state == b.state && a.kind == b.kind; }

Notices::Notices(WallClock now) : now_(std::move(now)) {}

void Notices::statusChanged(const term::Status& status) {
  // Stored before any check, so the last status stays current without an observer too. Working,
  // blocked, blocked gives one notice; blocked, working, blocked gives two.
  term::Status previous = std::exchange(noticed_, status);
  if (observer_ == nullptr || sameStatus(status, previous)) return;
  if (status.state != kNoticeBlocked && status.state != kNoticeDone) return;
  Notice n;
  n.kind = status.state;
  n.status = status;
  n.at = now_();
  observer_->notice(n);
}

void Notices::commandFinished(const term::CommandFinished& finished) {
  if (observer_ == nullptr || !finished.hasDuration) return;
  Notice n;
  n.kind = kNoticeCommand;
  n.command = finished.command;
  n.duration = finished.duration;
  n.at = now_();
  observer_->notice(n);
}

void Notices::notified(std::string_view title, std::string_view body, const term::Status& status) {
  if (observer_ == nullptr) return;
  Notice n;
  n.kind = kNoticeNotify;
  n.status = status;
  n.title = std::string(title);
  n.body = std::string(body);
  n.at = now_();
  observer_->notice(n);
}

term::Options screenOptions(int columns, int rows, Notices& notices, std::function<term::Status()> screenStatus) {
  term::Options o;
  o.columns = columns;
  o.rows = rows;
  o.historyLimit = -1;
  o.hostname = hostName();
  o.now = notices.now();
  // The callback carries no status, so the current one is read when it fires.
  o.statusChanged = [&notices, screenStatus] { notices.statusChanged(screenStatus()); };
  o.commandFinished = [&notices](const term::CommandFinished& f) { notices.commandFinished(f); };
  o.notify = [&notices, screenStatus](std::string_view title, std::string_view body) {
    notices.notified(title, body, screenStatus());
  };
  return o;
}

std::string hostName() {
  // The zeroed array is one byte longer than the size passed on, so even a cut-off name stays
  // terminated.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace norvo::keeper
