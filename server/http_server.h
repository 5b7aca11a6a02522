// The service's HTTPS front: JSON requests in, JSON answers out.
//
//   POST /v1/enrol             {code, publicKey, name}     → {device, userID, account}
//   POST /v1/challenge         {device}                    → {id, challenge}
//   POST /v1/session           {id, signature}             → {token, expiresIn}
// and, with "Authorization: Bearer <token>":
//   POST /v1/me                {}                          → {userID, name, contact, device}
//   POST /v1/devices           {}                          → {devices: [{id, name, created, current}]}
//   POST /v1/devices/code      {}                          → {code, expiresIn}
//   POST /v1/devices/remove    {device}                    → {}
//   POST /v1/sync/<request>    the record service's requests (see SyncService)
//   PUT  /v1/assets/<sha256>   the asset's bytes, streamed  → {}
//   GET  /v1/assets/<sha256>   the asset's bytes, streamed, when a record the
//                              caller may read refers to it
//   POST /v1/notices           {cursor?, container}        → {cursor, private, shared, container}
//                              the change-notice long poll: answers when a
//                              database of the account changed, or empty
//                              after the wait
//
// A failed call answers {"error": {code, message, …}} with an HTTP status
// that matches it; the code is the record service's.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "server/accounts.h"
#include "server/asset_store.h"
#include "server/certificate.h"
#include "server/change_notices.h"
#include "server/http_front.h"
#include "server/sync_service.h"

namespace httplib {
class Server;
}

namespace norvo::server {

// What each route takes: a body past its limit is refused from its length
// alone, before any of it is read.
struct HTTPLimits {
  std::size_t signInBytes = 4 << 10;       // enrolment, challenges, sessions, and the account's small requests
  std::size_t recordBatchBytes = 16 << 20; // a batch of saves and deletes
  std::size_t syncRequestBytes = 1 << 20;  // the record service's other requests
  std::chrono::milliseconds noticeWait{25000};
  FrontLimits front;
};

class HTTPServer {
 public:
  HTTPServer(Accounts& accounts, SyncService& sync, ChangeNotices& notices, AssetStore& assets,
             const TLSIdentity& tls, HTTPLimits limits = {});
  ~HTTPServer();
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  // Binds to `host`:`port` (0: any free port); the port bound.
  base::Result<int> bind(const std::string& host, int port);
  // Serves until stop().
  void run();
  void stop();
  // Where other services of the program add their requests before run(),
  // with the rules of their paths (a long poll's prefix takes the wait pool).
  httplib::Server& routes();
  void addRule(RouteRule rule);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvo::server
