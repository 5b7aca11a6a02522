// A device of the test signed in to a running norvo-server: its own secret
// store in a folder of its own, and the account store over it.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "base/testing/temp_dir.h"
#include "platform/secret_store.h"
#include "server/testing/server_process.h"
#include "sync/clouddb/service_account.h"

namespace norvo::server::testing {

class SignedInDevice {
 public:
  SignedInDevice() : secrets_(platform::makeFileSecretStore((folder_.path() / "secrets").string())) {
    accounts = clouddb::ServiceAccountStore::open(*secrets_);
  }

  // Signs in with `code`, trusting the server's certificate by its pin.
  clouddb::CloudResult<void> signIn(const ServerProcess& server, const std::string& code,
                                    const std::string& name = "test device") {
    return accounts->signIn(clouddb::ServiceSignIn{server.address, code, name,
                                                   clouddb::ServiceTrust{server.fingerprint, ""}});
  }

  // The same device started again: the account read back from its secrets.
  void reopen() { accounts = clouddb::ServiceAccountStore::open(*secrets_); }

  std::shared_ptr<clouddb::CloudContainer> container() { return accounts->container(); }

  std::shared_ptr<clouddb::ServiceAccountStore> accounts;

 private:
  base::testing::TempDir folder_{"norvo-device"};
  std::unique_ptr<platform::SecretStore> secrets_;
};

// A name no other account of the same server has.
inline std::string uniqueAccountName(const std::string& base) {
  static std::atomic<int> next{0};
  return base + "-" + std::to_string(++next);
}

}  // namespace norvo::server::testing
