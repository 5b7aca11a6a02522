// The push relay inside norvo-server, met as devices and hosts meet it:
// signed requests over HTTPS, the challenge and notices over the channel,
// refusals for time, replays, keys and devices, and a restart; on SQLite,
// on PostgreSQL, and on two instances sharing one PostgreSQL database.

#include <gtest/gtest.h>
#include <httplib.h>

#include <optional>
#include <regex>
#include <thread>

#include "base/base64.h"
#include "base/testing/temp_dir.h"
#include "engine/host/pushwire/crypto.h"
#include "engine/host/pushwire/pushwire.h"
#include "server/service_support.h"
#include "server/testing/postgres_server.h"
#include "server/testing/server_process.h"
#include "push/push_relay.h"
#include "push/push_wire.h"
#include "platform/push_channel.h"

namespace norvo::server::testing {

ServerProcess& sharedServer();
ServerProcess& postgresServer(bool second);

namespace {

using Json = nlohmann::json;
namespace crypto = pushwire::crypto;

std::string random(std::size_t n) { return crypto::randomBytes(n).value(); }

struct Key {
  std::string seed = random(32);
  std::string pub = crypto::ed25519Public(seed).value();
  std::string b64() const { return base::encodeBase64(pub); }
};

// A client of the relay under /relay that stamps and signs like the
// device's and the host's clients do.
class RelayPeer {
 public:
  explicit RelayPeer(const ServerProcess& server) : http_("127.0.0.1", server.port) {
    http_.set_ca_cert_path((server.data() + "/cert.pem").c_str());
    http_.enable_server_certificate_verification(true);
    http_.set_read_timeout(10, 0);
  }

  httplib::Result send(const std::string& method, const std::string& path, const std::string& body, const Key& key,
                       std::int64_t skew = 0, httplib::Headers extra = {}) {
    const std::string time = std::to_string(nowSeconds() + skew);
    const std::string nonce = base::encodeBase64(random(16));
    const std::string sig =
        base::encodeBase64(crypto::ed25519Sign(key.seed, pushwire::signedBytes(method, path, time, nonce, body)).value());
    extra.emplace("X-Push-Time", time);
    extra.emplace("X-Push-Nonce", nonce);
    extra.emplace("X-Push-Signature", sig);
    last = extra;
    return raw(method, path, body, extra);
  }

  httplib::Result raw(const std::string& method, const std::string& path, const std::string& body,
                      const httplib::Headers& headers) {
    const std::string at = "/relay" + path;
    if (method == "GET") return http_.Get(at, headers);
    if (method == "DELETE") return http_.Delete(at, headers, body, "application/json");
    if (method == "PUT") return http_.Put(at, headers, body, "application/json");
    return http_.Post(at, headers, body, "application/json");
  }

  // What the channel holds for `token`, taking it.
  std::vector<Json> poll(const std::string& token, int wait = 0) {
    auto res = raw("POST", "/v1/channel", Json{{"token", token}, {"after", after_[token]}, {"wait", wait}}.dump(), {});
    EXPECT_TRUE(res && res->status == 200);
    std::vector<Json> out;
    if (!res) return out;

    const Json answer = Json::parse(res->body);
    for (const Json& m : answer.at("messages")) {
      after_[token] = m.at("id").get<std::int64_t>();
      out.push_back(m.at("message"));
    }
    return out;
  }

  httplib::Headers last;

