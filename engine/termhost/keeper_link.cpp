/*
 * Drives one owned keeper connection for a terminal host and carries the keeper's frames back as
 * link events. Most calls pass straight through, while sizes, durations and event handlers are
 * adapted on the way. readEvents() holds its caller until reading ends, so calls made meanwhile
 * must come from a handler or another thread.
 */
#include "engine/termhost/keeper_link.h"

#include <algorithm>
#include <limits>

namespace norvo::termhost {
namespace {

// Out-of-range values are pinned, not wrapped: -5 becomes 0.
int toInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<int>::max()));
}

}  // namespace

LinkInfo takeKeeperInfo(keeper::Conn& conn) {
  LinkInfo info = keeperInfo(conn);
  // Without a waiting screen, info.screen stays as keeperInfo() left it.
  if (auto screen = conn.takeScreen())
    info.screen = LinkInfo::Screen{screen->size.columns, screen->size.rows, std::move(screen->drawing)};
  return info;
}

void KeeperLink::close() { conn_->close(); }

void KeeperLink::hangup(const keeper::Who& who) { conn_->hangup(who); }

base::Status KeeperLink::input(std::string_view bytes) { return conn_->input(bytes); }

base::Result<bool> KeeperLink::tryInput(std::string_view bytes) { return conn_->tryInput(bytes); }

base::Error KeeperLink::readEvents(const Events& events) {
  keeper::Events kev;
  kev.output = [&events](std::string bytes) { events.output(bytes); };
  kev.replayEnd = [&events] { events.replayEnd(); };
  kev.exit = [&events](const keeper::Exit& exit) { events.exit(exit); };
  // Optional handlers are wrapped only when set, since a wrapper would call an empty one. Output,
  // replayEnd and exit must be set.
  if (events.info) kev.info = [&events](const keeper::Info& info) { events.info(info); };
  if (events.size) kev.size = [&events](int columns, int rows) { events.size(columns, rows); };
  if (events.screen)
    kev.screen = [&events](int columns, int rows, std::string_view drawing) { events.screen(columns, rows, drawing); };
  if (events.present) kev.present = [&events](const keeper::Present& present) { events.present(present); };
  auto ended = conn_->readEvents(kev);
  if (!ended) return std::move(ended).error();
  // An orderly end also has to be reported as an error.
  return base::Error("keeper: the connection ended");
}

base::Status KeeperLink::resize(std::int64_t columns, std::int64_t rows) {
  return conn_->resize(toInt(columns), toInt(rows));
}

base::Status KeeperLink::setMeta(const keeper::Meta& meta) { return conn_->setMeta(meta); }

base::Status KeeperLink::front(std::chrono::milliseconds duration) {
  // Converts to seconds: 1500ms becomes 1.5.
  return conn_->front(std::chrono::duration<double>(duration));
}

base::Status KeeperLink::sayWho(const keeper::Who& who) { return conn_->sayWho(who); }

base::Status KeeperLink::take() { return conn_->take(); }

}  // namespace norvo::termhost
