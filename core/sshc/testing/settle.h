// Tests only: a probe counts any byte that comes after it as its answer, so a
// test that freezes a server and expects the next probe to go unanswered
// first lets everything the server sent earlier (its post-login messages,
// the answer to an earlier probe) arrive.
#pragma once

#include "base/error.h"
#include "core/sshc/client.h"

namespace norvo::sshc::testing {

// Runs `true` on the host to its end: what the server sent before its answer
// to that command has arrived by then.
inline base::Status settle(Client& client) {
  auto channel = client.newSession();
  if (!channel) return std::unexpected(channel.error());
  if (auto exec = (*channel)->requestExec("true"); !exec) return std::unexpected(exec.error());
  if ((*channel)->wait().status != 0) return base::fail("`true` did not end with 0");
  return {};
}

}  // namespace norvo::sshc::testing
