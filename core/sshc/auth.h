// User authentication of one hop (RFC 4252) on a connected libssh session:
// "none" first, then the first of public key, keyboard-interactive and
// password that the host allows and that was not tried yet; a partial
// success lets every method run again. The public-key method offers the
// agent's keys, then the key files, then this device's key, asking the host
// about each key before anything signs: agent keys and the device key go
// through the in-process agent, one pass each, key files through libssh.
//
// A question that fails inside a signer stops the login (Login::stop): the
// public-key method ends with that error, and the typed methods return it
// at once without asking.
#pragma once

#include <libssh/libssh.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/sshc/agent.h"
#include "core/sshc/login.h"
#include "core/sshc/prompter.h"
#include "core/sshc/route.h"
#include "core/sshc/signers.h"

namespace norvo::sshc {

inline constexpr int kKeyboardInteractiveTries = 3;
inline constexpr int kPasswordTries = 3;

// What the methods of one hop's login work with.
struct LoginSetup {
  base::Context ctx = base::Context::background();
  Prompter* prompter = nullptr;
  std::shared_ptr<Login> login;
  Hop hop;
  std::string home;  // for "~" in progress lines
  std::optional<PublicKey> device;
  std::shared_ptr<AgentClient> agent;  // the user's agent; may be none
  // When set, the one key offered (as a public key), and no typed method runs.
  std::shared_ptr<Signer> only;
};

// One signer per distinct public key among the hop's identity files, in
// their order; unreadable files and files without a key are skipped.
std::vector<std::shared_ptr<FileSigner>> fileSigners(const LoginSetup& setup);

// Authenticates the session; `banner` gets each banner the host sends.
[[nodiscard]] base::Status authenticate(ssh_session session, AgentServer& agent, const LoginSetup& setup,
                                        const std::function<void(const std::string&)>& banner);

}  // namespace norvo::sshc
