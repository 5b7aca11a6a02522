/*
 * Lists the machines of cloud inventories, merges them into the connect model's book and keeps a
 * status per inventory, notifying when it changes. list(), add() and refresh() all go through
 * listAside(), which does the request on its own thread and brings the outcome back through the
 * main queue. After that, list() and add() keep the credentials and then call stored(), while
 * refresh() continues in refreshed(), which looks the inventory up again. dueForListing() chooses
 * inventories and posts a refresh() for each. PresenceNotingStore wraps the credential store and
 * remembers which inventories have credentials.
 */
#include "connect/cloud_inventories.h"

#include "base/thread.h"
#include "connect/connect_model.h"
#include "platform/system_log.h"

namespace norvo::connect {
namespace {

std::vector<hosts::ListedMachine> listedIn(const std::vector<cloud::CloudMachine>& machines,
                                           const hosts::CloudInventory& inventory) {
  std::vector<hosts::ListedMachine> out;
  out.reserve(machines.size());
  for (const auto& machine : machines) out.push_back(machine.listed(inventory));
  return out;
}

}  // namespace

// Only a successful read is noted, including one that finds nothing; a failed read leaves the
// earlier note in place.
base::Result<std::optional<CloudCredentials>> PresenceNotingStore::credentials(const hosts::Uuid& inventory) {
  auto read = inner_->credentials(inventory);
  if (read) noted_[inventory] = read->has_value();
  return read;
}

base::Status PresenceNotingStore::save(const CloudCredentials& credentials, const hosts::Uuid& inventory, bool synced) {
  // The notes are dropped before the write and whatever its result, so the next storedHere() reads
  // the store again.
  noted_.clear();
  return inner_->save(credentials, inventory, synced);
}

base::Status PresenceNotingStore::remove(const hosts::Uuid& inventory) {
  noted_.clear();
  return inner_->remove(inventory);
}

// A note answers without touching the store. A failed read counts as not stored but leaves no
// note, so the next call tries again.
bool PresenceNotingStore::storedHere(const hosts::Uuid& inventory) {
  if (const auto it = noted_.find(inventory); it != noted_.end()) return it->second;
  auto read = credentials(inventory);
  return read && read->has_value();
}

// A null store stays null and is not wrapped; otherwise the checks of store_ elsewhere would pass
// with nothing behind the wrapper.
CloudInventories::CloudInventories(ConnectModel& connect, std::shared_ptr<CloudCredentialStore> store,
                                   std::shared_ptr<HTTPTransport> transport, Hooks hooks)
    : connect_(connect),
      store_(store ? std::make_shared<PresenceNotingStore>(std::move(store)) : nullptr),
      transport_(std::move(transport)),
      hooks_(std::move(hooks)) {}

hosts::Date CloudInventories::now() const { return hooks_.now ? hooks_.now() : hosts::Date::now(); }

// May return null; listAside() then works in place and dueForListing() finds nothing due.
std::shared_ptr<platform::MainQueue> CloudInventories::queue() const {
  return hooks_.queue ? hooks_.queue : platform::mainQueue();
}

const CloudInventories::Status* CloudInventories::entry(const hosts::Uuid& inventory) const {
  const auto it = status_.find(inventory);
  return it == status_.end() ? nullptr : &it->second;
}

// Observers are notified for a new entry or a real change; setting an equal status is silent.
void CloudInventories::setStatus(const hosts::Uuid& inventory, Status status) {
  auto [it, added] = status_.try_emplace(inventory, status);
  if (!added) {
    if (it->second == status) return;
    it->second = std::move(status);
  }
  statusChanged_.notify();
}

// The change is made on a copy so that setStatus() can compare it with the old value. A missing
// entry stays missing: a listing that ends after removeCredentials() does not bring its status
// back.
void CloudInventories::changeEntry(const hosts::Uuid& id, const std::function<void(Status&)>& change) {
  const Status* old = entry(id);
  if (old == nullptr) return;
  Status changed = *old;
  change(changed);
  setStatus(id, std::move(changed));
}

bool CloudInventories::storedHere(const hosts::Uuid& inventory) const {
  return store_ && store_->storedHere(inventory);
}

// With a queue, the callback runs later from that queue, even when the thread could not start.
// Without one, it runs before this call returns.
void CloudInventories::listAside(const hosts::CloudInventory& inventory, const CloudCredentials& credentials,
                                 std::function<void(Machines)> then) {
  auto clients = hooks_.clients.value_or(cloud::CloudListing::Clients::real());
  // Everything the work needs is captured by value, and the model itself is not, since the thread
  // may outlive both this call and the model.
  auto work = [inventory, credentials, transport = transport_, clients = std::move(clients)] {
    if (!transport) return Machines(base::fail("this app has no way to reach the provider"));
    return cloud::CloudListing::list(inventory, credentials, *transport, clients);
  };
  const auto queue = this->queue();
  if (!queue) {
    // Nothing runs a main queue (a tool, not the app): list right here.
    then(work());
    return;
  }
  // The outcome is applied on the main thread, and only while this model lives.
  auto deliver = [queue, alive = std::weak_ptr<bool>(alive_), then = std::move(then)](Machines machines) {
    queue->post([alive, then, machines = std::move(machines)]() mutable {
      if (alive.lock()) then(std::move(machines));
    });
  };
  auto started = base::startThread([work = std::move(work), deliver] {
    base::nameThisThread("cloud listing");
    deliver(work());
  });
  if (!started) deliver(std::unexpected(started.error()));
}

// Lists with the credentials given, or with the stored ones when there are none. Problems with the
// stored ones reach the callback before this call returns; later outcomes come through
// listAside().
void CloudInventories::list(hosts::CloudInventory inventory, std::optional<CloudCredentials> credentials,
                            bool synced, Done done) {
  const bool given = credentials.has_value();
  if (!given) {
    auto stored = store_ ? store_->credentials(inventory.id) : base::Result<std::optional<CloudCredentials>>();
    if (!stored) {
      done(std::unexpected(stored.error()));
      return;
    }
    if (!stored->has_value()) {
      done(std::unexpected(cloud::CloudError::refused("this device has no credentials for " + inventory.name).error()));
      return;
    }
    credentials = std::move(*stored);
  }
  const CloudCredentials proving = *credentials;
  listAside(inventory, proving, [this, inventory, proving, given, synced, done = std::move(done)](Machines machines) {
    if (!machines) {
      done(std::unexpected(machines.error()));
      return;
    }
    // Credentials are kept only after the provider has answered with a listing, and the book
    // changes only after they are kept.
    if (auto saved = keep(inventory.id, proving, given, synced); !saved) {
      done(std::unexpected(saved.error()));
      return;
    }
    stored(inventory, *machines);
    done({});
  });
}

// Credentials that were given are always saved. Stored ones are saved again only when their mark
// differs: marked false with true asked for, they are rewritten with the new mark.
base::Status CloudInventories::keep(const hosts::Uuid& id, const CloudCredentials& credentials, bool given,
                                    bool synced) {
  if (!store_) return base::fail("this app keeps no cloud credentials");
  NORVO_ASSIGN_OR_RETURN(const std::optional<bool> mark, store_->synced(id));
  // Stored credentials that already carry this mark are not written again.
  if (!given && mark == synced) return {};
  return store_->save(credentials, id, synced);
}

void CloudInventories::add(hosts::CloudInventory inventory, hosts::HostGroup group, CloudCredentials credentials,
                           bool synced, Done done) {
  listAside(inventory, credentials,
            [this, inventory, group = std::move(group), credentials, synced, done = std::move(done)](Machines machines) {
              if (!machines) return done(std::unexpected(machines.error()));
              // Proven, the credentials are kept before anything of the
              // inventory reaches the book: a refused save leaves no group
              // that nothing could list.
              if (auto saved = keep(inventory.id, credentials, true, synced); !saved)
                return done(std::unexpected(saved.error()));
              stored(inventory, *machines, group);
              done({});
            });
}

// A group passed in is used as it is. Otherwise the book's group is passed on only if its name
// differs from the inventory's, as a copy with the new name; if the names agree, no group is
// passed.
void CloudInventories::stored(const hosts::CloudInventory& inventory, const std::vector<cloud::CloudMachine>& machines,
                              std::optional<hosts::HostGroup> group) {
  std::optional<hosts::HostGroup> renamed = std::move(group);
  if (const auto* kept = connect_.book().group(inventory.groupID); !renamed && kept && kept->name != inventory.name) {
    renamed = *kept;
    renamed->name = inventory.name;
  }
  // The merge finds the inventory in the book, so it goes in first.
  connect_.noteInventoryListed(inventory, std::move(renamed));
  connect_.applyListing(listedIn(machines, inventory), inventory);
  const hosts::Date at = now();
  // This replaces the whole entry, so an error from an earlier try disappears.
  setStatus(inventory.id, Status{false, at, at, std::nullopt});
}

// The callback also runs when nothing is listed. It is dropped only if this model is gone before
// the outcome arrives.
void CloudInventories::refresh(const hosts::Uuid& id, std::function<void()> done) {
  auto finish = [&done] {
    if (done) done();
  };
  if (connect_.book().cloud(id) == nullptr) return finish();
  const Status* old = entry(id);
  // A listing already under way is not joined: the callback runs at once, without waiting for its
  // outcome.
  if (old != nullptr && old->listing) return finish();
  Status next = old != nullptr ? *old : Status{};
  // The try is noted before the credentials are read, so one that fails for lack of them has its
  // time too.
  next.tried = now();
  auto read = store_ ? store_->credentials(id) : base::Result<std::optional<CloudCredentials>>();
  if (!read || !read->has_value()) {
    next.error = !read ? std::string(kCredentialsUnreadable) + read.error().text() : std::string(kCredentialsNotHere);
    setStatus(id, std::move(next));
    return finish();
  }
  // The rest is carried over from the old status, so an earlier error stays until this listing
  // succeeds or replaces it.
  next.listing = true;
  setStatus(id, std::move(next));
  // Looked up only now because setStatus() notifies observers, and a pointer taken earlier might
  // not survive what they do to the book.
  const auto* inventory = connect_.book().cloud(id);
  if (inventory == nullptr) {
    changeEntry(id, [](Status& s) { s.listing = false; });
    return finish();
  }
  listAside(*inventory, **read, [this, id, done = std::move(done)](Machines machines) {
    refreshed(id, std::move(machines));
    if (done) done();
  });
}

// After a failure the book is left alone and the time of the last successful listing stands; only
// the error and the listing flag change.
void CloudInventories::refreshed(const hosts::Uuid& id, Machines machines) {
  if (!machines) {
    changeEntry(id, [&](Status& s) {
      s.error = machines.error().text();
      s.listing = false;
    });
    return;
  }
  // The inventory may have been edited or removed while it was listing.
  const auto* inventory = connect_.book().cloud(id);
  if (inventory == nullptr) {
    changeEntry(id, [](Status& s) { s.listing = false; });
    return;
  }
  // The pointer leads into the book that applyListing() works on, so a copy is passed.
  const hosts::CloudInventory current = *inventory;
  connect_.applyListing(listedIn(*machines, current), current);
  const hosts::Date at = now();
  changeEntry(id, [&](Status& s) {
    s.listed = at;
    s.error.reset();
    s.listing = false;
  });
}

// Returns the inventories it has posted a refresh for; none of those has started through the queue
// at that point.
std::vector<hosts::Uuid> CloudInventories::dueForListing() {
  std::vector<hosts::Uuid> due;
  const auto queue = this->queue();
  if (!queue || !store_) return due;
  const hosts::Date at = now();
  for (const auto& inventory : connect_.book().clouds) {
    const Status* s = entry(inventory.id);
    if (s != nullptr && s->listing) continue;
    // Read afresh: this is where credentials that arrived since show.
    auto read = store_->credentials(inventory.id);
    // Skipped without a status change, whereas refresh() would record an error.
    if (!read || !read->has_value()) continue;
    // A try in the future (a clock set back) counts as recent too.
    if (s != nullptr && s->tried && at.seconds - s->tried->seconds < kListingPause) continue;
    due.push_back(inventory.id);
    // Posting keeps refresh() from touching the book and the statuses while this loop walks them.
    // The id is copied, and nothing runs if the model is gone by then.
    queue->post([this, alive = std::weak_ptr<bool>(alive_), id = inventory.id] {
      if (alive.lock()) refresh(id);
    });
  }
  return due;
}

// A failed removal is only logged; the status entry is dropped either way.
void CloudInventories::removeCredentials(const hosts::Uuid& inventory) {
  if (store_) {
    if (auto removed = store_->remove(inventory); !removed)
      platform::systemLog(platform::SystemLogLevel::error, "Norvo", "connect",
                          "Norvo: a cloud's credentials could not be removed: " + removed.error().text());
  }
  if (status_.erase(inventory) > 0) statusChanged_.notify();
}

}  // namespace norvo::connect
