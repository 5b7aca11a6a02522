// An in-memory cloud record service for tests: several users, each with
// a private and a shared database, zones, records with change tags,
// zone-wide shares with invitations by URL, change feeds by token, and
// change notices to the other devices of whoever can see a change.
//
// Each device() is one signed-in device (a CloudContainer); a change made
// through one device is noticed by the watches of the others. Tests can
// make the next calls of a kind fail, expire every change token, sign a
// user out and see each call as it starts.
//
// What it does not model: limits of record and asset sizes, quotas,
// subscriptions beyond a plain change notice, more than one zone-wide
// share per zone or shares of single records, and time passing on the
// service (the dates it writes are those of the local clock).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "sync/clouddb/cloud_database.h"

namespace norvo::clouddb {

class FakeCloud {
 public:
  enum class Call {
    allZones,
    modifyZones,
    databaseChanges,
    recordZoneChanges,
    records,
    modifyRecords,
    deleteRecord,
    shareMetadata,
    accept,
  };

  struct Options {
    // Where fetched assets are written; a temporary folder of its own,
    // removed with the service, when empty.
    std::filesystem::path downloads;
    // Changes per page of a feed when the caller names no limit.
    int pageSize = 100;
    // More saves and deletes in one modifyRecords fail with limitExceeded.
    std::size_t maxItemsPerRequest = 400;
  };

  FakeCloud() : FakeCloud(Options{}) {}
  explicit FakeCloud(Options options);
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // A new user with a user id of the service's choosing.
  UserIdentity addUser(PersonName name, std::string email = {}, std::string phone = {});
  // A new device signed in as that user.
  std::shared_ptr<CloudContainer> device(const std::string& userID);
  // While not available, the user's calls fail with notAuthenticated.
  void setAccountStatus(const std::string& userID, AccountStatus status);

  // The next `times` calls of this kind, by anyone, fail with `error`.
  void failNext(Call call, CloudError error, int times = 1);
  // Every change token given so far becomes expired.
  void expireChangeTokens();
  // Called at the start of every call, outside the service's lock, on the
  // caller's thread; a test may block in it.
  void onCall(std::function<void(Call)> hook);
  int calls(Call call) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace norvo::clouddb
