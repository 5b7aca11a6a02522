// This device's account on norvo-server, and the cloud container it gives.
//
// Signing in takes the service's address, an enrolment code (from the
// operator, or from another device of the account) and how to trust the
// service's certificate: the fingerprint the user accepted after seeing it
// (presentedFingerprint), or a CA file. The device makes an Ed25519 key of
// its own and enrols it; the key, the address, the trust and the account
// are kept as one item of the secret store. For its requests the device
// signs the service's challenge to get a short-lived session token, kept in
// memory only, and signs again when the token ends.
//
// The container's account status is available while the service accepts the
// device; noAccount when not signed in or when the service no longer knows
// the device (it answers notAuthenticated to a fresh signature);
// couldNotDetermine when the service cannot be reached or its certificate
// is refused; temporarilyUnavailable when it is busy or failing. A sync
// engine over the container sees signing in, signing out and signing in to
// another account as its account changes.
//
// Shares: the container opens a share's address or an invitation link and
// accepts it; the owner of a shared zone makes invitation links here.
// Change notices come over one long-poll channel per device, opened while
// any database is watched, which reconnects with backoff when the service
// cannot be reached. Assets move apart from their records, streamed and
// named by their SHA-256: uploaded before the save that refers to them,
// downloaded into this device's asset folder with the records that refer
// to them, and kept only when their bytes match.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/secret_store.h"
#include "sync/clouddb/cloud_database.h"
#include "sync/clouddb/service_connection.h"
#include "sync/clouddb/wire.h"

namespace norvo::clouddb {

struct ServiceSignIn {
  std::string address;  // "https://host:port"
  std::string code;
  std::string deviceName;
  ServiceTrust trust;
};

struct ServiceDevice {
  std::string id;
  std::string name;
  Date created{};
  bool current = false;
};

// The account this device is signed in to, as kept.
struct ServiceAccountInfo {
  std::string address;
  std::string account;  // the account's name on the service
  std::string userID;
  ServiceTrust trust;
  bool refused = false;  // the service no longer knows this device
};

// A one-time code that enrols another device, and how long it lasts.
struct EnrolmentCode {
  std::string code;
  std::chrono::seconds lifetime{0};
};

// An invitation link to a shared zone, as its owner hands it on.
struct ShareInvitation {
  std::string id;    // for revoking it
  std::string link;  // holds the secret; shown once
};

// The container identifier a device's notices carry unless told otherwise.
inline constexpr std::string_view kDefaultContainerID = "norvo.sync";

// Where the account is kept in the secret store.
inline const platform::SecretKey kServiceAccountKey{"norvo-sync", "service-account"};

class ServiceAccountStore : public std::enable_shared_from_this<ServiceAccountStore> {
 public:
  // Reads the account kept in `secrets`, if any. The store must outlive this.
  static std::shared_ptr<ServiceAccountStore> open(platform::SecretStore& secrets);

  // Enrols this device with a fresh key and keeps the account, replacing
  // any account signed in before. Nothing is kept when it fails.
  CloudResult<void> signIn(const ServiceSignIn& request);
  // Forgets the account on this device.
  CloudResult<void> signOut();

  bool signedIn() const;
  std::optional<ServiceAccountInfo> account() const;
  AccountStatus status();
  // The status when it can be told (available or noAccount); otherwise why
  // not: the service cannot be reached, refuses its certificate or fails.
  CloudResult<AccountStatus> determinedStatus();
  // The signed-in account's identity as the service tells it. A session
  // belongs to one device of one account, so the answer holds for the
  // session it came in: the service is asked again once a new session is
  // taken, when the old one ran out or a request was refused.
  CloudResult<UserIdentity> currentUser();

  // A one-time code that enrols another device of this account.
  CloudResult<std::string> enrolmentCode();
  CloudResult<EnrolmentCode> newEnrolmentCode();
  CloudResult<std::vector<ServiceDevice>> devices();
  CloudResult<void> removeDevice(const std::string& id);

  // One container for the device, following whichever account is signed in.
  std::shared_ptr<CloudContainer> container();

  // An invitation link to the share of this account's zone `zone`: the
  // first account that accepts it joins with `permission`. Made for
  // `contact`, a person the share names, it works only while the share
  // still names them.
  CloudResult<ShareInvitation> invite(const std::string& zone, SharePermission permission,
                                      const std::string& contact = {});
  CloudResult<void> revokeInvitation(const std::string& id);
  // Revokes every link of the zone made for `contact` that nobody took.
  CloudResult<void> revokeInvitationsFor(const std::string& zone, const std::string& contact);

  // Calls `onChange` (on the channel's thread; it must not block) when
  // another device changed a database of `scope`, as told by a notice of
  // this container identifier.
  Watch watch(DatabaseScope scope, std::function<void()> onChange);
  void setContainerID(std::string id);

  // A signed-in request: the session is made or renewed as needed.
  CloudResult<nlohmann::json> call(const std::string& path, const nlohmann::json& body,
                                   const std::atomic<bool>* cancel = nullptr);
  // The same, the answer left as the text that came.
  CloudResult<std::string> callForText(const std::string& path, const nlohmann::json& body);
  // The same with a body already written as JSON text.
  CloudResult<std::string> callText(const std::string& path, std::string_view body);

  // ---- assets ----
  // The file's SHA-256 and size, read as a stream.
  static CloudResult<wire::AssetRef> digest(const std::filesystem::path& file);
  // Uploads the file under its digest (`ref`).
  CloudResult<void> upload(const std::filesystem::path& file, const wire::AssetRef& ref);
  // Where fetched assets are kept: ${XDG_CACHE_HOME:-~/.cache}/norvo/assets.
  static std::filesystem::path assetFolder();
  // Makes sure `file` (the asset folder / a hash) holds the asset: when
  // missing, it is downloaded and kept only if its bytes match the hash.
  CloudResult<void> fetchAsset(const std::filesystem::path& file);

  explicit ServiceAccountStore(platform::SecretStore& secrets);
  ~ServiceAccountStore();

 private:
  struct Kept {
    std::string address;
    ServiceTrust trust;
    std::string device;
    std::string userID;
    std::string account;
    std::string seed;  // the Ed25519 private key's 32 bytes
  };
  struct Live {
    Kept kept;
    std::shared_ptr<ServiceConnection> connection;
    std::string token;
    bool refused = false;  // the service no longer accepts the device
    // The account's identity as the service told it under `toldUnder`, the
    // session token of that answer. Shared, since every request copies Live.
    std::shared_ptr<const UserIdentity> identity;
    std::string toldUnder;
  };
  CloudResult<std::string> newSession(const Live& live);
  // Runs `exchange(connection, token)` in a session, taking a new one
  // when there is none or the service no longer knows it.
  template <class Exchange>
  std::invoke_result_t<const Exchange&, ServiceConnection&, const std::string&> withSession(const Exchange& exchange);
  std::optional<Live> snapshot() const;

  struct Channel;
  void listen(Channel& channel);

  platform::SecretStore& secrets_;
  std::shared_ptr<Channel> channel_;  // made once; watches may hold it past this
  mutable std::mutex mu_;  // guards live_; never held while the network is used
  std::optional<Live> live_;
  std::weak_ptr<CloudContainer> container_;  // the container holds this store
};

}  // namespace norvo::clouddb
