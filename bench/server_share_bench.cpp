// Two people on the real norvo-server over loopback, each figure beside
// curl against the same service in the same run.
//
// Change notice: Ada saves a record into the zone she shares with Ben;
// timed until Ben's sync engine (watching his shared database, fetching as
// soon as a notice comes) reports the fetched record. Beside it, one HTTPS
// request by curl. Goal: p95 under 500 ms.
// Assets: a 5 MB font uploaded and downloaded through the client (hashing
// included) beside curl moving the same bytes to and from the service.
// Goal: within 1.5x of curl.
//
//   server_share_bench [saves]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <string>

#include <fmt/format.h>

#include "bench/fetched_records.h"
#include "bench/support.h"
#include "server/testing/raw_session.h"
#include "server/testing/server_process.h"
#include "server/testing/signed_in_device.h"
#include "sync/clouddb/sync_engine.h"

namespace {

using namespace norvo;
using Clock = std::chrono::steady_clock;

// curl's own total time of one run, in microseconds.
double curlMicros(const std::string& args) {
  const std::string command = "curl -sk -o /dev/null -w '%{time_total}' " + args;
  std::FILE* out = ::popen(command.c_str(), "r");
  if (!out) bench::die("curl cannot run");
  char buffer[64] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
  if (::pclose(out) != 0 || n == 0) bench::die("curl failed: " + command);
  return std::strtod(buffer, nullptr) * 1e6;
}

std::string person(server::testing::ServerProcess& server, server::testing::SignedInDevice& device,
                   const std::string& name) {
  if (auto s = device.signIn(server, server.addUser(name, name + "@example.org", name, "Bench")); !s) {
    bench::die("sign-in: " + s.error().text());
  }
  return device.container()->currentUser().value().userID;
}

}  // namespace

