// The relay client's own rules, against the scripted stand-in relay: what it
// sends (headers, signature, nonces, bodies), the clock it learns from a
// refusal, its one retry, and how every answer maps to a result.
#include "push/push_relay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/base64.h"
#include "engine/host/push/testing/relay_stand_in.h"
#include "engine/host/pushwire/crypto.h"
#include "engine/host/pushwire/pushwire.h"

namespace norvo::push {
namespace {

using Json = base::Json;
namespace crypto = pushwire::crypto;

// Whole seconds since the Unix epoch; the cast drops the fraction, which the tolerance of 2 in the
// time checks absorbs.
std::int64_t clientTestNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Call it only on a failed result, since it goes straight to r.error(). A PushError is spelled out
// by its kind; anything else is read as a base::Error and marked "transport: ".
template <typename T>
std::string relayFailureText(const PushResult<T>& r) {
  if (const auto* e = std::get_if<PushError>(&r.error())) {
    switch (e->kind) {
      case PushError::Kind::tokenRefused: return "tokenRefused \"" + e->message + "\"";
      // The code stands in quotes so that a refusal without one stays visible, as in refused 500
      // "".
      case PushError::Kind::refused: return fmt::format("refused {} \"{}\"", e->status, e->code);
      case PushError::Kind::unknownDevice: return "unknownDevice";
      case PushError::Kind::badAnswer: return "badAnswer";
    }
  }
  return "transport: " + std::get<base::Error>(r.error()).text();
}

// Every result as one line, so that a table can hold operations of every type.
std::string relayResultText(const PushResult<std::string>& r) { return r ? "ok " + *r : relayFailureText(r); }
std::string relayResultText(const PushResult<void>& r) { return r ? "ok" : relayFailureText(r); }
// A refresh answered with {"active":true} reads "ok true false": first is the active flag, and a
// second flag that the answer leaves out counts as false.
std::string relayResultText(const PushResult<std::pair<bool, bool>>& r) {
  return r ? fmt::format("ok {} {}", r->first, r->second) : relayFailureText(r);
}
std::string relayResultText(const PushResult<PushDeviceStatus>& r) {
  return r ? fmt::format("ok {} {} {}", r->active, r->broken, fmt::join(r->keys, ",")) : relayFailureText(r);
}

// The relay is shared by every rig, while the keys are made anew for each. Its log may already
// hold other tests' requests, so a test takes a mark from answer() and reads from there with
// requests(mark).
struct RelayClientRig {
  testing::RelayStandIn& relay = testing::RelayStandIn::shared();
  std::string management = crypto::randomBytes(32).value();
  // Must be declared after management: members are initialised in declaration order, and this one
  // is computed from it.
  std::string managementPublic = crypto::ed25519Public(management).value();
  // Only the public half is sent at registration, so the private half is not kept.
  std::string withdrawalPublic = crypto::ed25519Public(crypto::randomBytes(32).value()).value();
  std::string hostPublic = crypto::ed25519Public(crypto::randomBytes(32).value()).value();

