// tovrel-keeper: holds a program on a pseudo-terminal for its clients.
#include <cstdio>
#include <cstring>

#include "engine/keeper/keeper.h"

namespace {

constexpr const char* kUsage =
    "usage: tovrel-keeper start | attach <id> [--agent] | join <id> | list | version | builds | keep | "
    "page <command> | mcp | serial [options] <device> | telnet <host> [port] | serial-ports\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "version") == 0) {
    std::puts("0.1.0");
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "keep") == 0) return norvo::keeper::run();
  std::fputs(kUsage, stderr);
  return 2;
}
