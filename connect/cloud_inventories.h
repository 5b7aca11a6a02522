// The app's model of its cloud inventories: where each one's listing stands,
// and the operations that list an inventory's machines into the host book.
//
// An inventory is listed with the credentials this device keeps for it. The
// listing itself (the provider's HTTPS requests) runs on a worker thread;
// its outcome comes back through the main queue, where this model lives and
// is changed. While a listing runs the book may change under it, so the
// outcome is applied only to what is still there.
//
// The `status` table is memory only: never stored, never synced. A refresh
// records its outcome there; `list` (the inventory sheet's save) throws
// instead and stores nothing unless the listing worked.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/observable.h"
#include "cloud/credentials.h"
#include "cloud/listing.h"
#include "cloud/transport.h"
#include "hosts/cloud.h"
#include "hosts/date.h"
#include "hosts/uuid.h"
#include "platform/main_queue.h"

namespace norvo::connect {

class ConnectModel;

using cloud::CloudCredentials;
using cloud::CloudCredentialStore;
using cloud::HTTPTransport;

// Written by a refresh that finds no credentials here: no keyring on this
// platform brings them from another device, so only an edit helps.
inline constexpr std::string_view kCredentialsNotHere =
    "Its credentials are not on this device: edit it to give them here.";
inline constexpr std::string_view kCredentialsUnreadable = "Its credentials could not be read: ";
// The hosts page lists an inventory again only this long after its last try.
inline constexpr double kListingPause = 300.0;

// The credential store as the inventories model and its callers reach it.
// Each read of an inventory's credentials notes whether they are here, and
// every save or removal forgets all that was noted: the group page's views
// ask on each drawing, and a keyring round trip per view would cost frames.
// A change made to the keyring by another program shows after the next
// save, removal or listing of this app.
class PresenceNotingStore final : public CloudCredentialStore {
 public:
  explicit PresenceNotingStore(std::shared_ptr<CloudCredentialStore> inner) : inner_(std::move(inner)) {}

  base::Result<std::optional<CloudCredentials>> credentials(const hosts::Uuid& inventory) override;
  base::Result<std::optional<bool>> synced(const hosts::Uuid& inventory) override { return inner_->synced(inventory); }
  base::Status save(const CloudCredentials& credentials, const hosts::Uuid& inventory, bool synced) override;
  base::Status remove(const hosts::Uuid& inventory) override;

  // Whether credentials are here, as noted, else as read now; a failed
  // read counts as none and is not noted.
  bool storedHere(const hosts::Uuid& inventory);

 private:
  std::shared_ptr<CloudCredentialStore> inner_;
  std::map<hosts::Uuid, bool> noted_;
};

class CloudInventories {
 public:
  // Where an inventory's listing stands; one per inventory ever tried.
  struct Status {
    bool listing = false;                // a refresh is under way
    std::optional<hosts::Date> listed;   // the last successful listing
    std::optional<hosts::Date> tried;    // the last attempt, successful or not
    std::optional<std::string> error;    // why the last refresh failed
    friend bool operator==(const Status&, const Status&) = default;
  };

  // How the model reads the time, reaches the main thread and lists a
  // provider. Each left empty takes the app's own: the system clock, the
  // process's main queue, the real provider clients.
  struct Hooks {
    std::function<hosts::Date()> now;
    std::shared_ptr<platform::MainQueue> queue;
    std::optional<cloud::CloudListing::Clients> clients;
  };

  using Done = std::function<void(base::Status)>;

  // `connect` is held without ownership: it owns this model.
  CloudInventories(ConnectModel& connect, std::shared_ptr<CloudCredentialStore> store,
                   std::shared_ptr<HTTPTransport> transport, Hooks hooks = {});
  CloudInventories(const CloudInventories&) = delete;
  CloudInventories& operator=(const CloudInventories&) = delete;

  // Proves the credentials by listing, then stores them (only when the store
  // does not already hold them with that mark), the inventory, its group's
  // new name and the machines, and marks the inventory listed now. With no
  // credentials given, the stored ones are used. `done` gets the first
  // failure, after which nothing was stored and `status` is untouched.
  void list(hosts::CloudInventory inventory, std::optional<CloudCredentials> credentials, bool synced, Done done);
  // The same for an inventory new to the book, whose new group its machines
  // fill: the credentials must be given, and are always saved.
  void add(hosts::CloudInventory inventory, hosts::HostGroup group, CloudCredentials credentials, bool synced,
           Done done);
  // Lists an inventory of the book again and records the outcome in
  // `status`; dropped while the same inventory is listing. `done`, when
  // given, runs once the outcome is recorded (or at once when dropped).
  void refresh(const hosts::Uuid& inventory, std::function<void()> done = {});
  // Starts, through the main queue, a refresh of each inventory of the book
  // with credentials here that was not tried in the last 300 seconds, and
  // gives their ids in book order.
  std::vector<hosts::Uuid> dueForListing();
  // Deletes the inventory's credentials on this device (a failure is only
  // logged) and forgets its status.
  void removeCredentials(const hosts::Uuid& inventory);

  const std::map<hosts::Uuid, Status>& status() const { return status_; }
  // The inventory's entry, or null.
  const Status* entry(const hosts::Uuid& inventory) const;
  // Replaces an entry whole; observers hear of it only when it changed.
  void setStatus(const hosts::Uuid& inventory, Status status);
  // Told after every change of an entry.
  base::Observable& observeStatus() { return statusChanged_; }

  // The connect model's store behind the noting layer; none without one.
  CloudCredentialStore* store() const { return store_.get(); }
  // Whether this device holds credentials for the inventory; a failed read
  // counts as none.
  bool storedHere(const hosts::Uuid& inventory) const;

  ConnectModel& connect() { return connect_; }
  // The time as this model reads it; the views count from it too.
  hosts::Date now() const;

 private:
  using Machines = base::Result<std::vector<cloud::CloudMachine>>;

  std::shared_ptr<platform::MainQueue> queue() const;
  // Lists on a worker thread and hands the outcome to `then` on the main
  // thread, unless this model is gone by then.
  void listAside(const hosts::CloudInventory& inventory, const CloudCredentials& credentials,
                 std::function<void(Machines)> then);
  // Saves the proven credentials unless the store holds them with that mark.
  base::Status keep(const hosts::Uuid& id, const CloudCredentials& credentials, bool given, bool synced);
  // Stores the inventory, its group's new name and its machines after `list`.
  // `group` is the new group of an added inventory; none renames the one
  // in the book when the inventory's name changed.
  void stored(const hosts::CloudInventory& inventory, const std::vector<cloud::CloudMachine>& machines,
              std::optional<hosts::HostGroup> group = std::nullopt);
  void refreshed(const hosts::Uuid& id, Machines machines);
  // Changes an entry that still exists.
  void changeEntry(const hosts::Uuid& id, const std::function<void(Status&)>& change);

  ConnectModel& connect_;
  std::shared_ptr<PresenceNotingStore> store_;
  std::shared_ptr<HTTPTransport> transport_;
  Hooks hooks_;
  std::map<hosts::Uuid, Status> status_;
  base::Observable statusChanged_;
  // Outcomes that arrive after this model went are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norvo::connect
