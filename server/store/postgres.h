// The PostgreSQL store: several norvo-server instances on one database.
//
// Schema versions (table norvo_schema): 1 holds the sync service's tables;
// 2 adds the push relay's (devices, their keys, channels, queued messages,
// nonces). Opening brings an older database up in one transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "server/store/store.h"

namespace norvo::server::store {

namespace pg {
class Connection;
}

// A user's database (account and scope) that a write changed.
struct ChangedDatabase {
  std::int64_t account = 0;
  Scope scope = Scope::privateScope;
};

// The notice channel on which an instance says it queued a relay message;
// its payload is the instance's name only.
inline constexpr const char* kRelayNotices = "norvo_relay";

// What other instances did, heard on a thread of the store's own. After
// the store lost and regained the database, when any notice may have been
// missed, `changed` is called with an empty list and `relayQueued` once.
struct PostgresListeners {
  std::function<void(const std::vector<ChangedDatabase>&)> changed;
  std::function<void()> relayQueued;
};

class PostgresStore : public Store {
 public:
  // Runs `work` on one of the store's connections in a transaction of its
  // own that takes no write lock: for the relay's tables, whose writes need
  // no order with the sync service's.
  virtual base::Status transact(const std::function<base::Status(pg::Connection&)>& work) = 0;
  // This instance's name in the notices it sends.
  virtual const std::string& instance() const = 0;
};

// Opens the database at `url` (a libpq URL or key=value string), setting
// up or upgrading its tables in one transaction. Listeners, when given,
// hear other instances. Errors name the host and database only.
base::Result<std::unique_ptr<PostgresStore>> openPostgresStore(const std::string& url,
                                                               PostgresListeners listeners = {});

// Moves a SQLite service (the sync database and the relay's) into an empty
// PostgreSQL database; a target that holds anything is refused and left as
// it is.
base::Status copySQLiteToPostgres(const std::string& sqlitePath, const std::string& relayPath, const std::string& url);

}  // namespace norvo::server::store
