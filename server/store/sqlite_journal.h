// The write-ahead log of a SQLite database of the service, switched on as
// the database opens. Instances starting together on a new data folder open
// its databases at the same moment; SQLite answers the switch with "busy"
// while another connection makes it, without waiting as it does for
// statements, so the switch is tried again for a while.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace norvo::server::store {

// SQLITE_OK, or the last result code when the switch could not be made.
inline int useWriteAheadLog(sqlite3* db, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const int rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    const int primary = rc & 0xff;
    if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || std::chrono::steady_clock::now() > end) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace norvo::server::store
