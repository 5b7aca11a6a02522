// How the cloud clients reach a provider's API: one HTTP request in, the
// status, headers and body out. The app's transport speaks HTTPS through
// libcurl; tests hand the clients a scripted one.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace norvo::cloud {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named `name` in any letter case, or none.
std::optional<std::string> headerValue(const Headers& headers, std::string_view name);
// Sets `name` to `value`, replacing every header of that name in any letter case.
void setHeader(Headers& headers, std::string_view name, std::string value);

struct HTTPRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  std::chrono::seconds timeout{60};
  // Ends the request early with the context's error once it is done.
  base::Context context = base::Context::background();
};

struct HTTPResponse {
  long status = 0;
  Headers headers;
  std::string body;
};

// The largest answer body a provider's client reads; a longer one is
// refused as unreadable. EC2's pages of 1000 instances and DigitalOcean's of
// 200 droplets stay far below it.
inline constexpr std::size_t kMaxAnswerBytes = 32u << 20;

// Sends requests; must accept sends from several threads at once.
class HTTPTransport {
 public:
  virtual ~HTTPTransport() = default;
  // The answer whatever its status; judging the status is the client's work.
  [[nodiscard]] virtual base::Result<HTTPResponse> send(const HTTPRequest& request) = 0;
};

// The app's transport: HTTPS only, the peer's certificate always checked,
// redirects returned rather than followed (so a bearer token never reaches
// another host), one libcurl handle per request, and no answer body longer
// than kMaxAnswerBytes.
class URLSessionTransport final : public HTTPTransport {
 public:
  struct Options {
    // A CA file trusted in place of the system's; tests use their own CA.
    // Nothing turns the check off.
    std::string caFile;
    // Connect-to rules ("host:port:connect-host:connect-port") that keep the
    // request's host name while reaching another address; tests only.
    std::vector<std::string> connectTo;
  };

  URLSessionTransport();
  explicit URLSessionTransport(Options options);

  base::Result<HTTPResponse> send(const HTTPRequest& request) override;

  // Finished libcurl handles kept for the next requests, so that these find
  // the loaded CA store and the TLS sessions and open connections of the
  // earlier ones; copies of a transport share them.
  struct Idle;

 private:
  Options options_;
  std::shared_ptr<Idle> idle_;
};

}  // namespace norvo::cloud
