/*
 * Exercises the push folder's code through its public functions: which relay addresses pass, how
 * private files and the folder are made, read and refused, how delivery state is kept, and which
 * registrations are accepted. The file tests pass explicit paths inside a TempDir, while the tests
 * that go by device tag use a PushFolder, where the tag alone must lead to the file. Error texts
 * are compared word for word, so a reworded message in the code fails here too.
 */
#include "engine/host/push/push.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/base64.h"
#include "base/private_file.h"
#include "base/testing/temp_dir.h"
#include "engine/host/pushwire/crypto.h"
#include "engine/host/pushwire/pushwire.h"
#include "engine/host/push/testing/push_folder.h"

namespace norvo::push {
namespace {

namespace fs = std::filesystem;

using testing::PushFolder;

// The scheme decides which refusal is expected. A flawed https address is "not a plain https
// address", while a refused http one is "not https" whatever else is wrong with it, such as a
// missing port or a query.
TEST(Relay, OnlyHttpsOrPlainHttpToThisMachineWithAPort) {
  struct Case {
    std::string address;
    std::string error;  // empty: accepted
  } cases[] = {
      {"https://relay.example", ""},
      {"https://relay.example:8443/base/", ""},
      {"https://[2001:db8::1]:443", ""},
      {"http://localhost:8080", ""},
      {"http://127.0.0.1:9/", ""},
      {"http://[::1]:8080/relay", ""},
      {"http://other.example:80/", "relay \"http://other.example:80/\" is not https"},
      {"http://localhost:80@other.example/", "relay \"http://localhost:80@other.example/\" is not https"},
      {"http://localhost", "relay \"http://localhost\" is not https"},
      {"http://localhost.other.example:80", "relay \"http://localhost.other.example:80\" is not https"},
      {"http://127.0.0.1:8080?to=other.example", "relay \"http://127.0.0.1:8080?to=other.example\" is not https"},
      {"ftp://relay.example", "relay \"ftp://relay.example\" is not https"},
      {"HTTPS://relay.example", "relay \"HTTPS://relay.example\" is not https"},
      {"https://user@relay.example", "relay \"https://user@relay.example\" is not a plain https address"},
      {"https://relay.example/#frag", "relay \"https://relay.example/#frag\" is not a plain https address"},
      {"https://relay.example:0", "relay \"https://relay.example:0\" is not a plain https address"},
      {"https://relay.example:65536", "relay \"https://relay.example:65536\" is not a plain https address"},
      {"https://", "relay \"https://\" is not a plain https address"},
      {"https://relay example", "relay \"https://relay example\" is not a plain https address"},
      {"https://relay.example/a b", "relay \"https://relay.example/a b\" is not a plain https address"},
  };
  for (const Case& c : cases) {
    auto checked = checkRelay(c.address);
    // An accepted address gives the empty string, so one comparison covers both outcomes.
    EXPECT_EQ(checked ? std::string() : checked.error().text(), c.error) << c.address;
  }
}

// The base path loses its trailing slash before the request path is added: "/base/" becomes
// "/base", and "/v1/push" then follows without a double slash.
TEST(Relay, RequestAddressesAreBuiltFromTheParts) {
  EXPECT_EQ(parseRelay("https://relay.example:8443/base/").value().join("/v1/push"),
            "https://relay.example:8443/base/v1/push");
  EXPECT_EQ(parseRelay("http://localhost:8080").value().join("/v1/time"), "http://localhost:8080/v1/time");
}

TEST(Files, WritePrivateReplacesWholeAndCleansUpAfterAFailure) {
  base::testing::TempDir dir("push");
  const std::string path = dir.str() + "/a.json";
  ASSERT_TRUE(writePrivate(path, "one"));
  ASSERT_TRUE(writePrivate(path, "two"));
  EXPECT_EQ(readPrivate(path).value_or(""), "two");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  // A folder in the way makes the rename fail.
  fs::create_directory(dir.str() + "/b.json");
  // The target is a directory, so the new bytes cannot take its place and the call has to fail.
  auto written = writePrivate(dir.str() + "/b.json", "secret");
  ASSERT_FALSE(written);
  // Private files hold the signing seed, so an error must not quote what was being written.
  EXPECT_EQ(written.error().text().find("secret"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.str() + "/b.json.tmp"));
}

// Covers a file of the wrong kind, one that is too long and one with too wide a mode; the long one
// alone is still read.
TEST(Files, ReadPrivateRefusesWhatIsNotAPrivateRegularFile) {
  base::testing::TempDir dir("push");
  const std::string fifo = dir.str() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto read = readPrivate(fifo);  // must not wait for a writer
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), fifo + " is not private");

