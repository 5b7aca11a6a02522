// A removal run through the real core against three accounts of one loopback
// sshd, started once for the suite. Each account's authorized_keys holds this
// device's two key lines and the other device's keys; the third account does
// not exist at first, so its login fails with the core's words. The sheet's
// "Try Again on 1 Host", clicked once the account exists, takes its lines off
// too. ssh-keygen -lf reads every file afterwards as the oracle.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <map>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/keys/device_removal_sheet.h"
#include "connect/keys_page.h"
#include "corebridge/testing/local_core.h"
#include "platform/defaults.h"
#include "platform/main_queue.h"
#include "platform/owner_check.h"
#include "platform/secret_store.h"
#include "session/terminal_session.h"
#include "session/testing/loopback_host.h"

namespace norvo::app_keys {
namespace cv1 = ::norvo::core::v1;
namespace {

namespace fs = std::filesystem;
using Outcome = connect::DeviceRemoval::Outcome;
using sshc::testing::run;

// Removes a lost device's keys, and makes new ones, through a live session against an sshd on the
// loopback address. The suite shares one server, while each test starts its own session and pumps
// the main queue and Qt's events until a result arrives. Tests write authorized_keys files, act
// through the removal sheet or the Keys page, and compare what is left with what ssh-keygen
// reports. The first entry is the server's own test account; the others exist once addAccount has
// entered them. Accounts and files outlast a test, so each test writes the key files it needs.
constexpr const char* kRemovalAccounts[] = {"norvo", "norvo-b", "norvo-c"};

// A file that cannot be opened gives an empty string, so callers notice it by what they fail to
// find in the text.
std::string removalFileText(const std::string& path) {
  std::stringstream all;
  all << std::ifstream(path).rdbuf();
  return all.str();
}

// The server belongs to the suite, everything else to a single test. Sessions are rebuilt through
// startSession, which a test may call again after stopping the running one.
class DeviceRemovalIntegration : public corebridge::testing::LocalCoreTest {
 protected:
  static void SetUpTestSuite() { host_ = new sshc::testing::TestHost(); }
  // The pointer is cleared before the server is deleted, so nothing can find a server that is half
  // gone.
  static void TearDownTestSuite() { delete std::exchange(host_, nullptr); }

  void SetUp() override {
    LocalCoreTest::SetUp();
    ASSERT_TRUE(host_->running()) << host_->sshd().log();
    // The login key goes under HOME before the session starts, so it is in place for the first
    // login.
    session::testing::giveLoginKey(*host_, std::getenv("HOME"));
    startSession();
  }
  // The secrets lie in a file under HOME, so a second start within a test opens the same store as
  // the first.
  void startSession() {
    // The answers are queued ahead because no one is there to confirm: eight approvals per start,
    // for whatever the keys ask of the owner.
    for (int i = 0; i < 8; ++i) owner_->answer(true);
    session::TerminalSession::Options options;
    options.queue = queue_;
    // The same device ID appears in the Keys page test's book, which is how the model there finds
    // its own entry.
    options.defaults = std::make_shared<platform::MemoryDefaults>(
        std::map<std::string, platform::Defaults::Value>{{"app.deviceID", std::string("DEV-1")}});
    options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    options.keys = identity::KeychainIdentityStore::Backing{
        platform::makeFileSecretStore(std::string(std::getenv("HOME")) + "/secrets"), owner_};
    session_ = session::TerminalSession::make(std::move(options));
    ASSERT_TRUE(session::testing::startTrustingHostKeys(*session_, [this](const std::function<bool()>& done) {
      return queue_->runUntil(done, std::chrono::seconds(60));
    }));
    // Both identities are needed before a test begins, since the tests write their public lines
    // into the accounts' files.
    ASSERT_TRUE(until([&] { return session_->identity() && session_->listingIdentity(); }));
  }
  // The session is stopped before the base takes its surroundings down. It may be null when SetUp
  // failed early, so the check is needed.
  void TearDown() override {
    if (session_) session_->stop();
    session_.reset();
    LocalCoreTest::TearDown();
  }

  // Waits up to 60 seconds for a condition. Every check also runs Qt's events, because the sheet's
  // widgets live in Qt's loop while results come through the manual queue; pumping one alone would
  // leave the other standing.
  bool until(const std::function<bool()>& done) {
    return queue_->runUntil(
        [&] {
          QApplication::processEvents();
          return done();
        },
        std::chrono::seconds(60));
  }