 private:
  httplib::SSLClient http_;
  std::map<std::string, std::int64_t> after_;
};

std::string channelToken() {
  std::string t = base::encodeBase64(random(32));
  std::replace(t.begin(), t.end(), '+', '-');
  std::replace(t.begin(), t.end(), '/', '_');
  return t.substr(0, 43);
}

std::string code(const httplib::Result& r) {
  if (!r) return "no answer";
  Json j = Json::parse(r->body, nullptr, false);
  return std::to_string(r->status) + " " + (j.is_object() ? j.value("code", "") : "");
}

struct Device {
  Key management, withdrawal;
  std::string token = channelToken();
  std::string id;
};

// Registers and activates `d` through the challenge its channel (held by
// `channel`, which may be another instance) receives.
void registerDevice(RelayPeer& peer, RelayPeer& channel, Device& d) {
  channel.poll(d.token);  // the channel listens once, so the relay knows its token
  const std::string body = Json{{"environment", "production"}, {"management", d.management.b64()},
                                {"token", d.token}, {"withdrawal", d.withdrawal.b64()}}.dump();
  auto made = peer.send("POST", "/v1/devices", body, d.management);
  ASSERT_TRUE(made && made->status == 201) << code(made);
  d.id = Json::parse(made->body).at("device_id");
  ASSERT_TRUE(std::regex_match(d.id, std::regex("[A-Za-z0-9_-]{1,128}"))) << d.id;
  auto got = channel.poll(d.token);
  ASSERT_EQ(got.size(), 1u);
  const std::string challenge = got[0].at("challenge");
  EXPECT_EQ(code(peer.send("POST", "/v1/devices/" + d.id + "/activate", Json{{"challenge", "x" + challenge}}.dump(),
                           d.management)),
            "403 bad_challenge");
  auto active = peer.send("POST", "/v1/devices/" + d.id + "/activate", Json{{"challenge", challenge}}.dump(), d.management);
  ASSERT_TRUE(active && active->status == 204) << code(active);
}

std::string post(const Key& host) {
  return Json{{"key_id", pushwire::keyId(host.pub)}, {"tag", std::string(64, 'a')}, {"sealed", "c2VhbGVk"}}.dump();
}

// Where a test's device and its hosts meet the relay: one server on
// SQLite or on PostgreSQL, or two instances on one PostgreSQL database,
// the device (and its channel) on one and the hosts on the other.
struct RelayPlace {
  const char* name;
  ServerProcess& (*device)();
  ServerProcess& (*host)();
};

void PrintTo(const RelayPlace& place, std::ostream* out) { *out << place.name; }

ServerProcess& firstOnPostgres() { return postgresServer(false); }
ServerProcess& secondOnPostgres() { return postgresServer(true); }

class PushRelayServer : public ::testing::TestWithParam<RelayPlace> {};

INSTANTIATE_TEST_SUITE_P(Stores, PushRelayServer,
                         ::testing::Values(RelayPlace{"SQLite", sharedServer, sharedServer},
                                           RelayPlace{"Postgres", firstOnPostgres, firstOnPostgres},
                                           RelayPlace{"TwoInstances", firstOnPostgres, secondOnPostgres}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(PushRelayServer, DevicesRegisterActivateFollowKeysAndReceiveSignedPosts) {
  RelayPeer peer(GetParam().device());
  RelayPeer hostPeer(GetParam().host());
  Device d;
  // A token no channel has listened with is refused.
  const std::string unknown = Json{{"environment", "production"}, {"management", d.management.b64()},
                                   {"token", channelToken()}, {"withdrawal", d.withdrawal.b64()}}.dump();
  EXPECT_EQ(code(peer.send("POST", "/v1/devices", unknown, d.management)), "422 token_refused");
  registerDevice(peer, peer, d);

  Key host;
  const std::string keyID = pushwire::keyId(host.pub);
  const std::string keyPath = "/v1/devices/" + d.id + "/keys/" + keyID;
  EXPECT_EQ(code(hostPeer.send("POST", "/v1/push", post(host), host, 0, {{"X-Push-Key", keyID}})), "404 unknown_key");
  auto added = peer.send("PUT", keyPath, Json{{"public", host.b64()}}.dump(), d.management);
  ASSERT_TRUE(added && added->status == 204) << code(added);
  auto status = peer.send("GET", "/v1/devices/" + d.id, "", d.management);
  ASSERT_TRUE(status && status->status == 200) << code(status);
  EXPECT_EQ(Json::parse(status->body), (Json{{"active", true}, {"broken", false}, {"keys", {keyID}}}));
  EXPECT_TRUE(status->has_header("X-Push-Server-Time"));

  // A second device cannot take the same host key.
  Device other;
  registerDevice(hostPeer, peer, other);
  EXPECT_EQ(code(peer.send("PUT", "/v1/devices/" + other.id + "/keys/" + keyID, Json{{"public", host.b64()}}.dump(),
                           other.management)),
            "409 key_taken");

  // The host posts; the channel carries the post as signed.
  const std::string body = post(host);
  auto posted = hostPeer.send("POST", "/v1/push", body, host, 0, {{"X-Push-Key", keyID}});
  ASSERT_TRUE(posted && posted->status == 202) << code(posted);
  const httplib::Headers sent = hostPeer.last;
  auto got = peer.poll(d.token);
  ASSERT_EQ(got.size(), 1u);
  const Json& p = got[0].at("post");
  EXPECT_EQ(p.at("body"), body);
  EXPECT_TRUE(got[0].at("alert").at("title").is_string());
  EXPECT_TRUE(crypto::ed25519Verify(
      host.pub, pushwire::signedBytes("POST", "/v1/push", p.at("time").get<std::string>(), p.at("nonce").get<std::string>(), body),
      base::decodeBase64(p.at("signature").get<std::string>()).value()));
  EXPECT_TRUE(peer.poll(other.token).empty());

  // Replays (on any instance), stale times, other signers and strangers are refused.
  EXPECT_EQ(code(peer.raw("POST", "/v1/push", body, sent)), "401 replayed");
  auto stale = hostPeer.send("POST", "/v1/push", body, host, -301, {{"X-Push-Key", keyID}});
  EXPECT_EQ(code(stale), "401 bad_time");
  ASSERT_TRUE(stale && stale->has_header("X-Push-Server-Time"));
  EXPECT_NEAR(std::stoll(stale->get_header_value("X-Push-Server-Time")), nowSeconds(), 5);
  EXPECT_EQ(code(peer.send("GET", "/v1/devices/" + d.id, "", other.management)), "401 bad_signature");
  EXPECT_EQ(code(peer.send("GET", "/v1/devices/nobody", "", d.management)), "404 unknown_device");
  EXPECT_EQ(code(peer.send("GET", "/v1/devices/..%2Fx", "", d.management)).substr(0, 3), "404");
  auto time = peer.raw("GET", "/v1/time", "", {});
  ASSERT_TRUE(time && time->status == 200 && time->has_header("X-Push-Server-Time"));

  // A key taken back, then the device withdrawn by its withdrawal key.
  auto removed = peer.send("DELETE", keyPath, "", d.management);
  EXPECT_EQ(code(removed), "204 ");
  EXPECT_EQ(code(peer.send("DELETE", keyPath, "", d.management)), "404 unknown_key");
  EXPECT_EQ(code(hostPeer.send("POST", "/v1/push", post(host), host, 0, {{"X-Push-Key", keyID}})), "410 key_gone");
  EXPECT_EQ(code(peer.send("DELETE", "/v1/devices/" + d.id, "", d.withdrawal)), "204 ");
  EXPECT_EQ(code(peer.send("GET", "/v1/devices/" + d.id, "", d.management)), "404 unknown_device");
  // and the other by its management key.
  EXPECT_EQ(code(peer.send("DELETE", "/v1/devices/" + other.id, "", other.management)), "204 ");
}

TEST_P(PushRelayServer, ARefreshedTokenIsChallengedAgain) {
  RelayPeer peer(GetParam().device());
  RelayPeer channel(GetParam().host());
  Device d;
  registerDevice(peer, channel, d);
  const std::string same = Json{{"environment", "production"}, {"token", d.token}}.dump();
  auto unchanged = peer.send("PUT", "/v1/devices/" + d.id, same, d.management);
  ASSERT_TRUE(unchanged && unchanged->status == 200) << code(unchanged);
  EXPECT_EQ(Json::parse(unchanged->body), (Json{{"active", true}, {"challenged", false}}));
  const std::string fresh = channelToken();
  channel.poll(fresh);
  auto moved = peer.send("PUT", "/v1/devices/" + d.id, Json{{"environment", "production"}, {"token", fresh}}.dump(),
                         d.management);
  ASSERT_TRUE(moved && moved->status == 200) << code(moved);
  EXPECT_EQ(Json::parse(moved->body), (Json{{"active", false}, {"challenged", true}}));
  auto got = channel.poll(fresh);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].contains("challenge"));
}

TEST(PushRelayTwoInstances, AChannelHeldOnOneInstanceWakesForAPostThroughTheOther) {
  RelayPeer hostPeer(postgresServer(false));
  RelayPeer device(postgresServer(true));
  Device d;
  registerDevice(device, device, d);
  Key host;
  const std::string keyID = pushwire::keyId(host.pub);
  ASSERT_EQ(code(device.send("PUT", "/v1/devices/" + d.id + "/keys/" + keyID, Json{{"public", host.b64()}}.dump(),
                             d.management)),
            "204 ");
  // The channel asks to wait 25 s, longer than the peer waits for an
  // answer (10 s): only a poll that the post through the other instance
  // wakes answers in time.
  std::vector<Json> got;
  std::thread waiting([&] { got = device.poll(d.token, 25); });
  const std::string body = post(host);
  EXPECT_EQ(code(hostPeer.send("POST", "/v1/push", body, host, 0, {{"X-Push-Key", keyID}})), "202 ");
  waiting.join();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at("post").at("body"), body);
}

class PushRelayRestart : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Stores, PushRelayRestart, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Postgres" : "SQLite"); });

TEST_P(PushRelayRestart, DevicesKeysAndQueuedNoticesOutliveARestart) {
  // The PostgreSQL case stops its database later: one of its own, so that
  // the binary's other tests keep theirs.
  std::optional<PostgresServer> database;
  base::testing::TempDir folder("norvo-relay");
  ServerProcess server(NORVO_SERVER_PROGRAM, (folder.path() / "data").string());
  if (GetParam()) {
    database.emplace();
    ASSERT_TRUE(database->ok) << database->problem;
    server.extraArgs = {"--postgres", database->newDatabase()};
  }
  ASSERT_TRUE(server.start()) << server.startOutput << server.log();
  Device d;
  Key host;
  const std::string keyID = pushwire::keyId(host.pub);
  std::string body;
  {
    RelayPeer peer(server);
    registerDevice(peer, peer, d);
    ASSERT_EQ(code(peer.send("PUT", "/v1/devices/" + d.id + "/keys/" + keyID, Json{{"public", host.b64()}}.dump(),
                             d.management)),
              "204 ");
    body = post(host);
    ASSERT_EQ(code(peer.send("POST", "/v1/push", body, host, 0, {{"X-Push-Key", keyID}})), "202 ");
  }
  const int port = server.port;
  server.stop();
  ASSERT_TRUE(server.start("127.0.0.1:" + std::to_string(port))) << server.log();
  RelayPeer peer(server);
  auto status = peer.send("GET", "/v1/devices/" + d.id, "", d.management);
  ASSERT_TRUE(status && status->status == 200) << code(status);
  EXPECT_EQ(Json::parse(status->body).at("keys"), Json({keyID}));
  // A message stays until a later poll says it was taken: this channel's
  // client is new, so the challenge it took before comes again.
  auto got = peer.poll(d.token);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].contains("challenge"));
  EXPECT_EQ(got[1].at("post").at("body"), body);
  EXPECT_TRUE(peer.poll(d.token).empty());
  if (!GetParam()) return;
  // While PostgreSQL restarts, the relay answers a passing outage; then it
  // serves again on the same instance.
  database->stop();
  EXPECT_EQ(code(peer.send("GET", "/v1/devices/" + d.id, "", d.management)), "503 unavailable");
  ASSERT_TRUE(database->start()) << database->problem;
  EXPECT_EQ(code(peer.send("GET", "/v1/devices/" + d.id, "", d.management)), "200 ");
}

