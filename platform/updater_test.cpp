// Updates against a loopback HTTP server: the feed's fields, the address
// rule, the digest and signature checks, and the program replaced only by a
// build that verifies.
#include "platform/updater.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/testing/temp_dir.h"
#include "platform/testing/loopback_http.h"

namespace norvo::platform {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::sha256;

using Signer = testing::UpdateSigner;

// The fixture gives each test a folder holding the old program, a loopback server offering the new
// build at /build, and a manual queue that runs the updater's callbacks. Tests steer an updater
// through `settings_` and `packaged_`. Its options read both through lambdas that capture the
// fixture, so a change made after make() still takes effect, and an updater must not outlive the
// fixture.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = folder_.write("norvo", kOld);
    server_.put("/build", kNew);
  }
  // The running version is fixed at 0.1.0, so a feed offering 0.2.0 is an update and one offering
  // 0.1.0 is not. The packaged answer comes from the fixture's flag, which keeps the machine's own
  // package database out of the result.
  std::unique_ptr<Updater> make(bool demo = false) {
    Updater::Options o;
    o.settings = [this] { return settings_; };
    o.demo = demo;
    o.program = program_;
    o.version = "0.1.0";
    o.packaged = [this](const std::string&) { return packaged_; };
    o.queue = queue_;
    return std::make_unique<Updater>(std::move(o));
  }
  // Publishes a feed and points the settings at it. Without a signature the JSON key is left out
  // altogether, not set to an empty string, so the case tested is a feed that has no such field.
  void feed(const std::string& version, const std::string& digest, std::optional<std::string> signature = {}) {
    nlohmann::json j{{"version", version}, {"url", server_.url("/build")}, {"sha256", digest}};
    if (signature) j["signature"] = *signature;
    server_.put("/feed.json", j.dump());
    settings_.feed = server_.url("/feed.json");
  }
  // Turns the callback into a return value by running the queue until the answer arrives. After 30
  // seconds the expectation fails and the caller gets an ordinary error, so no test has to handle
  // an empty optional.
  base::Result<Updater::Outcome> check(Updater& updater) {
    std::optional<base::Result<Updater::Outcome>> got;
    updater.check([&](base::Result<Updater::Outcome> r) { got = std::move(r); });
    EXPECT_TRUE(queue_->runUntil([&] { return got.has_value(); }, 30s));
    return got.value_or(base::fail("no answer"));
  }
  // Binary mode, so that the comparison with kOld and kNew is byte for byte.
  std::string programBytes() const {
    std::ifstream in(program_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The two builds have the same length, so a test has to compare contents, not sizes, to tell
  // whether the program was replaced.
  static constexpr const char* kOld = "#!/bin/sh\necho old build\n";
  static constexpr const char* kNew = "#!/bin/sh\necho new build\n";
  base::testing::TempDir folder_{"nv-update"};
  std::string program_;
  LoopbackServer server_;
  Updater::Settings settings_;
  bool packaged_ = false;
  std::shared_ptr<ManualMainQueue> queue_ = std::make_shared<ManualMainQueue>();
};

TEST(UpdateFeed, FieldsAreCheckedAndTheDigestLowerCased) {
  const std::string digest(64, 'A');
  auto feed = parseUpdateFeed(R"({"version":"1.2","url":"https://x/y","sha256":")" + digest + R"(","signature":"c2ln"})");
  ASSERT_TRUE(feed) << feed.error().text();
  EXPECT_EQ(feed->sha256, std::string(64, 'a'));
  EXPECT_EQ(feed->signature, std::optional<std::string>("c2ln"));
  // Each row has a single fault to name. "abc" is hexadecimal but too short, while 64 times 'g'
  // has the right length but the wrong digits, so length and alphabet are tested apart.
  for (const auto& [json, error] : std::vector<std::pair<std::string, std::string>>{
           {"[]", "the update feed is not a JSON object"},
           {R"({"url":"u","sha256":")" + digest + R"("})", "the update feed has no version"},
           {R"({"version":"1","url":"u","sha256":"abc"})", "the update feed's sha256 is not 64 hexadecimal digits"},
           {R"({"version":"1","url":"u","sha256":")" + std::string(64, 'g') + R"("})",
            "the update feed's sha256 is not 64 hexadecimal digits"},
       }) {
    auto got = parseUpdateFeed(json);
    ASSERT_FALSE(got) << json;
    EXPECT_EQ(got.error().text(), error);
  }
}

TEST(UpdateFeed, OnlyHttpsOrLoopbackAndOnlyLaterVersions) {
  for (const auto& [url, ok] : std::vector<std::pair<std::string, bool>>{
           {"https://updates.example/feed.json", true},
           {"http://127.0.0.1:8080/feed.json", true},
           {"http://localhost/feed", true},
           {"http://[::1]:99/f", true},
           {"http://updates.example/feed.json", false},
           {"http://127.0.0.1.evil.example/f", false},
           {"http://localhost@evil.example/f", false},
           {"ftp://127.0.0.1/f", false},
       })
    EXPECT_EQ(checkUpdateAddress(url).has_value(), ok) << url;
  // Parts compare as numbers: 0.10 is later than 0.9, although it sorts before it as text. A
  // missing part counts as zero, so 0.1.0 is not newer than 0.1.
  for (const auto& [a, b, newer] : std::vector<std::tuple<std::string, std::string, bool>>{
           {"0.10", "0.9", true}, {"0.1.1", "0.1", true}, {"0.1.0", "0.1", false}, {"0.1", "0.2", false}})
    EXPECT_EQ(isNewerVersion(a, b), newer) << a << " vs " << b;
}

// One checker however often start is called; none in demo mode, where the
// item stays disabled; enabled only with a feed.
TEST_F(UpdaterTest, StartMakesOneCheckerAndDemoModeNone) {
  auto updater = make();
  EXPECT_FALSE(updater->canCheck());
  updater->start();
  updater->start();
  EXPECT_EQ(updater->checkersMade(), 1);
  EXPECT_FALSE(updater->canCheck()) << "no feed";
  // No restart is needed: canCheck reads the settings at the time of the call.
  settings_.feed = server_.url("/feed.json");
  EXPECT_TRUE(updater->canCheck());

  auto demo = make(true);
  demo->start();
  EXPECT_EQ(demo->checkersMade(), 0);
  EXPECT_FALSE(demo->canCheck());
  // The feed is set by now, so demo mode alone makes this check fail. The request count of zero
  // also covers the first updater, whose start and canCheck fetched nothing.
  EXPECT_FALSE(check(*demo));
  EXPECT_EQ(server_.requests(), 0);
}

// Nothing is written unless the download is what the feed promised and the
// pinned key signed it; the program stays byte for byte and no relaunch is
// asked for.
TEST_F(UpdaterTest, ABuildThatDoesNotVerifyChangesNothing) {
  Signer signer, stranger;
  struct Case {
    std::string name;
    std::string digest;
    std::optional<std::string> signature;
    std::string key;
    bool packaged = false;
    std::string error;
  };
  // Each case spoils one thing and keeps the rest valid, so the expected error can come from that
  // one check. The wrong digest, for instance, comes with a good signature from the pinned key.
  const std::vector<Case> cases = {
      {"no key set", sha256(kNew), signer.sign(kNew), "", false, std::string(kNeedsKey)},
      {"wrong digest", std::string(64, '0'), signer.sign(kNew), signer.publicKey(), false,
       "the download's SHA-256 does not match the update feed"},
      {"unsigned with a key", sha256(kNew), {}, signer.publicKey(), false,
       "the update is not signed, and app.updateKey asks for a signature"},
      {"signed by another key", sha256(kNew), stranger.sign(kNew), signer.publicKey(), false,
       "the update's signature does not verify with the key in app.updateKey"},
      {"from a package", sha256(kNew), signer.sign(kNew), signer.publicKey(), true,
       program_ + " was installed from a Debian package: update it with apt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feed("0.2.0", c.digest, c.signature);
    settings_.key = c.key;
    packaged_ = c.packaged;
    auto updater = make();
    updater->start();
    // Counted after start, so that the comparison below covers the check's own requests.
    const int asked = server_.requests();
    auto got = check(*updater);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
    if (c.key.empty()) {
      EXPECT_EQ(server_.requests(), asked) << "nothing fetched without a key";
    }
    EXPECT_EQ(programBytes(), kOld);
    EXPECT_FALSE(updater->isRelaunchingForUpdate());
  }
  // The one entry is the program itself. Counting after the loop catches a partial download left
  // in the folder by any of the cases.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), 1) << "no leftover file";
}

TEST_F(UpdaterTest, AVerifiedLaterBuildReplacesTheProgramAndAsksForARelaunch) {
  Signer signer;
  // The feed offers the running version and has no signature although a key is set. The outcome is
  // still kUpToDate, not an error: a signature is demanded for a later build, not for the feed as
  // such.
  feed("0.1.0", sha256(kNew));
  settings_.key = signer.publicKey();
  auto updater = make();
  updater->start();
  auto same = check(*updater);
  ASSERT_TRUE(same) << same.error().text();
  EXPECT_EQ(*same, Updater::Outcome::kUpToDate);
  EXPECT_EQ(programBytes(), kOld);

  // The same updater checks again and must see the new feed, not an answer kept from the first
  // check.
  feed("0.2.0", sha256(kNew), signer.sign(kNew));
  auto got = check(*updater);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, Updater::Outcome::kInstalled);
  EXPECT_EQ(programBytes(), kNew);
  // The file was replaced, and without the owner's execute bit the relaunch could not run it.
  EXPECT_EQ(std::filesystem::status(program_).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
  EXPECT_TRUE(updater->isRelaunchingForUpdate());
}

TEST(UpdatePackaged, ADpkgListNamingThePathMarksItPackaged) {
  base::testing::TempDir info("nv-dpkg");
  // Whole lines of .list files count. The .md5sums file names the /opt path and is ignored, and
  // /usr/bin/nor is just the beginning of a listed line, so neither is packaged.
  info.write("norvo.list", "/.\n/usr/bin\n/usr/bin/norvo\n");
  info.write("other.md5sums", "x  /opt/norvo/bin/norvo\n");
  EXPECT_TRUE(Updater::packaged("/usr/bin/norvo", info.str()));
  EXPECT_FALSE(Updater::packaged("/opt/norvo/bin/norvo", info.str()));
  EXPECT_FALSE(Updater::packaged("/usr/bin/nor", info.str()));
}

}  // namespace
}  // namespace norvo::platform
