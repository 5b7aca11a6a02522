// File requests: listing, operations, transfers, search, places, thumbnails
// and text files, on this device and on hosts. The file service is not in
// this build yet: every kind answers that it is not available.
#include "core/bus/core.h"

namespace norvo::bus {

using core::v1::AppToCore;

void registerFileHandlers(HandlerTable& table) {
  table.unavailable(AppToCore::kUpload, Runs::kDispatcher);
  table.unavailable(AppToCore::kDownload, Runs::kDispatcher);
  table.unavailable(AppToCore::kCancelTransfer, Runs::kDispatcher);
  table.unavailable(AppToCore::kFindRemotePaths, Runs::kTask);
  table.unavailable(AppToCore::kListFolder, Runs::kTask);
  table.unavailable(AppToCore::kFileOp, Runs::kDispatcher);
  table.unavailable(AppToCore::kCancelFileOp, Runs::kDispatcher);
  table.unavailable(AppToCore::kAnswerNameTaken, Runs::kDispatcher);
  table.unavailable(AppToCore::kGetInfo, Runs::kDispatcher);
  table.unavailable(AppToCore::kSearchFiles, Runs::kDispatcher);
  table.unavailable(AppToCore::kListPlaces, Runs::kTask);
  table.unavailable(AppToCore::kMakeThumbnail, Runs::kTask);
  table.unavailable(AppToCore::kReadFile, Runs::kTask);
  table.unavailable(AppToCore::kWriteFile, Runs::kTask);
}

}  // namespace norvo::bus
