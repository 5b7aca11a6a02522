#include "core/sshc/forwarded_agent.h"

#include "core/sshc/login.h"
#include "core/sshc/wire.h"

namespace norvo::sshc {
namespace {

std::string agentFailure() { return std::string(1, static_cast<char>(kAgentFailure)); }

// Reads exactly `n` bytes; false at the end or on an error.
bool readExact(Channel& channel, char* buf, std::size_t n) {
  while (n > 0) {
    auto got = channel.read(buf, n);
    if (!got || *got == 0) return false;
    buf += *got;
    n -= *got;
  }
  return true;
}

}  // namespace

std::optional<std::string> sshsigNamespace(std::string_view data) {
  if (data.size() <= 5 || data.substr(0, 6) != "SSHSIG") return std::nullopt;
  wire::Reader r(data.substr(6));
  std::string_view ns, reserved, hash, digest;
  if (!r.string(ns) || !r.string(reserved) || !r.string(hash) || !r.string(digest) || !r.empty() || ns.empty())
    return std::nullopt;
  return std::string(ns);
}

std::string loginUser(std::string_view data) {
  wire::Reader r(data);
  std::string_view session, user, service, method, algorithm, key, hostKey;
  std::uint8_t kind = 0, hasSignature = 0;
  if (!r.string(session) || !r.byte(kind) || kind != 50 || !r.string(user) || !r.string(service) ||
      !r.string(method) || !r.byte(hasSignature) || !r.string(algorithm) || !r.string(key))
    return "";
  if (method == "publickey-hostbound-v00@openssh.com") {
    if (!r.string(hostKey)) return "";
  } else if (method != "publickey") {
    return "";
  }
  return r.empty() ? std::string(user) : "";
}

std::string signPurpose(std::string_view data) {
  if (auto ns = sshsigNamespace(data)) {
    if (*ns == "git") return "sign a git commit or tag";
    if (*ns == "file") return "sign a file";
    return "sign data for " + *ns;
  }
  if (std::string user = loginUser(data); !user.empty()) return "log in as " + user + " on another host";
  return "sign data";
}

ForwardedAgent::ForwardedAgent(std::shared_ptr<AgentClient> inner, std::optional<PublicKey> device, std::string host,
                               std::shared_ptr<Prompter> prompter, base::Context lifetime)
    : inner_(std::move(inner)),
      device_(std::move(device)),
      host_(std::move(host)),
      prompter_(std::move(prompter)),
      lifetime_(std::move(lifetime)) {}

bool ForwardedAgent::offersDevice() {
  std::lock_guard lock(mu_);
  return device_ && !declined_;
}

base::Result<std::vector<AgentKey>> ForwardedAgent::keys() {
  std::vector<AgentKey> out;
  if (inner_) {
    NORVO_ASSIGN_OR_RETURN(auto local, inner_->keys());
    for (auto& k : local)
      if (!isDevice(k.key.blob)) out.push_back(std::move(k));
  }
  if (offersDevice()) out.push_back({*device_, kDeviceKeyComment});
  return out;
}

base::Result<std::string> ForwardedAgent::sign(std::string_view blob, std::string_view data, std::uint32_t flags) {
  if (!isDevice(blob)) {
    if (!inner_) return base::fail("no such key");
    NORVO_ASSIGN_OR_RETURN(PublicKey key, keyFromBlob(std::string(blob)));
    return inner_->sign(key, data, flags);
  }
  if (!offersDevice()) return base::fail(kRequestsTurnedDown);
  auto raw = prompter_->signForwarded(lifetime_, host_, std::string(data), signPurpose(data));
  if (!raw) {
    // A question withdrawn because the connection closed is no decline.
    if (isCancelled(raw.error()) && !lifetime_.done()) {
      std::lock_guard lock(mu_);
      declined_ = true;
    }
    return std::unexpected(raw.error());
  }
  NORVO_ASSIGN_OR_RETURN(Signature signature, deviceSignature(*device_, *raw));
  std::string out;
  wire::putString(out, signature.format);
  wire::putString(out, signature.blob);
  return out;
}

std::string ForwardedAgent::answer(std::string_view request) {
  wire::Reader r(request);
  std::uint8_t kind = 0;
  if (!r.byte(kind)) return agentFailure();
  switch (kind) {
    case kAgentRequestIdentities: {
      auto listed = keys();
      if (!listed) return agentFailure();
      std::string out(1, static_cast<char>(kAgentIdentitiesAnswer));
      wire::putU32(out, static_cast<std::uint32_t>(listed->size()));
      for (const auto& k : *listed) {
        wire::putString(out, k.key.blob);
        wire::putString(out, k.comment);
      }
      return out;
    }
    case kAgentSignRequest: {
      std::string_view blob, data;
      std::uint32_t flags = 0;
      if (!r.string(blob) || !r.string(data) || !r.u32(flags)) return agentFailure();
      auto signature = sign(blob, data, flags);
      if (!signature) return agentFailure();
      std::string out(1, static_cast<char>(kAgentSignResponse));
      wire::putString(out, *signature);
      return out;
    }
    default:
      // The host changes no key (adding, removing, locking, unlocking),
      // and this agent has no extension.
      return agentFailure();
  }
}

void ForwardedAgent::serve(Channel& channel) {
  for (;;) {
    char head[4];
    if (!readExact(channel, head, sizeof head)) return;
    std::uint32_t n = 0;
    wire::Reader(std::string_view(head, 4)).u32(n);
    std::string body;
    if (n <= kMaxAgentMessage) {
      body.resize(n);
      if (!readExact(channel, body.data(), n)) return;
    } else {
      // Too long to answer: passed over, so the next request still lines up.
      char skip[4096];
      for (std::uint32_t left = n; left > 0;) {
        std::uint32_t step = std::min<std::uint32_t>(left, sizeof skip);
        if (!readExact(channel, skip, step)) return;
        left -= step;
      }
    }
    std::string reply;
    wire::putString(reply, body.empty() ? agentFailure() : answer(body));
    if (!channel.write(reply)) return;
  }
}

}  // namespace norvo::sshc
