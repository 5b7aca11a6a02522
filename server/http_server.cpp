#include "server/http_server.h"

#include <openssl/ssl.h>

#include <charconv>
#include <fstream>
#include <limits>

#include <httplib.h>

#include <fmt/format.h>

#include "base/json.h"
#include "base/log.h"
#include "sync/clouddb/wire.h"

namespace norvo::server {

namespace {

using clouddb::CloudError;
using clouddb::CloudErrorCode;

int statusFor(CloudErrorCode code) {
  switch (code) {
    case CloudErrorCode::notAuthenticated: return 401;
    case CloudErrorCode::permissionFailure: return 403;
    case CloudErrorCode::requestRateLimited: return 429;
    case CloudErrorCode::internalError: return 500;
    case CloudErrorCode::serviceUnavailable: return 503;
    default: return 400;
  }
}

void answerError(httplib::Response& res, const CloudError& error) {
  res.status = statusFor(error.code());
  if (auto delay = error.retryAfter()) {
    res.set_header("Retry-After", std::to_string((delay->count() + 999) / 1000));
  }
  res.set_content(Json{{"error", clouddb::wire::errorToJson(error)}}.dump(), "application/json");
}

void answer(httplib::Response& res, const clouddb::CloudResult<std::string>& result) {
  if (!result) return answerError(res, result.error());
  res.status = 200;
  res.set_content(*result, "application/json");
}

void answer(httplib::Response& res, const clouddb::CloudResult<Json>& result) {
  if (!result) return answerError(res, result.error());
  answer(res, clouddb::CloudResult<std::string>(result->dump(-1, ' ', false, Json::error_handler_t::replace)));
}

// The body as a JSON object, or the error that answers it (set on `res`).
// Its size the front checked against the route's limit; its nesting is
// checked before a tree is built.
std::optional<Json> bodyOf(const httplib::Request& req, httplib::Response& res) {
  auto j = base::parseJson(req.body);
  if (!j || !j->is_object()) {
    answerError(res, CloudError(CloudErrorCode::invalidArguments,
                                j ? "the request's body is not an object" : "the request's body is not valid JSON"));
    return std::nullopt;
  }
  return std::move(*j);
}

CloudErrorCode codeFor(int status) {
  switch (status) {
    case 401: return CloudErrorCode::notAuthenticated;
    case 413: return CloudErrorCode::limitExceeded;
    case 429: return CloudErrorCode::requestRateLimited;
    case 503: return CloudErrorCode::serviceUnavailable;
    default: return CloudErrorCode::invalidArguments;
  }
}

// The front's own refusals, shaped as the callers of the path read errors:
// the relay's as {code, message}, the service's as its error.
FrontAnswer refusalFor(const std::string& path, int status, const std::string& message) {
  if (path.starts_with("/relay/")) {
    const char* code = status == 413 ? "too_large" : status == 503 ? "unavailable" : "bad_request";
    return FrontAnswer{status, Json{{"code", code}, {"message", message}}.dump(), {}};
  }
  return FrontAnswer{status, Json{{"error", clouddb::wire::errorToJson(CloudError(codeFor(status), message))}}.dump(), {}};
}

SSL_CTX* serverContext(const TLSIdentity& tls) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // A client's renegotiation costs the service a handshake at the client's will.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_use_certificate(ctx, tls.cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, tls.key.get()) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

std::string_view bearerOf(std::string_view authorization) {
  return authorization.starts_with("Bearer ") ? authorization.substr(7) : std::string_view();
}

std::string_view bearerOf(const httplib::Request& req) {
  auto it = req.headers.find("Authorization");
  return it == req.headers.end() ? std::string_view() : bearerOf(it->second);
}

// The caller that signed in when a large body was admitted, kept for that
// request's handler on the same worker: one session read a request, not
// two. The front clears it once the request is done with.
struct Admitted {
  std::string bearer;
  Caller caller;
};
thread_local std::optional<Admitted> admitted;

// Where the caller reached the service, for the addresses it hands out.
std::string originOf(const httplib::Request& req) {
  const std::string host = req.get_header_value("Host");
  return host.empty() ? std::string() : "https://" + host;
}

}  // namespace

struct HTTPServer::Impl {
  Impl(Accounts& a, SyncService& s, ChangeNotices& n, AssetStore& as, SSL_CTX* ctx, const HTTPLimits& limits)
      : accounts(a),
        sync(s),
        notices(n),
        assets(as),
        tls(ctx),
        front(routes, ctx, limits.front, rulesOf(limits, as), hooks()) {}
  ~Impl() {
    if (tls) SSL_CTX_free(tls);
  }

