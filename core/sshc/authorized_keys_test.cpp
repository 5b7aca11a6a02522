/*
 * Checks the code that edits a user's authorized_keys file on a remote host, mostly over a live
 * SSH connection to a test server. The tests write the file directly on disk, call installKey,
 * removeKeys or otherKeys through the client, then read the file back and compare it byte for
 * byte. The server and four key pairs are made once for the suite, while each test resets the host
 * and dials a client of its own. The tag parsing test at the top needs no host.
 */
#include "core/sshc/authorized_keys.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/sshc/testing/host.h"

namespace norvo::sshc {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Tags are read from the end of a comment backwards: the first word that is not a tag ends them,
// and what stands before it is the rest.
TEST(KeyTags, TrailingNorvoWordsAreTagsAndTheLastOfATagWins) {
  struct Case {
    std::string comment, rest;
    Tags tags;
  };
  // In "x norvo-team=a norvo-team=b" both words are tags and b wins. In "norvo-team=a is not a tag
  // here" the last word is plain, so nothing is taken and the comment stays whole. An unknown
  // norvo- word at the end is dropped without filling a field, and runs of blanks or tabs in the
  // rest become one space.
  const Case cases[] = {
      {"pat laptop norvo-team=a norvo-member=pat norvo-device=d1 norvo-kind=login", "pat laptop",
       {"a", "pat", "d1", "login"}},
      {"norvo-kind=listing norvo-device=d norvo-member=m norvo-team=t", "", {"t", "m", "d", "listing"}},
      {"x norvo-team=a norvo-team=b", "x", {"b", "", "", ""}},
      {"norvo-team=a is not a tag here", "norvo-team=a is not a tag here", {}},
      {"  spaced\tout  norvo-other=1 ", "spaced out", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    EXPECT_EQ(splitTags(c.comment).first, c.rest);
    Tags t = tagsOf(c.comment);
    // Tying the fields compares all four at once and asks for no equality operator on Tags.
    EXPECT_EQ(std::tie(t.team, t.member, t.device, t.kind),
              std::tie(c.tags.team, c.tags.member, c.tags.device, c.tags.kind));
  }
}

class AuthorizedKeysIntegration : public ::testing::Test {
 protected:
  // Runs once for the suite, so tests share the keys and must not change them.
  static void SetUpTestSuite() {
    host_ = new testing::TestHost();
    for (int i = 0; i < 4; ++i) {
      std::string file = host_->tools() + "-key" + std::to_string(i);
      // The old files go first, because ssh-keygen asks before it overwrites a key. The comment
      // key0 to key3 ends each public line, which the test that changes a line with sed relies on.
      testing::run("rm -f " + file + "*; ssh-keygen -q -t ed25519 -N '' -C key" + std::to_string(i) + " -f " + file);
      std::string line = testing::run("cat " + file + ".pub").output;
      // Drops the newline that ends the .pub file, so that tests add their own line ends.
      line.pop_back();
      lines_.push_back(line);
      // The blob is what lies between the first and the last space, which works because these
      // comments hold no space. In "ssh-ed25519 AAAA key1" the spaces are at 11 and 16, so
      // substr(12, 4) gives AAAA.
      blobs_.push_back(line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1));
    }
  }
  static void TearDownTestSuite() { delete std::exchange(host_, nullptr); }
  // A failed assertion here skips the test's body, but TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(host_->running()) << host_->sshd().log();
    host_->reset();
    auto client = host_->dial();
    ASSERT_TRUE(client) << client.error().text();
    client_ = *client;
  }
  void TearDown() override {
    // The client is null when SetUp failed before or during the dial.
    if (client_) client_->close();
    host_->reset();
  }
  std::string sshDir() const { return host_->home() + "/.ssh"; }
  std::string file() const { return sshDir() + "/authorized_keys"; }
  // The user's file as the host would have it, owned by the test user.
  void write(const std::string& text, mode_t mode = 0600) {
    fs::create_directories(sshDir());
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before its owner and mode are set. The mode needs its own call, since opening an existing
    // file leaves its mode alone.
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
    ::chown(sshDir().c_str(), testing::kTestUid, testing::kTestUid);
    ::chown(file().c_str(), testing::kTestUid, testing::kTestUid);
    ::chmod(file().c_str(), mode);
  }
  // Gives an empty string for a missing file as well as for an empty one, so an expected "" does
  // not tell the two apart.
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  static mode_t modeOf(const std::string& path) {
    // Zeroed first, so a failed stat gives mode 0, which matches none of the modes expected here.
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Keeps the permission bits with setuid, setgid and sticky, and cuts off the file type.
    return st.st_mode & 07777;
  }
  // A grep on the user's PATH that runs `before`, then the real one.
  void wrapGrep(const std::string& before) { host_->addTool("grep", before + "\nexec /bin/grep \"$@\""); }
  std::string label() const { return client_->hop().label(); }
  bool leftoverTemporaries() const {
    // The iterator throws if the folder is missing, so call this after write() or a successful
    // install.
    for (const auto& e : fs::directory_iterator(sshDir()))
      if (e.path().filename().string().find(".norvo-") != std::string::npos) return true;
    return false;
  }

