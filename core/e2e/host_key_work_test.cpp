// This device's keys on a host end to end: the device-key offer after a
// password login, listing keys put on after a key login and what they let
// in, revoked keys taken off, a team's edit and removals through the core,
// the listing-key check after a refused login, and the SSH folder. A real
// sshd on loopback whose test user reads its own ~/.ssh/authorized_keys;
// the test answers as the app and signs with OpenSSL keys.
#include <openssl/pem.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/testing/temp_dir.h"
#include "core/bus/machine.h"
#include "core/e2e/app_harness.h"
#include "core/sshc/authorized_keys.h"
#include "core/sshc/testing/app.h"
#include "core/sshc/testing/host.h"

namespace norvo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The tests build with it both the lines the core is told of and the lines expected in
// authorized_keys, so the file comparisons below are byte for byte.
std::string keyLine(const sshc::PublicKey& key, const std::string& comment) {
  return key.authorized() + " " + comment;
}

// Only the permission bits count: a regular file's 0100600 comes back as 0600. The struct starts
// zeroed, since the result of stat is not looked at.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The fingerprints ssh-keygen -l prints, one per line of its output.
std::vector<std::string> fingerprintsOf(const std::string& output) {
  std::vector<std::string> out;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // From "256 SHA256:abc name (ED25519)" this keeps "SHA256:abc". Where no space follows, the
    // count is larger than the rest of the line and substr stops at its end. Lines without a
    // fingerprint are skipped.
    auto at = line.find("SHA256:");
    if (at != std::string::npos) out.push_back(line.substr(at, line.find(' ', at) - at));
  }
  return out;
}