  static std::vector<RouteRule> rulesOf(const HTTPLimits& l, const AssetStore& assets) {
    return {
        {"/v1/", l.signInBytes, WorkerPool::quick},
        {"/v1/sync/", l.syncRequestBytes, WorkerPool::quick},
        {"/v1/sync/modifyRecords", l.recordBatchBytes, WorkerPool::quick},
        {"/v1/notices", l.signInBytes, WorkerPool::wait},
        {"/v1/assets/", static_cast<std::size_t>(assets.limits().maxBytes), WorkerPool::stream},
    };
  }

  FrontHooks hooks() {
    FrontHooks h;
    // A large body is read only for a signed-in device.
    h.admit = [this](const RequestHead& head) -> std::optional<FrontAnswer> {
      const std::string_view bearer = bearerOf(head.authorization);
      auto caller = accounts.authenticate(bearer);
      if (caller) {
        admitted = Admitted{std::string(bearer), *caller};
        return std::nullopt;
      }
      FrontAnswer a{statusFor(caller.error().code()), Json{{"error", clouddb::wire::errorToJson(caller.error())}}.dump(), {}};
      return a;
    };
    h.served = [] { admitted.reset(); };
    h.refusal = refusalFor;
    return h;
  }

  // The request's caller: the one its admission signed in, or else its own
  // sign-in now.
  clouddb::CloudResult<Caller> callerOf(const httplib::Request& req) {
    const std::string_view bearer = bearerOf(req);
    if (admitted && admitted->bearer == bearer) return std::exchange(admitted, std::nullopt)->caller;
    return accounts.authenticate(bearer);
  }

