// The agent a host reaches when it asked for agent forwarding: it offers
// the keys of the user's own agent as they are, and this device's key,
// whose every signature the app makes only after asking the user, with a
// phrase that says what the signature is for. The host may not change the
// keys. Once the user declines one device-key signature, the device key is
// neither listed nor used again on this connection.
//
// Each agent channel the host opens is served on a thread of its own, so
// several signature questions may be open at once. Every failure reaches
// the host as the agent protocol's failure reply; the texts stay here.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/sshc/agent.h"
#include "core/sshc/channel.h"
#include "core/sshc/prompter.h"

namespace norvo::sshc {

inline constexpr const char* kDeviceKeyComment = "Tovrel device key (asks on the device)";
inline constexpr const char* kNoAgentToForward = "no agent to forward";
inline constexpr const char* kRequestsTurnedDown = "the device's owner turned this host's requests down";

// What a signature over `data` is for, in words for the user.
std::string signPurpose(std::string_view data);
// The namespace of SSHSIG data ("SSHSIG" and four strings), when it is that and names one.
std::optional<std::string> sshsigNamespace(std::string_view data);
// The user of the data an SSH public-key login signs (RFC 4252 §7, or
// OpenSSH's host-bound method); empty for anything else.
std::string loginUser(std::string_view data);

class ForwardedAgent {
 public:
  // `inner` and `device` may be none; `lifetime` bounds the questions.
  ForwardedAgent(std::shared_ptr<AgentClient> inner, std::optional<PublicKey> device, std::string host,
                 std::shared_ptr<Prompter> prompter, base::Context lifetime);

  // The local agent's keys but the device key, then the device key while it is offered.
  [[nodiscard]] base::Result<std::vector<AgentKey>> keys();
  // An SSH signature (string format, string blob) of `data` with the key of `blob`.
  [[nodiscard]] base::Result<std::string> sign(std::string_view blob, std::string_view data, std::uint32_t flags);
  // The reply to one request of the agent protocol.
  std::string answer(std::string_view request);
  // Answers the requests that come over `channel` until it ends.
  void serve(Channel& channel);

 private:
  bool isDevice(std::string_view blob) const { return device_ && device_->blob == blob; }
  bool offersDevice();

  const std::shared_ptr<AgentClient> inner_;
  const std::optional<PublicKey> device_;
  const std::string host_;
  const std::shared_ptr<Prompter> prompter_;
  const base::Context lifetime_;
  std::mutex mu_;
  bool declined_ = false;  // mu_
};

}  // namespace norvo::sshc
