// The host services' subcommands: `page`, `mcp`, `push`, `pages-relay` and
// `serial-ports`. The agents' `page` and `mcp` are not part of this build
// yet, so those end with a plain failure; the pages relay, push
// registrations and the list of serial ports answer.
#include "engine/cmd/tovrel-keeper/command_line.h"
#include "engine/cmd/tovrel-keeper/output.h"
#include "engine/host/console/found.h"
#include "engine/host/pages/pages.h"
#include "engine/host/push/push.h"

#include <openssl/crypto.h>

#include <csignal>
#include <cstdio>

namespace norvo::tovrelkeeper {
namespace {

constexpr const char* kNoPages = "pages are not available in this build of the keeper";

// Whatever needs the keepers folder fails first on it.
int withFolder(std::string_view sub, const char* unavailable) {
  if (auto folder = keepersFolder(); !folder) return failWith(sub, folder.error().text());
  return failWith(sub, unavailable);
}

}  // namespace

int pageCommand(const std::vector<std::string>&) { return withFolder("page", kNoPages); }

int mcpCommand() { return withFolder("mcp", kNoPages); }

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
