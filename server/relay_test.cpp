// The push relay inside norvo-server, met as devices and hosts meet it:
// signed requests over HTTPS, the challenge and notices over the channel,
// refusals for time, replays, keys and devices, and a restart; on SQLite,
// on PostgreSQL, and on two instances sharing one PostgreSQL database.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include "base/base64.h"
#include "base/testing/temp_dir.h"
#include "engine/host/pushwire/crypto.h"
#include "engine/host/pushwire/pushwire.h"
#include "server/relay/relay_store.h"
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
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
    std::vector<Json> out;
    if (!res || res->status != 200) return out;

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
  // A token that no channel makes is refused, and no channel is held for a
  // token that no device registered.
  const std::string unknown = Json{{"environment", "production"}, {"management", d.management.b64()},
                                   {"token", "short"}, {"withdrawal", d.withdrawal.b64()}}.dump();
  EXPECT_EQ(code(peer.send("POST", "/v1/devices", unknown, d.management)), "422 token_refused");
  EXPECT_EQ(code(peer.raw("POST", "/v1/channel", Json{{"token", d.token}, {"wait", 25}}.dump(), {})),
            "404 unknown_token");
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

// ---- What the relay keeps, and what a flood of polls can hold.

std::size_t collectInto(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct Answer {
  long status = 0;
  std::string body;
  std::string retryAfter;
  std::string code() const {
    Json j = Json::parse(body, nullptr, false);
    return std::to_string(status) + " " + (j.is_object() ? j.value("code", "") : "");
  }
};

std::size_t retryAfterHeader(char* data, std::size_t size, std::size_t count, void* out) {
  const std::string line(data, size * count);
  if (line.rfind("Retry-After:", 0) == 0 || line.rfind("retry-after:", 0) == 0)
    *static_cast<std::string*>(out) = line.substr(12, line.find_first_of("\r\n") - 12);
  return size * count;
}

// One channel poll sent from `from`, one of this machine's loopback
// addresses, as another computer's would come.
Answer pollFrom(const ServerProcess& server, const std::string& from, const std::string& token, int wait,
                std::int64_t after = 0) {
  Answer a;
  CURL* curl = curl_easy_init();
  const std::string url = fmt::format("https://127.0.0.1:{}/relay/v1/channel", server.port);
  const std::string body = Json{{"token", token}, {"wait", wait}, {"after", after}}.dump();
  const std::string cert = server.data() + "/cert.pem";
  const std::string interface = "host!" + from;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_INTERFACE, interface.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, cert.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectInto);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, retryAfterHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &a.retryAfter);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return a;
}

// A device's channel client: told to try later, it asks again, until it
// is answered or a minute has passed.
Answer pollUntilHeard(const ServerProcess& server, const std::string& from, const std::string& token,
                      std::int64_t after, std::atomic<int>& inFlight) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  Answer a;
  do {
    ++inFlight;
    a = pollFrom(server, from, token, 25, after);
    --inFlight;
  } while ((a.status == 429 || a.status == 503) && std::chrono::steady_clock::now() < end);
  return a;
}

// Asks with short polls from `from` until the relay says to try later with
// `status`: then the polls held meanwhile fill that bound. Each ask waits
// until `filled` says every poll meant to fill the bound is on its way,
// since an ask that comes first takes a place itself and the last of them
// is refused in its stead.
bool refusedWith(const ServerProcess& server, const std::string& from, const std::string& token, std::int64_t after,
                 long status, const std::function<bool()>& filled) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < end) {
    if (!filled()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const Answer a = pollFrom(server, from, token, 1, after);
    if (a.status == status) return Json::parse(a.body).value("code", "") == "try_later" && !a.retryAfter.empty();
  }
  return false;
}

