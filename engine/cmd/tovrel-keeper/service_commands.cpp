// The host services' subcommands: `page`, `mcp`, `push`, `pages-relay` and
// `serial-ports`.
#include "engine/cmd/tovrel-keeper/command_line.h"
#include "engine/cmd/tovrel-keeper/output.h"
#include "engine/host/console/found.h"
#include "engine/host/pages/agents.h"
#include "engine/host/pages/pages.h"
#include "engine/host/push/push.h"

#include <openssl/crypto.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace norvo::tovrelkeeper {
namespace {

// All of standard input, for `page eval -`.
base::Result<std::string> readStandardInput() {
  std::string all;
  char chunk[16 << 10];
  for (;;) {
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::failErrno("reading standard input", errno);
    if (n == 0) return all;
    all.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

int pageCommand(const std::vector<std::string>& args) {
  auto folder = keepersFolder();
  if (!folder) return failWith("page", folder.error().text());
  pages::CommandIo io;
  io.ask = pages::askWith(pages::Asker::ofThisProcess(*folder));
  io.input = readStandardInput;
  if (const char* tmp = std::getenv("TMPDIR")) io.tmpdir = tmp;
  return pages::command(args, io);
}

int mcpCommand() {
  // The agent may go while a reply is written: the write fails, the server ends.
  std::signal(SIGPIPE, SIG_IGN);
  auto folder = keepersFolder();
  if (!folder) return failWith("mcp", folder.error().text());
  if (auto ended = pages::mcp(pages::askWith(pages::Asker::ofThisProcess(*folder)), buildName(), 0, 1); !ended)
    return failWith("mcp", ended.error().text());
  return 0;
}

// Speaks envelopes on standard input and output until the core closes its
// side; a failure is also the relay's first envelope, so the core reads why.
int pagesRelayCommand(const std::vector<std::string>& args) {
  // The core may go while replies are written: the write fails, the relay ends.
  std::signal(SIGPIPE, SIG_IGN);
  auto folder = keepersFolder();
  if (!folder) return failWith("pages-relay", folder.error().text());
  if (auto ended = pages::relay(*folder, args.at(0), 0, 1); !ended)
    return failWith("pages-relay", ended.error().text());
  return 0;
}

// `push` speaks for itself: its failures start with "push:" alone, and a
// usage error is a failure like any other (status 1).
int pushCommand(const std::vector<std::string>& args) {
  // The keeper carries its own libcrypto to hosts; a host's OpenSSL
  // configuration is written for the host's library and may name modules
  // that this copy must not load.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  auto answer = push::command(args, 0);
  if (!answer) {
    const std::string text = answer.error().text();
    std::fprintf(stderr, "push: %s\n", text.c_str());
    return 1;
  }
  std::fprintf(stdout, "%s\n", answer->c_str());
  std::fflush(stdout);
  return 0;
}

int serialPortsCommand() {
  base::OrderedJson list = base::OrderedJson::array();
  for (const console::Found& f : console::ports()) list.push_back(console::toJson(f));
  base::OrderedJson answer = base::OrderedJson::object();
  answer["ports"] = std::move(list);
  writeAnswer(answer);
  return 0;
}

}  // namespace norvo::tovrelkeeper
