// The PostgreSQL store: several norvo-server instances on one database.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "server/store/store.h"

namespace norvo::server::store {

// A user's database (account and scope) that a write changed.
struct ChangedDatabase {
  std::int64_t account = 0;
  Scope scope = Scope::privateScope;
};

// Opens the database at `url` (a libpq URL or key=value string), setting
// up or upgrading its tables in one transaction. `changed`, when given, is
// called on a thread of the store's own with the databases other instances
// changed; with an empty list after the store lost and regained the
// database, when any channel may have missed a change. Errors name the
// host and database only.
base::Result<std::unique_ptr<Store>> openPostgresStore(
    const std::string& url, std::function<void(const std::vector<ChangedDatabase>&)> changed = nullptr);

// Moves a SQLite service's database into an empty PostgreSQL one; a target
// that holds anything is refused and left as it is.
base::Status copySQLiteToPostgres(const std::string& sqlitePath, const std::string& url);

}  // namespace norvo::server::store
