// The program norvo-server: its command line, its data folder and its run.
#pragma once

#include <string>
#include <vector>

namespace norvo::server {

// Where the service listens unless told otherwise: this machine only, so an
// operator opens it to others on purpose.
inline constexpr const char* kDefaultListen = "127.0.0.1:8443";

// Runs the program with its arguments (without the program's name); the
// exit status.
int serverMain(const std::vector<std::string>& args);

}  // namespace norvo::server
