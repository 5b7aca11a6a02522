// SyncAccount: this device's account on its sync service, as the app shows
// and changes it: the service's address, the account's name and user id,
// how the service's certificate is trusted, and what is going on.
//
// Signing in is two steps. examine() reads the certificate the service
// presents, without sending anything, and says whether this address was
// seen before with another one; the user then trusts that fingerprint (or
// gives a CA file instead) and signIn() enrols this device with the
// one-time code. A certificate that changed since an address was last
// trusted is refused unless the sign-in says it replaces the known one,
// which only the changed-certificate warning offers. The fingerprints
// trusted are kept by address in a small file (they are not secret); the
// account and the device key stay in the secret store; the session token
// lives in memory only, and codes reach no log and no error text.
//
// The sync driver follows the account through container(): a sign-in, a
// sign-out or a switch calls onAccountChange, which the app points at the
// running driver. Main thread only; the network is used on threads of
// their own, and every `done` runs on a later turn of the main queue.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/observable.h"
#include "platform/main_queue.h"
#include "platform/secret_store.h"
#include "sync/clouddb/service_account.h"

namespace norvo::sync {

// The certificate a service presents, against what this device knew of it.
struct ServiceCertificate {
  std::string address;
  std::string presented;  // empty for plain HTTP to this computer
  std::string known;      // the fingerprint trusted before at this address
  bool firstContact() const { return known.empty(); }
  bool changed() const { return !known.empty() && known != presented; }
};

struct AccountSignIn {
  std::string address;
  std::string code;
  // The fingerprint the user accepted or the CA file given; both empty
  // means the certificate was declined (allowed only for plain HTTP to
  // this computer).
  clouddb::ServiceTrust trust;
  // The user trusted a certificate that differs from the one known here.
  bool replacesKnown = false;
};

class SyncAccount : public base::Observable, public std::enable_shared_from_this<SyncAccount> {
 public:
  static constexpr std::string_view kKnownServicesFileName = "sync-services.json";

  struct Options {
    std::shared_ptr<platform::SecretStore> secrets;  // required: holds the account
    std::string supportFolder;                       // holds kKnownServicesFileName
    std::shared_ptr<platform::MainQueue> queue;      // none: the process's main queue
    std::function<std::string()> deviceName;         // how the service lists this device
    // The owner's approval (an exclusive run) with its reason; none: this
    // computer cannot ask, and no code is made.
    std::function<void(std::string reason, std::function<void(base::Status)> done)> approveOwner;
  };
  static constexpr std::string_view kAddDeviceReason = "add a device to your sync account";
  template <class T>
  using Done = std::function<void(clouddb::CloudResult<T>)>;

  static std::shared_ptr<SyncAccount> make(Options options);
  ~SyncAccount();

  // The account signed in, or none.
  std::optional<clouddb::ServiceAccountInfo> account() const { return store_->account(); }
  // A step runs; the others wait for it.
  bool busy() const { return busy_; }
  // The fingerprint trusted before at `address`, or empty.
  std::string knownFingerprint(const std::string& address) const;

  // The address and the code as typed, checked before anything is asked:
  // the first fault, or nothing.
  static clouddb::CloudResult<void> checkEntries(const std::string& address, const std::string& code);

  void examine(std::string address, Done<ServiceCertificate> done);
  void signIn(AccountSignIn request, Done<void> done);
  // This device stops syncing; what it synced stays on the service.
  void signOut(Done<void> done);
  // A code that enrols another device of this account, made only after the
  // owner approved; a declined approval gives its error and no code.
  void addDeviceCode(Done<clouddb::EnrolmentCode> done);

  // The one container the sync driver uses, following the account.
  std::shared_ptr<clouddb::CloudContainer> container(const std::string& containerID);
  std::shared_ptr<clouddb::ServiceAccountStore> store() const { return store_; }

  // After every sign-in and sign-out that succeeded.
  std::function<void()> onAccountChange;

 private:
  explicit SyncAccount(Options options);
  // Checks what can be checked here; the first fault, or nothing.
  clouddb::CloudResult<void> checkSignIn(const AccountSignIn& request) const;
  // Runs `work` on a thread of its own and hands its result to `done` on
  // the main queue, with busy() set meanwhile.
  template <class T>
  void offMain(std::function<clouddb::CloudResult<T>()> work, Done<T> done, std::function<void()> after = {});
  void remember(const std::string& address, const std::string& fingerprint);

  Options options_;
  std::shared_ptr<clouddb::ServiceAccountStore> store_;
  std::map<std::string, std::string> known_;  // fingerprints by address
  std::string knownPath_;
  bool busy_ = false;
};

// `text` with every occurrence of `secret` blanked out: what may be shown
// of an error about a code.
std::string withoutSecret(std::string text, const std::string& secret);

}  // namespace norvo::sync