  // "norvo" has the home the host was made with; "norvo-b" gets <server directory>/home-norvo-b.
  // An account's home can be filled before the account itself exists.
  static std::string homeOf(const std::string& account) {
    return account == kRemovalAccounts[0] ? host_->home() : host_->sshd().dir() + "/home-" + account;
  }
  static std::string keysOf(const std::string& account) { return homeOf(account) + "/.ssh/authorized_keys"; }

  // The account joins the server's private passwd and shadow, written in
  // place so that the server's bind mounts see it, sharing the test user's
  // uid and password.
  static void addAccount(const std::string& account) {
    const std::string dir = host_->sshd().dir();
    // Append mode adds to the existing file and does not replace it, which keeps the bind mount
    // valid.
    std::ofstream(dir + "/passwd", std::ios::app)
        << account << ":x:" << sshc::testing::kTestUid << ":" << sshc::testing::kTestUid << "::" << homeOf(account)
        << ":/bin/sh\n";
    const std::string shadow = removalFileText(dir + "/shadow");
    // The leading newline and the closing colon make the whole name match: a search for "norvo:"
    // does not stop at "norvo-b:".
    const std::string mark = std::string("\n") + sshc::testing::kTestUser + ":";
    const auto at = shadow.rfind(mark);
    ASSERT_NE(at, std::string::npos);
    // Takes what follows the name on the test user's line. In "\nu:HASH:1\n" the mark is found at
    // 0 with size 3 and the line ends at 9, so 9 - 0 - 3 = 6 characters give "HASH:1". On a last
    // line without a newline the count becomes huge and substr stops at the end.
    const std::string entry = shadow.substr(at + mark.size(), shadow.find('\n', at + 1) - at - mark.size());
    std::ofstream(dir + "/shadow", std::ios::app) << account << ":" << entry << "\n";
  }

