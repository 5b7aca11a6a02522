// PushRelay.status against norvo-server's relay on loopback, beside curl
// sending the same signed GET in the same run. Goal: the client's p50
// within 1.5x of curl's.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/testing/temp_dir.h"
#include "engine/host/pushwire/crypto.h"
#include "push/push_relay.h"
#include "push/push_wire.h"
#include "server/testing/server_process.h"

using namespace norvo;
namespace crypto = pushwire::crypto;

namespace {

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes its own copy to sort, so the caller's samples keep their order. With 200 samples p50 is
// v[100] and p99 is v[198]; the vector must not be empty.
void report(const char* name, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  fmt::print("{:<22} p50 {:7.2f} ms   p99 {:7.2f} ms\n", name, v[v.size() / 2], v[v.size() * 99 / 100]);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  // Declared before the server, so it is destroyed after it and the data directory inside it
  // outlives the server object.
  base::testing::TempDir folder("norvo-relay-bench");
  server::testing::ServerProcess server(NORVO_SERVER_PROGRAM, (folder.path() / "data").string());
  if (!server.start()) {
    fmt::print(stderr, "norvo-server did not start\n{}", server.log());
    return 1;
  }
  const std::string ca = server.data() + "/cert.pem";
  const std::string base = fmt::format("https://127.0.0.1:{}/relay", server.port);
  // 32 bytes encode to 44 base64 characters, the last a '=' pad. Keeping 43 drops the pad, and the
  // two replacements below turn the rest into the URL-safe alphabet.
  std::string token = base::encodeBase64(crypto::randomBytes(32).value()).substr(0, 43);
  std::replace(token.begin(), token.end(), '+', '-');
  std::replace(token.begin(), token.end(), '/', '_');
  {
    httplib::SSLClient http("127.0.0.1", server.port);
    http.set_ca_cert_path(ca.c_str());
    http.Post("/relay/v1/channel", nlohmann::json{{"token", token}, {"wait", 0}}.dump(), "application/json");
  }
  // This seed goes to registration and later signs both the client's and curl's requests. For
  // withdrawal only the public half is kept.
  const std::string seed = crypto::randomBytes(32).value();
  const std::string withdrawal = crypto::ed25519Public(crypto::randomBytes(32).value()).value();
  push::PushRelay relay(base, push::RelayTrust::signedBy(ca), "Norvo bench");
  auto id = relay.registerDevice(token, "production", seed, withdrawal);
  if (!id) {
    fmt::print(stderr, "registration failed\n");
    return 1;
  }
  // The signature covers this path without the "/relay" prefix, though curl fetches base + path,
  // which has it.
  const std::string path = "/v1/devices/" + *id;

  std::vector<double> client, curl;
  for (int i = 0; i < rounds; ++i) {
    // Client and curl take turns, so a change in the machine's load falls on both.
    auto start = std::chrono::steady_clock::now();
    if (!relay.status(*id, seed)) return 1;
    client.push_back(ms(std::chrono::steady_clock::now() - start));

    start = std::chrono::steady_clock::now();
    // The signed time is wall-clock seconds since the epoch; the steady clock serves only to
    // measure. Making the nonce and signature falls inside curl's timed span, as does starting its
    // process.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    const std::string time = std::to_string(now.count());
    const std::string nonce = base::encodeBase64(crypto::randomBytes(16).value());
    const std::string sig =
        base::encodeBase64(crypto::ed25519Sign(seed, push::PushWire::signingBytes("GET", path, time, nonce, "")).value());
    // With -f an HTTP error status makes curl exit non-zero, so a refused request ends the run
    // instead of counting as a sample.
    auto r = server::testing::runProgram(
        "/usr/bin/curl",
        {"-sS", "-f", "--cacert", ca, "-H", "Content-Type: application/json", "-H", "User-Agent: Norvo bench", "-H",
         "X-Push-Time: " + time, "-H", "X-Push-Nonce: " + nonce, "-H", "X-Push-Signature: " + sig, base + path},
        folder.str() + "/curl");
    if (r.status != 0) {
      fmt::print(stderr, "curl failed: {}\n", r.err);
      return 1;
    }
    curl.push_back(ms(std::chrono::steady_clock::now() - start));
  }
  report("PushRelay.status", client);
  report("curl (same request)", curl);
  // report sorted only its copies, so these are still in round order and need sorting before the
  // middle element is the median.
  std::sort(client.begin(), client.end());
  std::sort(curl.begin(), curl.end());
  fmt::print("ratio of p50s: {:.2f} (goal: at most 1.5)\n", client[client.size() / 2] / curl[curl.size() / 2]);
  return 0;
}
