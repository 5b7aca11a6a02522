// Record assets through the real norvo-server: uploads that are cut off,
// too large or not what their hash says; downloads whose bytes changed on
// the way; who may fetch an asset; and what collection removes.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "base/testing/temp_dir.h"
#include "engine/host/pushwire/crypto.h"
#include "server/asset_store.h"
#include "server/service_support.h"
#include "server/testing/raw_session.h"
#include "server/testing/server_process.h"
#include "server/testing/signed_in_device.h"

namespace norvo::server::testing {

// The tests that call this run against one server process with one assets folder, so they take
// unique account names and look only for their own hashes.
ServerProcess& sharedServer();

// Named, not anonymous: the library's tests are compiled together.
namespace assets {

using clouddb::CloudErrorCode;
using clouddb::FieldValue;
using clouddb::Record;
using clouddb::RecordID;
using clouddb::SavePolicy;
using clouddb::ZoneID;
using Json = nlohmann::json;

// One digest serves as the upload's URL, the asset reference inside a record and the file name in
// the assets folder, which lets the tests go from bytes to any of the three.
std::string hexHash(const std::string& bytes) { return pushwire::crypto::hex(pushwire::crypto::sha256(bytes)); }

// Writes `bytes` on a TLS connection of its own, says it has nothing more
// to send, and reads what the service answers until it closes.
std::string rawExchange(int port, const std::string& bytes) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  BIO* bio = BIO_new_ssl_connect(ctx);
  BIO_set_conn_hostname(bio, fmt::format("127.0.0.1:{}", port).c_str());
  std::string answer;
  // BIO_do_connect covers both the TCP connection and the TLS handshake. If either step or the
  // write fails, the block is skipped and the caller gets an empty answer.
  if (BIO_do_connect(bio) > 0 && BIO_write(bio, bytes.data(), static_cast<int>(bytes.size())) > 0) {
    (void)BIO_flush(bio);
    SSL* ssl = nullptr;
    BIO_get_ssl(bio, &ssl);
    // The sending side is closed at both levels: this call sends the TLS close alert, and the
    // shutdown below ends the TCP stream. SHUT_WR leaves the receiving direction open, so an
    // answer can still be read.
    SSL_shutdown(ssl);
    int fd = -1;
    BIO_get_fd(bio, &fd);
    if (fd >= 0) ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    // Up to the end of the first answer: the service may keep the
    // connection open a while after it.
    auto complete = [&] {
      // The blank line must be there before the length is parsed, since only then are the digits
      // known to be whole. "Content-Length: " has 16 characters, so the substring starts at the
      // number, and stoul stops at the line end. With the blank line at offset 80 and a length of
      // 40, the answer is complete at 80 + 4 + 40 = 124 bytes.
      const auto end = answer.find("\r\n\r\n");
      const auto length = answer.find("Content-Length: ");
      return end != std::string::npos && length != std::string::npos &&
             answer.size() >= end + 4 + std::stoul(answer.substr(length + 16));
    };
    // Completeness is tested before each read, because another read on a connection that is kept
    // open would block. A result of zero or less, for a close or an error, ends the loop with what
    // has arrived so far.
    for (int n; !complete() && (n = BIO_read(bio, buffer, sizeof buffer)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // This frees the whole chain, including the SSL object and the socket. Both ssl and fd above
  // were only borrowed from it and must not be released separately.
  BIO_free_all(bio);
  SSL_CTX_free(ctx);
  return answer;
}

// Partial files are listed along with kept ones, since the iterator does not skip names that begin
// with a dot. The order is unspecified.
std::vector<std::string> assetFiles(const ServerProcess& server) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(server.data() + "/assets")) {
    out.push_back(e.path().filename().string());
  }
  return out;
}

TEST(ServerAssets, BadUploadsAreRefusedAndKeepNothing) {
  ServerProcess& server = sharedServer();
  RawAccount raw(server, "assets");
  ASSERT_FALSE(raw.token.empty());
  httplib::SSLClient& http = raw.http;
  const httplib::Headers& auth = raw.auth;
  const std::string& token = raw.token;
  const std::string bytes(1000, 'f');
  const std::string hash = hexHash(bytes);
  // The head stops before Content-Length and the blank line, so that each raw case can announce a
  // length of its own.
  const std::string head = fmt::format("PUT /v1/assets/{} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n"
                                       "Content-Type: application/octet-stream\r\n",
                                       hash, token);

  struct Case {
    const char* what;
    std::function<std::string()> send;  // the answer
    const char* expected;               // in the answer
  };
  // All cases upload under the same hash, so a leftover from any of them would carry the name
  // checked below. The second case announces 70,000,000 bytes, above the default limit of 64 << 20
  // = 67,108,864, but sends only 1000, so just the announced length can cause its refusal.
  for (const Case& c : {
           Case{"cut off midway",
                [&] { return rawExchange(server.port, head + "Content-Length: 1000\r\n\r\n" + bytes.substr(0, 300)); },
                ""},  // a sender that went away hears nothing
           Case{"over the limit",
                [&] { return rawExchange(server.port, head + "Content-Length: 70000000\r\n\r\n" + bytes); },
                "at most 67108864 bytes"},
           Case{"not what its hash says",
                [&] {
                  // The body has the same 1000 bytes in length as the right one and differs only
                  // in content, so the hash comparison has to catch it.
                  auto res = http.Put(fmt::format("/v1/assets/{}", hash).c_str(), auth, std::string(1000, 'g'),
                                      "application/octet-stream");
                  return res ? res->body : std::string();
                },
                "the bytes do not match their hash"}}) {
    SCOPED_TRACE(c.what);
    const std::string answer = c.send();
    EXPECT_NE(answer.find(c.expected), std::string::npos) << answer;
    // The folder is shared with other tests, so it need not be empty: what matters is that this
    // hash is absent and no partial file stays behind.
    for (const std::string& name : assetFiles(server)) {
      EXPECT_NE(name, hash);
      EXPECT_FALSE(name.starts_with(".partial-")) << name;
    }
  }
  // None of them left an asset a record could name.
  ASSERT_EQ(http.Post("/v1/sync/modifyZones", auth,
                      R"({"scope":"private","save":[{"name":"Z","owner":"__defaultOwner__"}],"remove":[]})",
                      "application/json")
                ->status,
            200);
  // The same request is sent twice, before and after the good upload, so the upload is all that
  // separates refusal from success.
  Json save{{"scope", "private"}, {"policy", "allKeys"}, {"atomic", false}, {"remove", Json::array()}};
  save["save"] = Json::array({Json{{"type", "Font"},
                                   {"name", "f"},
                                   {"zone", {{"name", "Z"}, {"owner", "__defaultOwner__"}}},
                                   {"fields", {{"file", {{"a", {{"hash", hash}, {"size", 1000}}}}}}}}});
  auto refused = http.Post("/v1/sync/modifyRecords", auth, save.dump(), "application/json");
  ASSERT_TRUE(refused);
  // The refusal is read from the record's own entry in the answer, not from the HTTP status.
  EXPECT_EQ(Json::parse(refused->body)["saved"][0]["error"]["code"], static_cast<int>(CloudErrorCode::assetFileNotFound));

  // The good bytes go up; someone whose records do not refer to them
  // cannot fetch them.
  ASSERT_EQ(http.Put(fmt::format("/v1/assets/{}", hash).c_str(), auth, bytes, "application/octet-stream")->status, 200);
  // Having uploaded the bytes gives no right to read them: even the uploader is refused until one
  // of their records refers to the asset.
  EXPECT_EQ(http.Get(fmt::format("/v1/assets/{}", hash).c_str(), auth)->status, 400);  // no record of the caller's yet
  ASSERT_EQ(http.Post("/v1/sync/modifyRecords", auth, save.dump(), "application/json")->status, 200);
  auto mine = http.Get(fmt::format("/v1/assets/{}", hash).c_str(), auth);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->body, bytes);
  // The second account asks for an asset that does exist by now, and is told the item is unknown.
  const std::string other = sessionToken(http, server.addUser(uniqueAccountName("other")));
  auto theirs = http.Get(fmt::format("/v1/assets/{}", hash).c_str(), {{"Authorization", "Bearer " + other}});
  ASSERT_TRUE(theirs);
  EXPECT_EQ(Json::parse(theirs->body, nullptr, false)["error"]["code"], static_cast<int>(CloudErrorCode::unknownItem));
}

TEST(ServerAssets, DownloadedBytesThatDoNotMatchAreNotKept) {
  ServerProcess& server = sharedServer();
  SignedInDevice device;
  ASSERT_TRUE(device.signIn(server, server.addUser(uniqueAccountName("fonts"))).has_value());
  auto db = device.container()->privateDatabase();
  ASSERT_TRUE(db->modifyZones({ZoneID{"Z"}}, {}).has_value());
  base::testing::TempDir scratch("norvo-font");
  // The unique part gives a hash that no earlier run can have left in the device's cache. The
  // check below that the cache lacks this hash depends on it.
  const std::string bytes = "font bytes of this test only " + uniqueAccountName("x");
  const auto file = scratch.path() / "font.otf";
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // upload reads the file.
  std::ofstream(file, std::ios::binary) << bytes;
  Record font("Font", RecordID{"f", ZoneID{"Z"}});
  font.set("file", FieldValue{clouddb::Asset{file}});
  auto saved = db->modifyRecords({font}, {}, SavePolicy::ifServerRecordUnchanged, false);
  ASSERT_TRUE(saved.has_value() && saved->saved.at(0).result.has_value()) << saved->saved.at(0).result.error().text();

  // The service's copy changes under it: the fetch fails, and the cache keeps nothing.
  const std::string hash = hexHash(bytes);
  // The replacement has the same length as the original, so a size comparison would not notice it
  // and only hashing the received bytes can.
  std::ofstream(server.data() + "/assets/" + hash, std::ios::binary | std::ios::trunc) << std::string(bytes.size(), '?');
  auto fetched = db->records({RecordID{"f", ZoneID{"Z"}}});
  ASSERT_TRUE(fetched.has_value());
  // The call as a whole succeeds. The mismatch is reported on the one record whose asset failed.
  ASSERT_FALSE(fetched->at(0).result.has_value());
  EXPECT_NE(fetched->at(0).result.error().message().find("does not match its hash"), std::string::npos);
  const auto cache = clouddb::ServiceAccountStore::assetFolder();
  EXPECT_FALSE(std::filesystem::exists(cache / hash));
  for (const auto& e : std::filesystem::directory_iterator(cache)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".partial-"));
  }
  // Put right, it arrives whole under its hash.
  std::ofstream(server.data() + "/assets/" + hash, std::ios::binary | std::ios::trunc) << bytes;
  auto again = db->records({RecordID{"f", ZoneID{"Z"}}});
  ASSERT_TRUE(again.has_value() && again->at(0).result.has_value());
  const clouddb::Asset* asset = again->at(0).result->get<clouddb::Asset>("file");
  ASSERT_NE(asset, nullptr);
  // The record now points at the copy in the cache, not at the font.otf it was saved from, so the
  // bytes read below are the downloaded ones.
  EXPECT_EQ(asset->file, cache / hash);
  std::ifstream in(asset->file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
}

