// AWS Signature Version 4 (HMAC-SHA256 over a canonical request), as the
// Amazon EC2 query API checks it. Every choice inside the published
// algorithm is made here once: header values folded at spaces, names
// lower-cased and sorted, path segments decoded then encoded once, query
// pairs sorted by name then value, hexadecimal in lower case.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/transport.h"

namespace norvo::cloud {

class AWSSigner {
 public:
  using Clock = std::chrono::system_clock;

  AWSSigner(std::string accessKey, std::string secret, std::string region, std::string service)
      : accessKey_(std::move(accessKey)), secret_(std::move(secret)), region_(std::move(region)),
        service_(std::move(service)) {}

  // Writes "X-Amz-Date", "Authorization" and, when `contentHash`,
  // "X-Amz-Content-SHA256" into the request. "Host" is signed from the URL
  // but left to the HTTP client to send. `body` is what the request sends.
  void sign(HTTPRequest& request, std::string_view body, Clock::time_point date, bool contentHash) const;

  // The headers to add for a request of this method, URL, headers and body.
  Headers signature(std::string_view method, std::string_view url, const Headers& headers, std::string_view body,
                    Clock::time_point date, bool contentHash) const;

  // The signing key of a date stamp ("20120215"), from the secret, region and service.
  std::string signingKey(std::string_view dateStamp) const;

  struct Canonical {
    std::string request;
    std::string signedHeaders;
  };
  static Canonical canonicalRequest(std::string_view method, std::string_view url, const Headers& headers,
                                    std::string_view payloadHash);
  static std::string canonicalPath(std::string_view url);
  static std::string canonicalQuery(std::string_view url);
  // "20110909T233600Z" in UTC.
  static std::string amzDate(Clock::time_point date);
  // Letters, digits and "-._~" as they are; every other byte "%XX" in upper case.
  static std::string encode(std::string_view text);
  // SHA-256 in lower-case hexadecimal.
  static std::string sha256Hex(std::string_view data);

 private:
  std::string accessKey_;
  std::string secret_;
  std::string region_;
  std::string service_;
};

}  // namespace norvo::cloud
