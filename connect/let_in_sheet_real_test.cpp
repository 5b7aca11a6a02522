// "Who May Log In" through the real core against a loopback sshd started
// once for the suite. The account holds tagged lines of two team members,
// a former member's line, a key someone sent, an untagged key of the user
// and this device's own key (tagged as its own team line); every key is
// made by ssh-keygen. OpenSSH is the oracle: ssh-keygen -lf lists the file
// afterwards and ssh logs in with the members' keys.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "base/testing/temp_dir.h"
#include "connect/connect_model.h"
#include "connect/let_in_sheet.h"
#include "core/sshc/authorized_keys.h"
#include "corebridge/testing/local_core.h"
#include "hosts/host_book_store.h"
#include "platform/defaults.h"
#include "platform/main_queue.h"
#include "platform/owner_check.h"
#include "platform/secret_store.h"
#include "session/terminal_session.h"
#include "session/testing/loopback_host.h"

namespace norvo::connect {
namespace {

namespace fs = std::filesystem;
using hosts::HostLine;
using sshc::testing::run;

// The same id goes into the saved host's group, the book's team map and the norvo-team tag of each
// line written by hand, which ties the file on the host to the team in the book.
const hosts::Uuid kRealGroup = *hosts::Uuid::parse("5E1F0000-0000-4000-8000-0000000000A1");

// A file that cannot be opened gives an empty string, so a caller sees that only as missing text.
std::string realFileText(const std::string& path) {
  std::stringstream all;
  all << std::ifstream(path).rdbuf();
  return all.str();
}

// The sshd is shared by the suite, while the account, the session and the model are set up anew
// for each test. Answers reach the sheet while until() turns the manual queue, so each step that
// talks to the host is started first and then waited for.
class LetInSheetIntegration : public corebridge::testing::LocalCoreTest {
 protected:
  static void SetUpTestSuite() { host_ = new sshc::testing::TestHost(); }
  // The exchange leaves host_ null, so the static pointer does not dangle after the suite.
  static void TearDownTestSuite() { delete std::exchange(host_, nullptr); }

  void SetUp() override {
    LocalCoreTest::SetUp();
    ASSERT_TRUE(host_->running()) << host_->sshd().log();
    host_->reset();
    session::testing::giveLoginKey(*host_, std::getenv("HOME"));
    for (int i = 0; i < 8; ++i) owner_->answer(true);
    session::TerminalSession::Options options;
    options.queue = queue_;
    options.defaults = defaults_;
    options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
    options.keys = identity::KeychainIdentityStore::Backing{
        platform::makeFileSecretStore(std::string(std::getenv("HOME")) + "/secrets"), owner_};
    session_ = session::TerminalSession::make(std::move(options));
    ASSERT_TRUE(session::testing::startTrustingHostKeys(*session_, [this](const std::function<bool()>& done) {
      return queue_->runUntil(done, std::chrono::seconds(60));
    }));
    // The test reads session_->identity() without a check to get this device's own key, so set-up
    // waits until it exists.
    ASSERT_TRUE(until([&] { return session_->identity().has_value(); }));
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT in SetUp stopped early, and then there is no session yet.
    if (session_) session_->stop();
    session_.reset();
    ::chmod(sshDir().c_str(), 0700);
    // The test leaves .ssh at mode 0500, so the mode is put back before the account is reset.
    host_->reset();
    LocalCoreTest::TearDown();
  }

  bool until(const std::function<bool()>& done) { return queue_->runUntil(done, std::chrono::seconds(60)); }
  static std::string sshDir() { return host_->home() + "/.ssh"; }
  static std::string keysFile() { return sshDir() + "/authorized_keys"; }

