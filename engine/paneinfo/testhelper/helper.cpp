// A stand-in program for pane-information tests. Started under any name (a
// symbolic link named "codex", "claude", "srv"...), it does what its
// environment asks and then waits until it is killed:
//
//   PANEINFO_LISTEN="<address> <port> <file>"  listen on TCP there (port 0: any),
//                                              then write the bound port to <file>
//   PANEINFO_HOLD=<path>                       create and hold the file open
//   PANEINFO_THREAD_CHILD=1                    fork a waiting child from a second thread
//   PANEINFO_READY=<path>                      create this file once all is set up
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <future>
#include <thread>

namespace {

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

void writeAtomically(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) die("open ready file");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  if (std::rename(tmp.c_str(), path.c_str()) != 0) die("rename ready file");
}

void listenOn(const char* listenSpec) {
  char address[64];
  int port = 0;
  char file[4096];
  if (std::sscanf(listenSpec, "%63s %d %4095s", address, &port, file) != 3) die("PANEINFO_LISTEN");
  bool v6 = std::strchr(address, ':') != nullptr;
  int s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (s < 0) die("socket");
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET6, address, &a->sin6_addr) != 1) die("address");
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address, &a->sin_addr) != 1) die("address");
    len = sizeof *a;
  }
  if (::bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0) die("bind");
  if (::listen(s, 4) != 0) die("listen");
  len = sizeof ss;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len);
  int bound = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  writeAtomically(file, std::to_string(bound));
}

}  // namespace

int main() {
  if (const char* listenSpec = std::getenv("PANEINFO_LISTEN")) listenOn(listenSpec);
  if (const char* hold = std::getenv("PANEINFO_HOLD")) {
    if (::open(hold, O_RDWR | O_CREAT, 0600) < 0) die("hold");
  }
  if (std::getenv("PANEINFO_THREAD_CHILD") != nullptr) {
    // The kernel lists a child under the thread that forked it, for as long
    // as that thread lives; so the thread stays.
    std::promise<void> forked;
    std::thread([&forked] {
      if (::fork() == 0) {
        for (;;) ::pause();
      }
      forked.set_value();
      for (;;) ::pause();
    }).detach();
    forked.get_future().wait();
  }
  if (const char* ready = std::getenv("PANEINFO_READY")) writeAtomically(ready, "ready");
  for (;;) ::pause();
}
