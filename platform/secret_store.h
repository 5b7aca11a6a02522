// Secret items of this computer's user: small values, each found by a service
// and an account, with a label for people and the time it was first added.
//
// Two back ends hold them. The Secret Service (the freedesktop.org interface
// that GNOME Keyring and KWallet offer on the session bus), reached through
// libsecret, is used when the bus offers "org.freedesktop.secrets". Where none
// runs (a headless machine, a login over SSH), items are files in a private
// folder of the app's data folder: the folder 0700, each item 0600, both
// owned by the user and neither a symbolic link, written beside and renamed
// into place so a reader never sees half a value.
//
// Which back end first held an item is remembered in the data folder, so a
// keyring that is unreachable later fails the call instead of silently
// starting a second set of items in the folder. Before any item was kept, a
// keyring that refuses, cannot be reached or does not answer in time hands
// over to the folder, which then keeps the items for good.
//
// A keyring has kSecretServiceAnswerTime for each call; one that does not
// answer in time counts as refusing, and later calls fail at once until
// tryAgain().
//
// Failures carry one of the codes below in base::Error::code().
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace norvo::platform {

// The app's identifier, the stem of its secret-store services.
inline constexpr std::string_view kAppIdentifier = "app.norvo.Norvo";

// How long the keyring has to answer one call: enough for one started by
// activation, not for a prompt that nobody can show.
inline constexpr std::chrono::milliseconds kSecretServiceAnswerTime{4000};

// Codes of failed secret-store calls, kept as the error's code.
enum class SecretCode : int {
  kNotFound = -25300,      // no item with that service and account
  kDuplicate = -25299,     // an add found the item already there
  kUnreachable = -25291,   // the back end that holds the items cannot be reached
  kUnsafe = -25293,        // the folder or an item is open to others, not the user's, or a link
  kFailed = -25290,        // any other failure of the back end (I/O, D-Bus, a locked keyring)
};

struct SecretKey {
  std::string service;
  std::string account;
};

struct SecretItem {
  std::string value;
  std::optional<std::int64_t> created;  // seconds since 1970 (UTC), when the back end knows
  std::optional<bool> synchronizable;   // the item's mark; none when it carries none
};

struct SecretEntry {
  std::string account;
  SecretItem item;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // "secret-service" or "files".
  virtual std::string_view backEnd() const = 0;
  // Whether a call returns at once (private files) or may take up to the
  // keyring's answer time, so that callers on the main thread ask elsewhere.
  virtual bool answersAtOnce() const { return true; }
  // Asks a keyring that did not answer in time again from the next call on.
  virtual void tryAgain() {}
  // The item, or none when there is no such item.
  [[nodiscard]] virtual base::Result<std::optional<SecretItem>> find(const SecretKey& key) = 0;
  // Adds a new item; kDuplicate when one exists.
  [[nodiscard]] virtual base::Status add(const SecretKey& key, std::string_view label, std::string_view value) = 0;
  // Adds a new item with the synchronizable mark: whether the user lets it
  // travel to their other devices. No keyring here carries items anywhere,
  // so the mark only keeps the choice. kDuplicate when one exists.
  [[nodiscard]] virtual base::Status addMarked(const SecretKey& key, std::string_view label, std::string_view value,
                                               bool synchronizable);
  // Replaces the value alone: label, mark and creation time stay. kNotFound when absent.
  [[nodiscard]] virtual base::Status update(const SecretKey& key, std::string_view value) = 0;
  // Deletes the item; an absent item is no failure.
  [[nodiscard]] virtual base::Status remove(const SecretKey& key) = 0;
  // Every item of `service` with its account, in no particular order; with
  // `synchronizable`, only the items that carry that mark (an item without
  // a mark matches neither).
  [[nodiscard]] virtual base::Result<std::vector<SecretEntry>> list(std::string_view service,
                                                                    std::optional<bool> synchronizable);
};

// An error with a secret-store code: "<message>" with the code kept.
base::Error secretError(SecretCode code, std::string message);
base::Error secretError(SecretCode code, std::string message, base::Error cause);

// Items as files in `folder` (made 0700 when missing).
std::unique_ptr<SecretStore> makeFileSecretStore(std::string folder);

// Items in the Secret Service of the session bus, or kUnreachable when the
// bus offers none. Each call waits `answerTime` at most.
base::Result<std::unique_ptr<SecretStore>> makeSecretServiceStore(
    std::chrono::milliseconds answerTime = kSecretServiceAnswerTime);

// Whether the session bus offers "org.freedesktop.secrets" now.
bool secretServiceOffered();

// The app's store of secrets for the data folder `dataFolder`: the back end
// remembered in "<dataFolder>/secret-store" when some item was added before,
// else the Secret Service when offered, else the folder "<dataFolder>/secrets".
// The choice is remembered once the first item is added; until then a
// keyring that fails a call gives way to the folder.
std::unique_ptr<SecretStore> openSecretStore(std::string dataFolder,
                                             std::chrono::milliseconds answerTime = kSecretServiceAnswerTime);

}  // namespace norvo::platform
