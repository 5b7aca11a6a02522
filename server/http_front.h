// The service's connections, in front of the requests' handlers.
//
// A few threads, the gates, accept the connections and hold each one for as
// long as only the client is awaited: the TLS handshake, the request's head
// and a small body, the time between keep-alive requests, and the writing out
// of an answer the socket did not take at once. Only a request in hand
// reaches a worker, so a client that is slow, idle or gone holds a socket and
// a few kilobytes, never a thread; the worker writes its answer out as far as
// the socket takes it and hands the connection back without waking its gate.
// Workers come in three pools, so that no kind of request takes every worker
// from another:
//
//   quick   requests whose body is in hand: nearly all of them
//   stream  requests that read a large body or write a large answer while they
//           run (assets, large record batches)
//   wait    long polls, which hold their worker while they wait for news; when
//           every one is taken, a poll is told to try again later
//
// The gate reads each head itself and frames the request as RFC 9112 asks: a
// head it cannot frame exactly (two lengths, a length beside a transfer
// coding, a folded line, a bare line feed, a coded body) is refused and the
// connection closed, and so is every connection answered before its body was
// read, so that no byte of a body is ever taken for a request. A body larger
// than its route takes is refused from its length alone; one larger than the
// gate keeps in hand is read only once the service admits it (a session).
//
// A connection's head must arrive within `headTime` of its start (the TLS
// handshake included) or of its first byte after a keep-alive pause; a
// keep-alive connection idle for `idleTime` is closed; so is a connection past
// the cap of its address (an IPv6 address counts by its /64), or of all, once
// no idle one of it can make room.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace httplib {
class Server;
}

namespace norvo::server {

enum class WorkerPool { quick, stream, wait };

// How requests whose path begins with `prefix` are taken; the longest
// matching prefix wins, and a path no rule matches is taken as "/" is.
struct RouteRule {
  std::string prefix;
  std::size_t maxBody = 4 << 10;  // a longer declared body is refused before any of it is read
  WorkerPool pool = WorkerPool::quick;  // quick ones with a body past the gate's go to stream
};

struct FrontLimits {
  std::chrono::milliseconds headTime{5000};
  std::chrono::milliseconds idleTime{15000};
  // A worker's wait for one read or write of its client; the gate's for the
  // writing of an answer to move on.
  std::chrono::milliseconds ioTime{30000};
  std::size_t maxHeadBytes = 16 << 10;
  std::size_t bodyInHand = 16 << 10;  // bodies up to this arrive before a worker is given
  std::size_t perAddress = 32;
  std::size_t maxConnections = 1024;  // less when the descriptor limit is lower
  std::size_t quickWorkers = 16;
  std::size_t streamWorkers = 8;
  std::size_t waitWorkers = 256;  // started as polls need them
  std::size_t gates = 0;  // 0: one per core the process may run on, at most 4
};

// What the gate parsed of a request's head.
struct RequestHead {
  std::string method;
  std::string path;  // the target without its query
  std::uint64_t contentLength = 0;
  std::string authorization;
};

// An answer the gate sends itself.
struct FrontAnswer {
  int status = 400;
  std::string body;  // JSON
  std::vector<std::pair<std::string, std::string>> headers;
};

struct FrontHooks {
  // Asked on a worker before a body longer than the gate keeps in hand is
  // read: an answer refuses the request (without reading its body).
  std::function<std::optional<FrontAnswer>(const RequestHead&)> admit;
  // Told on the worker once a request it took is done with, answered or
  // not, so that nothing admit learnt outlives the request.
  std::function<void()> served;
  // The answer of a refusal the gate makes: `status` with a sentence in the
  // user's words, shaped as the route's callers read errors.
  std::function<FrontAnswer(const std::string& path, int status, const std::string& message)> refusal;
};

class HTTPFront {
 public:
  // `routes` answers requests (its handlers, error and post-routing handlers
  // are used; its own listening and threads are not). `tls` is kept.
  HTTPFront(httplib::Server& routes, SSL_CTX* tls, FrontLimits limits, std::vector<RouteRule> rules,
            FrontHooks hooks);
  ~HTTPFront();
  HTTPFront(const HTTPFront&) = delete;
  HTTPFront& operator=(const HTTPFront&) = delete;

  // Adds or replaces the rule of a prefix; before run().
  void addRule(RouteRule rule);
  // Listens on `host`:`port` (0: any free port); the port bound.
  base::Result<int> bind(const std::string& host, int port);
  // Serves until stop(), then waits for the workers' requests to end.
  base::Status run();
  // From any thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvo::server