template <typename T>
std::string failure(const push::PushResult<T>& r) {
  if (r) return "ok";
  if (auto* e = std::get_if<base::Error>(&r.error())) return e->text();
  const auto& p = std::get<push::PushError>(r.error());
  return fmt::format("{} {} {}", static_cast<int>(p.kind), p.status, p.code);
}

TEST(PushRelayClient, EveryOperationAgainstTheRelayWithTheChallengeOverTheChannel) {
  ServerProcess& server = sharedServer();
  RelayPeer channel(server);
  push::PushRelay relay(fmt::format("https://127.0.0.1:{}/relay", server.port),
                        push::RelayTrust{server.data() + "/cert.pem", {}}, "Norvo test");
  Device d;
  channel.poll(d.token);
  auto id = relay.registerDevice(d.token, "production", d.management.seed, d.withdrawal.pub);
  ASSERT_TRUE(id) << failure(id);
  auto got = channel.poll(d.token);
  ASSERT_EQ(got.size(), 1u);
  auto activated = relay.activate(*id, got[0].at("challenge"), d.management.seed);
  ASSERT_TRUE(activated) << failure(activated);
  Key host;
  ASSERT_TRUE(relay.addKey(*id, host.pub, d.management.seed));
  auto status = relay.status(*id, d.management.seed);
  ASSERT_TRUE(status) << failure(status);
  EXPECT_EQ(*status, (push::PushDeviceStatus{true, false, {push::PushWire::keyID(host.pub)}}));
  auto refreshed = relay.refresh(*id, d.token, "production", d.management.seed);
  ASSERT_TRUE(refreshed) << failure(refreshed);
  EXPECT_EQ(*refreshed, std::pair(true, false));
  EXPECT_TRUE(relay.removeKey(*id, push::PushWire::keyID(host.pub), d.management.seed));
  EXPECT_TRUE(relay.removeKey(*id, push::PushWire::keyID(host.pub), d.management.seed));  // 404 is success
  // The token of a channel that never listened.
  auto refused = relay.registerDevice(channelToken(), "production", d.management.seed, d.withdrawal.pub);
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::get<push::PushError>(refused.error()).kind, push::PushError::Kind::tokenRefused);
  // Withdrawn by the withdrawal key; a second device by its management key.
  EXPECT_TRUE(relay.withdraw(*id, d.withdrawal.seed));
  auto gone = relay.status(*id, d.management.seed);
  ASSERT_FALSE(gone);
  EXPECT_EQ(std::get<push::PushError>(gone.error()), push::PushError::unknownDevice());
  Device other;
  channel.poll(other.token);
  auto second = relay.registerDevice(other.token, "production", other.management.seed, other.withdrawal.pub);
  ASSERT_TRUE(second) << failure(second);
  EXPECT_TRUE(relay.withdraw(*second, other.management.seed));
  EXPECT_TRUE(relay.withdraw(*second, other.management.seed));
  // Paths never carry what the relay would not have given.
  EXPECT_EQ(std::get<push::PushError>(relay.status("../x", d.management.seed).error()), push::PushError::badAnswer());
}