  static testing::TestHost* host_;
  // Index i in both vectors is the same key, whose private half lies in the file ending in -key
  // and i.
  static std::vector<std::string> lines_, blobs_;
  std::shared_ptr<Client> client_;
};
testing::TestHost* AuthorizedKeysIntegration::host_ = nullptr;
std::vector<std::string> AuthorizedKeysIntegration::lines_, AuthorizedKeysIntegration::blobs_;

// Nothing is written beforehand, so the folder, the file and both modes are installKey's own work.
TEST_F(AuthorizedKeysIntegration, InstallOnAFreshHomeMakesAPrivateFolderAndFile) {
  ASSERT_TRUE(installKey(client_, lines_[0], {}));
  EXPECT_EQ(read(), lines_[0] + "\n");
  EXPECT_EQ(modeOf(sshDir()), 0700u);
  EXPECT_EQ(modeOf(file()), 0600u);
}

TEST_F(AuthorizedKeysIntegration, InstallCases) {
  const std::string& k = lines_[0];
  struct Case {
    std::string name, before;
    std::vector<std::string> retired;
    std::string after;
  };
  // A line counts as the same key by its blob, whatever its comment. If the key is there only
  // behind options, the plain line goes directly above that line, not at the top of the file:
  // other, options line becomes other, new line, options line. A retired key's line goes while a
  // wanted key already there keeps its place.
  const Case cases[] = {
      {"empty file", "", {}, k + "\n"},
      {"no final newline", lines_[1], {}, lines_[1] + "\n" + k + "\n"},
      {"already there with another comment", lines_[1] + "\nssh-ed25519 " + blobs_[0] + " other\n", {},
       lines_[1] + "\nssh-ed25519 " + blobs_[0] + " other\n"},
      {"there only behind options: the plain line goes first",
       lines_[1] + "\nfrom=\"10.0.0.1\" ssh-ed25519 " + blobs_[0] + " other\n", {},
       lines_[1] + "\n" + k + "\nfrom=\"10.0.0.1\" ssh-ed25519 " + blobs_[0] + " other\n"},
      {"every line retired", lines_[1] + "\n" + lines_[2] + "\n", {blobs_[1], blobs_[2]}, k + "\n"},
      {"retired entries that are empty or hold blanks are dropped", lines_[1] + "\n" + lines_[2] + "\n",
       {"", "a b", std::string("x\0y", 3), blobs_[2]}, lines_[1] + "\n" + k + "\n"},
      {"a retired key and a present one", k + "\n" + lines_[1] + "\n", {blobs_[1]}, k + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Truncates the file, so no case sees what the one before it left.
    write(c.before);
    auto installed = installKey(client_, k, c.retired);
    ASSERT_TRUE(installed) << installed.error().text();
    EXPECT_EQ(read(), c.after);
    EXPECT_FALSE(leftoverTemporaries());
  }
  // An existing file keeps its mode.
  write(lines_[1] + "\n", 0644);
  // 0644 differs from the 0600 that a newly made file gets, so the mode can only come from the old
  // file.
  ASSERT_TRUE(installKey(client_, k, {}));
  EXPECT_EQ(modeOf(file()), 0644u);
}

// A rewrite is a new file renamed over the old one, so a reader never sees
// half of it; a symlinked file is replaced at its target and the link stays.
TEST_F(AuthorizedKeysIntegration, RewritesReplaceTheFileWholeAndKeepALink) {
  auto inodeOf = [](const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
  };
  write(lines_[1] + "\n", 0640);
  // The old file still holds its inode while the replacement is written beside it, so a rename
  // must show another number.
  const auto before = inodeOf(file());
  ASSERT_TRUE(installKey(client_, lines_[0], {}));
  EXPECT_NE(inodeOf(file()), before) << "written in place";
  EXPECT_EQ(modeOf(file()), 0640u);
  ASSERT_TRUE(removeKeys(client_, {blobs_[1]}, {}));
  EXPECT_EQ(read(), lines_[0] + "\n");

  const std::string target = sshDir() + "/keys-target";
  fs::rename(file(), target);
  // A relative link target is resolved from the link's own folder, here .ssh. The install has to
  // follow it to find the file to replace.
  fs::create_symlink("keys-target", file());
  ::lchown(file().c_str(), testing::kTestUid, testing::kTestUid);
  // Adds and retires in one call, so both edits go through the link.
  ASSERT_TRUE(installKey(client_, lines_[2], {blobs_[0]}));
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(read(), lines_[2] + "\n");
  ASSERT_TRUE(removeKeys(client_, {blobs_[2]}, {}));
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(read(), "");
  EXPECT_FALSE(leftoverTemporaries());
}

// Whether a key found on the host counts as installed goes by the options it
// was wanted with, as sshd judges the file: the first line holding a key
// decides what it may do. Each case ends with a real login by the key.
TEST_F(AuthorizedKeysIntegration, InstallJudgesAKeyByItsOptions) {
  // The wanted line holds key 0 in each case, because the login below uses that key's private
  // file.
  const std::string& device = lines_[0];
  const std::string listing = listingLine(lines_[0]);
  const std::string forced = "restrict,command=\"echo forced\" " + lines_[0];
  struct Case {
    std::string name, before, wanted;
    std::string after;
    // Lines already in the file that give the key more than was wanted; the install leaves them
    // there and reports them.
    std::vector<std::string> broader;
    bool full;  // the key logs in with every right
  };
  // With a plain line above the listing line, sshd takes the plain one, so the login is full and
  // the line is reported as broader. With another forced command above it, that command runs, so
  // the login is not full and nothing is reported.
  const Case cases[] = {
      {"a device key there only behind a forced command", forced + "\n", device, device + "\n" + forced + "\n", {},
       true},
      {"a device key there plain", lines_[1] + "\n" + device + "\n", device, lines_[1] + "\n" + device + "\n", {},
       true},
      {"a listing key there plain", device + "\n", listing, device + "\n" + listing + "\n", {device}, true},
      {"a listing key there as a listing line", listing + "\n", listing, listing + "\n", {}, false},
      {"a listing key there behind another command", forced + "\n", listing, forced + "\n" + listing + "\n", {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.before);
    auto installed = installKey(client_, c.wanted, {});
    ASSERT_TRUE(installed) << installed.error().text();
    EXPECT_EQ(read(), c.after);
    EXPECT_EQ(installed->broader, c.broader);
    EXPECT_FALSE(leftoverTemporaries());
    // OpenSSH's client as the oracle: a forced command runs in place of the echo.
    auto ran = testing::run("ssh -q -i " + host_->tools() + "-key0 -o IdentitiesOnly=yes -o BatchMode=yes "
                            "-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -p " +
                            std::to_string(host_->sshd().port()) + " " + testing::kTestUser + "@127.0.0.1 echo plain");
    // The remote "echo plain" prints its word when no forced command replaces it; the forced line
    // prints "forced" instead.
    EXPECT_EQ(ran.output.find("plain") != std::string::npos, c.full) << ran.output;
  }
}

// A line break would end the first line and put a second, unchecked one
// on; with an empty pattern among the retired ones, grep would drop every line.
TEST_F(AuthorizedKeysIntegration, InstallRefusesLineBreaksAndNeverSendsThem) {
  write(lines_[1] + "\n");
  // The NUL is made with a count, since appending the literal "\0" would add nothing.
  for (const std::string& bad : {lines_[0] + "\nssh", lines_[0] + "\r", lines_[0] + std::string(1, '\0')}) {
    auto installed = installKey(client_, bad, {});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text(), "adding a key on " + label() + ": a key's line is one line");
  }
  auto bad = installKey(client_, "not a key", {});
  ASSERT_FALSE(bad);
  // The exact reason is left open here; the message must still name the step and the host.
  EXPECT_THAT(bad.error().text(), HasSubstr("adding a key on " + label() + ": "));
  EXPECT_EQ(read(), lines_[1] + "\n");
}

// A retiring step that fails leaves the retired key on the host: the
// install reports it instead of success.
TEST_F(AuthorizedKeysIntegration, InstallReportsRetiredKeysLeftBehind) {
  // The wrapper fails the calls whose first argument is -vF and passes others on. Status 2 is
  // grep's sign of an error, while 1 just means that no line was selected.
  wrapGrep("case \"$1\" in -vF) exit 2;; esac");
  write(lines_[1] + "\n");
  auto installed = installKey(client_, lines_[0], {blobs_[1]});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text(), "1 line(s) holding the key are still on " + label());
  // The new key is in the file although the retiring failed, so the failure leaves the old line
  // and the new one side by side.
  EXPECT_EQ(read(), lines_[1] + "\n" + lines_[0] + "\n");
  EXPECT_FALSE(leftoverTemporaries());
}