int main(int argc, char** argv) {
  const int saves = argc > 1 ? std::atoi(argv[1]) : 60;
  const std::string folder = bench::makeTempDir("server-share-bench");
  ::setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
  server::testing::ServerProcess server(NORVO_SERVER_PROGRAM, folder + "/data");
  if (!server.start()) bench::die("norvo-server did not start: " + server.startOutput + server.log());
  server::testing::SignedInDevice ada, ben;
  const std::string adaID = person(server, ada, "ada");
  person(server, ben, "ben");
  auto adaDB = ada.container()->privateDatabase();
  const clouddb::ZoneID team{"team"};
  if (!adaDB->modifyZones({team}, {})) bench::die("zone");
  auto share = adaDB->modifyRecords({clouddb::Record::zoneShare(team, "Team")}, {},
                                    clouddb::SavePolicy::ifServerRecordUnchanged, false);
  if (!share || !share->saved.at(0).result) bench::die("share");
  auto link = ada.accounts->invite("team", clouddb::SharePermission::readWrite);
  if (!link) bench::die("invite: " + link.error().text());
  auto metadata = ben.container()->shareMetadata(link->link);
  if (!metadata || !ben.container()->accept(*metadata)) bench::die("accept");

  // Ben's engine fetches as soon as a notice says his shared database changed.
  auto fetched = std::make_shared<bench::FetchedRecords>();
  clouddb::SyncEngineTiming timing;
  timing.fetchDelay = std::chrono::milliseconds(0);
  clouddb::SyncEngine engine(clouddb::SyncEngineConfiguration{.database = ben.container()->sharedDatabase(),
                                                              .state = std::nullopt,
                                                              .delegate = fetched,
                                                              .automaticallySync = true,
                                                              .timing = timing});
  httplib::SSLClient http("127.0.0.1", server.port);
  http.enable_server_certificate_verification(false);
  const std::string token = server::testing::sessionToken(http, server.addUser("raw", "raw@example.org"));
  const std::string base = fmt::format("https://127.0.0.1:{}", server.port);
  const std::string auth = fmt::format("-H 'Authorization: Bearer {}'", token);

  // The first notice of the channel (it connects) is not timed.
  {
    clouddb::Record warm("Note", clouddb::RecordID{"warm", team});
    warm.set("text", clouddb::FieldValue{std::string("warm")});
    if (!adaDB->modifyRecords({warm}, {}, clouddb::SavePolicy::allKeys, false) || !fetched->waitFor("warm")) {
      bench::die("no first notice");
    }
  }
  bench::Figures notice, roundTrip;
  for (int i = 0; i < saves; ++i) {
    clouddb::Record r("Note", clouddb::RecordID{fmt::format("n{}", i), team});
    r.set("text", clouddb::FieldValue{fmt::format("save {}", i)});
    const auto start = Clock::now();
    auto saved = adaDB->modifyRecords({r}, {}, clouddb::SavePolicy::allKeys, false);
    if (!saved || !saved->saved.at(0).result) bench::die("save");
    if (!fetched->waitFor(r.id().name)) bench::die("Ben never fetched " + r.id().name);
    notice.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    roundTrip.us.push_back(curlMicros(fmt::format("{} -H 'Content-Type: application/json' -d '{{}}' {}/v1/me", auth, base)));
  }
  std::printf("%-44s p95 %8.1f ms   curl one request p95 %6.1f ms   goal p95 under 500 ms: %s\n",
              "save by Ada to Ben's fetched changes", notice.at(0.95) / 1000, roundTrip.at(0.95) / 1000,
              bench::verdict(notice.at(0.95) < 500e3));

  // A 5 MB font, through the client and through curl, in turn.
  const std::string fontPath = folder + "/font.otf";
  {
    std::mt19937_64 random(7);
    std::string bytes(5 << 20, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::ofstream(fontPath, std::ios::binary) << bytes;
  }
  clouddb::Record font("Font", clouddb::RecordID{"font", team});
  font.set("file", clouddb::FieldValue{clouddb::Asset{fontPath}});
  if (!adaDB->modifyRecords({font}, {}, clouddb::SavePolicy::allKeys, false)) bench::die("font save");
  const auto ref = clouddb::ServiceAccountStore::digest(fontPath).value();
  // curl reads as the raw account, which must see a record that refers to the font.
  {
    auto zone = http.Post("/v1/sync/modifyZones", {{"Authorization", "Bearer " + token}},
                          R"({"scope":"private","save":[{"name":"Z","owner":"__defaultOwner__"}],"remove":[]})",
                          "application/json");
    nlohmann::json save{{"scope", "private"}, {"policy", "allKeys"}, {"atomic", false}, {"remove", nlohmann::json::array()}};
    save["save"] = nlohmann::json::array({nlohmann::json{
        {"type", "Font"},
        {"name", "f"},
        {"zone", {{"name", "Z"}, {"owner", "__defaultOwner__"}}},
        {"fields", {{"file", {{"a", {{"hash", ref.hash}, {"size", ref.size}}}}}}}}});
    auto saved = http.Post("/v1/sync/modifyRecords", {{"Authorization", "Bearer " + token}}, save.dump(),
                           "application/json");
    if (!zone || !saved || saved->status != 200) bench::die("raw font record");
  }
  const auto cached = clouddb::ServiceAccountStore::assetFolder() / ref.hash;
  bench::Figures up, curlUp, down, curlDown;
  for (int round = 0; round < 7; ++round) {
    auto start = Clock::now();
    auto digest = clouddb::ServiceAccountStore::digest(fontPath);
    if (!digest || !ada.accounts->upload(fontPath, *digest)) bench::die("upload");
    up.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    curlUp.us.push_back(curlMicros(fmt::format("{} -T '{}' -H 'Content-Type: application/octet-stream' -H 'Expect:' "
                                               "{}/v1/assets/{}",
                                               auth, fontPath, base, ref.hash)));
    std::filesystem::remove(cached);
    start = Clock::now();
    if (auto got = ada.accounts->fetchAsset(cached); !got) bench::die("download: " + got.error().text());
    down.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    curlDown.us.push_back(curlMicros(fmt::format("{} {}/v1/assets/{}", auth, base, ref.hash)));
  }
  for (auto [what, ours, peer] : {std::tuple{"5 MB font upload", &up, &curlUp}, std::tuple{"5 MB font download", &down, &curlDown}}) {
    const double ratio = ours->median() / peer->median();
    std::printf("%-44s ours %8.1f ms   curl %8.1f ms   %.2fx   goal within 1.5x: %s\n", what, ours->median() / 1000,
                peer->median() / 1000, ratio, bench::verdict(ratio <= 1.5));
  }
  server.stop();
  std::system(fmt::format("rm -rf '{}'", folder).c_str());
  return 0;
}