  // The device's answers from now on; the requests they answer from the mark.
  std::size_t answer(const std::vector<Json>& answers) const {
    // The signer is the public half of the management key that the tests pass to the client, so
    // signature_ok in the log depends on this pairing.
    relay.script({{"device", {{"signer", base::encodeBase64(managementPublic)}, {"answers", answers}}}});
    // The log's size before the call is the index of the first request that the call will send.
    return relay.log().size();
  }
  std::vector<Json> requests(std::size_t mark) const { return relay.log(mark); }
  // Each call builds a new client with a clock offset of its own, so a test about the learned
  // clock must hold on to one client.
  PushRelay client() const { return PushRelay(relay.address("good"), RelayTrust::signedBy(relay.caFile()), "Norvo test"); }
};

Json relayReply(int status, std::string body = {}) { return Json{{"status", status}, {"body", std::move(body)}}; }

// Each row scripts the relay, makes one call and compares the result's text and the number of
// requests that arrived. The count shows whether a retry took place, which the text alone may not.
TEST(PushRelayRules, EveryAnswerMapsToItsResult) {
  RelayClientRig rig;
  using Call = std::function<std::string(PushRelay&, const RelayClientRig&)>;
  // The calls capture nothing and take client and rig as arguments, so one lambda serves many
  // rows.
  const Call registers = [](PushRelay& c, const RelayClientRig& r) {
    return relayResultText(c.registerDevice("token", "production", r.management, r.withdrawalPublic));
  };
  const Call activates = [](PushRelay& c, const RelayClientRig& r) { return relayResultText(c.activate("dev", "ch", r.management)); };
  const Call refreshes = [](PushRelay& c, const RelayClientRig& r) {
    return relayResultText(c.refresh("dev", "token", "production", r.management));
  };
  const Call asks = [](PushRelay& c, const RelayClientRig& r) { return relayResultText(c.status("dev", r.management)); };
  const Call removes = [](PushRelay& c, const RelayClientRig& r) {
    return relayResultText(c.removeKey("dev", pushwire::keyId(r.hostPublic), r.management));
  };
  const Call withdraws = [](PushRelay& c, const RelayClientRig& r) { return relayResultText(c.withdraw("dev", r.management)); };
  const Json badTime = relayReply(401, R"({"code":"bad_time"})");
  const struct {
    const char* name;
    Call call;
    // Handed out in order. The last row scripts a 204 behind its 401 although no second request is
    // expected: a wrong retry would succeed and show in both result and count.
    std::vector<Json> answers;
    std::string result;
    // 2 in the rows that begin with 401 bad_time, 1 in the others. After two bad_time answers the
    // second refusal is final, so that row also stays at 2.
    std::size_t sent;
  } cases[] = {
      {"register", registers, {relayReply(201, R"({"device_id":"dev-1_A"})")}, "ok dev-1_A", 1},
      {"register with a number value", registers, {relayReply(201, R"({"device_id":"dev","n":5})")}, "badAnswer", 1},
      {"register without device_id", registers, {relayReply(201, R"({})")}, "badAnswer", 1},
      {"register with an id that would change the path", registers, {relayReply(201, R"({"device_id":"../x"})")},
       "badAnswer", 1},
      {"422 with a message", registers, {relayReply(422, R"({"code":"token_refused","message":"never heard"})")},
       "tokenRefused \"never heard\"", 1},
      {"422 without a message", registers, {relayReply(422, R"({"code":"token_refused"})")}, "tokenRefused \"\"", 1},
      {"422 with another code", registers, {relayReply(422, R"({"code":"bad_env"})")}, "refused 422 \"bad_env\"", 1},
      {"404 unknown_device", asks, {relayReply(404, R"({"code":"unknown_device"})")}, "unknownDevice", 1},
      {"404 with another code", asks, {relayReply(404, R"({"code":"no_such_request"})")},
       "refused 404 \"no_such_request\"", 1},
      {"removeKey on 404", removes, {relayReply(404, R"({"code":"unknown_device"})")}, "ok", 1},
      {"withdraw on 404", withdraws, {relayReply(404, R"({"code":"unknown_device"})")}, "ok", 1},
      {"5xx whose body is not JSON", activates, {relayReply(503, "<html>busy</html>")}, "refused 503 \"\"", 1},
      {"5xx without a body", activates, {relayReply(500)}, "refused 500 \"\"", 1},
      {"refresh with only active", refreshes, {relayReply(200, R"({"active":true})")}, "ok true false", 1},
      {"refresh with a string value", refreshes, {relayReply(200, R"({"active":true,"challenged":true,"x":"y"})")},
       "ok false false", 1},
      {"refresh whose body is not JSON", refreshes, {relayReply(200, "yes")}, "ok false false", 1},
      {"status", asks, {relayReply(200, R"({"active":true,"broken":false,"keys":["k1","k2"]})")}, "ok true false k1,k2", 1},
      {"status without broken", asks, {relayReply(200, R"({"active":true,"keys":[]})")}, "badAnswer", 1},
      {"status with a key that is no string", asks, {relayReply(200, R"({"active":true,"broken":false,"keys":[1]})")},
       "badAnswer", 1},
      {"401 bad_time twice: one retry only", asks, {badTime, badTime}, "refused 401 \"bad_time\"", 2},
      {"401 bad_time, then success", activates, {badTime, relayReply(204)}, "ok", 2},
      {"401 with another code: no retry", activates, {relayReply(401, R"({"code":"replayed"})"), relayReply(204)},
       "refused 401 \"replayed\"", 1},
  };
  for (const auto& c : cases) {
    // A fresh client per row keeps an offset learned in a bad_time row out of the next one.
    PushRelay client = rig.client();
    const std::size_t mark = rig.answer(c.answers);
    EXPECT_EQ(c.call(client, rig), c.result) << c.name;
    EXPECT_EQ(rig.requests(mark).size(), c.sent) << c.name;
  }
}

// The first half lets a refusal teach the client the relay's time; the second shows that later
// calls use it without being refused first.
TEST(PushRelayRules, TheClockIsLearnedFromTheFirstRefusalAndKept) {
  RelayClientRig rig;
  PushRelay client = rig.client();
  // Far above the tolerance of 2, so a request stamped by the device's clock cannot pass for one
  // stamped by the relay's.
  const std::int64_t ahead = 5000;
  const std::string relayTime = std::to_string(clientTestNow() + ahead);
  Json refused = relayReply(401, R"({"code":"bad_time"})");
  refused["server_time"] = relayTime;
  std::size_t mark = rig.answer({refused, relayReply(201, R"({"device_id":"dev"})")});
  ASSERT_EQ(relayResultText(client.registerDevice("token", "production", rig.management, rig.withdrawalPublic)), "ok dev");
  auto sent = rig.requests(mark);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NEAR(std::stoll(sent[0]["time"].get<std::string>()), clientTestNow(), 2);  // this device's own clock first
  // With the local clock at 1000000 the refusal says 1005000: the first request carries about
  // 1000000, the retry about 1005000, and the offset becomes about 5000.
  EXPECT_NEAR(std::stoll(sent[1]["time"].get<std::string>()), clientTestNow() + ahead, 2);
  EXPECT_NEAR(client.offset(), ahead, 2);

  // Later requests start from the relay's time; an answer whose time cannot be read changes nothing.
  Json malformed = relayReply(204);
  malformed["server_time"] = "+-5";
  // One answer is scripted for two calls. The first call receives the unreadable time; the second
  // shows by its own timestamp that the offset survived it.
  mark = rig.answer({malformed});
  ASSERT_EQ(relayResultText(client.activate("dev", "ch", rig.management)), "ok");
  ASSERT_EQ(relayResultText(client.activate("dev", "ch", rig.management)), "ok");
  sent = rig.requests(mark);
  ASSERT_EQ(sent.size(), 2u);
  for (const Json& r : sent) EXPECT_NEAR(std::stoll(r["time"].get<std::string>()), clientTestNow() + ahead, 2);
  EXPECT_NEAR(client.offset(), ahead, 2);
}

TEST(PushRelayRules, RequestsAreSignedWithTheirHeadersAndFreshNonces) {
  RelayClientRig rig;
  PushRelay client = rig.client();
  std::size_t mark = rig.answer({relayReply(201, R"({"device_id":"dev"})")});
  ASSERT_TRUE(client.registerDevice("tok", "production", rig.management, rig.withdrawalPublic));
  // at() throws when nothing was logged, so an absent request fails the test instead of being read
  // out of range.
  const Json posted = rig.requests(mark).at(0);
  EXPECT_EQ(posted["method"], "POST");
  EXPECT_EQ(posted["path"], "/v1/devices");
  // Compared as exact text, so the members must come in alphabetical order without spaces. The
  // doubled braces are fmt's way to write a literal one.
  EXPECT_EQ(posted["body"], fmt::format(R"({{"environment":"production","management":"{}","token":"tok","withdrawal":"{}"}})",
                                        base::encodeBase64(rig.managementPublic), base::encodeBase64(rig.withdrawalPublic)));
  EXPECT_TRUE(posted["signature_ok"].get<bool>());
  EXPECT_EQ(posted["user_agent"], "Norvo test");

  // GET and DELETE: no body, but the content type all the same; two in one second, two nonces.
  mark = rig.answer({relayReply(200, R"({"active":true,"broken":false,"keys":[]})"), relayReply(200, R"({"active":true,"broken":false,"keys":[]})"), relayReply(204)});
  // The same call twice with the same arguments, so whatever tells the two requests apart must
  // come from the client.
  ASSERT_TRUE(client.status("dev", rig.management));
  ASSERT_TRUE(client.status("dev", rig.management));
  ASSERT_TRUE(client.withdraw("dev", rig.management));
  const auto sent = rig.requests(mark);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2]["method"], "DELETE");
  EXPECT_EQ(sent[2]["path"], "/v1/devices/dev");
  for (const Json& r : sent) {
    EXPECT_EQ(r["content_type"], "application/json") << r.dump();
    EXPECT_EQ(r["body"], "") << r.dump();
    // A request without a body may leave the length out, which the log shows as null, or state it
    // as 0.
    EXPECT_TRUE(r["content_length"].is_null() || r["content_length"] == "0") << r.dump();
    EXPECT_TRUE(r["signature_ok"].get<bool>()) << r.dump();  // over the empty body
    // A nonce that does not decode becomes an empty string, so bad base64 fails here just as a
    // wrong length does.
    EXPECT_EQ(base::decodeBase64(r["nonce"].get<std::string>()).value_or("").size(), 16u) << r.dump();
  }
  EXPECT_NE(sent[0]["nonce"], sent[1]["nonce"]);
}

}  // namespace
}  // namespace norvo::push
