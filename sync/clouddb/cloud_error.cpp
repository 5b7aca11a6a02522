/*
 * Gives error codes their log names, attaches details to an error, and decides which failures are
 * worth trying again. The two setters return the error itself, so details can be chained on while
 * it is being built. text() takes the name from codeName() and prints the number beside it, so a
 * code without a name can still be told apart.
 */
#include "sync/clouddb/cloud_error.h"

#include <fmt/format.h>

#include "sync/clouddb/record.h"

namespace norvo::clouddb {

std::string_view codeName(CloudErrorCode code) {
  switch (code) {
    case CloudErrorCode::internalError: return "internalError";
    case CloudErrorCode::partialFailure: return "partialFailure";
    case CloudErrorCode::networkUnavailable: return "networkUnavailable";
    case CloudErrorCode::networkFailure: return "networkFailure";
    case CloudErrorCode::badContainer: return "badContainer";
    case CloudErrorCode::serviceUnavailable: return "serviceUnavailable";
    case CloudErrorCode::requestRateLimited: return "requestRateLimited";
    case CloudErrorCode::notAuthenticated: return "notAuthenticated";
    case CloudErrorCode::permissionFailure: return "permissionFailure";
    case CloudErrorCode::unknownItem: return "unknownItem";
    case CloudErrorCode::invalidArguments: return "invalidArguments";
    case CloudErrorCode::serverRecordChanged: return "serverRecordChanged";
    case CloudErrorCode::assetFileNotFound: return "assetFileNotFound";
    case CloudErrorCode::changeTokenExpired: return "changeTokenExpired";
    case CloudErrorCode::batchRequestFailed: return "batchRequestFailed";
    case CloudErrorCode::zoneBusy: return "zoneBusy";
    case CloudErrorCode::zoneNotFound: return "zoneNotFound";
    case CloudErrorCode::limitExceeded: return "limitExceeded";
    case CloudErrorCode::userDeletedZone: return "userDeletedZone";
    case CloudErrorCode::serverResponseLost: return "serverResponseLost";
  }
  // Reached by a number cast to the enum that matches no enumerator; text() then gives, for
  // example, "unknown (99)".
  return "unknown";
}

CloudError& CloudError::addItemError(ItemID item, CloudError error) {
  itemErrors_.emplace_back(std::move(item), std::move(error));
  return *this;
}

CloudError& CloudError::setServerRecord(Record record) {
  // Shared and const: copies of the error point to one record instead of each copying it.
  serverRecord_ = std::make_shared<const Record>(std::move(record));
  return *this;
}

bool CloudError::isTransient() const {
  switch (code_) {
    case CloudErrorCode::networkUnavailable:
    case CloudErrorCode::networkFailure:
    case CloudErrorCode::serviceUnavailable:
    case CloudErrorCode::requestRateLimited:
    case CloudErrorCode::zoneBusy:
    case CloudErrorCode::serverResponseLost:
      return true;
    // partialFailure lands here even when its item errors are transient, so a caller that retries
    // single items has to ask each entry of itemErrors().
    default:
      return false;
  }
}

std::string CloudError::text() const {
  std::string out = fmt::format("{} ({})", codeName(code_), static_cast<int>(code_));
  if (!message_.empty()) out += ": " + message_;
  return out;
}

}  // namespace norvo::clouddb
