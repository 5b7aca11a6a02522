// The sender against the relay stand-in over TLS, on a clock the tests drive.
#include "engine/host/push/sender.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/host/names/detail/hosts_file.h"
#include "engine/host/names/name_lookup.h"
#include "engine/host/push/testing/sender_rig.h"

namespace norvo::push {
namespace {

using namespace std::chrono_literals;
using testing::SenderRig;

// Every registration in these tests is added under this one tag, so its state file is this name
// plus ".state", and adding it a second time within a test stands for a repeated `push add`.
constexpr const char* kTag = "phone-0001";

// Flattens each post to "state:text" in the order of arrival, so one comparison checks what was
// sent, what was not and in which order. A missing state shows as "?" and a missing text as
// nothing.
std::vector<std::string> states(const std::vector<base::Json>& posts) {
  std::vector<std::string> out;
  for (const auto& p : posts) out.push_back(p["notification"].value("state", "?") + ":" + p["notification"].value("text", ""));
  return out;
}

// One scenario: the registration's events and owners are fixed before the sender starts, then
// `run` drives the clock, the view and the notices.
struct HoldCase {
  const char* name;
  Events events;
  std::vector<std::string> owners;
  std::function<void(SenderRig&)> run;
};

// The cases rest on what `give` and `advance` return: how long the loop will now sleep, or kRests
// when it holds nothing. A wait of the wrong length therefore fails even where the posts come out
// right.
TEST(SenderIntegration, HoldsSpacesAndDropsNoticesAsTheShellAndItsWatchersGo) {
  Events looksAway = testing::allEvents();
  looksAway.whenLooking = "send";
  Events noCommands = testing::allEvents();
  noCommands.commandSeconds = 0;
  const HoldCase cases[] = {
      {"a command shorter than command_seconds is not held", testing::allEvents(), {},
       [](SenderRig& r) {
         // kRests tells a notice that was refused from one that is merely waiting; an empty list
         // of posts would look the same for both.
         EXPECT_EQ(r.give(testing::commandNotice("make", 5s)), testing::kRests) << "nothing held";
         r.give(testing::commandNotice("make test", 10s));
         // Ten seconds is enough and five is not, so the threshold in these events lies above 5 s
         // and no higher than 10 s.
         EXPECT_EQ(states(r.posts()), std::vector<std::string>{"command:make test"});
       }},
      {"command_seconds 0 sends no command notice", noCommands, {},
       [](SenderRig& r) {
         // Zero turns command notices off; it is not a threshold that every command passes, so
         // even an hour's command stays silent.
         r.give(testing::commandNotice("make", 3600s));
         EXPECT_TRUE(r.posts().empty());
       }},
      {"a newer done replaces the held one", testing::allEvents(), {},
       [](SenderRig& r) {
         r.give(testing::blockedNotice());
         // The blocked notice was tried at 0 s and kInterval is 10 s, so a done given in the same
         // instant is due at 10 s.
         EXPECT_EQ(r.give(testing::doneNotice("first")), 10s) << "spaced after the last try";
         r.advance(2s);
         // The second done takes over the first one's due time: 10 - 2 = 8 s. Were it spaced
         // afresh, a shell that finishes often could put off its notice again and again.
         EXPECT_EQ(r.give(testing::doneNotice("second")), 8s) << "in the first one's place";
         r.advance(8s);
         EXPECT_EQ(states(r.posts()), (std::vector<std::string>{"blocked:may I run rm?", "done:second"}));
       }},
      {"notify keeps its distance, blocked goes at once", testing::allEvents(), {},
       [](SenderRig& r) {
         r.give(testing::blockedNotice("one"));
         r.advance(3s);
         // The last try was at 0 s and it is now 3 s, so the notify is due at 10 s, 7 s away.
         EXPECT_EQ(r.give(testing::notifyNotice("Build", "green")), 7s);
         r.give(testing::blockedNotice("two"));
         EXPECT_EQ(r.posts().size(), 2u);
         r.advance(7s);
         // "two" left at 3 s and overtook the waiting notify. The notify still goes at 10 s: its
         // due time was set when it was held, and the post at 3 s does not push it to 13 s.
         EXPECT_EQ(states(r.posts()), (std::vector<std::string>{"blocked:one", "blocked:two", "notify:Build: green"}));
       }},
      {"while a device looks, blocked waits and notify is dropped", testing::allEvents(), {},
       [](SenderRig& r) {
         r.view.setLooking(true);
         // The blocked notice is kept, and the wait is kLookEvery: the loop asks the view again
         // after 5 s.
         EXPECT_EQ(r.give(testing::blockedNotice()), 5s);
         EXPECT_EQ(r.advance(5s), 5s) << "looks again every 5 s";
         // The 5 s are the blocked notice's next look, so this alone does not show the notify
         // gone; the single post at the end of the case does.
         EXPECT_EQ(r.give(testing::notifyNotice("Build", "green")), 5s) << "the notify is gone";
         EXPECT_TRUE(r.posts().empty());
         r.view.setLooking(false);
         // Nothing wakes the loop when the device stops looking, so the notice leaves at the next
         // look, up to 5 s later.
         r.advance(5s);
         EXPECT_EQ(states(r.posts()), std::vector<std::string>{"blocked:may I run rm?"});
       }},
      {"a blocked notice looked at for an hour is dropped", testing::allEvents(), {},
       [](SenderRig& r) {
         r.view.setLooking(true);
         r.give(testing::blockedNotice());
         // The hour counts from when the notice was first held, not from the latest look. kRests
         // shows that nothing is held any more.
         EXPECT_EQ(r.advance(kHoldFor), testing::kRests);
         // With nobody looking, a notice that was still held would go out at the next look, so the
         // empty list below proves it was dropped.
         r.view.setLooking(false);
         r.advance(5s);
         EXPECT_TRUE(r.posts().empty());
       }},
      {"when_looking send sends while a device looks", looksAway, {},
       [](SenderRig& r) {
         r.view.setLooking(true);
         // The notify has to come first: with no earlier try it goes at once, and the blocked one
         // is not spaced. The other way round the notify would be held for 10 s, and only one post
         // would be there to count.
         r.give(testing::notifyNotice("Build", "green"));
         r.give(testing::blockedNotice());
         EXPECT_EQ(r.posts().size(), 2u);
       }},
      {"a done whose shell works again is dropped", testing::allEvents(), {},
       [](SenderRig& r) {
         // This first post makes the done wait out the 10 s interval, which leaves time for the
         // shell's state to change while it is held.
         r.give(testing::notifyNotice("", "first"));
         r.give(testing::doneNotice());
         // The state is looked at again when the done falls due, so a shell back at work by then
         // cancels it.
         r.view.setState("working");
         r.advance(10s);
         EXPECT_EQ(states(r.posts()), std::vector<std::string>{"notify:first"});
       }},
      {"owners against the device that started the shell", testing::allEvents(), {"D1"},
       [](SenderRig& r) {
         r.view.setStartedBy(keeper::Who{"tablet", "D2"});
         r.give(testing::blockedNotice("not mine"));
         r.view.setStartedBy(keeper::Who{"phone", "D1"});
         r.give(testing::blockedNotice("mine"));
         EXPECT_EQ(r.view.askedOwners(), std::vector<std::string>{"D1"}) << "only the owners' looking counts";
         // An unknown starter does not shut the owners out: the notice is sent, as missing a
         // question would be worse than an extra one.
         r.view.setStartedBy(std::nullopt);
         r.give(testing::blockedNotice("nobody knows"));
         EXPECT_EQ(states(r.posts()), (std::vector<std::string>{"blocked:mine", "blocked:nobody knows"}));
       }},
  };
  // Each case gets its own rig, so spacing, held notices and state files from one case cannot
  // shift the waits of the next.
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    SenderRig r;
    r.add(kTag, r.relay().address("good"), c.events, c.owners);
    r.start();
    c.run(r);
    for (const auto& p : r.posts()) EXPECT_TRUE(p["signature_ok"].get<bool>()) << p.dump();
  }
}

struct AnswerCase {
  const char* name;
  std::function<void(SenderRig&)> run;
};

// `script` sets the relay's answer before the notice is given. The cases then check the number of
// posts together with the wait, because a retry at once and no retry at all both end in kRests.
TEST(SenderIntegration, ActsOnTheRelaysAnswers) {
  const std::string stateFile = std::string(kTag) + ".state";
  const AnswerCase cases[] = {
      {"429 with Retry-After",
       [](SenderRig& r) {
         r.script(429, {{"Retry-After", "30"}});
         // The relay's 30 s replace the sender's own first delay, kBackoff, which would give 15 s.
         EXPECT_EQ(r.give(testing::blockedNotice()), 30s);
         r.advance(30s);
         EXPECT_EQ(r.posts().size(), 2u);
       }},
      {"one retry after a 401",
       [](SenderRig& r) {
         r.script(401);
         // The second try follows at once, within the same `give`, and its outcome is final: the
         // loop rests with two posts made and none due.
         EXPECT_EQ(r.give(testing::blockedNotice()), testing::kRests);
         EXPECT_EQ(r.posts().size(), 2u);
       }},
      {"404 pauses the registration, and a week of them gives up",
       [&](SenderRig& r) {
         r.script(404);
         // Taken before the notice; the clock moves only when a test moves it, so the state file
         // must hold exactly this second.
         const std::int64_t t0 = r.nowSeconds();
         r.give(testing::blockedNotice());
         State s = loadState(kTag);
         EXPECT_EQ(s.unknownSince, t0);
         // The first pause is kUnknownWaitMin, 60 s.
         EXPECT_EQ(s.nextTry, t0 + 60);
         r.advance(30s);
         r.give(testing::blockedNotice());
         EXPECT_EQ(r.posts().size(), 1u) << "no request within the minute";
         // It is now 7 days and 30 s since the first 404, past kUnknownGiveUp. Time alone gives
         // nothing up: it takes the next try, answered with another 404, to set givenUp.
         r.advance(7 * 24h);
         r.give(testing::blockedNotice());
         EXPECT_EQ(r.posts().size(), 2u);
         EXPECT_TRUE(loadState(kTag).givenUp);
         // Two hours exceed the longest pause, kUnknownWaitMax (one hour), so the silence that
         // follows can come only from givenUp and not from a nextTry still ahead.
         r.advance(2h);
         r.give(testing::blockedNotice());
         EXPECT_EQ(r.posts().size(), 2u) << "given up";
         r.add(kTag, r.relay().address("good"), testing::allEvents());
         r.give(testing::blockedNotice());
         EXPECT_EQ(r.posts().size(), 3u) << "until the next push add";
       }},
      {"a 202 after a 404 clears the state",
       [&](SenderRig& r) {
         r.script(404);
         r.give(testing::blockedNotice());
         // One second past the 60 s pause; any earlier and the second notice would be skipped
         // without a request, leaving the state as it was.
         r.advance(61s);
         r.script(202);
         r.give(testing::blockedNotice());
         EXPECT_EQ(r.posts().size(), 2u);
         // Success empties the state but keeps its file. The "?" makes a missing file fail here
         // too.
         EXPECT_EQ(readPrivate(r.folder.at(stateFile)).value_or("?"), "{}");
       }},
      {"410 forgets the registration",
       [&](SenderRig& r) {
         r.script(410);
         r.give(testing::blockedNotice());
         EXPECT_FALSE(std::filesystem::exists(r.folder.at(std::string(kTag) + ".json")));
         EXPECT_FALSE(std::filesystem::exists(r.folder.at(stateFile)));
       }},
      {"a redirect is not followed",
       [](SenderRig& r) {
         r.script(302, {{"Location", "/elsewhere"}});
         // A 302 ends the notice like other final answers: no retry is held, and the Location is
         // not asked for by any kind of request, which is why all requests are searched below and
         // not just the posts.
         EXPECT_EQ(r.give(testing::blockedNotice()), testing::kRests);
         EXPECT_EQ(r.posts().size(), 1u);
         for (const auto& q : r.requests()) EXPECT_NE(q["path"], "/elsewhere");
       }},
      {"a relay clock 100 s ahead",
       [](SenderRig& r) {
         // The third argument puts the relay's clock 100 s ahead of the rig's.
         r.script(202, base::Json::object(), 100);
         r.give(testing::blockedNotice());
         const auto all = r.requests();
         // With the offset still unknown, the sender asks for the time first, so that even its
         // first post is signed with the relay's time.
         ASSERT_EQ(all.size(), 2u);
         EXPECT_EQ(all[0]["path"], "/v1/time");
         EXPECT_EQ(all[1]["time"], std::to_string(r.nowSeconds() + 100));
         // The time sealed into the notification carries the same offset as the signed one.
         EXPECT_EQ(all[1]["notification"]["at"], r.nowSeconds() + 100);
         EXPECT_TRUE(r.sender->knowsTime(r.relay().address("good")));
       }},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    SenderRig r;
    r.add(kTag, r.relay().address("good"), testing::allEvents());
    r.start();
    c.run(r);
  }
}

TEST(SenderIntegration, BacksOffWhileTheNetworkIsDownAndGivesUpAfterTenMinutes) {
  SenderRig r(false);
  r.add(kTag, testing::closedRelay(), testing::allEvents());
  r.start();
  std::vector<std::int64_t> tries = {0};
  std::chrono::seconds wait = r.give(testing::blockedNotice());
  // Goes from wait to wait until the next try would fall at or after 600 s. The kRests that ends
  // the tries must itself be at least 135 s, since the last try is at 465 s.
  while (tries.back() + wait.count() < kGiveUp / 1s) {
    tries.push_back(tries.back() + wait.count());
    wait = r.advance(wait);
  }
  // The delays double from kBackoff: 15, 30, 60, 120 and 240 s add up to 15, 45, 105, 225 and 465.
  // The next would be 480 s, landing at 945 s, so the notice is dropped right after the try at 465
  // s and not held until the ten minutes are over.
  EXPECT_EQ(tries, (std::vector<std::int64_t>{0, 15, 45, 105, 225, 465}));
  EXPECT_EQ(wait, testing::kRests) << "the try after 465 s would fall past 10 minutes";
}

TEST(SenderIntegration, SealsWhatHappenedForTheDevice) {
  SenderRig r;
  const std::string keyId = r.add(kTag, r.relay().address("good"), testing::allEvents());
  SenderOptions options;
  options.userAgent = "tovrel-keeper/test";
  r.start(std::move(options));
  keeper::Notice command = testing::commandNotice("make test", 12s);
  command.status.app = "claude";
  // The rows also pin how text is tidied: a title is trimmed, a blank one gives way to "bash", a
  // blank notify title adds no "Build: " style prefix, and ": all  green :" loses its outer colons
  // and its double space.
  struct Row {
    keeper::Notice notice;
    std::string title;
    base::Json notification;  // beside v, host_ref, keeper and at
    bool urgent;
    std::string interruption;
  } rows[] = {
      {testing::blockedNotice(), "  build shell ",
       {{"shell", "build shell"}, {"program", "claude"}, {"state", "blocked"}, {"kind", "permission"},
        {"text", "may I run rm?"}},
       true, "time-sensitive"},
      {testing::doneNotice(), " ", {{"shell", "bash"}, {"program", "claude"}, {"state", "done"}, {"text", "all done"}},
       true, "active"},
      {testing::notifyNotice("Build", ""), "x", {{"shell", "x"}, {"state", "notify"}, {"text", "Build"}}, true,
       "active"},
      {testing::notifyNotice(" ", ": all  green :"), "x", {{"shell", "x"}, {"state", "notify"}, {"text", "all green"}},
       true, "active"},
      {command, "x", {{"shell", "x"}, {"program", "claude"}, {"state", "command"}, {"text", "make test"}}, false,
       "active"},
  };
  for (const Row& row : rows) {
    r.view.setTitle(row.title);
    const std::size_t before = r.posts().size();
    r.give(row.notice);
    const auto posts = r.posts();
    ASSERT_EQ(posts.size(), before + 1) << row.notification.dump();
    const base::Json& p = posts.back();
    EXPECT_TRUE(p["key_ok"].get<bool>() && p["signature_ok"].get<bool>() && p["nonce_ok"].get<bool>()) << p.dump();
    EXPECT_EQ(p["user_agent"], "tovrel-keeper/test");
    EXPECT_EQ(p["content_type"], "application/json");
    // Both sizes are the same for every row, however long its text, so the size of a request does
    // not tell what it says. Sealing adds 48 bytes to the 512.
    EXPECT_EQ(p["sealed_size"], 560);
    EXPECT_EQ(p["plain_size"], 512);
    // The whole object is compared, so a field too many fails as well: the notify rows must carry
    // no program, and only the blocked row a kind.
    base::Json want = row.notification;
    want["v"] = 1;
    want["host_ref"] = "host-7";
    want["keeper"] = "0123456789abcdef";
    want["at"] = r.nowSeconds();
    EXPECT_EQ(p["notification"], want);
    EXPECT_EQ(p["request"]["key_id"], keyId);
    // The relay sees a tag derived from the registration's seed and the keeper's id, not the local
    // kTag.
    EXPECT_EQ(p["request"]["tag"], pushwire::tag(registrations().value().at(0).seed, "0123456789abcdef").value());
    EXPECT_EQ(p["request"]["urgent"], row.urgent) << row.notification.dump();
    EXPECT_EQ(p["request"]["interruption"], row.interruption);
    // Lets kInterval pass; otherwise the done after the blocked row would be held, and the count
    // of posts above would fail.
    r.advance(10s);
  }
}

TEST(SenderIntegration, ARelayWhoseCertificateDoesNotCheckOutHearsNothing) {
  for (const char* listener : {"wrong_name", "other_ca"}) {
    SCOPED_TRACE(listener);
    SenderRig r;
    r.add(kTag, r.relay().address(listener), testing::allEvents());
    r.start();
    EXPECT_EQ(r.give(testing::blockedNotice()), kBackoff) << "no answer: tried again later";
    // The connection fails before any request is written, so not even the question for the time
    // gets through.
    EXPECT_TRUE(r.requests().empty());
    // The sender shows only that it will retry. The same exchange made directly, with the same
    // roots, shows that the certificate was the reason and not, say, a closed port.
    HttpClient client(r.relay().caFile());
    auto answer = client.exchange(parseRelay(r.relay().address(listener)).value(), RelayPin{}, HttpRequest{"GET", "/v1/time", {}, {}},
                                  base::Context::background());
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().text().find("certificate"), std::string::npos) << answer.error().text();
  }
}

