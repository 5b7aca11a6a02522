// The record service: each user's zones and records, saves guarded by
// change tags, atomic batches, and the change feeds of zones and of the
// user's database, all kept in the store.
//
// Every change in a zone takes the zone's next sequence number; a record's
// change tag names its zone and that number, and a zone's change token the
// number the reader has seen. Deleting a record leaves a tombstone with its
// type. Creator and last modifier come from the authenticated caller, never
// from the request.
//
// Requests and answers are the wire's JSON; a failure of the whole call is
// a CloudError.
//
// Shares: a zone's owner saves its one zone-wide share record, naming
// people by user id or contact; whoever it names can open its address and
// accept. The owner can also make an invitation link with a permission: the
// first account that accepts it becomes a participant with that permission.
// Every request goes through one zone-access lookup: the owner reads and
// writes, an accepted participant as its permission allows, and anyone else
// does not see the zone. A participant leaves by deleting the share record
// from its shared database.
#pragma once

#include <cstddef>

#include "server/accounts.h"
#include "server/change_notices.h"
#include "server/store/store.h"
#include "sync/clouddb/cloud_error.h"

namespace norvo::server {

struct SyncLimits {
  std::size_t maxItemsPerRequest = 400;  // saves and deletes of one modify, ids of one fetch
  std::size_t maxFieldsBytes = 1 << 20;  // one record's fields on the wire
  std::size_t pageSize = 1000;           // changes of a feed page when the caller names no limit
  std::size_t maxPageSize = 5000;
};

class SyncService {
 public:
  SyncService(store::Store& store, SyncLimits limits = {}, ChangeNotices* notices = nullptr)
      : store_(store), limits_(limits), notices_(notices) {}

  // `op` is the request's name ("allZones", "modifyZones", "databaseChanges",
  // "zoneChanges", "records", "modifyRecords"; the body names the scope) or
  // a share's ("shareMetadata", "acceptShare" with the address; "invite"
  // with the zone's name and a permission; "revokeInvitation" with its id).
  // `origin` ("https://host:port", as the caller reached the service)
  // begins the addresses of shares and invitations. The answer is the JSON
  // text.
  clouddb::CloudResult<std::string> handle(const Caller& caller, std::string_view op, const Json& body,
                                           const std::string& origin = {});

  // A modifyRecords request read in place from its text, without a JSON
  // tree: none when the text holds anything that reader leaves to the tree
  // (whatever it refuses, a share, a member named twice...), and the caller
  // then hands the parsed body to handle(), which settles it.
  // With `check`, the caller was taken on trust (Accounts::recall) and the
  // save's own transaction checks its session first: notAuthenticated,
  // with nothing written, when the session has ended.
  std::optional<clouddb::CloudResult<std::string>> modifyRecordsInPlace(const Caller& caller, std::string_view body,
                                                                        const std::string& origin = {},
                                                                        const SessionCheck* check = nullptr);

  const SyncLimits& limits() const { return limits_; }

 private:
  clouddb::CloudResult<Json> allZones(const Caller& caller);
  clouddb::CloudResult<Json> modifyZones(const Caller& caller, const Json& body);
  clouddb::CloudResult<Json> databaseChanges(const Caller& caller, store::Scope scope, const Json& body);
  clouddb::CloudResult<std::string> zoneChanges(const Caller& caller, const Json& body, const std::string& origin);
  clouddb::CloudResult<Json> records(const Caller& caller, const Json& body, const std::string& origin);
  clouddb::CloudResult<std::string> modifyRecords(const Caller& caller, const Json& body, const std::string& origin);
  clouddb::CloudResult<Json> shareMetadata(const Caller& caller, const Json& body, const std::string& origin);
  clouddb::CloudResult<Json> acceptShare(const Caller& caller, const Json& body);
  clouddb::CloudResult<Json> invite(const Caller& caller, const Json& body, const std::string& origin);
  clouddb::CloudResult<Json> revokeInvitation(const Caller& caller, const Json& body);
  void notify(const ChangedDatabases& changed, const Caller& caller);

  store::Store& store_;
  SyncLimits limits_;
  ChangeNotices* notices_;
};

}  // namespace norvo::server
