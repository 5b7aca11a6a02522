// Accounts of the sync service and the devices that sign in to them.
//
// The operator makes an account, which gives a one-time enrolment code. A
// device enrols an Ed25519 key of its own with that code; afterwards it
// signs a challenge of the service to get a session token, which it sends
// with each request until the token expires. A signed-in device can ask
// for a code that enrols another device of the same account, list the
// account's devices and remove one; a removed device's key signs in no more.
//
// Codes and tokens are kept only as SHA-256 hashes of their secret halves
// and compared in constant time; neither reaches a log or an error text.
// Failed sign-ins are counted against what they named (an enrolment code or
// a device): past the limit, that code or device waits until its window
// ends. They count against their address too, with a looser limit past
// which the address's wrong proofs are told to wait; a right one still
// passes, so a stranger behind the same NAT or proxy locks out no one.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "server/store/store.h"
#include "sync/clouddb/cloud_error.h"

namespace norvo::server {

using Json = nlohmann::json;

// Who sends an authenticated request.
struct Caller {
  std::int64_t account = 0;
  std::string userID;
  std::string device;
};

// What a request's own transaction checks of a session taken on trust
// from an earlier request: the stored session must still sign in the
// same device with the secret this request presented.
struct SessionCheck {
  std::string session;
  std::string hash;  // of the presented secret
  bool holds(const store::SignedIn& stored, const Caller& caller) const;
};

struct AccountLimits {
  std::chrono::seconds codeLifetime{15 * 60};
  std::chrono::seconds challengeLifetime{60};
  std::chrono::seconds sessionLifetime{60 * 60};
  int failedSignInsPerWindow = 10;     // per enrolment code or device
  int failedSignInsPerAddress = 100;   // per address, for its wrong proofs
  std::chrono::seconds failureWindow{15 * 60};
};

class Accounts {
 public:
  explicit Accounts(store::Store& store, AccountLimits limits = {}) : store_(store), limits_(limits) {}

  // ---- the operator ----
  // A new account; its first enrolment code. The contact (an e-mail
  // address) and the person's name are what others see on shares.
  base::Result<std::string> addUser(const std::string& name, const std::string& contact,
                                    const std::string& givenName = {}, const std::string& familyName = {});
  // The account's devices sign in no more and its codes stop working.
  base::Status removeUser(const std::string& name);

  // ---- requests; `address` is the peer's, for counting failures ----
  clouddb::CloudResult<Json> enrol(const Json& body, const std::string& address);
  clouddb::CloudResult<Json> challenge(const Json& body, const std::string& address);
  clouddb::CloudResult<Json> startSession(const Json& body, const std::string& address);
  // The caller of a bearer token, or notAuthenticated.
  clouddb::CloudResult<Caller> authenticate(std::string_view token);
  // The caller of a token whose session authenticate() accepted before,
  // without the store: only for a request that then checks `check` in its
  // own transaction before it writes or answers anything. None for a token
  // not seen, an expired session or another secret.
  struct Recalled {
    Caller caller;
    SessionCheck check;
  };
  std::optional<Recalled> recall(std::string_view token);
  // A recalled token whose check failed.
  void forget(std::string_view token);

  clouddb::CloudResult<Json> me(const Caller& caller);
  clouddb::CloudResult<Json> newCode(const Caller& caller);
  clouddb::CloudResult<Json> devices(const Caller& caller);
  clouddb::CloudResult<Json> removeDevice(const Caller& caller, const Json& body);

 private:
  struct Failures {
    int count = 0;
    std::chrono::steady_clock::time_point windowStart;
  };
  using FailureCounts = std::map<std::string, Failures>;

  // requestRateLimited when what the request names (a code, a device) has
  // failed too often; `what` says which in the user's words.
  std::optional<clouddb::CloudError> limited(const std::string& key, std::string_view what);
  // Whether the address is past its own, looser limit.
  std::optional<clouddb::CloudError> addressLimited(const std::string& address);
  // Counts a failure against the address and, when there is one, against
  // what it named; the error that answers it.
  clouddb::CloudError failed(const std::string& address, const std::string& key, std::string message);
  std::optional<clouddb::CloudError> over(FailureCounts& counts, const std::string& key, int limit,
                                          std::string message);
  base::Result<std::string> issueCode(store::Transaction& tx, std::int64_t account);

  store::Store& store_;
  AccountLimits limits_;

  std::mutex mu_;  // guards the counts
  FailureCounts byKey_;
  FailureCounts byAddress_;

  // Sessions that signed in, by id: what recall() takes on trust.
  struct Known {
    std::string hash;
    Caller caller;
    std::int64_t expires = 0;
  };
  std::mutex knownMu_;
  std::unordered_map<std::string, Known> known_;
};

}  // namespace norvo::server