// Unlike HostFixture, this one leaves the app's SSH folder empty, so a login falls back to the
// password unless a test calls useTestKey(). The sshd is shared by the suite; the core, the folder
// and the record of questions belong to one test.
class HostKeyWork : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { host_ = new sshc::testing::TestHost("PasswordAuthentication yes\n"); }
  // The exchange leaves host_ null, so the pointer does not outlive the host it named.
  static void TearDownTestSuite() { delete std::exchange(host_, nullptr); }
  void SetUp() override {
    ASSERT_TRUE(host_->running()) << host_->sshd().log();
    // The account is shared by the tests of the suite, so what an earlier test left there, such as
    // authorized_keys, must go before the core starts.
    host_->reset();
    fs::create_directories(dir_.str() + "/ssh");
    app_ = std::make_unique<App>();
  }
  void TearDown() override {
    // The core stops first, because the steps below kill keepers and reset the account it would
    // still be using.
    app_.reset();
    // Each keeper's pid is read from its json file, and after the kill the loop polls for up to
    // 100 times 0.05 s, about 5 s, for the process to go. The -f test covers an empty folder,
    // where the shell hands on the pattern itself as a name.
    sshc::testing::run("for f in " + host_->home() +
                       "/.local/state/tovrel/keepers/*.json; do [ -f \"$f\" ] || continue; "
                       "p=$(sed -n 's/.*\"keeper_pid\":\\([0-9]*\\).*/\\1/p' \"$f\"); [ -n \"$p\" ] && kill $p && i=0; while kill -0 $p 2>/dev/null && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; done");
    host_->reset();
  }

  // The test user's key in the app's SSH folder: logins by key.
  void useTestKey() {
    // Without overwrite_existing a second call in the same test would throw, as the file is
    // already there.
    fs::copy_file(host_->keyFile(), dir_.str() + "/ssh/id_ed25519", fs::copy_options::overwrite_existing);
    fs::copy_file(host_->keyFile() + ".pub", dir_.str() + "/ssh/id_ed25519.pub", fs::copy_options::overwrite_existing);
  }
  // Can be called again on a running core, which then gets a new start message, as the SSH folder
  // test does to change the agent socket. Fields such as withDeviceKeys_ count only if set before
  // the call.
  void start(const std::vector<std::string>& environment = {}) {
    AppToCore m;
    auto* s = m.mutable_start();
    s->set_app_name("Norvo");
    s->set_known_hosts(dir_.str() + "/known_hosts");
    s->set_ssh_dir(dir_.str() + "/ssh");
    s->set_host_keepers(NORVO_HOST_KEEPERS);
    s->set_build(build_);
    s->set_device_id("device-1");
    if (withDeviceKeys_) {
      s->set_device_key(keyLine(device_.pub, "this device"));
      // The retired key goes as the bare base64 blob, while the device and listing keys go as full
      // lines with a comment.
      s->add_retired_device_keys(retired_.pub.base64());
      s->set_listing_key(keyLine(listing_.pub, "this device's listing key"));
    }
    s->add_environment("HOME=" + dir_.str());
    s->add_environment("PATH=/usr/bin:/bin");
    for (const auto& e : environment) s->add_environment(e);
    // Counted before the send, so that on a second start() the wait is not met by the ready of the
    // first.
    const std::size_t from = app_->count();
    send(m);
    app_->waitFor([](const CoreToApp& r) { return r.has_ready(); }, "ready", from);
  }
  // Says that the list of team hosts is complete, and it is empty. The core holds back its offer
  // of the device key until it has heard this, so a test that expects an offer must call it.
  static void teamHostsKnown() {
    AppToCore m;
    m.mutable_set_team_hosts()->set_complete(true);
    send(m);
  }
  // Sends the full list each time: a later call repeats the earlier blobs and adds the new ones.
  // Blobs are base64 without the key type in front.
  static void revoke(const std::vector<std::string>& blobs) {
    AppToCore m;
    for (const auto& b : blobs) m.mutable_set_revoked_keys()->add_blobs(b);
    send(m);
  }
  static core::v1::Destination destination() {
    core::v1::Destination d;
    d.set_host("127.0.0.1");
    d.set_user(sshc::testing::kTestUser);
    d.set_port(host_->sshd().port());
    return d;
  }
  // The host as the core spells it in progress lines, logs and results, so expected texts are
  // built from this.
  static std::string label() {
    return fmt::format("{}@127.0.0.1:{}", sshc::testing::kTestUser, host_->sshd().port());
  }
  // Only sends. The login that follows may ask questions, so the caller must go on with
  // answerUntil() or waitOpened(), or the open stays unanswered. A keeper id in adopt asks for the
  // shell that keeper already holds.
  static void openHost(std::uint64_t id, bool keeper, const std::string& adopt = "") {
    AppToCore m;
    auto* o = m.mutable_open_host();
    o->mutable_terminal()->set_terminal_id(id);
    o->mutable_terminal()->set_columns(80);
    o->mutable_terminal()->set_rows(24);
    o->mutable_terminal()->set_adopt(adopt);
    *o->mutable_destination() = destination();
    o->mutable_destination()->set_keeper(keeper);
    send(m);
  }

  // Answers every question as the app would, until a message `done`
  // accepts arrives; returns it.
  CoreToApp answerUntil(const std::function<bool(const CoreToApp&)>& done, const std::string& what,
                        std::size_t from = 0) {
    for (;;) {
      CoreToApp got = app_->waitFor(
          [&](const CoreToApp& m) {
            // Each round searches again from the same place, so a question already answered would
            // match for ever without the look into answered_.
            return done(m) || (m.has_question() && !answered_.contains(m.question().id()));
          },
          what, from);
      // A message that done accepts is returned even if it is a question, and then it stays
      // unanswered and uncounted.
      if (!got.has_question() || done(got)) return got;
      answered_.insert(got.question().id());
      // Kept for askedOf(), which is how the tests prove that something was or was not asked.
      asked_.push_back(got.question());
      send(answer(got.question()));
    }
  }
  // The order of the branches matters: a signature for the listing key must be picked out before
  // the general case, which signs with the device key. Forwarded signature requests and unknown
  // questions are cancelled. The same password is given however often it is asked for, so a wrong
  // one fails every try.
  AppToCore answer(const core::v1::Question& q) {
    AppToCore m;
    auto* a = m.mutable_answer();
    a->set_id(q.id());
    if (q.has_host_key()) a->set_yes(true);
    else if (q.has_secret()) a->set_text(password_);
    else if (q.has_install_key()) a->set_yes(install_);
    else if (q.has_sign() && q.sign().listing()) a->set_signature(listing_.sign(q.sign().data()));
    else if (q.has_sign() && !q.sign().forwarded()) a->set_signature(device_.sign(q.sign().data()));
    else a->set_cancel(true);
    return m;
  }
  // Takes the has_ method of one kind of question and counts the answered ones since the test
  // began or since the last restart(). For example, one password and two signatures give 2 for
  // has_sign.
  int askedOf(bool (core::v1::Question::*has)() const) const {
    int n = 0;
    for (const auto& q : asked_) n += (q.*has)() ? 1 : 0;
    return n;
  }
  core::v1::Opened waitOpened(std::uint64_t id) {
    // Searches from the first message, so an opening that came while the test waited for something
    // else is still found. A terminal id must therefore not be used twice on one core.
    auto m = answerUntil([id](const CoreToApp& r) { return r.has_opened() && r.opened().terminal_id() == id; },
                         "opened " + std::to_string(id));
    return m.opened();
  }
  // Looks only at what has arrived and does not wait. Call it after waiting for a message that
  // comes later than the line, such as the opening or the failure.
  bool sawLine(std::uint64_t id, const std::string& part) {
    for (const auto& m : app_->state().messages)
      if (m.has_connect_progress() && m.connect_progress().terminal_id() == id &&
          m.connect_progress().line().find(part) != std::string::npos)
        return true;
    return false;
  }
  // A new core: the old one's stop waits for its key tasks.
  void restart() {
    // Assigning alone would build the new App while the old one still lives, since the old one is
    // destroyed last.
    app_.reset();
    // The ids are the old core's. If they were kept, a question of the new core with the same
    // number would be taken for answered and the login would hang.
    answered_.clear();
    asked_.clear();
    app_ = std::make_unique<App>();
  }
  std::string sshDir() const { return host_->home() + "/.ssh"; }
  std::string keysFile() const { return sshDir() + "/authorized_keys"; }
  // Replaces the whole file. Folder and file are made by the user running the tests, so both are
  // handed to the test user, as whom the core logs in and rewrites them.
  void writeKeys(const std::string& text) {
    fs::create_directories(sshDir());
    std::ofstream(keysFile(), std::ios::trunc) << text;
    ::chown(sshDir().c_str(), sshc::testing::kTestUid, sshc::testing::kTestUid);
    ::chown(keysFile().c_str(), sshc::testing::kTestUid, sshc::testing::kTestUid);
  }
  // The listing key as a file ssh can use.
  std::string listingKeyFile() {
    std::string path = dir_.str() + "/listing.pem";
    FILE* f = std::fopen(path.c_str(), "w");
    // No cipher and no passphrase, as ssh runs here without anyone to ask. The mode is then
    // narrowed to 0600, because ssh ignores a private key that others can read.
    PEM_write_PrivateKey(f, listing_.pkey, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    ::chmod(path.c_str(), 0600);
    return path;
  }
  // The echo is a probe: its text shows up only if the key lets a command of the caller's choice
  // run. No config file is read and only this key is offered, so a login cannot succeed by another
  // key, and BatchMode makes ssh fail where it would prompt.
  std::string sshWithListingKey(const std::string& options) {
    return sshc::testing::run("ssh -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
                              "-o IdentitiesOnly=yes -i " + listingKeyFile() + " " + options + " -p " +
                              std::to_string(host_->sshd().port()) + " " + sshc::testing::kTestUser +
                              "@127.0.0.1 'echo not-the-listing' </dev/null")
        .output;
  }

  static sshc::testing::TestHost* host_;
  base::testing::TempDir dir_{"hostkeywork"};
  std::unique_ptr<App> app_;
  sshc::testing::DeviceKey device_{false};
  sshc::testing::DeviceKey listing_{false};
  sshc::testing::DeviceKey retired_{true};
  bool withDeviceKeys_ = true;
  // Tests change this and install_ to steer answer(); it is read at each question, so a change
  // takes effect from the next one.
  std::string password_ = sshc::testing::kTestPassword;
  bool install_ = true;
  std::set<std::uint64_t> answered_;
  std::vector<core::v1::Question> asked_;
  // Trailing newlines go, then everything up to the first space: "name 1.2" gives "1.2". Without a
  // space, npos + 1 wraps to 0 and the whole output stays.
  const std::string build_ = [] {
    auto said = sshc::testing::run(NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper version").output;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    return said.substr(said.find(' ') + 1);
  }();
};
sshc::testing::TestHost* HostKeyWork::host_ = nullptr;

TEST_F(HostKeyWork, APasswordLoginOffersTheDeviceKeyAndTheNextLoginNeedsNothingTyped) {
  start();
  teamHostsKnown();
  openHost(1, false);
  // Waits for the install result first, though the opening may come before or after it;
  // waitOpened() below finds it either way.
  auto installed = answerUntil([](const CoreToApp& m) { return m.has_device_key_installed(); }, "device key installed");
  EXPECT_EQ(installed.device_key_installed().terminal_id(), 1u);
  EXPECT_EQ(installed.device_key_installed().host(), label());
  EXPECT_EQ(installed.device_key_installed().error(), "");
  ASSERT_EQ(askedOf(&core::v1::Question::has_install_key), 1);
  for (const auto& q : asked_) {
    if (q.has_install_key()) {
      EXPECT_EQ(q.install_key().fingerprint(), sshc::fingerprint(device_.pub));
    }
  }
  waitOpened(1);
  restart();  // the listing keys go on in a counted task that stop waits for

  EXPECT_EQ(modeOf(sshDir()), 0700u);
  EXPECT_EQ(modeOf(keysFile()), 0600u);
  // The exact text also fixes the order: the device key from the accepted offer first, then the
  // restricted listing line, and nothing else.
  EXPECT_EQ(slurp(keysFile()), keyLine(device_.pub, "this device") + "\n" +
                                   sshc::listingLine(keyLine(listing_.pub, "this device's listing key")) + "\n");

  start();
  teamHostsKnown();
  openHost(2, false);
  waitOpened(2);
  EXPECT_TRUE(sawLine(2, "Logged in to " + label() + " with this device's key"));
  // restart() cleared the record, so these zeros speak of the second login alone.
  EXPECT_EQ(askedOf(&core::v1::Question::has_secret), 0);
  EXPECT_EQ(askedOf(&core::v1::Question::has_install_key), 0);
}

TEST_F(HostKeyWork, ADeclinedOfferInstallsAndSendsNothing) {
  install_ = false;
  start();
  teamHostsKnown();
  openHost(1, false);
  waitOpened(1);
  EXPECT_EQ(askedOf(&core::v1::Question::has_install_key), 1);
  auto state = app_->state();
  EXPECT_EQ(state.find([](const CoreToApp& m) { return m.has_device_key_installed(); }), nullptr);
  // The stop waits for key tasks, so an install still under way would have reached the file before
  // the next line looks. The same holds in the next test.
  restart();
  EXPECT_FALSE(fs::exists(keysFile()));
}

// The first test without teamHostsKnown(): the same password login goes through, yet the install
// question is not asked, though install_ would have said yes.
TEST_F(HostKeyWork, NothingIsOfferedUntilTheTeamHostsAreKnown) {
  start();
  openHost(1, false);
  waitOpened(1);
  EXPECT_EQ(askedOf(&core::v1::Question::has_install_key), 0);
  restart();
  EXPECT_FALSE(fs::exists(keysFile()));
}

// The listing key lets in nothing but the keeper's list; a refused device
// login asks it whether the shell still runs.
TEST_F(HostKeyWork, ListingKeysAfterAKeyLoginAndTheCheckAfterARefusedLogin) {
  useTestKey();
  start();
  teamHostsKnown();
  openHost(1, true);
  const std::string keeperID = waitOpened(1).keeper_id();
  ASSERT_FALSE(keeperID.empty());
  AppToCore detach;
  // Detach and not close, so that the shell and its keeper go on running on the host without this
  // core.
  detach.mutable_detach()->set_terminal_id(1);
  send(detach);
  restart();

  const std::string listingLine = sshc::listingLine(keyLine(listing_.pub, "this device's listing key"));
  // After a login by key file only the listing line is put on; the device key itself is not.
  EXPECT_EQ(slurp(keysFile()), listingLine + "\n");
  const std::string listed = sshWithListingKey("");
  EXPECT_THAT(listed, HasSubstr(keeperID));
  EXPECT_THAT(listed, Not(HasSubstr("not-the-listing")));
  // -tt makes ssh ask for a terminal even though it has none itself, so the refusal comes from the
  // limits on the key's line.
  EXPECT_THAT(sshWithListingKey("-tt"), HasSubstr("PTY allocation request failed"));

  // This device cannot log in any more: the host no longer takes its key
  // file, and every password typed is wrong.
  fs::remove(dir_.str() + "/ssh/id_ed25519");
  password_ = "wrong";
  start();
  openHost(2, true, keeperID);
  // No terminal id is needed here: the core is new and terminal 2 is the first it opens. The later
  // waits name theirs, because this failure stays among the messages they search.
  answerUntil([](const CoreToApp& m) { return m.has_event() && m.event().has_open_failed(); }, "refused open");
  EXPECT_TRUE(sawLine(2, "Asking " + label() + " with the listing key whether the shell is still there"));
  EXPECT_TRUE(sawLine(2, "The shell still runs there; only this device cannot log in"));
  ASSERT_GE(askedOf(&core::v1::Question::has_sign), 1);

  // The shell ends: the listing key tells it is gone.
  sshc::testing::run("for f in " + host_->home() +
                     "/.local/state/tovrel/keepers/*.json; do p=$(sed -n 's/.*\"keeper_pid\":\\([0-9]*\\).*/\\1/p' "
                     "\"$f\"); [ -n \"$p\" ] && kill $p && i=0; while kill -0 $p 2>/dev/null && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; done");
  // The loop above waited for the keeper's process to end; without that, the listing could still
  // show the shell.
  openHost(3, true, keeperID);
  auto failed = answerUntil([](const CoreToApp& m) { return m.has_event() && m.event().terminal_id() == 3 &&
                                                            m.event().has_open_failed(); },
                            "gone open");
  // The login is refused just as before, but the user is told the more useful reason, and
  // keeper_gone tells the app as well.
  EXPECT_EQ(failed.event().open_failed(), "this shell is no longer on the host");
  EXPECT_NE(app_->state().find([](const CoreToApp& m) { return m.has_keeper_gone() && m.keeper_gone().terminal_id() == 3; }),
            nullptr);

  // A host that turns the listing key down is not asked with it again.
  writeKeys("");
  // The emptied authorized_keys has no listing line any more, so this time the listing key is
  // refused too.
  openHost(4, true, keeperID);
  answerUntil([](const CoreToApp& m) { return m.has_event() && m.event().terminal_id() == 4 &&
                                              m.event().has_open_failed(); },
              "refused listing");
  EXPECT_TRUE(sawLine(4, "The listing key could not list it either: "));
  // Taken before the fifth open. An equal count after it means that neither of the device's keys
  // was asked to sign, so the refusal was remembered and not met anew.
  const int signs = askedOf(&core::v1::Question::has_sign);
  openHost(5, true, keeperID);
  answerUntil([](const CoreToApp& m) { return m.has_event() && m.event().terminal_id() == 5 &&
                                              m.event().has_open_failed(); },
              "listing not tried");
  EXPECT_TRUE(sawLine(5, "The listing key could not list it either: " + label() + " turned the listing key down"));
  EXPECT_EQ(askedOf(&core::v1::Question::has_sign), signs);
}

TEST_F(HostKeyWork, RevokedKeysComeOffEveryHostReachedAndOwnRevokedKeysStopTheOffer) {
  sshc::testing::DeviceKey x{true}, y{true};
  // The key x stands on two lines, once behind an option and under another comment, so it must be
  // found by its blob and not by the text of the line.
  writeKeys(keyLine(x.pub, "one") + "\nrestrict " + keyLine(x.pub, "two") + "\n" + keyLine(y.pub, "y") + "\n");
  useTestKey();
  start();
  teamHostsKnown();
  revoke({x.pub.base64(), device_.pub.base64()});
  openHost(1, false);
  waitOpened(1);
  auto off = answerUntil([](const CoreToApp& m) { return m.has_revoked_taken_off(); }, "revoked taken off");
  EXPECT_EQ(off.revoked_taken_off().host(), label());
  // Two, though two blobs were revoked as well: both lines are x's, and the device key is not in
  // the file.
  EXPECT_EQ(off.revoked_taken_off().removed(), 2u);
  app_->waitFor([&](const CoreToApp& m) {
    return m.has_log() && m.log().message() == "took 2 line(s) of revoked keys off " + label();
  }, "log");

  // A changed list is taken off again.
  const std::size_t from = app_->count();
  // No host is opened again: the new list alone makes the core go back to the host it has reached.
  revoke({x.pub.base64(), device_.pub.base64(), y.pub.base64()});
  auto again = answerUntil([](const CoreToApp& m) { return m.has_revoked_taken_off(); }, "second take-off", from);
  // Only y was left: three lines less the two of x, less this one, leaves the empty file checked
  // below.
  EXPECT_EQ(again.revoked_taken_off().removed(), 1u);
  restart();
  // This device's key is revoked: nothing was offered or put.
  EXPECT_EQ(slurp(keysFile()), "");
}

TEST_F(HostKeyWork, TeamEditsAndRemovalsKeepThisDevicesKeys) {
  useTestKey();
  sshc::testing::DeviceKey pat{true}, sam{true};
  // The plain comment "c" comes before the tags, so the result can show that the two are told
  // apart.
  auto tagged = [](const sshc::PublicKey& k, const std::string& tags) { return k.authorized() + " c " + tags; };
  const std::string ownTagged = tagged(device_.pub, "norvo-team=ops norvo-member=me norvo-device=d norvo-kind=login");
  // The same tags in reverse order, so reading them must not depend on their order.
  const std::string patLine = tagged(pat.pub, "norvo-kind=login norvo-device=p norvo-member=pat norvo-team=ops");
  writeKeys(ownTagged + "\n" + patLine + "\n" + sshc::listingLine(keyLine(listing_.pub, "l")) + "\n");
  start();

  AppToCore edit;
  auto* h = edit.mutable_host_keys();
  h->set_request_id(7);
  *h->mutable_destination() = destination();
  h->set_team("ops");
  // Asks for the removal of this device's own tagged key, which the core must refuse to do while
  // carrying out the rest of the edit.
  h->add_remove_tagged(device_.pub.base64());
  h->add_remove_members("pat");
  const std::string samLine = tagged(sam.pub, "norvo-team=ops norvo-member=sam norvo-device=s norvo-kind=login");
  h->add_add(samLine);
  // The checked blobs are looked up after the edit: pat's is gone and sam's is there, so present
  // holds sam's alone.
  h->add_check(pat.pub.base64());
  h->add_check(sam.pub.base64());
  send(edit);
  auto done = answerUntil([](const CoreToApp& m) { return m.has_host_keys_done(); }, "host keys done").host_keys_done();
  EXPECT_EQ(done.request_id(), 7u);
  EXPECT_EQ(done.error(), "");
  EXPECT_THAT(done.present(), ::testing::ElementsAre(sam.pub.base64()));
  // Two of the three lines left carry team tags; the listing line has none and is not reported.
  ASSERT_EQ(done.tagged_size(), 2);
  EXPECT_EQ(done.tagged(0).member(), "me");
  EXPECT_EQ(done.tagged(1).member(), "sam");
  EXPECT_EQ(done.tagged(1).comment(), "c");

  AppToCore removal;
  auto* r = removal.mutable_remove_keys();
  r->set_request_id(8);
  *r->mutable_destination() = destination();
  r->add_blobs(device_.pub.base64());
  r->add_blobs(listing_.pub.base64());
  r->add_blobs(sam.pub.base64());
  send(removal);
  auto removed = answerUntil([](const CoreToApp& m) { return m.has_keys_removed(); }, "keys removed").keys_removed();
  EXPECT_EQ(removed.request_id(), 8u);
  EXPECT_EQ(removed.error(), "");
  // Three blobs are named and one line goes. The device and listing keys are this core's own and
  // stay, and that is not reported as an error.
  EXPECT_EQ(removed.removed(), 1u);
  EXPECT_EQ(slurp(keysFile()), ownTagged + "\n" + sshc::listingLine(keyLine(listing_.pub, "l")) + "\n");
}

TEST_F(HostKeyWork, TheSSHFolderAgreesWithOpenSSH) {
  // No device, retired or listing key is sent, so the keys reported come from the folder and the
  // agent.
  withDeviceKeys_ = false;
  const std::string ssh = dir_.str() + "/ssh";
  sshc::testing::run("ssh-keygen -q -t ed25519 -N '' -C first -f " + ssh + "/id_ed25519; ssh-keygen -q -t ecdsa -N '' "
                     "-C second -f " + ssh + "/other");
  // A .pub file without a key is passed over in silence, while the dangling link below is named in
  // the error.
  std::ofstream(ssh + "/empty.pub") << "no key here\n";
  fs::create_symlink(ssh + "/nowhere", ssh + "/broken.pub");
  const std::string hostKey = host_->sshd().publicKey();
  // Six kinds of line, of which three are entries: a hashed name, a revoked key and a certificate
  // authority. The comment, the blank line and the malformed one must be skipped. Each hostKey has
  // to bring its own newline, as none is written between entries.
  std::ofstream(ssh + "/known_hosts") << "# comment\n\n" << sshc::hashName("example.com") << " " << hostKey
                                      << "@revoked * " << hostKey << "not a line\n@cert-authority *.example.com "
                                      << hostKey;
  sshc::testing::UserAgent agent(dir_.str());
  agent.add(host_->keyFile());

  start({"SSH_AUTH_SOCK=" + agent.socket});
  AppToCore read;
  read.mutable_read_ssh_folder()->set_request_id(3);
  send(read);
  auto folder = app_->waitFor([](const CoreToApp& m) { return m.has_ssh_folder(); }, "ssh folder").ssh_folder();
  EXPECT_EQ(folder.request_id(), 3u);
  // HOME is the test's folder, so its ssh folder is shown as ~/ssh. One bad file does not keep the
  // two good keys from being listed.
  EXPECT_EQ(folder.error(), "~/ssh/broken.pub: no such file or directory");
  ASSERT_EQ(folder.keys_size(), 2);
  EXPECT_EQ(folder.keys(0).path(), "~/ssh/id_ed25519.pub");
  EXPECT_EQ(folder.keys(0).comment(), "first");
  EXPECT_EQ(folder.keys(1).path(), "~/ssh/other.pub");
  EXPECT_EQ(folder.keys(1).algorithm(), "ecdsa-sha2-nistp256");
  // The first six characters, "~/ssh/", are cut off to get the file's name: "~/ssh/other.pub"
  // becomes "other.pub".
  for (const auto& k : folder.keys())
    EXPECT_EQ(fingerprintsOf(sshc::testing::run("ssh-keygen -lf " + ssh + "/" + k.path().substr(6)).output),
              std::vector<std::string>{k.fingerprint()});
  std::vector<std::string> agentPrints;
  for (const auto& k : folder.agent_keys()) agentPrints.push_back(k.fingerprint());
  EXPECT_EQ(agentPrints,
            fingerprintsOf(sshc::testing::run("SSH_AUTH_SOCK=" + agent.socket + " ssh-add -l -E sha256").output));
  const auto hostPrints = fingerprintsOf(sshc::testing::run("ssh-keygen -lf " + ssh + "/known_hosts").output);
  // Guards the hostPrints[0] below. One print is enough, since all three entries hold the same
  // host key.
  ASSERT_FALSE(hostPrints.empty());
  std::vector<std::string> markers;
  for (const auto& e : folder.known_hosts()) {
    EXPECT_EQ(e.fingerprint(), hostPrints[0]);
    markers.push_back(e.marker());
  }
  EXPECT_EQ(markers, (std::vector<std::string>{"", "@revoked", "@cert-authority"}));
  ASSERT_EQ(folder.known_hosts_size(), 3);
  // OpenSSH starts a hashed host name with |1|, so the name is passed on as it stands in the file.
  EXPECT_TRUE(folder.known_hosts(0).hosts().starts_with("|1|"));
  EXPECT_EQ(folder.known_hosts(1).hosts(), "*");
  EXPECT_EQ(folder.known_hosts(2).hosts(), "*.example.com");

  // An agent that cannot be reached; this machine's digest, which Ready
  // carries, as the shell computes it.
  start({"SSH_AUTH_SOCK=" + dir_.str() + "/no-agent"});
  // The first answer is still among the messages, so the wait must begin after it. The same goes
  // for the third read.
  const std::size_t from = app_->count();
  send(read);
  auto second = app_->waitFor([](const CoreToApp& m) { return m.has_ssh_folder(); }, "ssh folder", from).ssh_folder();
  // Both troubles are told in one text: the broken link's comes first and the agent's follows
  // after a semicolon.
  EXPECT_THAT(second.error(), HasSubstr("; the SSH agent: "));
  // No SSH folder yet: no keys, and nothing said of the folder.
  fs::remove_all(ssh);
  const std::size_t later = app_->count();
  send(read);
  auto none = app_->waitFor([](const CoreToApp& m) { return m.has_ssh_folder(); }, "ssh folder", later).ssh_folder();
  EXPECT_EQ(none.keys_size(), 0);
  // The agent still cannot be reached, so the error need not be empty; it just must not mention
  // the folder.
  EXPECT_THAT(none.error(), ::testing::Not(HasSubstr("~/ssh")));
  // The shell's $(...) drops the newline of machine-id before hashing, and 32 hex digits, half of
  // the SHA-256, are kept. cut ends its line with a newline, hence the one added in the
  // comparison.
  auto digest = sshc::testing::run("printf 'Norvo machine %s' \"$(cat /etc/machine-id)\" | sha256sum | cut -c1-32").output;
  EXPECT_EQ(bus::thisMachine() + "\n", digest);
}

}  // namespace
}  // namespace norvo::e2e