TEST(ServerAssets, CollectionRemovesOnlyOldAssetsNoRecordRefersTo) {
  base::testing::TempDir folder("norvo-assets");
  auto store = store::openSQLiteStore((folder.path() / "sync.db").string());
  ASSERT_TRUE(store.has_value()) << store.error().text();
  // The store is driven directly here, without a server process, so that the test can choose the
  // grace and the time of each collection.
  AssetStore assets(**store, folder.path() / "assets", AssetLimits{1 << 20, std::chrono::seconds(3600)});
  ASSERT_TRUE(assets.prepare().has_value());
  auto put = [&](const std::string& bytes) {
    const std::string hash = hexHash(bytes);
    // The source hands over everything in one piece and passes on the sink's result, so a refused
    // piece would count as a cut-off body and fail the upload.
    auto kept = assets.receive(hash, bytes.size(), [&](const AssetStore::Sink& sink) {
      return sink(bytes.data(), bytes.size());
    });
    EXPECT_TRUE(kept.has_value());
    return hash;
  };
  const std::string referenced = put("kept"), loose = put("loose");
  // The reference is written straight into the database, with no record saved through the service.
  // That is enough for the asset to count as referred to.
  ASSERT_TRUE((*store)->write([&](store::Transaction& tx) { return tx.setAssetRefs(1, "record", {referenced}); }));

  // Time is an argument of collect, so nothing has to sleep. Both assets were kept at about this
  // moment: collecting at now puts the cutoff at now - 3600, before them, while now + 7200 puts it
  // at now + 3600, after them. In the second case only the missing reference decides.
  const std::int64_t now = nowSeconds();
  EXPECT_EQ(assets.collect(now).value(), 0u);  // within the grace, both stay
  EXPECT_EQ(assets.collect(now + 7200).value(), 1u);
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "assets" / referenced));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "assets" / loose));
  // Once the record lets go, its asset goes too.
  ASSERT_TRUE((*store)->write([&](store::Transaction& tx) { return tx.setAssetRefs(1, "record", {}); }));
  // The time is the same as in the previous collection, so the emptied reference list alone makes
  // the difference.
  EXPECT_EQ(assets.collect(now + 7200).value(), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "assets" / referenced));
}