  // A key pair made by ssh-keygen; gives its public line without the newline.
  std::string newKey(const std::string& name) {
    // The name is the file name, the key's comment and an unquoted shell word all at once, so it
    // must be free of spaces and distinct within a test; ssh-keygen asks before it writes over a
    // file.
    const std::string file = keyDir_.str() + "/" + name;
    // The empty passphrase lets sshWith use the key in batch mode, where nothing can be typed.
    EXPECT_EQ(run("ssh-keygen -q -t ed25519 -N '' -C " + name + " -f " + file).status, 0);
    std::string line = realFileText(file + ".pub");
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  std::string keyFile(const std::string& name) const { return keyDir_.str() + "/" + name; }
  static std::string blobOf(const std::string& line) { return hosts::keyBlob(line).value_or(""); }
  static std::string fingerprintOf(const std::string& line) { return HostLine::fingerprint(blobOf(line)); }
  // The fingerprints ssh-keygen lists for the account's file.
  static std::set<std::string> listed() {
    const auto out = run("ssh-keygen -lf " + keysFile());
    EXPECT_EQ(out.status, 0) << out.output;
    std::set<std::string> prints;
    std::istringstream lines(out.output);
    // Each line reads like "256 SHA256:abc comment (ED25519)": the second word is kept and getline
    // drops the rest, however many words the comment has. A key listed twice counts once in the
    // set.
    for (std::string size, print, rest; lines >> size >> print && std::getline(lines, rest);) prints.insert(print);
    return prints;
  }
  // ssh as the test user with one key only, printing what the account runs.
  sshc::testing::Ran sshWith(const std::string& key, const std::string& options, const std::string& command) {
    // IdentitiesOnly keeps an agent's keys out, so a login proves this very key. BatchMode turns a
    // refusal into a failed status instead of a password prompt. Because stderr is merged into the
    // output, -q is needed to keep the known-hosts warning out of the exact comparisons.
    return run("ssh -q -i " + keyFile(key) + " -o IdentitiesOnly=yes -o BatchMode=yes -o StrictHostKeyChecking=no "
               "-o UserKnownHostsFile=/dev/null " + options + " -p " + std::to_string(host_->sshd().port()) + " " +
               sshc::testing::kTestUser + "@127.0.0.1 " + command + " 2>&1");
  }

  // The book goes through a file, as the model loads it from its store. The reference holds until
  // the next call replaces model_.
  ConnectModel& makeModel(const hosts::HostBook& book) {
    const std::string path = modelDir_.str() + "/hosts.json";
    EXPECT_TRUE(hosts::HostBookStore(path).save(book));
    ConnectModel::Options options;
    options.store = std::make_shared<hosts::HostBookStore>(path);
    options.defaults = defaults_;
    model_ = std::make_unique<ConnectModel>(std::move(options));
    return *model_;
  }

  inline static sshc::testing::TestHost* host_ = nullptr;
  // DEV-1 is also the device of the third member key in the test's book, which is how the sheet
  // knows that key as this device's own. The session and the model share these defaults.
  std::shared_ptr<platform::MemoryDefaults> defaults_ = std::make_shared<platform::MemoryDefaults>(
      std::map<std::string, platform::Defaults::Value>{{"app.deviceID", std::string("DEV-1")}});
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::ScriptedOwnerCheck> owner_ = std::make_shared<platform::ScriptedOwnerCheck>();
  std::shared_ptr<session::TerminalSession> session_;
  std::unique_ptr<ConnectModel> model_;
  base::testing::TempDir keyDir_{"nv-letin-keys"};
  base::testing::TempDir modelDir_{"nv-letin-model"};
};

TEST_F(LetInSheetIntegration, LoadsClassifiesSavesAndReportsAnUnwritableHost) {
  // For Mira the host holds mira-old while the book publishes mira-new and mira-list; for Ole both
  // sides hold the same two keys. That difference gives the standings kChanged and kOn below.
  const std::string miraOld = newKey("mira-old"), miraNew = newKey("mira-new"), miraList = newKey("mira-list");
  const std::string ole = newKey("ole"), oleList = newKey("ole-list"), gus = newKey("gus");
  const std::string sent = newKey("sent"), untagged = newKey("mine-untagged");
  const std::string own = session_->identity()->authorizedKey();
  const std::string team = "norvo-team=" + kRealGroup.text();
  // The key's type and blob, the comment and the tags.
  auto tagged = [&](const std::string& key, const std::string& comment, const std::string& tags) {
    // Only the type and blob of the ssh-keygen line are taken; its own comment, such as
    // "mira-old", is replaced by the team comment and the tags.
    return key.substr(0, key.find(' ')) + " " + blobOf(key) + " " + comment + " " + team + " " + tags;
  };
  const std::string oleListingLine =
      "restrict,command=\"" + std::string(sshc::kListingCommand) + "\" " +
      tagged(oleList, "Tovrel team Lab: Ole's listing on Laptop", "norvo-member=ole-id norvo-device=DEV-O norvo-kind=listing");
  fs::create_directories(sshDir());
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before chown and the load. The lines of gus, sent and this device stand in the order in which
  // otherLines() is checked.
  std::ofstream(keysFile())
      << untagged << "\n"
      << tagged(miraOld, "Tovrel team Lab: Mira on Studio", "norvo-member=mira-id norvo-device=DEV-M norvo-kind=login")
      << "\n"
      << tagged(ole, "Tovrel team Lab: Ole on Laptop", "norvo-member=ole-id norvo-device=DEV-O norvo-kind=login")
      << "\n"
      << oleListingLine << "\n"
      << tagged(gus, "Tovrel team Lab: Gus on Old", "norvo-member=gus-id norvo-device=DEV-G norvo-kind=login") << "\n"
      << tagged(sent, "Tovrel team Lab: sent@box", "norvo-member=sent norvo-device=X norvo-kind=login") << "\n"
      << tagged(own, "Tovrel team Lab: Me on Mac 1", "norvo-member=me-id norvo-device=DEV-1 norvo-kind=login")
      << "\n";
  // The core edits the file as the test user, so that account must own the directory and the file.
  // The later chmod to 0500 also works only against an owner who is not root.
  run("chown -R " + std::to_string(sshc::testing::kTestUid) + ":" + std::to_string(sshc::testing::kTestUid) + " " +
      sshDir());
  // The keeper's list command, as the listing line runs it: it says what it ran.
  const std::string keeper = host_->home() + "/.local/share/tovrel/current/tovrel-keeper";
  fs::create_directories(fs::path(keeper).parent_path());
  // For a forced command sshd puts what the client asked for into SSH_ORIGINAL_COMMAND, so the
  // output shows both the arguments run and the request set aside. tty prints "not a tty" and
  // fails without a terminal; "|| true" keeps the exit status at 0.
  std::ofstream(keeper) << "#!/bin/sh\necho \"keeper $*; asked: $SSH_ORIGINAL_COMMAND\"; tty || true\n";
  fs::permissions(keeper, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                              fs::perms::group_exec | fs::perms::others_exec);

  hosts::HostBook book;
  book.groups = {hosts::HostGroup{}};
  book.groups[0].id = kRealGroup;
  book.groups[0].name = "Lab";
  hosts::SavedHost saved;
  saved.id = hosts::Uuid::random();
  saved.address = "127.0.0.1";
  saved.user = sshc::testing::kTestUser;
  saved.port = host_->sshd().port();
  saved.groupID = kRealGroup;
  book.hosts = {saved};
  hosts::GroupTeam groupTeam;
  groupTeam.share = hosts::TeamShare{};
  // The last field is the person's id, which must equal the last field of a member key for the key
  // to be offered. Ole is a viewer and is offered all the same.
  groupTeam.share->people = {{"Mira", "", hosts::TeamShare::Role::kEditor, true, "mira-id"},
                             {"Ole", "", hosts::TeamShare::Role::kViewer, true, "ole-id"},
                             {"Me", "", hosts::TeamShare::Role::kOwner, true, "me-id"}};
  groupTeam.memberKeys = {{"DEV-M", "Studio", miraNew, miraList, hosts::Date{1}, "mira-id"},
                          {"DEV-O", "Laptop", ole, oleList, hosts::Date{1}, "ole-id"},
                          {"DEV-1", "Mac 1", own, "", hosts::Date{1}, "me-id"}};
  book.teams[kRealGroup] = groupTeam;
  ConnectModel& model = makeModel(book);

  int done = 0;
  auto sheet = LetInSheet::make(model.book().hosts[0], model, hostKeysThrough(session_), [&] { ++done; });
  sheet->appear();
  // asking() ends on a failure too, so an error stops the wait at once and is reported by the next
  // check.
  ASSERT_TRUE(until([&] { return !sheet->asking(); })) << host_->sshd().log();
  ASSERT_FALSE(sheet->failure()) << *sheet->failure();
  const auto offered = sheet->offered();
  ASSERT_EQ(offered.size(), 2u) << "this device's own key is not offered";
  EXPECT_EQ(sheet->standing(offered[0]), hosts::GroupTeam::Standing::kChanged);
  EXPECT_EQ(sheet->standing(offered[1]), hosts::GroupTeam::Standing::kOn);
  const auto others = sheet->otherLines();
  ASSERT_EQ(others.size(), 3u);
  EXPECT_EQ(others[0][0].member, "gus-id");
  EXPECT_EQ(others[1][0].member, "sent");
  EXPECT_EQ(others[2][0].member, "me-id");
  EXPECT_TRUE(sheet->isKept(others[1]));
  // Of the four published blobs asked about, the host holds only Ole's two.
  EXPECT_EQ(sheet->present(), (std::set<std::string>{blobOf(ole), blobOf(oleList)}));

  ASSERT_TRUE(sheet->canSave());
  // No switch was touched: the changed key and the former member's line are reason enough to save.
  sheet->save();
  ASSERT_TRUE(until([&] { return !sheet->saving(); }));
  ASSERT_FALSE(sheet->failure()) << *sheet->failure();
  EXPECT_EQ(done, 1);

  // Seven lines stood before: mira-old and gus go, mira-new and mira-list come, so seven stand
  // again.
  EXPECT_EQ(listed(), (std::set<std::string>{fingerprintOf(untagged), fingerprintOf(miraNew), fingerprintOf(miraList),
                                             fingerprintOf(ole), fingerprintOf(oleList), fingerprintOf(sent),
                                             fingerprintOf(own)}));
  const std::string text = realFileText(keysFile());
  EXPECT_NE(text.find(untagged + "\n"), std::string::npos) << "the untagged line stands as it was";
  EXPECT_NE(text.find(oleListingLine + "\n"), std::string::npos);

  const auto member = sshWith("mira-new", "", "echo in-as-mira");
  EXPECT_EQ(member.output, "in-as-mira\n");
  const auto listing = sshWith("mira-list", "", "echo a-shell");
  EXPECT_EQ(listing.output, "keeper list; asked: echo a-shell\nnot a tty\n") << "only the list command, no PTY";
  // -tt asks for a terminal even without one here; had it been granted, the script's tty call
  // would print a /dev/pts path.
  EXPECT_EQ(sshWith("mira-list", "-tt", "").output.find("/dev/pts"), std::string::npos);
  // The target is the sshd's own port, which is surely listening, so a failure means the
  // forwarding was refused and not that nobody answered.
  EXPECT_NE(sshWith("mira-list", "-W 127.0.0.1:" + std::to_string(host_->sshd().port()), "").status, 0)
      << "no forwarding";
  EXPECT_NE(sshWith("gus", "", "echo in-as-gus").status, 0) << "the former member is refused";
  EXPECT_NE(sshWith("mira-old", "", "echo in-as-old").status, 0) << "the old key is refused";

  // A host made unwritable: the core's error is the failure, then the host is read again.
  auto again = LetInSheet::make(model.book().hosts[0], model, hostKeysThrough(session_), [&] { ++done; });
  again->appear();
  ASSERT_TRUE(until([&] { return !again->asking(); }));
  ASSERT_FALSE(again->failure()) << *again->failure();
  // Switching Ole off gives the save something to take out.
  again->setWanted(again->offered()[1], false);
  ::chmod(sshDir().c_str(), 0500);
  again->save();
  ASSERT_TRUE(until([&] { return !again->saving(); }));
  ASSERT_TRUE(again->failure());
  EXPECT_TRUE(again->failure()->starts_with("taking keys out on ")) << *again->failure();
  EXPECT_NE(again->failure()->find("Permission denied"), std::string::npos) << *again->failure();
  const auto taggedBefore = again->tagged()->size();
  // asking() has been false since the first load and saving() since the failed save, so the
  // session's list of open requests is what tells that the quiet read is over.
  ASSERT_TRUE(until([&] { return !session_->hostKeyRequests.size(); })) << "the fresh read is answered";
  EXPECT_EQ(again->tagged()->size(), taggedBefore) << "nothing came off";
  EXPECT_FALSE(again->isWanted(again->offered()[1])) << "the switch stays off";
  EXPECT_EQ(done, 1);
  EXPECT_EQ(listed().count(fingerprintOf(ole)), 1u);
}

}  // namespace
}  // namespace norvo::connect