// Everything the relay's database files hold, as bytes.
std::string relayFiles(const ServerProcess& server) {
  std::string all;
  for (const char* suffix : {"", "-wal"}) {
    std::ifstream in(server.data() + "/relay.db" + suffix, std::ios::binary);
    all += std::string(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

// A count or other first value the relay's SQLite database answers.
std::string relayQuery(const ServerProcess& server, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out = "no answer";
  if (sqlite3_open_v2((server.data() + "/relay.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(st, 0);
      out = text ? reinterpret_cast<const char*>(text) : "";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// A relay of its own, so that what it keeps and holds is the test's alone.
struct OwnRelay {
  base::testing::TempDir folder{"norvo-relay-own"};
  ServerProcess server{NORVO_SERVER_PROGRAM, (folder.path() / "data").string()};
};

// Polls are refused at once, and leave nothing, unless a device registered
// their token; polls that wait are bounded per address and in all, while
// sync and posts are served; the token itself is never kept.
TEST(PushRelayFlood, StrangersHoldNothingAndWaitingPollsLeaveWorkersForEveryoneElse) {
  OwnRelay own;
  ASSERT_TRUE(own.server.start()) << own.server.startOutput;
  ServerProcess& server = own.server;
  RelayPeer peer(server);

  // 70 strangers' polls, each asking to wait 25 s, beside a sync request;
  // from eight addresses of their own, as the service lets one address hold
  // only so many connections.
  std::vector<std::string> strangers(70);
  for (auto& t : strangers) t = channelToken();
  std::vector<Answer> answers(strangers.size());
  std::vector<std::thread> flood;
  for (std::size_t i = 0; i < strangers.size(); ++i)
    flood.emplace_back([&, i] { answers[i] = pollFrom(server, fmt::format("127.0.0.{}", 10 + i % 8), strangers[i], 25); });
  httplib::SSLClient sync("127.0.0.1", server.port);
  sync.set_ca_cert_path((server.data() + "/cert.pem").c_str());
  sync.set_read_timeout(10, 0);
  auto ordinary = sync.Post("/v1/challenge", R"({"device":"nobody"})", "application/json");
  EXPECT_TRUE(ordinary) << "a sync request went unanswered during the flood";
  for (auto& t : flood) t.join();
  for (const Answer& a : answers) EXPECT_EQ(a.code(), "404 unknown_token");
  const std::string files = relayFiles(server);
  for (const std::string& t : strangers) {
    EXPECT_EQ(files.find(t), std::string::npos);
    EXPECT_EQ(files.find(relay::tokenHash(t)), std::string::npos);
  }
  EXPECT_EQ(relayQuery(server, "SELECT count(*) FROM sqlite_master WHERE name = 'relay_channels'"), "0");

  // A registered device's token is kept as its hash alone.
  Device d;
  registerDevice(peer, peer, d);
  EXPECT_EQ(relayFiles(server).find(d.token), std::string::npos);
  EXPECT_EQ(relayQuery(server, "SELECT token_hash FROM relay_devices"), relay::tokenHash(d.token));
  Key host;
  const std::string keyID = pushwire::keyId(host.pub);
  ASSERT_EQ(code(peer.send("PUT", "/v1/devices/" + d.id + "/keys/" + keyID, Json{{"public", host.b64()}}.dump(),
                           d.management)),
            "204 ");

  // The polls ask after the challenge the device took.
  const Answer first = pollFrom(server, "127.0.0.1", d.token, 0);
  ASSERT_EQ(first.status, 200) << first.body;
  const std::int64_t after = Json::parse(first.body).at("messages").back().at("id");

  // One computer holds as many waiting polls as an address may: its next is
  // told to try later. Three more fill the bound in all, and a sixth
  // computer is told to try later too.
  std::vector<Answer> held(32);
  std::vector<std::thread> polls;
  std::atomic<int> inFlight{0};
  const auto holdFrom = [&](std::size_t from, std::size_t to, int address) {
    for (std::size_t i = from; i < to; ++i)
      polls.emplace_back([&, i, address] {
        held[i] = pollUntilHeard(server, fmt::format("127.0.0.{}", address), d.token, after, inFlight);
      });
  };
  holdFrom(0, 8, 2);
  EXPECT_TRUE(refusedWith(server, "127.0.0.2", d.token, after, 429, [&] { return inFlight == 8; }));
  holdFrom(8, 16, 3);
  holdFrom(16, 24, 4);
  holdFrom(24, 32, 5);
  EXPECT_TRUE(refusedWith(server, "127.0.0.6", d.token, after, 503, [&] { return inFlight == 32; }));
  // Meanwhile sync, the relay's other requests and a host's post are served.
  EXPECT_TRUE(sync.Post("/v1/challenge", R"({"device":"nobody"})", "application/json"))
      << "a sync request went unanswered while the polls were held";
  RelayPeer hostPeer(server);
  auto time = hostPeer.raw("GET", "/v1/time", "", {});
  EXPECT_TRUE(time && time->status == 200) << "a relay request went unanswered while the polls were held";
  const std::string body = post(host);
  ASSERT_EQ(code(hostPeer.send("POST", "/v1/push", body, host, 0, {{"X-Push-Key", keyID}})), "202 ");
  // The post wakes every waiting poll with it.
  for (auto& t : polls) t.join();
  for (const Answer& a : held) {
    ASSERT_EQ(a.status, 200) << a.body;
    const Json messages = Json::parse(a.body).at("messages");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].at("message").at("post").at("body"), body);
  }
}

// A post is a sealed notice, under a few KB; the channel keeps the newest
// 50 while nobody takes them.
TEST(PushRelayCaps, APostIsASealedNoticesSizeAndAChannelKeepsTheNewestFifty) {
  ServerProcess& server = sharedServer();
  RelayPeer peer(server);
  Device d;
  registerDevice(peer, peer, d);
  peer.poll(d.token);  // the challenge, taken
  Key host;
  const std::string keyID = pushwire::keyId(host.pub);
  ASSERT_EQ(code(peer.send("PUT", "/v1/devices/" + d.id + "/keys/" + keyID, Json{{"public", host.b64()}}.dump(),
                           d.management)),
            "204 ");
  const std::string large =
      Json{{"key_id", keyID}, {"tag", std::string(64, 'a')}, {"sealed", std::string(9000, 'A')}}.dump();
  EXPECT_EQ(code(peer.send("POST", "/v1/push", large, host, 0, {{"X-Push-Key", keyID}})), "413 too_large");
  Device big;
  const std::string registration = Json{{"environment", std::string(9000, 'p')}, {"management", big.management.b64()},
                                        {"token", big.token}, {"withdrawal", big.withdrawal.b64()}}.dump();
  EXPECT_EQ(code(peer.send("POST", "/v1/devices", registration, big.management)), "413 too_large");
  std::vector<std::string> bodies;
  for (int i = 0; i < 60; ++i) {
    bodies.push_back(
        Json{{"key_id", keyID}, {"tag", std::string(64, 'a')}, {"sealed", base::encodeBase64(std::to_string(i))}}.dump());
    ASSERT_EQ(code(peer.send("POST", "/v1/push", bodies.back(), host, 0, {{"X-Push-Key", keyID}})), "202 ") << i;
  }
  const auto got = peer.poll(d.token);
  ASSERT_EQ(got.size(), 50u);
  EXPECT_EQ(got.front().at("post").at("body"), bodies[10]);
  EXPECT_EQ(got.back().at("post").at("body"), bodies[59]);
}

// A relay's database left as the first relay left it: tokens in clear and a
// row for every token any poll named. The relay opens it with the tokens
// hashed, keeps the devices and what waits for them, and sweeps what no
// device uses: a registration whose challenge never came back, a device
// whose channel stopped polling, a message nobody took.
TEST(PushRelayKeeps, OnlyWhatADeviceMadeAndUsesWithItsTokenHashed) {
  OwnRelay own;
  ServerProcess& server = own.server;
  std::filesystem::create_directories(server.data());
  std::filesystem::permissions(server.data(), std::filesystem::perms::owner_all);
  const std::int64_t now = nowSeconds();
  Device fresh, unanswered, unused;
  Key freshKey, unusedKey;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((server.data() + "/relay.db").c_str(), &db), SQLITE_OK);
    const std::string schema = R"sql(
CREATE TABLE relay_devices(id TEXT PRIMARY KEY, token TEXT NOT NULL, environment TEXT NOT NULL,
  management BLOB NOT NULL, withdrawal BLOB NOT NULL, challenge TEXT NOT NULL, active INTEGER NOT NULL,
  broken INTEGER NOT NULL);
CREATE TABLE relay_keys(key_id TEXT PRIMARY KEY, device TEXT NOT NULL, public BLOB NOT NULL);
CREATE TABLE relay_gone_keys(key_id TEXT PRIMARY KEY);
CREATE TABLE relay_channels(token TEXT PRIMARY KEY, seen INTEGER NOT NULL);
CREATE TABLE relay_queue(id INTEGER PRIMARY KEY AUTOINCREMENT, token TEXT NOT NULL, message TEXT NOT NULL);
CREATE INDEX relay_queue_token ON relay_queue(token, id);
CREATE TABLE relay_nonces(nonce TEXT PRIMARY KEY, at INTEGER NOT NULL);
)sql";
    ASSERT_EQ(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Texts as text and keys as bytes, as the first relay bound them.
    const auto row = [&](const std::string& sql, std::initializer_list<std::string> values) {
      sqlite3_stmt* st = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
      int i = 0;
      for (const std::string& v : values) {
        const bool text = std::all_of(v.begin(), v.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
        if (text) sqlite3_bind_text(st, ++i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        else sqlite3_bind_blob(st, ++i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      }
      EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
      sqlite3_finalize(st);
    };
    row("INSERT INTO relay_devices VALUES('fresh', ?, 'production', ?, ?, '', 1, 0)",
        {fresh.token, fresh.management.pub, fresh.withdrawal.pub});
    row("INSERT INTO relay_devices VALUES('unanswered', ?, 'production', ?, ?, 'challenge', 0, 0)",
        {unanswered.token, unanswered.management.pub, unanswered.withdrawal.pub});
    row("INSERT INTO relay_devices VALUES('unused', ?, 'production', ?, ?, '', 1, 0)",
        {unused.token, unused.management.pub, unused.withdrawal.pub});
    row("INSERT INTO relay_keys VALUES(?, 'fresh', ?)", {pushwire::keyId(freshKey.pub), freshKey.pub});
    row("INSERT INTO relay_keys VALUES(?, 'unused', ?)", {pushwire::keyId(unusedKey.pub), unusedKey.pub});
    row("INSERT INTO relay_channels VALUES(?, 1)", {channelToken()});
    row("INSERT INTO relay_queue(token, message) VALUES(?, '{\"old\":true}')", {fresh.token});
    sqlite3_close(db);
  }
  // Opened once, the first form becomes the current one; then the times
  // are set back as if a long while had passed.
  {
    auto opened = relay::openSQLiteRelayStore(server.data() + "/relay.db");
    ASSERT_TRUE(opened) << opened.error().text();
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((server.data() + "/relay.db").c_str(), &db), SQLITE_OK);
    const std::string aged = fmt::format(
        "UPDATE relay_devices SET made = {0} - 2 * 86400 WHERE id = 'unanswered';"
        "UPDATE relay_devices SET made = {0} - 200 * 86400, seen = {0} - 100 * 86400 WHERE id = 'unused';"
        "UPDATE relay_queue SET at = {0} - 2 * 86400;",
        now);
    ASSERT_EQ(sqlite3_exec(db, aged.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  ASSERT_TRUE(server.start()) << server.startOutput << server.log();
  const std::string files = relayFiles(server);
  for (const Device* d : {&fresh, &unanswered, &unused}) EXPECT_EQ(files.find(d->token), std::string::npos);
  EXPECT_EQ(relayQuery(server, "SELECT count(*) FROM sqlite_master WHERE name = 'relay_channels'"), "0");

  RelayPeer peer(server);
  // The first request sweeps.
  EXPECT_EQ(code(peer.send("GET", "/v1/devices/fresh", "", fresh.management)), "200 ");
  EXPECT_EQ(code(peer.send("GET", "/v1/devices/unanswered", "", unanswered.management)), "404 unknown_device");
  EXPECT_EQ(code(peer.send("GET", "/v1/devices/unused", "", unused.management)), "404 unknown_device");
  EXPECT_EQ(code(peer.send("POST", "/v1/push", post(unusedKey), unusedKey, 0,
                           {{"X-Push-Key", pushwire::keyId(unusedKey.pub)}})),
            "410 key_gone");
  EXPECT_EQ(code(peer.raw("POST", "/v1/channel", Json{{"token", unused.token}}.dump(), {})), "404 unknown_token");
  // The fresh device's channel, known by its hash, lost only the message nobody took.
  EXPECT_TRUE(peer.poll(fresh.token).empty());
  ASSERT_EQ(code(peer.send("POST", "/v1/push", post(freshKey), freshKey, 0,
                           {{"X-Push-Key", pushwire::keyId(freshKey.pub)}})),
            "202 ");
  EXPECT_EQ(peer.poll(fresh.token).size(), 1u);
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
                        push::RelayTrust::signedBy(server.data() + "/cert.pem"), "Norvo test");
  Device d;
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
  // A token that no channel makes.
  auto refused = relay.registerDevice("not-a-token", "production", d.management.seed, d.withdrawal.pub);
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::get<push::PushError>(refused.error()).kind, push::PushError::Kind::tokenRefused);
  // Withdrawn by the withdrawal key; a second device by its management key.
  EXPECT_TRUE(relay.withdraw(*id, d.withdrawal.seed));
  auto gone = relay.status(*id, d.management.seed);
  ASSERT_FALSE(gone);
  EXPECT_EQ(std::get<push::PushError>(gone.error()), push::PushError::unknownDevice());
  Device other;
  auto second = relay.registerDevice(other.token, "production", other.management.seed, other.withdrawal.pub);
  ASSERT_TRUE(second) << failure(second);
  EXPECT_TRUE(relay.withdraw(*second, other.management.seed));
  EXPECT_TRUE(relay.withdraw(*second, other.management.seed));
  // Paths never carry what the relay would not have given.
  EXPECT_EQ(std::get<push::PushError>(relay.status("../x", d.management.seed).error()), push::PushError::badAnswer());
}

// The relay's own self-signed certificate, pinned by its fingerprint as the
// app pins it when first met: no CA, and the pin alone decides.
TEST(PushRelayClient, OnlyTheRelayWhoseCertificateIsPinnedIsSpokenTo) {
  ServerProcess& server = sharedServer();
  ASSERT_FALSE(server.fingerprint.empty());
  Device d;
  const std::string base = fmt::format("https://127.0.0.1:{}/relay", server.port);
  std::string other = server.fingerprint;
  other.back() = other.back() == '0' ? '1' : '0';
  push::PushRelay pinnedWrong(base, push::RelayTrust::pinned(other), "Norvo test");
  auto refused = pinnedWrong.registerDevice(d.token, "production", d.management.seed, d.withdrawal.pub);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(std::holds_alternative<base::Error>(refused.error()));
  EXPECT_NE(std::get<base::Error>(refused.error()).text().find(server.fingerprint), std::string::npos)
      << std::get<base::Error>(refused.error()).text();
  // Nor does the system's trust take a self-signed relay.
  push::PushRelay unpinned(base, push::RelayTrust{}, "Norvo test");
  EXPECT_FALSE(unpinned.registerDevice(d.token, "production", d.management.seed, d.withdrawal.pub));
  push::PushRelay relay(base, push::RelayTrust::pinned(server.fingerprint), "Norvo test");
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
  platform::PushChannelOptions options{base, platform::RelayTrust::pinned(server.fingerprint), std::chrono::seconds(1)};
  auto channel = std::make_unique<platform::PushChannel>(*store, options, in.into(in.challenges), in.into(in.notices));
  auto token = channel->deviceToken();
  ASSERT_TRUE(token.has_value());
  EXPECT_GE(token->size(), 43u);
  EXPECT_EQ(channel->deviceToken().value(), *token);  // kept
  std::vector<std::string> problems;
  std::mutex problemsMu;
  channel->onProblem = [&](const std::string& p) {
    std::lock_guard lock(problemsMu);
    problems.push_back(p);
  };
  ASSERT_TRUE(channel->start().has_value());
  // Until the device registers its token the relay holds no channel for
  // it; the registration's poke ends the channel's wait.
  push::PushRelay relay(base, push::RelayTrust::signedBy(server.data() + "/cert.pem"), "Norvo test");
  Key management, withdrawal, host;
  auto id = relay.registerDevice(*token, "production", management.seed, withdrawal.pub);
  ASSERT_TRUE(id) << failure(id);
  channel->poke();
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
  std::lock_guard lock(problemsMu);
  // Whichever came first, the channel never told the token, and its problems ended.
  for (const std::string& p : problems) EXPECT_EQ(p.find(*token), std::string::npos) << p;
  if (!problems.empty()) {
    EXPECT_EQ(problems.back(), "");
  }
}

}  // namespace
}  // namespace norvo::server::testing
