// The host an ssh client in front of a shell is connected to, read from the
// client's command line as ssh itself parses it (OpenSSH's option letters).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvo::paneinfo {

// The host of an ssh command line; empty when the program is not ssh or
// names no destination.
std::string remoteHost(const std::vector<std::string>& args);

// The destination word among ssh's arguments (the program word excluded).
std::optional<std::string> sshDestination(const std::vector<std::string>& words);

// The host of a destination: "user@host", "ssh://user@[::1]:22/path" and
// "[::1]" give "host", "::1" and "::1".
std::string hostOf(std::string_view destination);

}  // namespace norvo::paneinfo
