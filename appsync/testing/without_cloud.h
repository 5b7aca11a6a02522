// Tests only: AppSync as a run without sync makes it, for tests of the
// app's windows that need the core's trusted keys in the connect model and
// their marks on the Known Hosts page.
#pragma once

#include <memory>
#include <string>

#include "appsync/app_sync.h"

namespace norvo::appsync::testing {

// `folder` holds "key-trust.json"; the test's own.
inline std::shared_ptr<AppSync> withoutCloud(connect::ConnectModel& model,
                                             std::shared_ptr<session::TerminalSession> session, std::string folder) {
  AppSync::Options options;
  options.connect = &model;
  options.session = std::move(session);
  options.supportFolder = std::move(folder);
  options.appName = "Norvo";
  return AppSync::make(std::move(options));
}

}  // namespace norvo::appsync::testing
