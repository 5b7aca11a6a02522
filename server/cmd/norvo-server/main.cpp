// norvo-server: the sync service over HTTPS.
//
//   norvo-server --data DIR [--listen HOST:PORT]
//   norvo-server --data DIR user add NAME [--contact TEXT]
//   norvo-server --data DIR user remove NAME

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "server/server_main.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return norvo::server::serverMain(args);
}