TEST_F(AuthorizedKeysIntegration, RemoveCases) {
  // One byte over the limit in the blob alone, so the whole line is too long whatever stands
  // before it.
  const std::string longLine = "ssh-ed25519 " + std::string(kMaxKeyLine + 1, 'A');
  struct Case {
    std::string name, before;
    std::vector<std::string> blobs, keep;
    int removed;
    std::string after;
  };
  // A key named both for removal and in keep stays: asked for keys 0 and 1 with 0 kept, one line
  // goes. Behind an overlong line nothing is looked at, so key 2 stays in the file and the count
  // is 1, without an error. A last line with no newline gets one when the file is rewritten.
  const Case cases[] = {
      {"keys the file does not hold", lines_[0] + "\n", {blobs_[1]}, {}, 0, lines_[0] + "\n"},
      {"every line holding the key, with any options",
       lines_[0] + "\nrestrict " + lines_[1] + "\n" + lines_[1] + " again\n" + lines_[2],
       {blobs_[1]}, {}, 2, lines_[0] + "\n" + lines_[2] + "\n"},
      {"a kept key stays", lines_[0] + "\n" + lines_[1] + "\n", {blobs_[0], blobs_[1]}, {blobs_[0]}, 1,
       lines_[0] + "\n"},
      {"a line over 1 MiB ends the reading", lines_[1] + "\n" + longLine + "\n" + lines_[2] + "\n",
       {blobs_[1], blobs_[2]}, {}, 1, longLine + "\n" + lines_[2] + "\n"},
      {"no file", "", {blobs_[1]}, {}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.before);
    auto removed = removeKeys(client_, c.blobs, c.keep);
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_EQ(*removed, c.removed);
    // Compared as a bool with a short excerpt, so a failure does not print a line of over a
    // megabyte.
    EXPECT_TRUE(read() == c.after) << read().substr(0, 300);
    EXPECT_FALSE(leftoverTemporaries());
  }
}

