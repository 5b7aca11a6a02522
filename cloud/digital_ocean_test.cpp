/*
 * Runs the DigitalOcean listing against a fake API and compares the machines or the error it
 * returns. A test fills a table from request target to answer, calls list(), then reads what came
 * back and which requests the fake recorded. The builders droplet(), page() and json() make
 * well-formed answers, which tests then bend in one place. The recorded requests matter as much as
 * the result: they show which pages were asked for, and that a failure was neither retried nor
 * followed elsewhere.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>

#include "cloud/providers.h"
#include "cloud/testing/fake_api.h"

namespace norvo::cloud {
namespace {

using testing::FakeApi;
using testing::HttpsServer;
using testing::SeenRequest;
using Json = nlohmann::json;

// Looked for twice: in each request's Authorization header, where it must be, and in error texts,
// where it must not be.
constexpr const char* kToken = "dop_v1_0123456789abcdef";
// The first request carries no page number. Later targets come from the next links and do, so the
// table needs both spellings.
constexpr const char* kFirst = "/v2/droplets?per_page=200";

// A droplet as DigitalOcean's published example shapes it: the private v4
// entry first, an IPv6 list, an image with its distribution.
Json droplet(int id, const std::string& name, const Json& image = {{"distribution", "Ubuntu"}, {"slug", "ubuntu-22-04-x64"}}) {
  return {{"id", id},
          {"name", name},
          {"memory", 1024},
          {"status", "active"},
          {"networks",
           {{"v4",
             {{{"ip_address", "10.128.0." + std::to_string(id % 250)}, {"netmask", "255.255.0.0"}, {"type", "private"}},
              {{"ip_address", "203.0.113." + std::to_string(id % 250)}, {"netmask", "255.255.240.0"}, {"type", "public"}}}},
            {"v6", Json::array({{{"ip_address", "2604:a880::1"}, {"type", "public"}}})}}},
          {"region", {{"name", "New York 3"}, {"slug", "nyc3"}}},
          {"image", image}};
}

// Without next, links.pages is an empty object, not a null link. The total stays 1 whatever the
// list holds, so a listing that trusted it would stop too early.
Json page(Json droplets, std::optional<std::string> next = std::nullopt) {
  Json links = {{"pages", Json::object()}};
  if (next) links["pages"]["next"] = *next;
  return {{"droplets", std::move(droplets)}, {"links", links}, {"meta", {{"total", 1}}}};
}

HTTPResponse json(long status, const Json& body) { return {status, {{"Content-Type", "application/json"}}, body.dump()}; }

// Answers each target from a table; anything else is a 404.
struct Fake {
  // Declared before api because the handler reads it: members are built in this order and
  // destroyed in reverse. The handler also captures this, so a Fake must stay where it was built.
  std::map<std::string, HTTPResponse> answers;
  // The second host is served too, so a request that strayed there would show up in seen().
  FakeApi api{{"api.digitalocean.com", "elsewhere.example"}, [this](const SeenRequest& r) {
                const auto found = answers.find(r.target);
                return found != answers.end() ? found->second : json(404, {{"id", "not_found"}, {"message", "no"}});
              }};
  base::Result<std::vector<CloudMachine>> list() {
    auto transport = api.transport();
    return DigitalOcean(kToken, transport).machines();
  }
};

// link(n) is what an answer names and target(n) is what the fake then sees. They must differ only
// in scheme and host, or the lookup ends in the 404.
std::string link(int n) { return "https://api.digitalocean.com/v2/droplets?page=" + std::to_string(n) + "&per_page=200"; }
std::string target(int n) { return "/v2/droplets?page=" + std::to_string(n) + "&per_page=200"; }

TEST(DigitalOceanListing, ReadsPagesInOrderWithTheTokenAndEndsWhereLinksEnd) {
  Fake fake;
  // The second droplet's image is null, which leaves its os empty but still gives it the user
  // root.
  fake.answers[kFirst] = json(200, page({droplet(1, "web-1"), droplet(2, "db-1", nullptr)}, link(2)));
  fake.answers[target(2)] = json(200, page({droplet(3, "web-2")}, link(3)));
  // Page 3 is requested because page 2 named it. It adds no machine, and having no next link it
  // ends the listing.
  fake.answers[target(3)] = json(200, page(Json::array()));
  auto listed = fake.list();
  ASSERT_TRUE(listed) << listed.error().text();
  // The columns are id, name, public address, private address, region, os and user. The numeric id
  // becomes text and "Ubuntu" becomes lower case.
  const std::vector<CloudMachine> expected = {
      {"1", "web-1", "203.0.113.1", "10.128.0.1", "nyc3", "ubuntu", "root"},
      {"2", "db-1", "203.0.113.2", "10.128.0.2", "nyc3", "", "root"},
      {"3", "web-2", "203.0.113.3", "10.128.0.3", "nyc3", "ubuntu", "root"},
  };
  EXPECT_EQ(*listed, expected);
  const auto seen = fake.api.seen();
  // Fatal on a mismatch, since seen[2] below needs three entries.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, kFirst);
  EXPECT_EQ(seen[2].target, target(3));
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(headerValue(r.headers, "Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(headerValue(r.headers, "Accept"), "application/json");
    EXPECT_EQ(headerValue(r.headers, "Host"), "api.digitalocean.com");
  }
}

TEST(DigitalOceanListing, FirstPagesThatEndTheListing) {
  const Json one = Json::array({droplet(7, "solo")});
  // Four ways to have no next page. A null next counts as none, while an empty string does not:
  // that is a link, and a wrong one.
  const std::vector<std::pair<const char*, Json>> bodies = {
      {"no droplets, empty pages", page(Json::array())},
      {"no links", Json{{"droplets", one}}},
      {"links without pages", Json{{"droplets", one}, {"links", Json::object()}}},
      {"next null", Json{{"droplets", one}, {"links", {{"pages", {{"next", nullptr}}}}}}},
  };
  for (const auto& [what, body] : bodies) {
    Fake fake;
    fake.answers[kFirst] = json(200, body);
    auto listed = fake.list();
    ASSERT_TRUE(listed) << what << ": " << listed.error().text();
    // The body is const, so operator[] cannot add a missing key; each case has to contain
    // droplets.
    EXPECT_EQ(listed->size(), body["droplets"].size()) << what;
    EXPECT_EQ(fake.api.seen().size(), 1u) << what;
  }
}

TEST(DigitalOceanListing, NextLinksAwayFromTheApiHostFailWithoutBeingFollowed) {
  // The third link begins with the API's host name, so a comparison that stopped at the end of
  // that name would accept it. The others vary the scheme, the host, or leave the host out.
  for (const std::string next : {"http://api.digitalocean.com/v2/droplets?page=2", "https://elsewhere.example/v2/droplets?page=2",
                                 "https://api.digitalocean.com.elsewhere.example/x", "HTTPS://elsewhere.example/",
                                 "", "/v2/droplets?page=2", "not a link"}) {
    Fake fake;
    fake.answers[kFirst] = json(200, page({droplet(1, "web")}, next));
    auto listed = fake.list();
    ASSERT_FALSE(listed) << next;
    EXPECT_EQ(CloudError::of(listed.error()), CloudError::unreadable("a next page away from DigitalOcean: " + next));
    ASSERT_EQ(fake.api.seen().size(), 1u) << next;  // neither host heard the second request
  }
}

TEST(DigitalOceanListing, AtMostOneHundredPages) {
  // Both runs read 100 pages. If page 100 still names page 101 the listing fails and the droplets
  // read so far are dropped; if not, all 100 are returned.
  for (const bool lastHasNext : {true, false}) {
    Fake fake;
    fake.answers[kFirst] = json(200, page({droplet(1, "p1")}, link(2)));
    for (int n = 2; n <= 100; ++n)
      fake.answers[target(n)] = json(200, page({droplet(n, fmt::format("p{}", n))},
                                            n < 100 || lastHasNext ? std::optional(link(n + 1)) : std::nullopt));
    auto listed = fake.list();
    // Page 101 is not requested in either run, so the limit is applied before the request.
    EXPECT_EQ(fake.api.seen().size(), 100u);
    if (lastHasNext) {
      ASSERT_FALSE(listed);
      EXPECT_EQ(CloudError::of(listed.error()), CloudError::unreadable("more than 100 pages"));
    } else {
      ASSERT_TRUE(listed) << listed.error().text();
      EXPECT_EQ(listed->size(), 100u);
    }
  }
}

TEST(DigitalOceanListing, AddressesTheFirstOfEachTypeAndOnlyIPv4Literals) {
  Json twoPublic = droplet(1, "two-public");
  // Assigning replaces the whole list droplet() made, so the default addresses are gone.
  twoPublic["networks"]["v4"] = {{{"ip_address", "198.51.100.1"}, {"type", "public"}},
                                 {{"ip_address", "198.51.100.2"}, {"type", "public"}}};
  // A FreeBSD image changes the login user as well as the os: "freebsd" for both, where the other
  // rows have root.
  Json privateOnly = droplet(2, "private-only", {{"distribution", "FreeBSD"}});
  privateOnly["networks"]["v4"] = {{{"ip_address", "10.0.0.2"}, {"type", "private"}}};
  Json odd = droplet(3, "odd", Json::object());
  // The first value is no IPv4 literal and would read as an option on a command line, so it is
  // dropped. "Private" does not match "private", so the second address is dropped too.
  odd["networks"]["v4"] = {{{"ip_address", "-oProxyCommand=touch /tmp/x"}, {"type", "public"}},
                           {{"ip_address", "10.0.0.3"}, {"type", "Private"}}};
  odd.erase("region");
  Fake fake;
  fake.answers[kFirst] = json(200, page({twoPublic, privateOnly, odd}));
  auto listed = fake.list();
  ASSERT_TRUE(listed) << listed.error().text();
  const std::vector<CloudMachine> expected = {
      {"1", "two-public", "198.51.100.1", "", "nyc3", "ubuntu", "root"},
      {"2", "private-only", "", "10.0.0.2", "nyc3", "freebsd", "freebsd"},
      {"3", "odd", "", "", "", "", "root"},
  };
  EXPECT_EQ(*listed, expected);
}

TEST(DigitalOceanListing, FailureAnswers) {
  struct Case {
    HTTPResponse answer;
    CloudError expected;
  };
  // 401 and 403 are refusals and show the API's own message, or the status when the body has none.
  // Other statuses are failures, including 302, which is not followed, and 204, although it is a
  // success code. A 200 of the wrong shape is unreadable, and its message gives the path to the
  // field, counting droplets from 0.
  const Case cases[] = {
      {json(403, {{"id", "forbidden"}, {"message", "You do not have access for the attempted action."}}),
       CloudError::refused("You do not have access for the attempted action.")},
      {json(401, {{"id", "unauthorized"}, {"message", "Unable to authenticate you"}}),
       CloudError::refused("Unable to authenticate you")},
      {{401, {}, ""}, CloudError::refused("HTTP 401")},
      {{500, {{"Content-Type", "text/html"}}, "<html><body><h1>500 Internal Server Error</h1>"},
       CloudError::failed("DigitalOcean answered: HTTP 500")},
      {json(429, {{"id", "too_many_requests"}, {"message", "API Rate limit exceeded."}}),
       CloudError::failed("DigitalOcean answered: API Rate limit exceeded.")},
      {{302, {{"Location", "https://elsewhere.example/v2/droplets"}}, ""}, CloudError::failed("DigitalOcean answered: HTTP 302")},
      {json(204, Json::object()), CloudError::failed("DigitalOcean answered: HTTP 204")},
      {{200, {}, "<html>maintenance</html>"}, CloudError::unreadable("the page is not JSON")},
      {json(200, {{"links", Json::object()}}), CloudError::unreadable("droplets is missing")},
      {json(200, page({droplet(1, "fine"), Json{{"id", 2}, {"name", "no-networks"}}})),
       CloudError::unreadable("droplets[1].networks is missing")},
      {json(200, page({Json{{"id", "3"}, {"name", "x"}, {"networks", {{"v4", Json::array()}}}}})),
       CloudError::unreadable("droplets[0].id is not an integer")},
      {json(200, page({Json{{"id", 3}, {"name", "x"}, {"networks", {{"v4", Json::array()}}}, {"region", {{"slug", 1}}}}})),
       CloudError::unreadable("droplets[0].region.slug is not a string")},
  };
  for (const auto& c : cases) {
    Fake fake;
    fake.answers[kFirst] = c.answer;
    auto listed = fake.list();
    ASSERT_FALSE(listed) << c.expected.message;
    EXPECT_EQ(CloudError::of(listed.error()), c.expected) << listed.error().text();
    EXPECT_EQ(listed.error().text().find(kToken), std::string::npos);
    // Holds for 429 and 500 too, where a retry might be expected.
    EXPECT_EQ(fake.api.seen().size(), 1u) << "no retry: " << c.expected.message;
  }
}

TEST(DigitalOceanListing, TheTransportsFailureComesThroughUnchanged) {
  Fake fake;
  auto transport = fake.api.transport();
  auto context = base::Context::withCancel(base::Context::background());
  // Cancelled before machines() is called, so the failure does not depend on timing.
  context.cancel();
  auto listed = DigitalOcean(kToken, transport, context).machines();
  ASSERT_FALSE(listed);
  // No CloudError is found inside: the transport's error is passed on as it is, not wrapped as an
  // answer from DigitalOcean.
  EXPECT_FALSE(CloudError::of(listed.error()));
  EXPECT_EQ(listed.error().text(), base::kContextCanceled);
}

}  // namespace
}  // namespace norvo::cloud
