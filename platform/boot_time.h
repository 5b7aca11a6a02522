// Which start of this computer the app runs in, so that saved windows can
// tell a restart of the computer from a restart of the app.
#pragma once

#include <optional>
#include <string>

namespace norvo::platform {

// The kernel's identity of this boot (a UUID that changes at every start of
// the computer and at nothing else), or none when it cannot be read. Unlike
// the kernel's boot time, setting the clock does not change it.
std::optional<std::string> macBootTime();

// The same, read from `path`; tests only.
std::optional<std::string> macBootTime(const char* path);

}  // namespace norvo::platform
