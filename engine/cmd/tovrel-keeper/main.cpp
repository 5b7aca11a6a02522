// tovrel-keeper: holds a program on a pseudo-terminal for its clients.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "version") == 0) {
    std::puts("0.1.0");
    return 0;
  }
  std::fputs(
      "usage: tovrel-keeper <command> [arguments]\n"
      "commands: start, attach, join, list, builds, keep, page, mcp, push, serial, telnet,\n"
      "          serial-ports, pages-relay, version\n",
      stderr);
  return 2;
}