// A line changed after the read no longer matches as a whole line; the
// second read finds the key still there.
TEST_F(AuthorizedKeysIntegration, RemoveReportsALineChangedMeanwhile) {
  // The sed runs just before the real grep, after the file was first read. Its pattern needs key1
  // at the end of the line, so further grep calls change nothing more.
  wrapGrep("sed -i 's/ key1$/ key1 changed/' \"$HOME/.ssh/authorized_keys\"");
  write(lines_[0] + "\n" + lines_[1] + "\n");
  auto removed = removeKeys(client_, {blobs_[0], blobs_[1]}, {});
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text(), "1 line(s) holding the key are still on " + label());
  EXPECT_EQ(read(), lines_[1] + " changed\n");
}

TEST_F(AuthorizedKeysIntegration, ATeamsEditTouchesOnlyItsOwnTaggedLines) {
  // The words before the tags must come back as the entry's comment, without the tags.
  auto tagged = [&](int key, const std::string& tags) {
    return "ssh-ed25519 " + blobs_[key] + " words here " + tags;
  };
  const std::string patLogin = tagged(1, "norvo-member=pat norvo-team=ops norvo-device=d1 norvo-kind=login");
  const std::string otherTeam = tagged(1, "norvo-team=dev norvo-member=pat norvo-device=d1 norvo-kind=login");
  // Belongs to ops, as the last team tag counts, so the removal by blob takes it.
  const std::string lastWins = tagged(2, "norvo-team=dev norvo-team=ops norvo-member=sam norvo-device=d2 norvo-kind=login");
  const std::string own = tagged(0, "norvo-team=ops norvo-member=me norvo-device=d0 norvo-kind=login");
  // Holds the same key as the line above it but has no tags, so a team's removal must leave it.
  const std::string untagged = lines_[2];
  write(patLogin + "\n" + otherTeam + "\n" + lastWins + "\n" + own + "\n" + untagged + "\n");

  OtherKeysRequest request;
  request.team = "ops";
  request.removeMembers = {"pat"};
  request.removeTagged = {blobs_[0], blobs_[2]};
  // Keep wins over removeTagged, which names this key too.
  request.keep = {blobs_[0]};
  const std::string added = tagged(3, "norvo-team=ops norvo-member=kim norvo-device=d3 norvo-kind=listing");
  request.addListing = {added};
  // Presence is judged after the edit: key 3 has just been added, and key 1 is still held by the
  // other team's line. The answer follows the order asked, not the order in the file.
  request.check = {blobs_[3], blobs_[1], "absent"};
  auto result = otherKeys(client_, request);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(read(), otherTeam + "\n" + own + "\n" + untagged + "\n" + listingLine(added) + "\n");
  EXPECT_THAT(result->present, ElementsAre(blobs_[3], blobs_[1]));
  // The dev line is not among them, as the entries are those of the requested team.
  ASSERT_EQ(result->tagged.size(), 2u);
  EXPECT_EQ(result->tagged[0].member, "me");
  EXPECT_EQ(result->tagged[1].member, "kim");
  EXPECT_EQ(result->tagged[1].kind, "listing");
  EXPECT_EQ(result->tagged[1].comment, "words here");
  EXPECT_EQ(result->tagged[1].blob, blobs_[3]);
  EXPECT_EQ(result->tagged[1].line, listingLine(added));
}