TEST(PushRelayClient, ARelayWhoseKeyIsNotThePinnedOneIsNotSpokenTo) {
  ServerProcess& server = sharedServer();
  RelayPeer channel(server);
  Device d;
  channel.poll(d.token);
  // A relay whose certificate is not the one pinned is not spoken to.
  push::PushRelay pinnedWrong(fmt::format("https://127.0.0.1:{}/relay", server.port),
                              push::RelayTrust{server.data() + "/cert.pem",
                                               "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
                              "Norvo test");
  auto pinned = pinnedWrong.registerDevice(d.token, "production", d.management.seed, d.withdrawal.pub);
  ASSERT_FALSE(pinned);
  EXPECT_TRUE(std::holds_alternative<base::Error>(pinned.error()));
  push::PushRelay relay(fmt::format("https://127.0.0.1:{}/relay", server.port),
                        push::RelayTrust{server.data() + "/cert.pem", {}}, "Norvo test");
  auto id = relay.registerDevice(d.token, "production", d.management.seed, d.withdrawal.pub);
  ASSERT_TRUE(id) << failure(id);
  EXPECT_LE(std::abs(relay.offset()), 2);
}

// What a channel hands on, waited for without sleeping.
struct Arrivals {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> challenges, notices;
  platform::PushChannel::Handler into(std::vector<std::string>& list) {
    return [this, &list](const std::string& p) {
      std::lock_guard lock(mu);
      list.push_back(p);
      cv.notify_all();
    };
  }
  bool waitFor(std::vector<std::string>& list, std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return list.size() >= n; });
  }
};

