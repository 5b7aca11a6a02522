/*
 * Runs URLSessionTransport against HTTPS servers started by the tests themselves, so requests
 * cross real sockets and TLS. The fixture writes its authority's CA certificate to a directory,
 * and transportTo() hands that file to the transport with routes leading two public host names to
 * the local server. The tests then check the answer or error the caller gets and, where it
 * matters, what the server recorded in seen(). A server has to exist before its transport, since
 * the routes come from it.
 */
#include "cloud/transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "base/testing/temp_dir.h"
#include "cloud/listing.h"
#include "cloud/testing/https_server.h"

namespace norvo::cloud {
namespace {

using testing::HttpsServer;
using testing::SeenRequest;
using testing::TestAuthority;

constexpr const char* kHost = "ec2.us-east-1.amazonaws.com";

class TransportIntegration : public ::testing::Test {
 protected:
  TransportIntegration() : dir_("transport"), authority_("Norvo Test CA", {kHost, "api.digitalocean.com"}) {
    authority_.writeCA(dir_.str() + "/ca.pem");
  }
  // The CA file is that of authority_ whichever authority the server was built with; the test with
  // a foreign authority depends on this.
  URLSessionTransport transportTo(const HttpsServer& server) {
    return URLSessionTransport({dir_.str() + "/ca.pem", {server.route(kHost), server.route("api.digitalocean.com")}});
  }

  base::testing::TempDir dir_;
  TestAuthority authority_;
};

TEST_F(TransportIntegration, ReturnsEveryStatusAsItIs) {
  HttpsServer server(authority_, [](const SeenRequest& r) {
    const long status = r.target == "/missing" ? 404 : r.target == "/broken" ? 500 : 200;
    // Header and body echo what the server received, so comparing them with the path also shows
    // that the query in "/ok?x=1" arrived.
    return HTTPResponse{status, {{"X-Answer", r.method + " " + r.target}}, "body of " + r.target};
  });
  auto transport = transportTo(server);
  // The first element names std::pair so that the list's type can be deduced; the braced ones
  // convert to it.
  for (auto [path, status] : {std::pair{"/ok?x=1", 200L}, {"/missing", 404L}, {"/broken", 500L}}) {
    HTTPRequest request;
    request.url = std::string("https://") + kHost + path;
    auto answer = transport.send(request);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->status, status);
    EXPECT_EQ(answer->body, std::string("body of ") + path);
    // The server sends "X-Answer", so the lookup must ignore case; "GET" is expected because the
    // request leaves its method unset.
    EXPECT_EQ(headerValue(answer->headers, "x-answer"), std::string("GET ") + path);
  }

  HTTPRequest post;
  post.method = "POST";
  post.url = std::string("https://") + kHost + "/";
  post.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}, {"Authorization", "AWS4 x"}};
  post.body = "Action=DescribeRegions&Version=2016-11-15";
  ASSERT_TRUE(transport.send(post));
  const auto seen = server.seen().back();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, post.body);
  EXPECT_EQ(headerValue(seen.headers, "Host"), kHost);  // the real name, though the server is on loopback
  EXPECT_EQ(headerValue(seen.headers, "Authorization"), "AWS4 x");
}

TEST_F(TransportIntegration, ReturnsARedirectWithoutFollowingIt) {
  HttpsServer server(authority_, [](const SeenRequest&) {
    // The redirect's host is routed to this same server, so following it would show as a second
    // entry in seen().
    return HTTPResponse{301, {{"Location", "https://api.digitalocean.com/elsewhere"}}, ""};
  });
  auto transport = transportTo(server);
  HTTPRequest request;
  request.url = std::string("https://") + kHost + "/";
  request.headers = {{"Authorization", "Bearer dop_v1_secret"}};
  auto answer = transport.send(request);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->status, 301);
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST_F(TransportIntegration, RefusesAServerOfAnotherAuthorityAndOtherSchemes) {
  // The stranger vouches for the same host name, so the issuer is what differs from the CA file.
  TestAuthority stranger("Stranger CA", {kHost});
  HttpsServer server(stranger, [](const SeenRequest&) { return HTTPResponse{200, {}, "should not arrive"}; });
  auto transport = transportTo(server);
  HTTPRequest request;
  request.url = std::string("https://") + kHost + "/";
  auto answer = transport.send(request);
  ASSERT_FALSE(answer);
  // A failed connection is a plain error, not a CloudError, unlike the refused URLs below.
  EXPECT_FALSE(CloudError::of(answer.error()));
  EXPECT_TRUE(answer.error().text().starts_with(std::string("could not reach ") + kHost)) << answer.error().text();
  EXPECT_TRUE(server.seen().empty());

  for (const char* url : {"http://127.0.0.1:1/", "file:///etc/hostname", "not a url"}) {
    request.url = url;
    auto refused = transport.send(request);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(CloudError::of(refused.error()), CloudError::unreadable("not an HTTP answer")) << url;
    EXPECT_EQ(refused.error().text(), "The answer could not be read: not an HTTP answer");
  }
}

// Six requests meet at the server at once: none is answered before all arrived.
TEST_F(TransportIntegration, SendsSixRequestsAtOnce) {
  constexpr int kAtOnce = 6;
  // Declared before the server, so these outlive it: its handler holds references to them.
  std::mutex mu;
  std::condition_variable arrived;
  int count = 0;
  HttpsServer server(authority_, [&](const SeenRequest& r) {
    std::unique_lock lock(mu);
    ++count;
    arrived.notify_all();
    // Waiting releases the lock, which lets the other handlers count themselves. Sent strictly one
    // after another, the first five requests would each time out and get 503.
    const bool all = arrived.wait_for(lock, std::chrono::seconds(30), [&] { return count == kAtOnce; });
    return HTTPResponse{all ? 200L : 503L, {}, r.target};
  });
  auto transport = transportTo(server);
  // Sized up front: each thread writes its own element, so no lock is needed.
  std::vector<long> statuses(kAtOnce);
  {
    // The jthreads join at the end of this block, before the statuses are read.
    std::vector<std::jthread> senders;
    for (int i = 0; i < kAtOnce; ++i) {
      senders.emplace_back([&, i] {
        HTTPRequest request;
        request.url = std::string("https://") + kHost + "/" + std::to_string(i);
        auto answer = transport.send(request);
        statuses[i] = answer ? answer->status : -1;
      });
    }
  }
  for (long status : statuses) EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace norvo::cloud