TEST_F(AuthorizedKeysIntegration, ATeamsEditChecksEveryLineBeforeTouchingTheHost) {
  const std::string before = lines_[1] + "\n";
  write(before);
  // A complete line, so the refusals below come from what is put around it or beside it.
  const std::string good = "ssh-ed25519 " + blobs_[2] + " norvo-team=ops norvo-member=a norvo-device=d norvo-kind=login";
  struct Case {
    OtherKeysRequest request;
    std::string error;
  };
  // A team name with a blank is refused like an empty one, and a tag with nothing after its equals
  // sign counts as missing. One bad line refuses the whole request.
  const Case cases[] = {
      {{"a team", {good}, {}, {"x"}, {}, {}, {}}, "a member's key on " + label() + " needs its team"},
      {{"", {}, {}, {}, {}, {}, {blobs_[1]}}, "a member's key on " + label() + " needs its team"},
      {{"ops", {good, "restrict " + good}, {}, {"x"}, {}, {}, {}},
       "adding a key on " + label() + ": a teammate's key is put on with no options"},
      {{"ops", {good}, {good}, {}, {blobs_[1]}, {}, {}},
       "adding a key on " + label() + ": a member's line is tagged with its team, member, device and kind"},
      {{"ops", {"ssh-ed25519 " + blobs_[2] + " norvo-team=ops norvo-member= norvo-device=d norvo-kind=login"}, {}, {}, {}, {}, {}},
       "adding a key on " + label() + ": a member's line is tagged with its team, member, device and kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto result = otherKeys(client_, c.request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.error);
    // The request with a good line ahead of a bad one must leave no trace of the good one either.
    EXPECT_EQ(read(), before);
  }
}

}  // namespace
}  // namespace norvo::sshc