  const std::string big = dir.str() + "/big";
  ASSERT_TRUE(writePrivate(big, std::string(kReadLimit + 10, 'x')));
  // Excess is cut off, not refused: of 65546 bytes written, the first 65536 come back.
  EXPECT_EQ(readPrivate(big).value_or("").size(), kReadLimit);

  ::chmod(big.c_str(), 0640);
  // Read permission for the group is enough to have the same file refused.
  EXPECT_FALSE(readPrivate(big));
}

TEST(Files, CheckDir) {
  base::testing::TempDir dir("push");
  const std::string made = dir.str() + "/a/b/push";
  ASSERT_TRUE(checkDir(made, true));
  // The missing parents get mode 0700 as well, not just the last folder.
  EXPECT_EQ(fs::status(dir.str() + "/a").permissions(), fs::perms::owner_all);
  auto missing = checkDir(dir.str() + "/none", false);
  ASSERT_FALSE(missing);
  // ENOENT has to stay findable in the error, because registrations() takes it to mean that there
  // are no registrations yet.
  EXPECT_NE(missing.error().findCode(ENOENT), nullptr);
  const std::string plain = dir.str() + "/plain";
  std::ofstream(plain) << "";
  EXPECT_EQ(checkDir(plain, false).error().text(), plain + " is not a folder");
  // The link leads to a folder that passes by itself, so the refusal is due to the link.
  fs::create_directory_symlink(made, dir.str() + "/link");
  EXPECT_EQ(checkDir(dir.str() + "/link", false).error().text(), dir.str() + "/link is not a folder");
  ::chmod(made.c_str(), 0750);
  EXPECT_EQ(checkDir(made, false).error().text(), made + " is open to others (-rwxr-x---)");
  // Giving a folder to another user takes root, so this part is skipped for other users. The mode
  // goes back to 0700 first; otherwise the folder would still be open to others and the owner
  // would not be the sole reason to refuse it.
  if (::geteuid() == 0) {
    ::chmod(made.c_str(), 0700);
    ASSERT_EQ(::chown(made.c_str(), 4242, 4242), 0);
    EXPECT_EQ(checkDir(made, false).error().text(), made + " is not the user's");
  }
}

TEST(State, SavedLoadedAndForgotten) {
  PushFolder folder;
  ASSERT_TRUE(checkDir(folder.path(), true));
  // No state file exists yet, which loads as the default State.
  EXPECT_EQ(loadState("device-tag").nextTry, 0);
  saveState("device-tag", State{100, 200, true});
  // The state is one compact line with its keys in a fixed order, unlike the indented
  // registration.
  EXPECT_EQ(base::readFile(folder.at("device-tag.state")).value_or(""),
            "{\"unknown_since\":100,\"next_try\":200,\"given_up\":true}");
  const State s = loadState("device-tag");
  EXPECT_EQ(s.unknownSince, 100);
  EXPECT_EQ(s.nextTry, 200);
  EXPECT_TRUE(s.givenUp);
  saveState("device-tag", State{});
  // Zeros and false are left out, so a default State is written as an empty object.
  EXPECT_EQ(base::readFile(folder.at("device-tag.state")).value_or(""), "{}");

  // A state file that does not parse counts as the default State; it neither fails nor gives the
  // device up.
  ASSERT_TRUE(writePrivate(folder.at("device-tag.state"), "not json"));
  EXPECT_FALSE(loadState("device-tag").givenUp);
  ASSERT_TRUE(writePrivate(folder.at("device-tag.json"), "{}"));
  forget("device-tag");
  EXPECT_FALSE(fs::exists(folder.at("device-tag.state")));
  EXPECT_FALSE(fs::exists(folder.at("device-tag.json")));
}

