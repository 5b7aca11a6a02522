// The SSH agent protocol (draft-miller-ssh-agent), both ends of it:
//
//   AgentClient  talks to the user's agent on its Unix socket: lists its
//                keys and asks it to sign.
//   AgentServer  an agent of our own inside the process, on a socketpair
//                whose other end is handed to libssh. libssh signs agent
//                keys and this device's key only through an agent, so this
//                is how our signers (signers.h) reach a login: the server
//                lists the keys it is given for the current pass and passes
//                each signature request to the signer of that key.
//
// Messages are a uint32 length and a body whose first byte is the kind;
// a body over kMaxAgentMessage ends the connection.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/thread.h"
#include "core/sshc/key_lines.h"

namespace norvo::sshc {

inline constexpr std::size_t kMaxAgentMessage = 256 * 1024;

// Message kinds.
inline constexpr std::uint8_t kAgentFailure = 5;
inline constexpr std::uint8_t kAgentSuccess = 6;
inline constexpr std::uint8_t kAgentRequestIdentities = 11;
inline constexpr std::uint8_t kAgentIdentitiesAnswer = 12;
inline constexpr std::uint8_t kAgentSignRequest = 13;
inline constexpr std::uint8_t kAgentSignResponse = 14;

struct AgentKey {
  PublicKey key;
  std::string comment;
};

// Reads one message body from `fd`; fails at the end of the stream, on an
// error, or for a body over kMaxAgentMessage.
[[nodiscard]] base::Result<std::string> readAgentMessage(int fd);
// Writes one message (length and body).
[[nodiscard]] base::Status writeAgentMessage(int fd, std::string_view body);

class AgentClient {
 public:
  // Connects to the agent's socket.
  [[nodiscard]] static base::Result<std::shared_ptr<AgentClient>> connect(const std::string& socketPath);
  explicit AgentClient(int fd) : fd_(fd) {}
  ~AgentClient();
  AgentClient(const AgentClient&) = delete;
  AgentClient& operator=(const AgentClient&) = delete;

  // The agent's keys; a key whose blob is no key we can read is left out.
  [[nodiscard]] base::Result<std::vector<AgentKey>> keys();
  // The signature (string format, string blob) of `data` with `key`;
  // `flags` pick RSA's SHA-2 variants.
  [[nodiscard]] base::Result<std::string> sign(const PublicKey& key, std::string_view data, std::uint32_t flags);
  // Ends the connection; later calls fail.
  void close();

 private:
  base::Result<std::string> call(std::string_view request);

  std::mutex mu_;  // one request at a time
  int fd_;         // mu_
};

// A key that the in-process agent can offer, and how it signs.
class Signer {
 public:
  virtual ~Signer() = default;
  virtual PublicKey publicKey() const = 0;
  // The SSH signature (string format, string blob) of `data`.
  [[nodiscard]] virtual base::Result<std::string> sign(std::string_view data, std::uint32_t flags) = 0;
};

class AgentServer {
 public:
  // Makes the socketpair and starts serving on a thread of its own.
  AgentServer();
  // Ends the connection and waits for the thread.
  ~AgentServer();
  AgentServer(const AgentServer&) = delete;
  AgentServer& operator=(const AgentServer&) = delete;

  // The client's end, once; whoever takes it closes it. -1 when the socketpair could not be made.
  int takeClientEnd();
  // The keys listed from now on.
  void offer(std::vector<std::shared_ptr<Signer>> signers);
  // Why the last signature request failed, and forgets it.
  std::optional<base::Error> takeError();
  // Why the agent is not serving, when it is not.
  [[nodiscard]] base::Status ready() const;

 private:
  void serve();
  std::string answer(std::string_view request);

  int serverEnd_ = -1;
  int clientEnd_ = -1;
  std::mutex mu_;
  std::vector<std::shared_ptr<Signer>> signers_;  // mu_
  std::optional<base::Error> error_;              // mu_
  std::optional<base::Error> notServing_;  // set once, in the constructor
  base::Thread thread_;
};

}  // namespace norvo::sshc