  Accounts& accounts;
  SyncService& sync;
  ChangeNotices& notices;
  AssetStore& assets;
  SSL_CTX* tls;
  httplib::Server routes;
  HTTPFront front;
};

HTTPServer::HTTPServer(Accounts& accounts, SyncService& sync, ChangeNotices& notices, AssetStore& assets,
                       const TLSIdentity& tls, HTTPLimits limits)
    : impl_(std::make_unique<Impl>(accounts, sync, notices, assets, serverContext(tls), limits)) {
  auto& srv = impl_->routes;
  // The front checked every body's length against its route's limit.
  srv.set_payload_max_length(std::numeric_limits<std::size_t>::max());

  // Requests anyone may send: signing in.
  auto open = [this](auto call) {
    return [this, call](const httplib::Request& req, httplib::Response& res) {
      auto body = bodyOf(req, res);
      if (!body) return;
      answer(res, call(*impl_, *body, req.remote_addr));
    };
  };
  srv.Post("/v1/enrol", open([](Impl& i, const Json& b, const std::string& from) { return i.accounts.enrol(b, from); }));
  srv.Post("/v1/challenge",
           open([](Impl& i, const Json& b, const std::string& from) { return i.accounts.challenge(b, from); }));
  srv.Post("/v1/session",
           open([](Impl& i, const Json& b, const std::string& from) { return i.accounts.startSession(b, from); }));

  // Requests of a signed-in device.
  auto signedIn = [this](auto call) {
    return [this, call](const httplib::Request& req, httplib::Response& res) {
      auto caller = impl_->callerOf(req);
      if (!caller) return answerError(res, caller.error());
      auto body = bodyOf(req, res);
      if (!body) return;
      answer(res, call(*impl_, *caller, *body, req));
    };
  };
  srv.Post("/v1/me", signedIn([](Impl& i, const Caller& c, const Json&, const httplib::Request&) {
    return i.accounts.me(c);
  }));
  srv.Post("/v1/devices", signedIn([](Impl& i, const Caller& c, const Json&, const httplib::Request&) {
    return i.accounts.devices(c);
  }));
  srv.Post("/v1/devices/code", signedIn([](Impl& i, const Caller& c, const Json&, const httplib::Request&) {
    return i.accounts.newCode(c);
  }));
  srv.Post("/v1/devices/remove", signedIn([](Impl& i, const Caller& c, const Json& b, const httplib::Request&) {
    return i.accounts.removeDevice(c, b);
  }));
  // A batch of saves is read in place where it can be, without a tree;
  // anything else in it goes the way of every other request.
  srv.Post("/v1/sync/modifyRecords", [this](const httplib::Request& req, httplib::Response& res) {
    // A session that signed in before is checked in the save's own
    // transaction, not in a round trip of its own.
    const std::string_view bearer = bearerOf(req);
    if (!admitted) {
      if (auto recalled = impl_->accounts.recall(bearer)) {
        auto done = impl_->sync.modifyRecordsInPlace(recalled->caller, req.body, originOf(req), &recalled->check);
        if (done) {
          if (!*done && done->error().code() == CloudErrorCode::notAuthenticated) impl_->accounts.forget(bearer);
          return answer(res, *done);
        }
      }
    }
    auto caller = impl_->callerOf(req);
    if (!caller) return answerError(res, caller.error());
    if (auto done = impl_->sync.modifyRecordsInPlace(*caller, req.body, originOf(req))) return answer(res, *done);
    auto body = bodyOf(req, res);
    if (!body) return;
    answer(res, impl_->sync.handle(*caller, "modifyRecords", *body, originOf(req)));
  });
  srv.Post(R"(/v1/sync/([A-Za-z]+))", signedIn([](Impl& i, const Caller& c, const Json& b, const httplib::Request& r) {
    return i.sync.handle(c, r.matches[1].str(), b, originOf(r));
  }));
  srv.Post("/v1/notices", signedIn([wait = limits.noticeWait](Impl& i, const Caller& c, const Json& b,
                                                                const httplib::Request&) -> clouddb::CloudResult<Json> {
    auto cursor = b.find("cursor");
    auto container = b.find("container");
    if ((cursor != b.end() && !cursor->is_string() && !cursor->is_null()) || container == b.end() ||
        !container->is_string()) {
      return std::unexpected(clouddb::wire::badValue("the cursor or the container"));
    }
    std::optional<std::string> from;
    if (cursor != b.end() && cursor->is_string()) from = cursor->get<std::string>();
    const ChangeNotices::Notice n = i.notices.wait(c.account, c.device, from, wait);
    return Json{{"cursor", n.cursor}, {"private", n.privateChanged}, {"shared", n.sharedChanged}, {"container", *container}};
  }));

  // Assets stream in and out, never held whole.
  srv.Put(R"(/v1/assets/([0-9a-f]{64}))",
          [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
            auto caller = impl_->callerOf(req);
            if (!caller) return answerError(res, caller.error());
            std::optional<std::int64_t> length;
            if (req.has_header("Content-Length")) {
              const std::string text = req.get_header_value("Content-Length");
              std::int64_t n = 0;
              auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
              if (ec != std::errc() || end != text.data() + text.size() || n < 0) {
                return answerError(res, CloudError(CloudErrorCode::invalidArguments, "the upload's length is malformed"));
              }
              length = n;
            }
            auto kept = impl_->assets.receive(req.matches[1].str(), length, [&](const AssetStore::Sink& sink) {
              return reader([&](const char* data, std::size_t size) { return sink(data, size); });
            });
            if (!kept) {
              // What is left of a refused body is not read as a request.
              res.set_header("Connection", "close");
              return answerError(res, kept.error());
            }
            answer(res, clouddb::CloudResult<std::string>("{}"));
          });
  srv.Get(R"(/v1/assets/([0-9a-f]{64}))", [this](const httplib::Request& req, httplib::Response& res) {
    auto caller = impl_->callerOf(req);
    if (!caller) return answerError(res, caller.error());
    auto found = impl_->assets.find(*caller, req.matches[1].str());
    if (!found) return answerError(res, found.error());
    auto file = std::make_shared<std::ifstream>(found->first, std::ios::binary);
    if (!*file) return answerError(res, CloudError(CloudErrorCode::unknownItem, "no such asset"));
    res.status = 200;
    res.set_content_provider(static_cast<std::size_t>(found->second), "application/octet-stream",
                             [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               char buffer[64 * 1024];
                               file->seekg(static_cast<std::streamoff>(offset));
                               const std::size_t want = std::min(length, sizeof buffer);
                               file->read(buffer, static_cast<std::streamsize>(want));
                               const auto got = file->gcount();
                               if (got <= 0) return false;
                               return sink.write(buffer, static_cast<std::size_t>(got));
                             });
  });

  // What the library answers itself (an oversized body, an unknown path)
  // gets the same shape of error as the rest.
  srv.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    const int status = res.status;
    if (status == 413) {
      answerError(res, CloudError(CloudErrorCode::limitExceeded, "the request is larger than the service takes"));
    } else if (status == 404) {
      answerError(res, CloudError(CloudErrorCode::invalidArguments, "no such request"));
    } else {
      answerError(res, CloudError(CloudErrorCode::invalidArguments, fmt::format("the request was refused ({})", status)));
    }
    res.status = status;
  });
  srv.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    answerError(res, CloudError(CloudErrorCode::internalError, "the service failed to answer"));
  });
}

HTTPServer::~HTTPServer() = default;

base::Result<int> HTTPServer::bind(const std::string& host, int port) {
  if (!impl_->tls) return base::fail("the TLS certificate cannot be used");
  return impl_->front.bind(host, port);
}

void HTTPServer::run() {
  if (auto s = impl_->front.run(); !s) base::log(base::LogLevel::Error, "http", s.error().text());
}

void HTTPServer::stop() { impl_->front.stop(); }

httplib::Server& HTTPServer::routes() { return impl_->routes; }

void HTTPServer::addRule(RouteRule rule) { impl_->front.addRule(std::move(rule)); }

}  // namespace norvo::server