  // A key pair made by ssh-keygen; gives its public line.
  std::string newKey(const std::string& name) {
    // The name serves as file name and key comment, so it must be new within a test: ssh-keygen
    // asks before it overwrites a file. The directory is made per test, so names may recur between
    // tests.
    const std::string file = keyDir_.str() + "/" + name;
    EXPECT_EQ(run("ssh-keygen -q -t ed25519 -N '' -C " + name + " -f " + file).status, 0);
    // The trailing newline goes, because callers put options before the line and more text after
    // it.
    std::string line = removalFileText(file + ".pub");
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

  // ssh-keygen prints something like "256 SHA256:abc name (ED25519)"; the cut runs from "SHA256:"
  // to the next space and gives "SHA256:abc". The line is passed in single quotes, so it must not
  // contain one.
  static std::string fingerprintOf(const std::string& line) {
    const std::string listed = run("echo '" + line + "' | ssh-keygen -lf -").output;
    return listed.substr(listed.find("SHA256:"), listed.find(' ', listed.find("SHA256:")) - listed.find("SHA256:"));
  }

  // Every account is reached at the same address and port, so the user name alone tells the three
  // hosts apart.
  cv1::Destination destinationOf(const std::string& account) const {
    cv1::Destination d;
    d.set_host("127.0.0.1");
    d.set_user(account);
    d.set_port(host_->sshd().port());
    d.set_keeper(false);
    return d;
  }

  inline static sshc::testing::TestHost* host_ = nullptr;
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::ScriptedOwnerCheck> owner_ = std::make_shared<platform::ScriptedOwnerCheck>();
  std::shared_ptr<session::TerminalSession> session_;
  base::testing::TempDir keyDir_{"nv-removal-keys"};
};

TEST_F(DeviceRemovalIntegration, TakesTheDevicesLinesOffEveryReachableHostAndRetriesTheOther) {
  // This device's two lines stand in every file and must survive; the checks at the end look for
  // them.
  const std::string ownLogin = session_->identity()->authorizedKey();
  const std::string ownListing = session_->listingIdentity()->authorizedKey();
  hosts::UserDevice other;
  other.deviceID = "DEV-2";
  other.deviceName = "Lost laptop";
  other.loginKey = newKey("lost-login");
  other.listingKey = newKey("lost-listing");
  const std::string unrelated = newKey("someone-else");

  // Account 1 holds each of the other device's keys once; account 2 its
  // login key twice (once with options); account 3 as account 1.
  addAccount(kRemovalAccounts[1]);
  // The third account's home and file are written as well. Its first attempt therefore fails at
  // the login, and adding the account is all the retry needs.
  for (const std::string account : kRemovalAccounts) {
    // Options before a key must not hide it: the listing key is to be found behind
    // "restrict,command=...".
    std::string text = ownLogin + "\n" + "restrict " + ownListing + "\n" + other.loginKey + "\n" +
                       "restrict,command=\"true\" " + other.listingKey + "\n" + unrelated + "\n";
    // The second copy differs in its options and its comment, so a comparison of whole lines would
    // miss it. This account thus has three lines to lose where the others have two.
    if (account == kRemovalAccounts[1]) text += "no-pty " + other.loginKey + " again\n";
    fs::create_directories(homeOf(account) + "/.ssh");
    std::ofstream(keysOf(account)) << text;
    // The files were made by the test's own process, and sshd by default refuses keys in a home
    // that belongs to the wrong user.
    run("chown -R " + std::to_string(sshc::testing::kTestUid) + ":" + std::to_string(sshc::testing::kTestUid) + " " +
        homeOf(account));
  }

  std::vector<connect::DeviceRemoval::Host> hosts;
  for (const std::string account : kRemovalAccounts)
    hosts.push_back({hosts::Uuid::random(), account, destinationOf(account), {}});
  auto removal = connect::DeviceRemoval::make(other, std::move(hosts), connect::removeThrough(session_));
  int done = 0;
  // Made and shown before the removal starts, so the sheet has to follow the outcomes as they come
  // in.
  DeviceRemovalSheet sheet(removal, [&] { ++done; });
  sheet.show();
  removal->start();
  ASSERT_TRUE(until([&] { return !removal->running(); })) << host_->sshd().log();

  EXPECT_EQ(removal->hosts()[0].outcome, Outcome::removed(2));
  // Login key, listing key and the second copy of the login key: 3 lines.
  EXPECT_EQ(removal->hosts()[1].outcome, Outcome::removed(3));
  // The reference is read before the retry below, which gives this host a new outcome.
  const Outcome& failed = removal->hosts()[2].outcome;
  ASSERT_EQ(failed.state, Outcome::Case::failed) << failed.failure;
  // The message must name the account as well as the address, as all three hosts share the
  // address.
  EXPECT_NE(failed.failure.find("norvo-c@127.0.0.1"), std::string::npos) << failed.failure;
  EXPECT_TRUE(failed.failure.ends_with(".")) << failed.failure;
  EXPECT_EQ(sheet.rows()[2]->outcomeLabel()->text().toStdString(), failed.failure);
  EXPECT_EQ(sheet.rows()[0]->outcomeLabel()->text(), "Taken off: 2 lines");

  // From now on a login as this account can succeed; its key file has been waiting since the loop
  // above.
  addAccount(kRemovalAccounts[2]);
  ASSERT_FALSE(sheet.retryButton()->isHidden());
  ASSERT_EQ(sheet.retryButton()->text(), "Try Again on 1 Host");
  QTest::mouseClick(sheet.retryButton(), Qt::LeftButton);
  QApplication::processEvents();
  // Checked before the wait, because `running` was already false from the first round: without a
  // restart the wait would end at once and prove nothing.
  ASSERT_TRUE(removal->running());
  ASSERT_TRUE(until([&] { return !removal->running(); })) << host_->sshd().log();
  // The first two hosts are not part of this run, as the button's "1 Host" says.
  EXPECT_EQ(removal->hosts()[2].outcome, Outcome::removed(2)) << removal->hosts()[2].outcome.failure;
  EXPECT_EQ(sheet.footerLabel()->text(), "Its keys are on none of these hosts now.");

  for (const std::string account : kRemovalAccounts) {
    SCOPED_TRACE(account);
    // ssh-keygen prints one fingerprint for each key in the file, so it shows which keys are left
    // whatever options stand before them.
    const auto listed = run("ssh-keygen -lf " + keysOf(account));
    ASSERT_EQ(listed.status, 0) << listed.output;
    EXPECT_EQ(listed.output.find(fingerprintOf(other.loginKey)), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find(fingerprintOf(other.listingKey)), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find(session_->identity()->fingerprint()), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find(session_->listingIdentity()->fingerprint()), std::string::npos) << listed.output;
    // The stranger's key shows that lines are removed by key, and that the file was not simply
    // rewritten with this device's own.
    EXPECT_NE(listed.output.find(fingerprintOf(unrelated)), std::string::npos) << listed.output;
  }
  QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
  EXPECT_EQ(done, 1);
}


// The Keys page over the real session, as the window makes it.
std::shared_ptr<connect::KeysPage> keysPageOver(session::TerminalSession& session, connect::ConnectModel& model,
                                                connect::KeyRecords& records) {
  // The page gets plain pointers to the records and the model, so both must outlive it; the tests
  // declare them before the page. shared_from_this() needs a session that is held by a shared
  // pointer, as the fixture's is.
  connect::KeysPage::Sources sources;
  sources.identity = session.identity();
  sources.links = connect::keysPageLinks(session.shared_from_this());
  sources.records = &records;
  sources.connect = &model;
  return connect::KeysPage::make(std::move(sources));
}

// The Keys page's confirmations, pressed as the dialog sheet would.
void confirmAsked(connect::KeysPage& page) {
  ASSERT_TRUE(page.asking().get());
  // Copied before the question is cleared, since clearing drops the content whose action is about
  // to run.
  auto content = *page.asking().get();
  page.asking().clear();
  // The confirming action is taken to be the last one. It receives an empty string because these
  // questions have no text to fill in.
  content.actions.back().run("");
}

TEST_F(DeviceRemovalIntegration, KeysPageListsTheFolderAndTheAgent) {
  const std::string home = std::getenv("HOME");
  // These two join the id_ed25519 that is already in the folder, so three public key files are
  // expected below.
  ASSERT_EQ(run("ssh-keygen -q -t ecdsa -N '' -C ec -f " + home + "/.ssh/id_ecdsa").status, 0);
  ASSERT_EQ(run("ssh-keygen -q -t rsa -b 2048 -N '' -C rs -f " + home + "/.ssh/id_rsa").status, 0);
  // Made outside ~/.ssh, so the agent is the one place where the page can find it.
  newKey("agent-only");
  const std::string socket = keyDir_.str() + "/agent.sock";
  const auto started = run("ssh-agent -s -a " + socket);
  ASSERT_EQ(started.status, 0) << started.output;
  const auto pidAt = started.output.find("SSH_AGENT_PID=");
  ASSERT_NE(pidAt, std::string::npos);
  // "SSH_AGENT_PID=" is 14 characters long, so the number starts 14 after the match and ends
  // before the semicolon: "SSH_AGENT_PID=123; export" gives "123".
  const std::string pid = started.output.substr(pidAt + 14, started.output.find(';', pidAt) - pidAt - 14);
  ::setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
  // id_ed25519 is now both in the folder and in the agent, the case in which two sources have to
  // share a row.
  const auto added = run("ssh-add -q " + home + "/.ssh/id_ed25519 " + keyDir_.str() + "/agent-only 2>&1");
  EXPECT_EQ(added.status, 0) << added.output;
  const std::string listed = run("ssh-add -l -E sha256").output;
  // The core reads its environment as it starts.
  session_->stop();
  startSession();

  connect::ConnectModel model;
  connect::KeyRecords records;
  auto page = keysPageOver(*session_, model, records);
  page->readFolder();
  // The read is asynchronous, and the folder stays without a value until the first answer.
  ASSERT_TRUE(until([&] { return page->folder().has_value(); }));
  auto rows = connect::folderRows(page->folder()->keys(), page->folder()->agent_keys());
  std::vector<std::string> shown;
  for (const auto& row : rows) shown.push_back(connect::folderRowTitle(row.key) + "|" + connect::folderSourcesText(row));
  // Five finds become four rows, because the key held in both places is merged. The one without a
  // file is titled by its comment.
  EXPECT_EQ(shown, (std::vector<std::string>{"~/.ssh/id_ecdsa.pub|~/.ssh", "~/.ssh/id_ed25519.pub|~/.ssh · agent",
                                             "~/.ssh/id_rsa.pub|~/.ssh", "agent-only|agent"}));
  // The space after the fingerprint makes it match as a whole and not as the beginning of a longer
  // text.
  for (const auto& key : page->folder()->agent_keys())
    EXPECT_NE(listed.find(key.fingerprint() + " "), std::string::npos) << key.fingerprint() << "\n" << listed;
  EXPECT_EQ(page->folder()->error(), "");

  // The agent takes its socket away as it exits. Waiting for that keeps the next read from still
  // reaching it.
  run("kill " + pid + "; while [ -e " + socket + " ]; do sleep 0.05; done");
  page->readFolder();
  // The folder still holds the first answer, so having a value says nothing here; the error text
  // marks the new one.
  ASSERT_TRUE(until([&] { return !page->folder()->error().empty(); }));
  EXPECT_TRUE(page->folder()->error().starts_with("the SSH agent: ")) << page->folder()->error();
  EXPECT_EQ(page->folder()->keys_size(), 3) << "what could be read is still listed";
  ::unsetenv("SSH_AUTH_SOCK");
}

TEST_F(DeviceRemovalIntegration, KeysPageTakesADeviceOffAndMakesNewKeys) {
  const std::string account = kRemovalAccounts[0];
  hosts::UserDevice other;
  other.deviceID = "DEV-2";
  other.deviceName = "Lost laptop";
  other.loginKey = newKey("page-lost-login");
  other.listingKey = newKey("page-lost-listing");
  fs::create_directories(homeOf(account) + "/.ssh");
  // Opening without append discards what an earlier test left in this account. The temporary
  // stream closes at the end of the statement, so the text is on disk before the ownership
  // changes.
  std::ofstream(keysOf(account)) << session_->identity()->authorizedKey() << "\n"
                                 << "restrict " << session_->listingIdentity()->authorizedKey() << "\n"
                                 << other.loginKey << "\n" << other.listingKey << "\n";
  run("chown -R " + std::to_string(sshc::testing::kTestUid) + ":" + std::to_string(sshc::testing::kTestUid) + " " +
      homeOf(account));

  connect::ConnectModel::Options options;
  // This ID has to equal the deviceID of `self` below, or thisDevice() at the end would not find
  // the entry.
  options.defaults = std::make_shared<platform::MemoryDefaults>(
      std::map<std::string, platform::Defaults::Value>{{"app.deviceID", std::string("DEV-1")}});
  options.deviceName = [] { return std::string("Mac 1"); };
  connect::ConnectModel model(std::move(options));
  hosts::HostBook book;
  hosts::UserDevice self;
  self.deviceID = "DEV-1";
  self.deviceName = "Mac 1";
  self.listingKey = session_->listingIdentity()->authorizedKey();
  self.loginKey = session_->identity()->authorizedKey();
  book.devices = {self, other};
  // The device approves its own listing key. The blob comes from listingKey, so that field has to
  // be filled first.
  book.approvals = {{"DEV-1", *self.listingKeyBlob(), "Mac 1", "DEV-1", hosts::Date{50}}};
  // The page takes the hosts to visit from the book, so this one saved host is the removal's whole
  // list.
  hosts::SavedHost saved;
  saved.id = hosts::Uuid::random();
  saved.address = "127.0.0.1";
  saved.user = account;
  saved.port = host_->sshd().port();
  book.hosts = {saved};
  model.replaceBook(book);

  connect::KeyRecords records;
  auto page = keysPageOver(*session_, model, records);
  // This alone changes nothing; it puts a question on the page, and the removal begins with the
  // confirmation.
  page->askToRemove(other);
  confirmAsked(*page);
  // There is no removal object before the confirmation, so the condition checks for it before
  // asking whether it runs.
  ASSERT_TRUE(until([&] { return page->removal() && !page->removal()->running(); })) << host_->sshd().log();
  EXPECT_EQ(page->removal()->hosts()[0].outcome, Outcome::removed(2)) << page->removal()->hosts()[0].outcome.failure;
  const auto afterRemoval = run("ssh-keygen -lf " + keysOf(account));
  EXPECT_EQ(afterRemoval.output.find(fingerprintOf(other.loginKey)), std::string::npos) << afterRemoval.output;
  EXPECT_EQ(afterRemoval.output.find(fingerprintOf(other.listingKey)), std::string::npos) << afterRemoval.output;
  EXPECT_NE(afterRemoval.output.find(session_->identity()->fingerprint()), std::string::npos);

  std::string firstNew;
  // Two rounds are needed because the retired list can name the first new key only after a second
  // has replaced it.
  for (int round = 0; round < 2; ++round) {
    page->askToMakeNewKeys();
    confirmAsked(*page);
    // In the first round firstNew is empty and any key will do. In the second the page still shows
    // the old key, and without the comparison the wait would end on that one.
    ASSERT_TRUE(until([&] { return page->made() && page->made()->publicKeyBase64() != firstNew; }));
    const std::string line = page->made()->authorizedKey();
    // ssh-keygen works the fingerprint out from the public line by itself, so line and fingerprint
    // are shown to belong to the same key.
    EXPECT_EQ(fingerprintOf(line), page->made()->fingerprint()) << line;
    if (round == 1) {
      const auto& retired = page->made()->retired();
      EXPECT_NE(std::ranges::find(retired, firstNew), retired.end()) << "the first new key is retired";
    }
    firstNew = page->made()->publicKeyBase64();
  }
  // The book began with the old login key, so equality shows that the change reached this device's
  // entry as well as the page.
  EXPECT_EQ(model.thisDevice()->loginKey, page->made()->authorizedKey()) << "the book holds the new key";
  EXPECT_FALSE(page->failure());
}

}  // namespace
}  // namespace norvo::app_keys
