// What the service's request handlers share: the clock and how a failure of
// the store reaches the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "server/store/store.h"
#include "sync/clouddb/cloud_error.h"

namespace norvo::server {

inline std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

inline std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The store's own text goes to the log; the caller learns that the service
// failed, and whether for want of room, which only its operator can mend.
inline clouddb::CloudError storeFailure(std::string_view category, const base::Error& error) {
  base::log(base::LogLevel::Error, category, error.text());
  if (error.findCode(store::kStoreUnavailable)) {
    return clouddb::CloudError(clouddb::CloudErrorCode::serviceUnavailable, "the service's database is out of reach");
  }
  if (error.findCode(store::kStoreFull)) {
    return clouddb::CloudError(clouddb::CloudErrorCode::internalError, "the service has no room left on its disk");
  }
  return clouddb::CloudError(clouddb::CloudErrorCode::internalError, "the service could not reach its database");
}

}  // namespace norvo::server
