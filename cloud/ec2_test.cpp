/*
 * Runs the EC2 listing against a fake that hands each call to a handler written in the test and
 * counts bad signatures. list() builds the client and reads the given regions; the tests then
 * compare the machines, the exact form bodies sent, or the error. Several tests hold answers back
 * with condition variables, to show how many regions are read at once and that a failure or a
 * cancellation ends requests still waiting. Their long waits are upper bounds that a correct
 * listing does not reach.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cloud/providers.h"
#include "cloud/testing/ec2_fake.h"

namespace norvo::cloud {
namespace {

using namespace std::chrono_literals;
using testing::Ec2Call;
using testing::Ec2Fake;
using testing::Image;
using testing::Instance;
using testing::ec2Error;
using testing::imagesAnswer;
using testing::instancesAnswer;
using testing::regionsAnswer;

// An empty list of regions makes machines() ask DescribeRegions first. The clock is the real one,
// so signatures carry the current time.
base::Result<std::vector<CloudMachine>> list(Ec2Fake& fake, const std::vector<std::string>& regions,
                                             const char* secret = Ec2Fake::kSecret) {
  auto transport = fake.transport();
  return EC2(Ec2Fake::kKey, secret, transport, [] { return std::chrono::system_clock::now(); }).machines(regions);
}

// An empty region keeps the calls of all regions. Entries read "eu-west-1 DescribeInstances", in
// the order of the calls.
std::vector<std::string> actions(const std::vector<Ec2Call>& calls, const std::string& region = "") {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (region.empty() || c.region == region) out.push_back(c.region + " " + c.action);
  return out;
}

// A region without instances has no image ids, so DescribeInstances is the only action it should
// see; others get an error.
HTTPResponse emptyRegion(const Ec2Call& call) {
  if (call.action == "DescribeInstances") return instancesAnswer({});
  return ec2Error(400, "InvalidAction", "unexpected " + call.action);
}

TEST(EC2Listing, InstancesOfOneRegion) {
  // Fields left out take the fake's defaults: i-run and i-stopped share one image and one pair of
  // addresses. The last two have states the listing drops.
  const std::vector<Instance> reservation1 = {
      {.id = "i-run", .nameTag = "web-1"},
      {.id = "i-stopped", .state = "stopped", .nameTag = "db"},  // still carries ipAddress
      {.id = "i-gone", .state = "terminated"},
      {.id = "i-going", .state = "shutting-down"},
  };
  // These cover the fallbacks: no Name tag, an empty Name tag, and an empty state. ami-unknown is
  // missing from the image answer below.
  const std::vector<Instance> reservation2 = {
      {.id = "i-nameless", .imageId = "ami-win", .ip = "", .platform = "windows"},
      {.id = "i-blank-name", .state = "pending", .imageId = "ami-rhel", .nameTag = ""},
      {.id = "i-no-state", .state = "", .imageId = "ami-unknown"},
  };
  Ec2Fake fake([&](const Ec2Call& call) {
    // The first token contains characters that a form body must escape. The second is only white
    // space, which trims to nothing and ends the paging.
    if (call.action == "DescribeInstances" && !call.parameters.contains("NextToken"))
      return instancesAnswer({reservation1}, "eyJ2Ijoi+Mi/Is==");
    if (call.action == "DescribeInstances") return instancesAnswer({reservation2}, "  \n ");
    if (call.action == "DescribeImages")
      return imagesAnswer({{"ami-0abcdef1234567890", "ubuntu/images/hvm-ssd/ubuntu-jammy-22.04-amd64-server-20240301"},
                           {"ami-rhel", "RHEL-9.3.0_HVM-20240117-x86_64-49-Hourly2-GP3"},
                           {"ami-win", "Windows_Server-2022-English-Full-Base-2024.03.13", "windows"}});
    return ec2Error(400, "InvalidAction", "unexpected");
  });
  auto listed = list(fake, {"eu-west-1"});
  ASSERT_TRUE(listed) << listed.error().text();
  // Five of the seven instances remain. Only i-run and i-nameless are running and so have
  // addresses, and i-nameless was given no public one. Without image facts or a platform,
  // i-no-state gets an empty os and the user ec2-user.
  const std::vector<CloudMachine> expected = {
      {"i-run", "web-1", "54.194.252.215", "10.0.0.12", "eu-west-1", "ubuntu", "ubuntu"},
      {"i-stopped", "db", "", "", "eu-west-1", "ubuntu", "ubuntu"},
      {"i-nameless", "i-nameless", "", "10.0.0.12", "eu-west-1", "windows", "Administrator"},
      {"i-blank-name", "i-blank-name", "", "", "eu-west-1", "rhel", "ec2-user"},
      {"i-no-state", "i-no-state", "", "", "eu-west-1", "", "ec2-user"},
  };
  EXPECT_EQ(*listed, expected);

  const auto calls = fake.calls();
  ASSERT_EQ(actions(calls), (std::vector<std::string>{"eu-west-1 DescribeInstances", "eu-west-1 DescribeInstances",
                                                      "eu-west-1 DescribeImages"}));
  EXPECT_EQ(calls[0].body, "Action=DescribeInstances&MaxResults=1000&Version=2016-11-15");
  // In the token + becomes %2B, / becomes %2F and = becomes %3D. The second request repeats
  // MaxResults.
  EXPECT_EQ(calls[1].body,
            "Action=DescribeInstances&MaxResults=1000&NextToken=eyJ2Ijoi%2BMi%2FIs%3D%3D&Version=2016-11-15");
  // Four ids for five instances: the image that i-run and i-stopped share is asked for once, and
  // the ids are sorted rather than in order of appearance.
  EXPECT_EQ(calls[2].body,
            "Action=DescribeImages&ImageId.1=ami-0abcdef1234567890&ImageId.2=ami-rhel&ImageId.3=ami-unknown&"
            "ImageId.4=ami-win&Version=2016-11-15");
  EXPECT_EQ(fake.badSignatures(), 0);
}

TEST(EC2Listing, OneImageIsOneParameterAndARefusedDescribeImagesFallsBackToThePlatform) {
  for (const bool refuse : {false, true}) {
    Ec2Fake fake([&](const Ec2Call& call) {
      if (call.action == "DescribeInstances")
        return instancesAnswer({{{.id = "i-a"}, {.id = "i-b", .platform = "Windows"}}});
      if (refuse) return ec2Error(403, "UnauthorizedOperation", "You are not authorized to perform this operation.");
      return imagesAnswer({{"ami-0abcdef1234567890", "al2023-ami-2023.3.20240304.0-kernel-6.1-x86_64"}});
    });
    auto listed = list(fake, {"us-east-1"});
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(listed->size(), 2u);
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].body, "Action=DescribeImages&ImageId.1=ami-0abcdef1234567890&Version=2016-11-15");
    if (refuse) {
      // The extra parentheses keep the commas inside the braces from being read as separators
      // between the macro's arguments.
      EXPECT_EQ((MachineSystem{(*listed)[0].os, (*listed)[0].user}), (MachineSystem{"", "ec2-user"}));
      EXPECT_EQ((MachineSystem{(*listed)[1].os, (*listed)[1].user}), (MachineSystem{"windows", "Administrator"}));
    } else {
      EXPECT_EQ((*listed)[0].os, "amzn");
      EXPECT_EQ((*listed)[1].os, "amzn");  // the image's facts win over the instance's own platform
    }
  }
}

TEST(EC2Listing, NamedRegionsKeepTheirOrderAndAreReadOnce) {
  // The first region named is the slowest and us-east-1 does not wait at all, so the answers tend
  // to arrive in the reverse of the order expected below.
  const std::map<std::string, std::chrono::milliseconds> delay = {{"ap-southeast-2", 600ms}, {"eu-west-1", 300ms}};
  Ec2Fake fake([&](const Ec2Call& call) {
    if (auto d = delay.find(call.region); d != delay.end()) std::this_thread::sleep_for(d->second);
    return instancesAnswer({{{.id = "i-" + call.region, .imageId = "", .nameTag = call.region}}});
  });
  auto listed = list(fake, {"ap-southeast-2", "eu-west-1", "us-east-1", "eu-west-1"});
  ASSERT_TRUE(listed) << listed.error().text();
  std::vector<std::string> names;
  for (const auto& m : *listed) names.push_back(m.name + "@" + m.region);
  EXPECT_EQ(names, (std::vector<std::string>{"ap-southeast-2@ap-southeast-2", "eu-west-1@eu-west-1",
                                             "us-east-1@us-east-1"}));
  const auto calls = fake.calls();
  // One request for each distinct region.
  EXPECT_EQ(calls.size(), 3u);  // no DescribeRegions, no DescribeImages without image ids, eu-west-1 once
}

TEST(EC2Listing, EnabledRegionsComeFromDescribeRegionsAndAreCheckedBeforeUse) {
  struct Case {
    std::vector<std::string> enabled;
    std::optional<CloudError> error;
    std::size_t requests;
  };
  // The count is one DescribeRegions plus one DescribeInstances per region: two regions make 3. In
  // the last case it stays 1, because every name is checked before any region is asked, so the
  // valid eu-north-1 is not read either.
  const Case cases[] = {
      {{}, std::nullopt, 1},
      {{"eu-north-1", "ap-south-1"}, std::nullopt, 3},
      {{"eu-north-1", "attacker.example/x?"}, CloudError::failed("not a region name: attacker.example/x?"), 1},
  };
  for (const auto& c : cases) {
    Ec2Fake fake([&](const Ec2Call& call) {
      if (call.action == "DescribeRegions") return regionsAnswer(c.enabled);
      // The empty image id keeps DescribeImages out of the count.
      return instancesAnswer({{{.id = "i-1", .imageId = ""}}});
    });
    auto listed = list(fake, {});
    const auto calls = fake.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].region + " " + calls[0].body, "us-east-1 Action=DescribeRegions&Version=2016-11-15");
    EXPECT_EQ(calls.size(), c.requests);
    if (c.error) {
      ASSERT_FALSE(listed);
      EXPECT_EQ(CloudError::of(listed.error()), c.error);
    } else {
      ASSERT_TRUE(listed) << listed.error().text();
      // Each region answers with one instance, so there are as many machines as regions, in the
      // order DescribeRegions gave.
      EXPECT_EQ(listed->size(), c.enabled.size());
      for (std::size_t i = 0; i < listed->size(); ++i) EXPECT_EQ((*listed)[i].region, c.enabled[i]);
    }
  }
}

TEST(EC2Listing, SixRegionsAtOnceAndTheSeventhAfterOneEnds) {
  std::mutex mu;
  std::condition_variable arrived;
  // Guarded by mu, because the handler runs for several requests at once. ended is atomic since it
  // is raised outside the lock.
  std::vector<int> endedBefore;  // per request, how many had ended when it arrived
  std::atomic<int> ended{0};
  Ec2Fake fake([&](const Ec2Call&) {
    {
      std::unique_lock lock(mu);
      endedBefore.push_back(ended.load());
      arrived.notify_all();
      // Each request is held until six are in, however slowly the machine
      // starts them; a listing that allowed fewer at once waits out the bound.
      arrived.wait_for(lock, 20s, [&] { return endedBefore.size() >= 6; });
    }
    // A seventh that did not wait for one of them to end has this while to show.
    std::this_thread::sleep_for(400ms);
    ++ended;
    // No instances means no DescribeImages, so eight regions make exactly eight entries.
    return instancesAnswer({});
  });
  const std::vector<std::string> eight(testing::kRegions.begin(), testing::kRegions.begin() + 8);
  auto listed = list(fake, eight);
  ASSERT_TRUE(listed) << listed.error().text();
  // Fewer than six would mean the workers are not all used, and more that the limit is not kept.
  EXPECT_EQ(fake.api().mostInFlight(), 6);
  ASSERT_EQ(endedBefore.size(), 8u);
  std::sort(endedBefore.begin(), endedBefore.end());
  // Index 5 is the sixth smallest value; being 0, it proves that six requests arrived before any
  // had ended.
  EXPECT_EQ(endedBefore[5], 0);  // the first six met before any ended
  EXPECT_GE(endedBefore[6], 1);
  EXPECT_GE(endedBefore[7], 1);
}

TEST(EC2Listing, ErrorAnswers) {
  struct Case {
    const char* action;  // the action that answers badly; the others succeed
    HTTPResponse answer;
    CloudError expected;
  };
  // In the first case the unclosed <br> breaks the XML, so the answer is unreadable and its 503 is
  // not mentioned. Refusals show only code and message, while other errors also name the action
  // and region. An empty message leaves no trailing colon, and an answer without an Errors element
  // falls back to its status. The DescribeImages cases show that only a refusal there is forgiven.
  const Case cases[] = {
      {"DescribeInstances", {503, {{"Content-Type", "text/html"}}, "<html><body><p>Service Unavailable<br></body></html>"},
       CloudError::unreadable("DescribeInstances in eu-west-1: The answer could not be read: mismatched tag")},
      {"DescribeInstances", ec2Error(401, "AuthFailure", "AWS was not able to validate the provided access credentials"),
       CloudError::refused("AuthFailure: AWS was not able to validate the provided access credentials")},
      {"DescribeInstances", ec2Error(401, "OptInRequired", "You are not subscribed to this service."),
       CloudError::refused("OptInRequired: You are not subscribed to this service.")},
      {"DescribeInstances", ec2Error(400, "InvalidParameterValue", "Value (x) for parameter MaxResults is invalid."),
       CloudError::failed("AWS answered DescribeInstances in eu-west-1 with InvalidParameterValue: Value (x) for "
                          "parameter MaxResults is invalid.")},
      {"DescribeInstances", ec2Error(400, "RequestLimitExceeded", ""),
       CloudError::failed("AWS answered DescribeInstances in eu-west-1 with RequestLimitExceeded")},
      {"DescribeInstances", {500, {}, "<Response><RequestID>x</RequestID></Response>"},
       CloudError::failed("AWS answered DescribeInstances in eu-west-1 with HTTP 500")},
      {"DescribeImages", ec2Error(500, "InternalError", "An internal error has occurred."),
       CloudError::failed("AWS answered DescribeImages in eu-west-1 with InternalError: An internal error has occurred.")},
      {"DescribeImages", {200, {}, ""}, CloudError::unreadable("DescribeImages in eu-west-1: The answer could not be read: "
                                                               "no element found")},
  };
  for (const auto& c : cases) {
    Ec2Fake fake([&](const Ec2Call& call) {
      if (call.action == c.action) return c.answer;
      if (call.action == "DescribeImages") return imagesAnswer({});
      // The instance keeps its default image id; without one, DescribeImages would not be asked
      // and its cases could not fail.
      return instancesAnswer({{{.id = "i-1"}}});
    });
    auto listed = list(fake, {"eu-west-1"});
    ASSERT_FALSE(listed) << c.expected.message;
    EXPECT_EQ(CloudError::of(listed.error()), c.expected) << listed.error().text();
    // The secret must not reach an error text, whatever the answer was.
    EXPECT_EQ(listed.error().text().find(Ec2Fake::kSecret), std::string::npos);
  }
}

TEST(EC2Listing, AHundredPagesWithATokenFail) {
  // Every page promises another, so only the limit can end the loop.
  Ec2Fake fake([](const Ec2Call&) { return instancesAnswer({{{.id = "i-1"}}}, "more"); });
  auto listed = list(fake, {"sa-east-1"});
  ASSERT_FALSE(listed);
  EXPECT_EQ(CloudError::of(listed.error()), CloudError::unreadable("more than 100 pages"));
  // The failure comes before the image lookup, so all 100 calls are DescribeInstances.
  EXPECT_EQ(fake.calls().size(), 100u);
}

// Answers from outside are bounded before they are walked: one nested far
// past any real answer, and ones longer than the cap (with its length given
// ahead, and in chunks without one), each fail with a clear error.
TEST(EC2Listing, AnAnswerTooDeepOrTooLongFailsClearly) {
  // Built as balanced tags, so depth is the only thing wrong with it. Code that recursed once per
  // level could run out of stack here.
  std::string deep = "<DescribeInstancesResponse>";
  for (int i = 0; i < 400000; ++i) deep += "<a>";
  for (int i = 0; i < 400000; ++i) deep += "</a>";
  deep += "</DescribeInstancesResponse>";
  // Well-formed and within every other bound, only too long.
  std::string padded = instancesAnswer({{{.id = "i-1"}}}).body;
  // White space between elements does not change the meaning. The body ends up longer than the cap
  // by its own original length.
  padded.insert(padded.find("<reservationSet>"), std::string(kMaxAnswerBytes, ' '));
  struct Case {
    const char* what;
    HTTPResponse answer;
    CloudError expected;
  };
  // The messages about length name neither action nor region: they come from sending the request,
  // and query() adds those names only to parse errors.
  const Case cases[] = {
      {"deep", {200, {}, deep},
       CloudError::unreadable("DescribeInstances in eu-west-1: The answer could not be read: it nests deeper than 32 "
                              "elements")},
      {"long", {200, {}, padded}, CloudError::unreadable("it is longer than 32 MB")},
      {"long, chunked", {200, {{"Transfer-Encoding", "chunked"}}, padded},
       CloudError::unreadable("it is longer than 32 MB")},
  };
  for (const auto& c : cases) {
    Ec2Fake fake([&](const Ec2Call& call) {
      if (call.action == "DescribeInstances") return c.answer;
      return imagesAnswer({});
    });
    auto listed = list(fake, {"eu-west-1"});
    ASSERT_FALSE(listed) << c.what;
    EXPECT_EQ(CloudError::of(listed.error()), c.expected) << c.what << ": " << listed.error().text();
  }
  // Just under the cap is read.
  std::string fits = instancesAnswer({{{.id = "i-1"}}}).body;
  // The padding is the cap less the body's own length, so the total is exactly kMaxAnswerBytes and
  // the cap itself is still accepted.
  fits.insert(fits.find("<reservationSet>"), std::string(kMaxAnswerBytes - fits.size(), ' '));
  Ec2Fake fake([&](const Ec2Call& call) {
    if (call.action == "DescribeInstances") return HTTPResponse{200, {{"Transfer-Encoding", "chunked"}}, fits};
    return imagesAnswer({});
  });
  auto listed = list(fake, {"eu-west-1"});
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(listed->size(), 1u);
}

TEST(EC2Listing, AFailingRegionEndsTheOthersRequests) {
  std::mutex mu;
  std::condition_variable release;
  bool released = false;
  std::optional<std::chrono::steady_clock::time_point> failedAt;
  Ec2Fake fake([&](const Ec2Call& call) {
    // The pause gives the other five workers time to send their requests, so that six calls are
    // recorded. This region has to be among the first six of kRegions, because the requests held
    // below keep later ones from starting.
    if (call.region == "us-west-1") {
      std::this_thread::sleep_for(100ms);
      std::lock_guard lock(mu);
      failedAt = std::chrono::steady_clock::now();
      return ec2Error(401, "OptInRequired", "You are not subscribed to this service.");
    }
    std::unique_lock lock(mu);
    // Held until the test lets go, at most 20 s. A listing that waited for these answers would
    // miss the 10 s bound below.
    release.wait_for(lock, 20s, [&] { return released; });
    return instancesAnswer({{{.id = "i-held"}}});
  });
  const std::vector<std::string> eight(testing::kRegions.begin(), testing::kRegions.begin() + 8);
  auto listed = list(fake, eight);
  const auto ended = std::chrono::steady_clock::now();
  {
    // Done before the assertions: a failing ASSERT returns at once and would leave the handlers
    // waiting out their bound.
    std::lock_guard lock(mu);
    released = true;
  }
  release.notify_all();
  // Must hold before failedAt is dereferenced below.
  ASSERT_TRUE(failedAt);
  ASSERT_FALSE(listed);
  // The region's own error is reported, not the cancellations it caused in the others.
  EXPECT_EQ(CloudError::of(listed.error()), CloudError::refused("OptInRequired: You are not subscribed to this service."));
  EXPECT_LT(ended - *failedAt, 10s);  // the held requests were ended, not awaited for 20 s
  EXPECT_EQ(fake.calls().size(), 6u);  // the seventh and eighth regions never started
}

TEST(EC2Listing, ACancelledListingEndsItsRequests) {
  std::mutex mu;
  std::condition_variable changed;
  // Both flags share one mutex and one condition variable, so each waiter tests its own flag and
  // sleeps on when the other one changed.
  bool asked = false, released = false;
  // The region answers only when the test lets it go, long after the bound below.
  Ec2Fake fake([&](const Ec2Call&) {
    std::unique_lock lock(mu);
    asked = true;
    changed.notify_all();
    changed.wait_for(lock, 30s, [&] { return released; });
    return instancesAnswer({});
  });
  auto transport = fake.transport();
  auto context = base::Context::withCancel(base::Context::background());
  // Waits until a request is being handled, so the cancellation meets one in flight rather than a
  // listing not yet started. As a jthread declared after the mutex and the context, it is joined
  // before they go away.
  std::jthread canceller([&] {
    std::unique_lock lock(mu);
    changed.wait_for(lock, 30s, [&] { return asked; });
    context.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto listed = EC2(Ec2Fake::kKey, Ec2Fake::kSecret, transport, [] { return std::chrono::system_clock::now(); }, context)
                    .machines({"us-east-1", "us-east-2"});
  // Below the handler's 30 s, so waiting for the answer cannot pass.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  {
    std::lock_guard lock(mu);
    // Lets the held handlers return early, before an assertion can leave the test.
    released = true;
  }
  changed.notify_all();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(), base::kContextCanceled);
}

TEST(EC2Listing, BotocoreTurnsDownAWrongSecret) {
  // With a good signature this handler gives an empty listing, so the failure can only come from
  // the signature check.
  Ec2Fake fake(emptyRegion);
  auto listed = list(fake, {"eu-west-1"}, "not-the-secret");
  ASSERT_FALSE(listed);
  const auto error = CloudError::of(listed.error());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, CloudError::Kind::kRefused);
  // Only the code at the front is fixed; the rest of the message is free to vary.
  EXPECT_TRUE(error->message.starts_with("SignatureDoesNotMatch: ")) << error->message;
  EXPECT_EQ(listed.error().text().find("not-the-secret"), std::string::npos);
  // One region and one bad signature: the refused request was not sent again.
  EXPECT_EQ(fake.badSignatures(), 1);
}

}  // namespace
}  // namespace norvo::cloud
