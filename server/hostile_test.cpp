// norvo-server before clients that do not play fair: requests framed to be
// read two ways, bodies answered before they were read, slow and idle
// connections beside long polls, one address's flood, and bodies too large
// or too deep. Each test starts the real program and ends by itself.

#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/testing/temp_dir.h"
#include "server/testing/raw_session.h"
#include "server/testing/floods.h"
#include "server/testing/raw_tls.h"
#include "server/testing/server_process.h"
#include "server/testing/signed_in_device.h"
#include "sync/clouddb/wire.h"

namespace norvo::server::testing {

ServerProcess& sharedServer();

// Named, not anonymous: the library's tests are compiled together.
namespace hostile {

using namespace std::chrono_literals;
using Json = nlohmann::json;

struct OwnServer {
  OwnServer() : server(NORVO_SERVER_PROGRAM, (folder.path() / "data").string()) {
    ::signal(SIGPIPE, SIG_IGN);  // a flood's write to a closed connection
    EXPECT_TRUE(server.start()) << server.startOutput << server.log();
  }
  base::testing::TempDir folder{"norvo-server"};
  ServerProcess server;
};

TEST(ServerFraming, RequestsReadableTwoWaysOrAnsweredBeforeTheirBodyEndTheirConnection) {
  ServerProcess& server = sharedServer();
  ::signal(SIGPIPE, SIG_IGN);
  // What a request smuggled in a body would read: another account's own.
  RawAccount other(server, "other");
  ASSERT_FALSE(other.token.empty());
  const std::string smuggled = request("/v1/me", "{}", other.token);
  const std::string asset(64, '0');
  const std::string me = "POST /v1/me HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n";
  // Sent behind each case: answered only on a connection still in step.
  const std::string probe = "POST /v1/me HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> statuses;
  };
  for (const Case& c : {
           Case{"an upload refused before its body, which is a request",
                fmt::format("PUT /v1/assets/{} HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n{}", asset,
                            smuggled.size(), smuggled),
                {401}},
           Case{"two lengths", me + "Content-Length: 40\r\n\r\n{}", {400}},
           Case{"the same length twice", me + "Content-Length: 2\r\n\r\n{}", {400}},
           Case{"a length and chunked", me + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", {400}},
           Case{"chunked alone", "POST /v1/me HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
                {411}},
           Case{"a length with a sign", "POST /v1/me HTTP/1.1\r\nHost: x\r\nContent-Length: +2\r\n\r\n{}", {400}},
           Case{"a space before the colon", "POST /v1/me HTTP/1.1\r\nHost: x\r\nContent-Length : 2\r\n\r\n{}", {400}},
           Case{"a folded line", me + "X-A: a\r\n b\r\n\r\n{}", {400}},
           Case{"bare line feeds", "POST /v1/me HTTP/1.1\nHost: x\nContent-Length: 2\n\n{}\r\n\r\n", {400}},
           Case{"a body on a GET",
                fmt::format("GET /v1/assets/{} HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n{}", asset,
                            smuggled.size(), smuggled),
                {400}},
           Case{"a coded body", me + "Content-Encoding: gzip\r\n\r\n{}", {415}},
           Case{"two hosts", me + "Host: y\r\n\r\n{}", {400}},
           Case{"a body past its route's limit", "POST /v1/enrol HTTP/1.1\r\nHost: x\r\nContent-Length: 15000000\r\n\r\n" + smuggled,
                {413}},
           Case{"a head past the limit", me + "X-A: " + std::string(20000, 'a') + "\r\n\r\n{}", {431}},
           Case{"an unknown method", "BREW /v1/me HTTP/1.1\r\nHost: x\r\n\r\n", {501}},
           Case{"HTTP/1.0, which ends with its answer", "POST /v1/me HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}", {401}},
           Case{"two requests in one write", me + "\r\n{}" + me + "\r\n{}", {401, 401, 401}},
           Case{"a body that waits for 100 Continue", me + "Expect: 100-continue\r\n\r\n{}", {401, 401}},
       }) {
    SCOPED_TRACE(c.what);
    RawTLS conn(server.port);
    ASSERT_TRUE(conn.ok());
    conn.send(c.bytes + probe);
    bool closed = false;
    const auto answers = splitAnswers(conn.readToEnd(30s, &closed));
    std::vector<int> statuses;
    for (const RawAnswer& a : answers) statuses.push_back(a.status);
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_TRUE(closed);
    ASSERT_FALSE(answers.empty());
    EXPECT_TRUE(answers.back().close);
    for (const RawAnswer& a : answers) EXPECT_NE(a.status, 200) << a.body;
  }
}

TEST(ServerUnderLoad, SlowAndIdleClientsAndLongPollsLeaveOrdinaryRequestsAnswered) {
  OwnServer own;
  ServerProcess& server = own.server;
  RawAccount genuine(server, "genuine");
  ASSERT_FALSE(genuine.token.empty());
  // More of each than the threads the whole service once had.
  Polls polls(server.port, genuine.token, 70);
  Flood flood(server.port, 70, 64, 8);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (flood.open() < 120 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_GE(flood.open(), 120);

  // Each request of the genuine client, on a connection of its own, is
  // answered while the flood holds its connections.
  int leastOpen = 1 << 20;
  for (int i = 0; i < 20; ++i) {
    httplib::SSLClient http("127.0.0.1", server.port);
    http.enable_server_certificate_verification(false);
    http.set_read_timeout(30, 0);
    http.set_connection_timeout(30, 0);
    auto res = http.Post("/v1/me", genuine.auth, "{}", "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    leastOpen = std::min(leastOpen, flood.open());
  }
  EXPECT_GE(leastOpen, 64);
}

TEST(ServerUnderLoad, AnAddressHoldsNoMoreConnectionsThanItsCap) {
  OwnServer own;
  ServerProcess& server = own.server;
  const std::string me = request("/v1/me", "{}");
  auto answered = [&](RawTLS& c) {
    if (!c.ok() || !c.send(me)) return false;
    auto a = c.readAnswer(30s);
    return a && a->starts_with("HTTP/1.1 401");
  };
  std::vector<std::unique_ptr<RawTLS>> held;
  for (int i = 0; i < 32; ++i) {
    held.push_back(std::make_unique<RawTLS>(server.port, "127.0.0.3"));
    ASSERT_TRUE(answered(*held.back())) << i;
  }
  // One more is answered too: the oldest idle connection makes room (or, on
  // a machine slow enough, the idle time already closed some).
  RawTLS extra(server.port, "127.0.0.3");
  ASSERT_TRUE(answered(extra));
  int still = 0;
  for (auto& c : held) still += answered(*c);
  EXPECT_LE(still, 31);
  // Another address is not counted with it.
  RawTLS elsewhere(server.port, "127.0.0.4");
  EXPECT_TRUE(answered(elsewhere));
}

std::int64_t statusKiB(pid_t pid, const std::string& field) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

TEST(ServerUnderLoad, LargeAndDeepBodiesStayWithinTheirBoundAndTheHeapIsGivenBack) {
  OwnServer own;
  ServerProcess& server = own.server;
  RawAccount device(server, "big");
  ASSERT_FALSE(device.token.empty());
  const std::string deep(15 << 20, '[');
  const std::int64_t resting = statusKiB(server.pid(), "VmRSS");
  ASSERT_GT(resting, 0);
  std::ofstream(fmt::format("/proc/{}/clear_refs", server.pid())) << "5";  // the peak starts again here

  // Four at once of each: to sign-in with no session, which is refused from
  // its length before a byte is read; and signed in to the record service,
  // which reads them and refuses their nesting before any tree is built.
  auto send = [&](const std::string& path, const std::string& token, bool whole) {
    RawTLS c(server.port);
    if (!c.ok()) return 0;
    const std::string head = fmt::format("POST {} HTTP/1.1\r\nHost: x\r\n{}Content-Length: {}\r\n\r\n", path,
                                         token.empty() ? "" : "Authorization: Bearer " + token + "\r\n", deep.size());
    c.send(head + (whole ? deep : deep.substr(0, 64 << 10)));
    auto answer = c.readAnswer(60s);
    return answer ? std::atoi(answer->substr(9, 3).c_str()) : 0;
  };
  for (auto [path, token, whole, status] : {std::tuple{"/v1/enrol", std::string(), false, 413},
                                           std::tuple{"/v1/sync/modifyRecords", device.token, true, 400}}) {
    SCOPED_TRACE(path);
    std::vector<std::future<int>> sent;
    for (int i = 0; i < 4; ++i) sent.push_back(std::async(std::launch::async, send, path, token, whole));
    for (auto& s : sent) EXPECT_EQ(s.get(), status);
  }
  // Four bodies of 15 MB in flight at once cost little more than the bodies
  // (where 15 MB of nesting once cost 1.16 GB alone).
  constexpr std::int64_t kPeakBoundKiB = 4 * (15 << 10) + (48 << 10);
  const std::int64_t peak = statusKiB(server.pid(), "VmHWM") - resting;
  EXPECT_LE(peak, kPeakBoundKiB);
  // And what they took goes back.
  constexpr std::int64_t kKeptBoundKiB = 8 << 10;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (statusKiB(server.pid(), "VmRSS") - resting > kKeptBoundKiB && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  const std::int64_t kept = statusKiB(server.pid(), "VmRSS") - resting;
  EXPECT_LE(kept, kKeptBoundKiB);
  std::printf("eight 15 MB bodies: peak %lld KiB above the resting %lld KiB (bound %lld), %lld KiB kept after\n",
              static_cast<long long>(peak), static_cast<long long>(resting), static_cast<long long>(kPeakBoundKiB),
              static_cast<long long>(kept));
}

TEST(ServerHostileInput, NestingPastTheLimitIsRefusedBeforeItIsWalked) {
  ServerProcess& server = sharedServer();
  ::signal(SIGPIPE, SIG_IGN);
  RawAccount device(server, "deep");
  ASSERT_FALSE(device.token.empty());
  for (std::size_t depth : {100'000u, 1'000'000u}) {
    SCOPED_TRACE(depth);
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    // As the body, and inside a record's fields where the service reads them.
    const std::string inFields = R"({"scope":"private","policy":"allKeys","atomic":false,"remove":[],"save":[{"type":"Note","name":"n","zone":{"name":"Z","owner":"__defaultOwner__"},"fields":{"x":)" +
                                 nested + "}}]}";
    for (const auto& [path, body, status] : {std::tuple{"/v1/sync/modifyRecords", nested, 400},
                                             std::tuple{"/v1/sync/modifyRecords", inFields, 400},
                                             std::tuple{"/v1/enrol", nested, 413}}) {
      RawTLS c(server.port);
      ASSERT_TRUE(c.ok());
      c.send(request(path, body, path == std::string("/v1/enrol") ? "" : device.token));
      auto answer = c.readAnswer(60s);
      ASSERT_TRUE(answer) << path;
      EXPECT_TRUE(answer->starts_with(fmt::format("HTTP/1.1 {}", status))) << *answer;
    }
  }
  // The service is still there.
  EXPECT_EQ(device.http.Post("/v1/me", device.auth, "{}", "application/json")->status, 200);
}

// The service's files may not grow past a limit (RLIMIT_FSIZE, set on the
// running server): to the database that is a full disk.
TEST(ServerHostileInput, AFullDiskIsToldAsOneAndLosesNothing) {
  ::signal(SIGXFSZ, SIG_IGN);  // inherited: the server hears EFBIG, not a signal
  base::testing::TempDir folder{"norvo-server"};
  ServerProcess server(NORVO_SERVER_PROGRAM, (folder.path() / "data").string());
  ASSERT_TRUE(server.start()) << server.startOutput << server.log();
  SignedInDevice device;
  ASSERT_TRUE(device.signIn(server, server.addUser("full")).has_value());
  auto db = device.container()->privateDatabase();
  const clouddb::ZoneID zone{"Z"};
  ASSERT_TRUE(db->modifyZones({zone}, {}).has_value());
  const auto batch = [&](const std::string& prefix) {
    std::vector<clouddb::Record> records;
    for (int i = 0; i < 50; ++i) {
      clouddb::Record r("Note", clouddb::RecordID{fmt::format("{}-{}", prefix, i), zone});
      r.set("text", clouddb::FieldValue{std::string(8000, 'x')});
      records.push_back(std::move(r));
    }
    return db->modifyRecords(records, {}, clouddb::SavePolicy::allKeys, true);
  };
  // The soft limit only, so that it can be lifted again.
  const auto limit = [&](rlim_t bytes) {
    const rlimit l{bytes, RLIM_INFINITY};
    return ::prlimit(server.pid(), RLIMIT_FSIZE, &l, nullptr) == 0;
  };
  ASSERT_TRUE(limit(64 << 10));
  auto refused = batch("lost");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("no room left on its disk"), std::string::npos) << refused.error().message() << server.log();
  // With room again, the service goes on, and the refused batch left nothing.
  ASSERT_TRUE(limit(RLIM_INFINITY));
  auto saved = batch("kept");
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  std::optional<clouddb::ChangeToken> token;
  std::size_t seen = 0;
  for (bool more = true; more;) {
    auto page = db->recordZoneChanges(zone, token);
    ASSERT_TRUE(page.has_value());
    for (const auto& r : page->modifications) {
      EXPECT_TRUE(r.id().name.starts_with("kept-")) << r.id().name;
      ++seen;
    }
    token = page->token;
    more = page->moreComing;
  }
  EXPECT_EQ(seen, 50u);
}

// A device key enrolled by hand, to sign its challenges rightly or wrongly.
struct HandDevice {
  HandDevice(httplib::SSLClient& http, const std::string& code) : key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
    std::string pub(32, '\0');
    std::size_t size = 32;
    EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(pub.data()), &size);
    auto enrolled = http.Post("/v1/enrol", Json{{"code", code}, {"publicKey", base::encodeBase64(pub)}, {"name", "hand"}}.dump(),
                              "application/json");
    if (enrolled && enrolled->status == 200) id = Json::parse(enrolled->body).at("device");
  }
  ~HandDevice() { EVP_PKEY_free(key); }

  // The status of a challenge and a session signed rightly or not; the
  // failing answer's message in `said`.
  int signIn(httplib::SSLClient& http, bool right, std::string* said = nullptr) {
    auto c = http.Post("/v1/challenge", Json{{"device", id}}.dump(), "application/json");
    if (!c) return 0;
    const Json challenge = Json::parse(c->body, nullptr, false);
    if (c->status != 200) {
      if (said) *said = challenge["error"]["message"];
      return c->status;
    }
    const std::string signature =
        right ? signChallenge(key, challenge.at("challenge")) : base::encodeBase64(std::string(64, '\0'));
    auto session =
        http.Post("/v1/session", Json{{"id", challenge.at("id")}, {"signature", signature}}.dump(), "application/json");
    if (!session) return 0;
    if (said && session->status != 200) *said = Json::parse(session->body, nullptr, false)["error"]["message"];
    return session->status;
  }

  EVP_PKEY* key;
  std::string id;
};

TEST(ServerSignIn, AStrangersFailuresLockOutOnlyWhatTheyNamed) {
  OwnServer own;
  ServerProcess& server = own.server;
  httplib::SSLClient http("127.0.0.1", server.port);
  http.enable_server_certificate_verification(false);
  HandDevice guessed(http, server.addUser("guessed")), other(http, server.addUser("other"));
  ASSERT_FALSE(guessed.id.empty());
  ASSERT_FALSE(other.id.empty());

  // Ten wrong signatures for one device: that device waits, even signed
  // rightly; another device at the same address does not.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(guessed.signIn(http, false), 401);
  std::string said;
  EXPECT_EQ(guessed.signIn(http, true, &said), 429);
  EXPECT_NE(said.find("this device"), std::string::npos) << said;
  EXPECT_EQ(other.signIn(http, true), 200);

  // A flood of made-up devices: past the address's looser limit they are
  // told to wait, and a genuine device still signs in, enrolled before or
  // enrolling now.
  int waited = 0;
  for (int i = 0; i < 110; ++i) {
    auto c = http.Post("/v1/challenge", Json{{"device", fmt::format("d{:032x}", i)}}.dump(), "application/json");
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->status == 401 || c->status == 429) << c->status;
    waited += c->status == 429;
  }
  EXPECT_GE(waited, 1);
  EXPECT_EQ(other.signIn(http, true), 200);
  HandDevice fresh(http, server.addUser("fresh"));
  ASSERT_FALSE(fresh.id.empty());
  EXPECT_EQ(fresh.signIn(http, true), 200);
  EXPECT_EQ(fresh.signIn(http, false, &said), 429);
  EXPECT_NE(said.find("this address"), std::string::npos) << said;
}

}  // namespace hostile
}  // namespace norvo::server::testing
