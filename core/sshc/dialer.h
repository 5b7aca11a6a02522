// Dialing a route to a logged-in Client, hop by hop: reach the first hop
// over TCP (retrying while there is no route yet) or through its
// ProxyCommand, and each later hop through a direct-tcpip channel of the
// hop before; hand the stream to a libssh session on its owner thread,
// check the host's key, log in, and report progress at each step through
// the prompter's tracer. A dial that fails part way closes what it opened,
// the last hop first.
//
// libssh cannot be told the client's identification string, so
// clientVersion is kept for the day it can and is not sent.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/sshc/agent.h"
#include "core/sshc/client.h"
#include "core/sshc/known_hosts.h"
#include "core/sshc/prompter.h"
#include "core/sshc/route.h"

namespace norvo::sshc {

// This device's keys; `device` is none when the app gave none.
struct Keys {
  std::optional<PublicKey> device;
};

class Dialer {
 public:
  std::shared_ptr<KnownHosts> knownHosts;
  Keys keys;
  std::string clientVersion;
  std::string home;  // the user's home folder, written "~" in progress lines

  // The usual dial: every login method of each hop. The client's
  // forwarded agent asks its questions through `prompter`, which it keeps.
  [[nodiscard]] base::Result<std::shared_ptr<Client>> dial(const base::Context& ctx, const std::vector<Hop>& hops,
                                                           std::shared_ptr<Prompter> prompter) const;
  // The same with a prompter that the caller keeps alive as long as the client.
  [[nodiscard]] base::Result<std::shared_ptr<Client>> dial(const base::Context& ctx, const std::vector<Hop>& hops,
                                                           Prompter& prompter) const;
  // The last hop logs in with `signer` alone, and offers no forwarded agent.
  [[nodiscard]] base::Result<std::shared_ptr<Client>> dialListing(const base::Context& ctx,
                                                                  const std::vector<Hop>& hops, Prompter& prompter,
                                                                  std::shared_ptr<Signer> signer) const;

 private:
  struct Opened;
  base::Result<std::shared_ptr<Client>> dialRoute(const base::Context& ctx, const std::vector<Hop>& hops,
                                                  const std::shared_ptr<Prompter>& prompter,
                                                  std::shared_ptr<Signer> signer) const;
  base::Result<std::unique_ptr<Session>> dialHop(const base::Context& ctx, const std::vector<Hop>& hops, std::size_t i,
                                                 Prompter& prompter, const std::shared_ptr<Signer>& signer,
                                                 Opened& opened) const;
};

}  // namespace norvo::sshc
