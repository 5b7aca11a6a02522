// Test helper: ends every keeper a folder describes, and its program's whole
// session, so a test leaves no shell running behind it.
#pragma once

#include <signal.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/private_file.h"
#include "engine/keeper/state_files.h"

namespace norvo::keeper::testing {

inline void endKeepersIn(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".json") continue;
    auto text = base::readFile(entry.path().string());
    if (!text) continue;
    auto d = parseDescription(*text);
    if (!d) continue;
    if (d->pid > 0) ::kill(-static_cast<pid_t>(d->pid), SIGKILL);
    if (d->keeperPid > 0) ::kill(static_cast<pid_t>(d->keeperPid), SIGKILL);
  }
}

}  // namespace norvo::keeper::testing