TEST(PushChannelRoad, TheChallengeAndSignedPostsArriveAndAPostWhileClosedComesOnReturn) {
  ServerProcess& server = sharedServer();
  base::testing::TempDir secrets("norvo-channel");
  auto store = platform::makeFileSecretStore(secrets.str());
  const std::string base = fmt::format("https://127.0.0.1:{}/relay", server.port);
  Arrivals in;
  platform::PushChannelOptions options{base, server.data() + "/cert.pem", {}, std::chrono::seconds(1)};
  auto channel = std::make_unique<platform::PushChannel>(*store, options, in.into(in.challenges), in.into(in.notices));
  auto token = channel->deviceToken();
  ASSERT_TRUE(token.has_value());
  EXPECT_GE(token->size(), 43u);
  EXPECT_EQ(channel->deviceToken().value(), *token);  // kept
  ASSERT_TRUE(channel->start().has_value());
  // The relay knows the token once the channel has polled.
  push::PushRelay relay(base, push::RelayTrust{server.data() + "/cert.pem", {}}, "Norvo test");
  Key management, withdrawal, host;
  push::PushResult<std::string> id = std::unexpected(push::PushFailure(push::PushError::badAnswer()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!id && std::chrono::steady_clock::now() < deadline)
    id = relay.registerDevice(*token, "production", management.seed, withdrawal.pub);
  ASSERT_TRUE(id) << failure(id);
  ASSERT_TRUE(in.waitFor(in.challenges, 1));
  ASSERT_TRUE(relay.activate(*id, Json::parse(in.challenges[0]).at("challenge"), management.seed));
  ASSERT_TRUE(relay.addKey(*id, host.pub, management.seed));

  RelayPeer hostPeer(server);
  const std::string keyID = pushwire::keyId(host.pub);
  ASSERT_EQ(code(hostPeer.send("POST", "/v1/push", post(host), host, 0, {{"X-Push-Key", keyID}})), "202 ");
  ASSERT_TRUE(in.waitFor(in.notices, 1));
  const Json notice = Json::parse(in.notices[0]);
  const Json& p = notice.at("post");
  EXPECT_TRUE(crypto::ed25519Verify(
      host.pub,
      push::PushWire::signingBytes("POST", "/v1/push", p.at("time").get<std::string>(), p.at("nonce").get<std::string>(),
                                   p.at("body").get<std::string>()),
      base::decodeBase64(p.at("signature").get<std::string>()).value()));

  // Closed: the post waits at the relay, and comes once when a channel returns.
  channel.reset();
  ASSERT_EQ(code(hostPeer.send("POST", "/v1/push", post(host), host, 0, {{"X-Push-Key", keyID}})), "202 ");
  Arrivals again;
  platform::PushChannel back(*store, options, again.into(again.challenges), again.into(again.notices));
  ASSERT_TRUE(back.start().has_value());
  ASSERT_TRUE(again.waitFor(again.notices, 1));
  back.stop();
}

}  // namespace
}  // namespace norvo::server::testing
