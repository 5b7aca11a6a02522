// Failures of the cloud record service.
//
// A CloudError carries a numbered code that callers tell apart (the numbers
// are fixed: stored logs and peers name them), a text for logs, and what
// some codes bring along: the per-item errors of a partial failure, the
// service's own record when a save lost a race, a delay the service asks
// the caller to wait before trying again.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sync/clouddb/ids.h"

namespace norvo::clouddb {

class Record;

enum class CloudErrorCode : int {
  internalError = 1,
  partialFailure = 2,         // itemErrors says which items failed and why
  networkUnavailable = 3,
  networkFailure = 4,
  badContainer = 5,
  serviceUnavailable = 6,
  requestRateLimited = 7,
  notAuthenticated = 9,
  permissionFailure = 10,
  unknownItem = 11,
  invalidArguments = 12,
  serverRecordChanged = 14,   // serverRecord holds the service's version
  assetFileNotFound = 16,
  changeTokenExpired = 21,
  batchRequestFailed = 22,    // another item of an atomic request failed
  zoneBusy = 23,
  zoneNotFound = 26,
  limitExceeded = 27,         // too many items in one request
  userDeletedZone = 28,
  serverResponseLost = 34,
};

// The code's name as logs print it ("zoneNotFound").
std::string_view codeName(CloudErrorCode code);

// The item a per-item error belongs to.
using ItemID = std::variant<RecordID, ZoneID>;

class CloudError {
 public:
  CloudError(CloudErrorCode code, std::string message = {}) : code_(code), message_(std::move(message)) {}

  CloudErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }

  const std::vector<std::pair<ItemID, CloudError>>& itemErrors() const { return itemErrors_; }
  CloudError& addItemError(ItemID item, CloudError error);

  // The service's version of the record (serverRecordChanged only).
  const Record* serverRecord() const { return serverRecord_.get(); }
  CloudError& setServerRecord(Record record);

  std::optional<std::chrono::milliseconds> retryAfter() const { return retryAfter_; }
  CloudError& setRetryAfter(std::chrono::milliseconds delay) {
    retryAfter_ = delay;
    return *this;
  }

  // Whether waiting and asking again may succeed: a network, service or
  // rate failure, a busy zone, a lost answer.
  bool isTransient() const;

  // "zoneNotFound (26): <message>".
  std::string text() const;

 private:
  CloudErrorCode code_;
  std::string message_;
  std::vector<std::pair<ItemID, CloudError>> itemErrors_;
  std::shared_ptr<const Record> serverRecord_;
  std::optional<std::chrono::milliseconds> retryAfter_;
};

template <class T>
using CloudResult = std::expected<T, CloudError>;

inline std::unexpected<CloudError> cloudFail(CloudErrorCode code, std::string message = {}) {
  return std::unexpected(CloudError(code, std::move(message)));
}

}  // namespace norvo::clouddb
