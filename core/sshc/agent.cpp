/*
 * Carries agent messages over a stream socket and builds a client and a server on the same two
 * functions. The client holds one lock from request to reply. The server answers one request after
 * another on its own thread, using the signers offered last, and keeps a signer's error aside for
 * the login to fetch, because the failure reply is a single byte with no reason in it.
 */
#include "core/sshc/agent.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/sshc/wire.h"

namespace norvo::sshc {
namespace {

// recv may return less than asked for, so a body of 10 bytes can come as 4 and then 6. A stream
// that ends before n bytes are in is an error, even between two messages.
base::Status readFull(int fd, char* buf, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(fd, buf, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::failErrno("reading from the agent", errno);
    if (got == 0) return base::fail("the agent closed the connection");
    buf += got;
    n -= static_cast<std::size_t>(got);
  }
  return {};
}

std::string failure() { return std::string(1, static_cast<char>(kAgentFailure)); }

}  // namespace

base::Result<std::string> readAgentMessage(int fd) {
  char head[4];
  NORVO_TRY(readFull(fd, head, sizeof head));
  std::uint32_t n = 0;
  wire::Reader(std::string_view(head, 4)).u32(n);
  // The length is checked before the body is allocated, since four bytes can claim almost 4 GiB.
  // Zero is refused because a body needs at least its kind byte.
  if (n == 0 || n > kMaxAgentMessage) return base::fail("an agent message of " + std::to_string(n) + " bytes");
  std::string body(n, '\0');
  NORVO_TRY(readFull(fd, body.data(), n));
  return body;
}

base::Status writeAgentMessage(int fd, std::string_view body) {
  std::string out;
  // A message is laid out like a wire string, so a body of one byte goes out as five.
  wire::putString(out, body);
  std::string_view rest = out;
  while (!rest.empty()) {
    // Without MSG_NOSIGNAL, writing after the other end has closed would raise SIGPIPE, which by
    // default ends the process.
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::failErrno("writing to the agent", errno);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

base::Result<std::shared_ptr<AgentClient>> AgentClient::connect(const std::string& socketPath) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too: the zeroed addr must keep one byte to end the
  // string.
  if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path)
    return base::fail("an agent socket path of " + std::to_string(socketPath.size()) + " bytes");
  std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::failErrno("agent socket", errno);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved first, because close may change errno.
    int err = errno;
    ::close(fd);
    return base::failErrno("connecting to the agent", err);
  }
  return std::make_shared<AgentClient>(fd);
}

AgentClient::~AgentClient() { close(); }

void AgentClient::close() {
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Replies carry no request number and are matched by order alone, so the lock covers both the
// write and the read.
base::Result<std::string> AgentClient::call(std::string_view request) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return base::fail("the agent connection is closed");
  NORVO_TRY(writeAgentMessage(fd_, request));
  return readAgentMessage(fd_);
}

base::Result<std::vector<AgentKey>> AgentClient::keys() {
  NORVO_ASSIGN_OR_RETURN(std::string reply, call(std::string(1, static_cast<char>(kAgentRequestIdentities))));
  wire::Reader r(reply);
  std::uint8_t kind = 0;
  std::uint32_t count = 0;
  if (!r.byte(kind) || kind != kAgentIdentitiesAnswer || !r.u32(count)) return base::fail("the agent did not list its keys");
  std::vector<AgentKey> out;
  // The count comes from the agent and reserves no memory; one that is too high fails at the first
  // missing string.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view blob, comment;
    if (!r.string(blob) || !r.string(comment)) return base::fail("the agent's key list is cut short");
    if (auto key = keyFromBlob(std::string(blob))) out.push_back({std::move(*key), std::string(comment)});
  }
  return out;
}

base::Result<std::string> AgentClient::sign(const PublicKey& key, std::string_view data, std::uint32_t flags) {
  std::string request(1, static_cast<char>(kAgentSignRequest));
  wire::putString(request, key.blob);
  wire::putString(request, data);
  wire::putU32(request, flags);
  NORVO_ASSIGN_OR_RETURN(std::string reply, call(request));
  wire::Reader r(reply);
  std::uint8_t kind = 0;
  std::string_view signature;
  if (!r.byte(kind) || kind != kAgentSignResponse || !r.string(signature)) return base::fail("the agent did not sign");
  // The view points into reply, which ends with this call, so the bytes are copied.
  return std::string(signature);
}

AgentServer::AgentServer() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    notServing_ = base::Error::fromErrno("making the agent's socketpair", errno);
    return;
  }
  serverEnd_ = fds[0];
  clientEnd_ = fds[1];
  // Both ends are stored before the thread starts, because serve reads serverEnd_ at once.
  auto serving = base::Thread::start([this] { serve(); });
  if (!serving) {
    notServing_ = serving.error();
    ::close(std::exchange(serverEnd_, -1));
    ::close(std::exchange(clientEnd_, -1));
    return;
  }
  thread_ = std::move(*serving);
}

base::Status AgentServer::ready() const {
  if (notServing_) return std::unexpected(*notServing_);
  return {};
}

AgentServer::~AgentServer() {
  // The shutdown wakes serve from its read so that the join can finish. Closing waits until after
  // the join, or the thread could read from a descriptor number already reused.
  if (serverEnd_ >= 0) ::shutdown(serverEnd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (serverEnd_ >= 0) ::close(serverEnd_);
  if (clientEnd_ >= 0) ::close(clientEnd_);
}

int AgentServer::takeClientEnd() { return std::exchange(clientEnd_, -1); }

void AgentServer::offer(std::vector<std::shared_ptr<Signer>> signers) {
  std::lock_guard lock(mu_);
  signers_ = std::move(signers);
}

std::optional<base::Error> AgentServer::takeError() {
  std::lock_guard lock(mu_);
  return std::exchange(error_, std::nullopt);
}

void AgentServer::serve() {
  for (;;) {
    auto request = readAgentMessage(serverEnd_);
    if (!request) return;
    if (!writeAgentMessage(serverEnd_, answer(*request))) return;
  }
}

std::string AgentServer::answer(std::string_view request) {
  wire::Reader r(request);
  std::uint8_t kind = 0;
  r.byte(kind);
  std::vector<std::shared_ptr<Signer>> signers;
  {
    std::lock_guard lock(mu_);
    // Signing may wait for the user, so it works on a copy without the lock. The copy also keeps
    // the signers alive if offer replaces the list meanwhile.
    signers = signers_;
  }
  if (kind == kAgentRequestIdentities) {
    std::string out(1, static_cast<char>(kAgentIdentitiesAnswer));
    wire::putU32(out, static_cast<std::uint32_t>(signers.size()));
    for (const auto& signer : signers) {
      wire::putString(out, signer->publicKey().blob);
      wire::putString(out, "");
    }
    return out;
  }
  if (kind != kAgentSignRequest) return failure();
  std::string_view blob, data;
  std::uint32_t flags = 0;
  if (!r.string(blob) || !r.string(data) || !r.u32(flags)) return failure();
  for (const auto& signer : signers) {
    if (signer->publicKey().blob != blob) continue;
    auto signature = signer->sign(data, flags);
    if (!signature) {
      std::lock_guard lock(mu_);
      // Stored before the failure reply is sent, so the error is there once libssh's call returns.
      // A key that was not offered fails without setting one.
      error_ = signature.error();
      return failure();
    }
    std::string out(1, static_cast<char>(kAgentSignResponse));
    wire::putString(out, *signature);
    return out;
  }
  return failure();
}

}  // namespace norvo::sshc