// A listener's certificate as the app pins it: its SHA-256, "AB:CD:…".
std::string fingerprintOf(const std::string& pemFile) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(pemFile.c_str(), "r"), std::fclose);
  std::unique_ptr<X509, decltype(&X509_free)> cert(in ? PEM_read_X509(in.get(), nullptr, nullptr, nullptr) : nullptr,
                                                   X509_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A missing file, unreadable PEM or failed digest all end in an empty string, which the pin test
  // must rule out before it uses the result.
  if (!cert || X509_digest(cert.get(), EVP_sha256(), digest, &size) != 1) return {};
  std::string out;
  // SHA-256 gives 32 bytes, so 64 hex digits and 31 colons: 95 characters.
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{}{:02X}", i ? ":" : "", digest[i]);
  return out;
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A registration that pins its relay trusts exactly what it pins, whatever
// the host's own authorities say: the certificate by its fingerprint
// (whatever names or signs it), or the CA the user gave (for the relay's
// name only).
TEST(SenderIntegration, APinnedRelayIsHeardOnlyWhenItsCertificateIsThePinnedOne) {
  const testing::RelayStandIn& standIn = testing::RelayStandIn::shared();
  const std::string ca = readText(standIn.caFile());
  // `readText` returns an empty string for a file it cannot open, and an empty CA would be no pin
  // at all.
  ASSERT_FALSE(ca.empty());
  const struct {
    const char* name;
    const char* listener;
    RelayPin pin;
    bool heard;
  } cases[] = {
      {"its own certificate, from a CA nobody is given", "other_ca", {fingerprintOf(standIn.certFile("other_ca")), {}},
       true},
      {"its own certificate, for another name", "wrong_name", {fingerprintOf(standIn.certFile("wrong_name")), {}},
       true},
      {"another relay's certificate", "good", {fingerprintOf(standIn.certFile("other_ca")), {}}, false},
      {"the user's CA", "good", {{}, ca}, true},
      {"the user's CA, for another name", "wrong_name", {{}, ca}, false},
      {"not the user's CA", "other_ca", {{}, ca}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty pin would fall back to the host's roots, which know none of these listeners, and
    // the cases that expect silence would pass without testing a pin.
    ASSERT_FALSE(c.pin.fingerprint.empty() && c.pin.caPem.empty());
    SenderRig r;
    r.add(kTag, standIn.address(c.listener), testing::allEvents(), {}, c.pin);
    // The host's own authorities know none of these listeners.
    SenderOptions o;
    o.roots = "/nonexistent";
    r.start(o);
    r.give(testing::blockedNotice());
    EXPECT_EQ(r.posts().size(), c.heard ? 1u : 0u);
  }
}

TEST(SenderIntegration, PlainHttpReachesARelayOnThisMachine) {
  SenderRig r;
  r.add(kTag, r.relay().plainAddress(), testing::allEvents());
  r.start();
  r.give(testing::blockedNotice());
  const auto posts = r.posts();
  ASSERT_EQ(posts.size(), 1u);
  // The listener's name shows that the post really came over plain HTTP; the request is signed
  // there just as over TLS.
  EXPECT_EQ(posts[0]["listener"], "plain");
  EXPECT_TRUE(posts[0]["signature_ok"].get<bool>());
}

// A host's OpenSSL configuration belongs to another build of OpenSSL and
// may name modules ours cannot load. It must change nothing, though OpenSSL
// is set up only at the first notice and TLS at the first exchange. Alone in
// its process, as ctest runs it: OpenSSL reads its configuration once.
TEST(SenderIntegration, TheHostsOpenSSLConfigurationChangesNothing) {
  base::testing::TempDir scratch("nv-openssl-conf");
  const std::string conf = scratch.write("unloadable-openssl.cnf",
                                         "openssl_conf = init\n[init]\nproviders = providers\n[providers]\nnosuch = nosuch\n"
                                         "[nosuch]\nmodule = /nonexistent/nosuch.so\nactivate = 1\n");
  SenderRig r;  // its relay, a process of its own, reads the machine's configuration
  ::setenv("OPENSSL_CONF", conf.c_str(), 1);
  HttpClient::initLibrary();  // as a keeper's sender does before anything else
  r.add(kTag, r.relay().address("good"), testing::allEvents());
  r.start();
  r.give(testing::blockedNotice());
  // Read while the variable is still set, so the whole exchange, TLS setup included, happens under
  // the bad configuration.
  const auto posts = r.posts();
  ::unsetenv("OPENSSL_CONF");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_TRUE(posts[0]["signature_ok"].get<bool>());
}

TEST(SenderIntegration, NoticeNeverWaitsForTheNetwork) {
  testing::LoopbackSocket silent(true);
  SenderRig r(false);
  r.add(kTag, silent.relay(), testing::allEvents());
  r.start();
  // The notice goes straight to the sender here and not through `give`, so the view is made to
  // agree with it by hand.
  r.view.setStatus(testing::blockedNotice().status);
  r.sender->notice(testing::blockedNotice());
  // Real time, since the loop takes the notice on its own thread; the limit keeps a loop that
  // never starts from hanging the test. The first notice must leave the queue before it is filled.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (r.sender->queued() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  for (int i = 0; i < 65; ++i) r.sender->notice(testing::blockedNotice());
  EXPECT_EQ(r.sender->queued(), kNoticeQueue) << "the 65th is dropped";
  // A loop waiting on the rig's clock would have a time to wake at; having none, it is busy with
  // the relay that does not answer.
  EXPECT_FALSE(r.clock.asleepUntil()) << "the loop is still in its post";
  // The rig ends the sender, which ends the post in flight.
}

TEST(HttpsRoots, TheGivenPlaceElseTheEnvironmentElseTheDistributionsBundles) {
  base::testing::TempDir scratch("roots");
  const std::string file = scratch.str() + "/roots.pem";
  std::ofstream(file) << "x";
  EXPECT_EQ(rootPlaces(file), (RootPlaces{file, ""}));
  EXPECT_EQ(rootPlaces(scratch.str()), (RootPlaces{"", scratch.str()}));
  // Copied into strings before the variables are changed, because a pointer from getenv may not
  // survive a later setenv or unsetenv.
  const std::string ownFile = ::getenv("SSL_CERT_FILE") ? ::getenv("SSL_CERT_FILE") : "";
  const std::string ownDir = ::getenv("SSL_CERT_DIR") ? ::getenv("SSL_CERT_DIR") : "";
  ::unsetenv("SSL_CERT_DIR");
  ::setenv("SSL_CERT_FILE", file.c_str(), 1);
  EXPECT_EQ(rootPlaces(""), (RootPlaces{file, ""}));
  ::unsetenv("SSL_CERT_FILE");
  ::setenv("SSL_CERT_DIR", "/roots", 1);
  EXPECT_EQ(rootPlaces(""), (RootPlaces{"", "/roots"}));
  ::unsetenv("SSL_CERT_DIR");
  // With neither variable set the result depends on the machine: one of the known bundles, or no
  // file where none of them exists.
  const RootPlaces found = rootPlaces("");
  EXPECT_TRUE(found.file.empty() || found.file == kRootBundles[0] || found.file == kRootBundles[1] ||
              found.file == kRootBundles[2])
      << found.file;
  if (!ownFile.empty()) ::setenv("SSL_CERT_FILE", ownFile.c_str(), 1);
  if (!ownDir.empty()) ::setenv("SSL_CERT_DIR", ownDir.c_str(), 1);
}

TEST(NameLookup, NumbersAndLocalhostAtOnceThenTheHostsFile) {
  const std::string hosts =
      "127.0.0.1 localhost\n"
      "# 10.0.0.9 relay.example\n"
      "10.0.0.1\tRelay.Example relay  # the relay\n"
      "2001:db8::1 relay.example\n"
      "10.0.0.2 other.example\n";
  EXPECT_EQ(names::detail::hostsFileAddresses(hosts, "relay.example"), (std::vector<std::string>{"10.0.0.1", "2001:db8::1"}));
  EXPECT_EQ(names::detail::hostsFileAddresses(hosts, "relay"), std::vector<std::string>{"10.0.0.1"});
  // Only a whole name matches; the tail of "relay.example" does not.
  EXPECT_TRUE(names::detail::hostsFileAddresses(hosts, "example").empty());

  EXPECT_EQ(names::lookUp("127.0.0.1", 443).value().size(), 1u);
  auto v6 = names::lookUp("[::1]", 8443).value();
  ASSERT_EQ(v6.size(), 1u);
  EXPECT_EQ(v6[0].ss_family, AF_INET6);
  // The cast relies on the family checked just above, and the port is stored in network byte
  // order.
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in6*>(&v6[0])->sin6_port), 8443);
  EXPECT_EQ(names::lookUp("LocalHost", 1).value().size(), 2u);
}

}  // namespace
}  // namespace norvo::push
