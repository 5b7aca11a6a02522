#include "server/http_server.h"

#include <atomic>
#include <thread>

#include <openssl/ssl.h>

#include <charconv>
#include <fstream>

#include <httplib.h>

#include <fmt/format.h>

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

clouddb::CloudResult<Json> parseBody(const httplib::Request& req) {
  Json j = Json::parse(req.body, nullptr, false);
  if (j.is_discarded()) return clouddb::cloudFail(CloudErrorCode::invalidArguments, "the request's body is not valid JSON");
  if (!j.is_object()) return clouddb::cloudFail(CloudErrorCode::invalidArguments, "the request's body is not an object");
  return j;
}

// The body as JSON, or the error that answers it (set on `res`).
std::optional<Json> bodyOf(const httplib::Request& req, httplib::Response& res, std::size_t maxBytes) {
  if (req.body.size() > maxBytes) {
    answerError(res, CloudError(CloudErrorCode::limitExceeded, "the request is larger than the service takes"));
    res.status = 413;
    return std::nullopt;
  }
  auto body = parseBody(req);
  if (!body) {
    answerError(res, body.error());
    return std::nullopt;
  }
  return std::move(*body);
}

std::string_view bearerOf(const httplib::Request& req) {
  auto it = req.headers.find("Authorization");
  if (it == req.headers.end()) return {};
  std::string_view value = it->second;
  return value.starts_with("Bearer ") ? value.substr(7) : std::string_view();
}

// Where the caller reached the service, for the addresses it hands out.
std::string originOf(const httplib::Request& req) {
  const std::string host = req.get_header_value("Host");
  return host.empty() ? std::string() : "https://" + host;
}

}  // namespace

struct HTTPServer::Impl {
  Impl(Accounts& a, SyncService& s, ChangeNotices& n, AssetStore& as, const TLSIdentity& tls)
      : accounts(a),
        sync(s),
        notices(n),
        assets(as),
        server([&tls](SSL_CTX& ctx) {
          SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
          return SSL_CTX_use_certificate(&ctx, tls.cert.get()) == 1 &&
                 SSL_CTX_use_PrivateKey(&ctx, tls.key.get()) == 1 && SSL_CTX_check_private_key(&ctx) == 1;
        }) {}

  Accounts& accounts;
  SyncService& sync;
  ChangeNotices& notices;
  AssetStore& assets;
  httplib::SSLServer server;
  // httplib's stop does nothing before its listening has begun: a stop that
  // comes that early (a signal right after the start) waits for it.
  std::atomic<bool> running{false};
  std::atomic<bool> stopping{false};
};

HTTPServer::HTTPServer(Accounts& accounts, SyncService& sync, ChangeNotices& notices, AssetStore& assets,
                       const TLSIdentity& tls, HTTPLimits limits)
    : impl_(std::make_unique<Impl>(accounts, sync, notices, assets, tls)) {
  auto& srv = impl_->server;
  srv.new_task_queue = [threads = limits.threads] { return new httplib::ThreadPool(threads); };
  // Assets are streamed and may be larger than any JSON body, which is
  // checked on its own.
  srv.set_payload_max_length(
      std::max<std::size_t>(limits.maxBodyBytes, static_cast<std::size_t>(assets.limits().maxBytes)));
  const std::size_t maxBody = limits.maxBodyBytes;
  srv.set_keep_alive_max_count(1000);
  // Answers are written as headers, then body: without this, Nagle holds
  // the body back until the client acknowledges the headers.
  srv.set_tcp_nodelay(true);
  srv.set_read_timeout(30);
  srv.set_write_timeout(30);

  // Requests anyone may send: signing in.
  auto open = [this, maxBody](auto call) {
    return [this, call, maxBody](const httplib::Request& req, httplib::Response& res) {
      auto body = bodyOf(req, res, maxBody);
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
  auto signedIn = [this, maxBody](auto call) {
    return [this, call, maxBody](const httplib::Request& req, httplib::Response& res) {
      auto caller = impl_->accounts.authenticate(bearerOf(req));
      if (!caller) return answerError(res, caller.error());
      auto body = bodyOf(req, res, maxBody);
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
            auto caller = impl_->accounts.authenticate(bearerOf(req));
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
    auto caller = impl_->accounts.authenticate(bearerOf(req));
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
  if (!impl_->server.is_valid()) return base::fail("the TLS certificate cannot be used");
  const int bound = port == 0 ? impl_->server.bind_to_any_port(host) : (impl_->server.bind_to_port(host, port) ? port : -1);
  if (bound < 0) return base::fail(fmt::format("cannot listen on {}:{}", host, port));
  return bound;
}

void HTTPServer::run() {
  impl_->running = true;
  if (!impl_->stopping) impl_->server.listen_after_bind();
  impl_->running = false;
}

void HTTPServer::stop() {
  impl_->stopping = true;
  while (impl_->running && !impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl_->server.stop();
}

httplib::Server& HTTPServer::routes() { return impl_->server; }

}  // namespace norvo::server