// A good registration is built once, and each case spoils a copy of it. Some cases spoil two
// fields, so the error also shows which check comes first: with both keys unreadable the sign key
// is named, and a wrong key id is reported before a bad relay.
TEST(Registrations, ParseChecksInOrder) {
  const std::string seed(32, '\x05');
  const std::string publicKey = pushwire::crypto::ed25519Public(seed).value();
  Registration good;
  good.relay = "https://relay.example";
  good.signKey = base::encodeBase64(seed);
  good.sealKey = base::encodeBase64(std::string(32, '\x09'));
  // The key id has to be derived from the seed's public key, since parse() works it out again and
  // compares.
  good.keyId = pushwire::keyId(publicKey);
  good.hostRef = "host";
  {
    Registration r = good;
    ASSERT_TRUE(parse(r));
    EXPECT_EQ(r.seed, seed);
    EXPECT_EQ(r.publicKey, publicKey);
  }
  struct Case {
    const char* name;
    std::function<void(Registration&)> change;
    std::string error;
  } cases[] = {
      {"a short seed", [](Registration& r) { r.signKey = base::encodeBase64("short"); }, "sign key"},
      {"a seed that is not Base64", [](Registration& r) { r.signKey = "!!"; r.sealKey = "!!"; }, "sign key"},
      {"a short seal key", [](Registration& r) { r.sealKey = base::encodeBase64("short"); r.keyId = ""; }, "seal key"},
      {"another key id", [](Registration& r) { r.keyId = std::string(32, '0'); r.relay = "http://x"; }, "key id"},
      {"a plain relay", [](Registration& r) { r.relay = "http://relay.example:80"; },
       "relay \"http://relay.example:80\" is not https"},
  };
  for (const Case& c : cases) {
    Registration r = good;
    c.change(r);
    auto parsed = parse(r);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error().text(), c.error) << c.name;
    // The decoded fields are filled after the last check, so a failed parse() leaves the seed
    // empty.
    EXPECT_TRUE(r.seed.empty()) << c.name;
  }
}

TEST(Registrations, WrittenIndentedWithKeysInOrder) {
  PushFolder folder;
  AddRequest request;
  request.deviceTag = "device-tag";
  request.relay = "https://relay.example";
  request.sealKey = base::encodeBase64(std::string(32, '\x09'));
  request.hostRef = "host";
  request.events.done = true;
  auto added = add(request);
  ASSERT_TRUE(added) << added.error().text();
  const std::string text = base::readFile(folder.at("device-tag.json")).value();
  // The start and the end are compared separately because the key id and the signing key between
  // them are not known beforehand.
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"relay\": \"https://relay.example\",\n  \"key_id\": "));
  EXPECT_TRUE(text.ends_with("\"events\": {\n    \"blocked\": false,\n    \"done\": true,\n    \"notify\": false,\n"
                             "    \"command_seconds\": 0\n  }\n}"))
      << text;
  // An empty owners list is left out altogether, not written as an empty array.
  EXPECT_EQ(text.find("owners"), std::string::npos);

  auto all = registrations();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].tag, "device-tag");
  EXPECT_EQ((*all)[0].keyId, added->keyId);
  // The registration holds the raw public key, the answer of add() its Base64 form.
  EXPECT_EQ(base::encodeBase64((*all)[0].publicKey), added->publicKey);
  EXPECT_EQ((*all)[0].events.done, true);

  // Another version is passed over, as is a file whose name is not a tag.
  auto other = base::parseOrderedJson(text).value();
  // Only the version differs from the valid text, so nothing else can cause the file to be passed
  // over.
  other["version"] = 2;
  ASSERT_TRUE(writePrivate(folder.at("other-tag.json"), other.dump(2)));
  // The content is valid here; the "." and "!" in the name are what keep it out, and the count
  // stays at 1.
  ASSERT_TRUE(writePrivate(folder.at("bad.tag!.json"), text));
  EXPECT_EQ(registrations().value().size(), 1u);
}

}  // namespace
}  // namespace norvo::push