// Two instances may share the data folder: one starting while the other
// receives an upload drops only partial files nobody holds and nobody
// wrote to for a while.
TEST(ServerAssets, AnotherInstanceStartingDropsOnlyStalePartialUploads) {
  namespace fs = std::filesystem;
  base::testing::TempDir folder("norvo-assets");
  auto store = store::openSQLiteStore((folder.path() / "sync.db").string());
  ASSERT_TRUE(store.has_value()) << store.error().text();
  const fs::path place = folder.path() / "assets";
  // Two stores over one database and one folder stand for two instances. They have separate
  // mutexes, so what they can see of each other is in the files and the database.
  AssetStore here(**store, place), there(**store, place);
  // This runs before the partial files below exist: it makes the folder and cannot be what removes
  // them.
  ASSERT_TRUE(here.prepare().has_value());
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(10);
  // The three files separate the two conditions for removal: the first is old and unheld, the
  // second old but locked, the third unheld but new. Only the first meets both.
  const fs::path stale = place / ".partial-0000000000000001", held = place / ".partial-0000000000000002",
                 fresh = place / ".partial-0000000000000003";
  for (const fs::path& p : {stale, held, fresh}) std::ofstream(p) << "part of an upload";
  fs::last_write_time(stale, old);
  fs::last_write_time(held, old);
  // An upload that stalls on a slow client: old, but its writer holds it.
  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // A flock lock belongs to the open file description, not to the process, so the store meets it
  // as a foreign lock when it opens the same file, even within this one test process.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  const std::string bytes(200000, 'f');
  const std::string hash = hexHash(bytes);
  // The body comes in two halves of 100,000 bytes, and the other instance starts between them,
  // while this upload's partial file is half written.
  auto kept = here.receive(hash, bytes.size(), [&](const AssetStore::Sink& sink) {
    if (!sink(bytes.data(), bytes.size() / 2)) return false;
    // An EXPECT is needed here: a failing ASSERT returns without a value, which does not compile
    // in a lambda that returns bool.
    EXPECT_TRUE(there.prepare().has_value()) << "the other instance starts";
    return sink(bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2);
  });
  ::close(holder);
  ASSERT_TRUE(kept.has_value()) << kept.error().text();
  std::ifstream in(place / hash, std::ios::binary);
  // Comparing all 200,000 bytes shows that the upload carried on in its own file after the other
  // instance's cleanup.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  EXPECT_FALSE(fs::exists(stale)) << "left by a stopped run";
  // The lock is already released at this point, but no cleanup has run since, so the file's
  // presence still tells what happened while it was held.
  EXPECT_TRUE(fs::exists(held)) << "another upload in flight";
  EXPECT_TRUE(fs::exists(fresh)) << "just made: its writer may not hold it yet";
}

}  // namespace assets
}  // namespace norvo::server::testing
