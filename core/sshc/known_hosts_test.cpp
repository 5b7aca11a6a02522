/*
 * Tests key parsing, name matching, trust, forgetting and the host-key check on real files in
 * temporary folders. Keys come from ssh-keygen and are made once per suite, while each test has a
 * folder of its own. A scripted prompter answers the trust question and records what it was asked
 * and told, so a test can tell an accepted key from one that was asked about. The integration test
 * runs a server on loopback and sets the verdicts beside those of the ssh client, so it needs the
 * OpenSSH tools installed.
 */
#include "core/sshc/known_hosts.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "base/private_file.h"
#include "base/testing/temp_dir.h"
#include "core/sshc/testing/sshd.h"

namespace norvo::sshc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::run;

// A key made by ssh-keygen, with its public line.
struct MadeKey {
  std::string path;  // the private key; the public one is path + ".pub"
  PublicKey key;
};

// Uses EXPECT rather than ASSERT, since a function that returns a value cannot hold an ASSERT.
// After a failure it returns an empty key, and the tests that use it fail in turn.
MadeKey makeKey(const base::testing::TempDir& dir, const std::string& name, const std::string& type) {
  std::string path = dir.str() + "/" + name;
  // The empty -N passphrase and -q keep ssh-keygen from prompting, which would hang the test.
  run("ssh-keygen -q -t " + type + " -N '' -f " + path);
  auto line = base::readFile(path + ".pub");
  EXPECT_TRUE(line);
  auto parsed = parseAuthorizedKey(*line);
  EXPECT_TRUE(parsed) << *line;
  return {path, parsed ? parsed->key : PublicKey{}};
}

// Answers host-key questions as scripted and keeps every progress line.
class Scripted : public Declining, public Tracer {
 public:
  // Yes is the default; tests pass false to let a check end without writing to the own file.
  explicit Scripted(bool yes = true) : yes_(yes) {}
  base::Result<bool> trustHostKey(const base::Context&, const KeyQuestion& q) override {
    questions.push_back(q);
    return yes_;
  }
  // The stage number is put before the line, so one string comparison covers both: a host-key line
  // reads "2 ...".
  void trace(int stage, const std::string& line) override { lines.push_back(std::to_string(stage) + " " + line); }
  void hostKeyChanged(const HostKeyChanged& changed) override { told.push_back(changed.host); }

  std::vector<KeyQuestion> questions;
  std::vector<std::string> lines;
  std::vector<std::string> told;  // hosts whose changed key was told

 private:
  bool yes_;
};

Hop hopFor(const std::string& host, int port, std::vector<std::string> files = {}) {
  Hop hop;
  hop.name = hop.host = host;
  hop.port = port;
  hop.user = 'u';
  hop.knownHostsName = knownHostsName(host, port);
  // An IPv6 address needs brackets before its port: "fd00::1" and 22 give "[fd00::1]:22", while
  // "box" gives "box:22".
  hop.knownHostsAddress = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  hop.knownHostsFiles = std::move(files);
  return hop;
}

class KnownHostsTest : public ::testing::Test {
 protected:
  // Making keys is slow, RSA above all, so the suite shares one set; tests must not change it. A
  // suite derived from this fixture inherits the function and makes a new set after the earlier
  // suite has deleted its own.
  static void SetUpTestSuite() {
    keys_ = new base::testing::TempDir("keys");
    ed_ = new MadeKey(makeKey(*keys_, "ed", "ed25519"));
    ed2_ = new MadeKey(makeKey(*keys_, "ed2", "ed25519"));
    ec_ = new MadeKey(makeKey(*keys_, "ec", "ecdsa"));
    rsa_ = new MadeKey(makeKey(*keys_, "rsa", "rsa"));
  }
  static void TearDownTestSuite() {
    delete ed_;
    delete ed2_;
    delete ec_;
    delete rsa_;
    // The folder goes last, after the keys whose paths point into it.
    delete keys_;
  }
  // One known_hosts line with its newline, so that calls can be joined into a whole file. A marker
  // is put in front by the caller.
  std::string line(const std::string& names, const MadeKey& k) { return names + " " + k.key.authorized() + "\n"; }

  // Built anew with the fixture for each test, so files of the same name in two tests do not meet.
  base::testing::TempDir dir{"known"};
  static base::testing::TempDir* keys_;
  static MadeKey *ed_, *ed2_, *ec_, *rsa_;
};
base::testing::TempDir* KnownHostsTest::keys_;
MadeKey *KnownHostsTest::ed_, *KnownHostsTest::ed2_, *KnownHostsTest::ec_, *KnownHostsTest::rsa_;

TEST_F(KnownHostsTest, FingerprintAndNameMatchSshKeygen) {
  for (const MadeKey* k : {ed_, ec_, rsa_}) {
    auto printed = run("ssh-keygen -l -E sha256 -f " + k->path + ".pub").output;
    // The blanks on both sides make this a match of the whole field: a fingerprint with its
    // padding left on would not be found.
    EXPECT_THAT(printed, HasSubstr(fmt::format(" {} ", fingerprint(k->key)))) << printed;
  }
  EXPECT_THAT(keyName(ed_->key), ::testing::StartsWith("ED25519 SHA256:"));
  EXPECT_THAT(keyName(ec_->key), ::testing::StartsWith("ECDSA P-256 SHA256:"));
  EXPECT_THAT(keyName(rsa_->key), ::testing::StartsWith("RSA SHA256:"));
  EXPECT_EQ(KnownHosts::algorithmsFor(rsa_->key), (std::vector<std::string>{"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}));
}

TEST_F(KnownHostsTest, KeyLinesRefuseWhatIsNoKey) {
  const std::string good = ed_->key.base64();
  EXPECT_TRUE(parseKey("ssh-ed25519", good));
  EXPECT_FALSE(parseKey("ssh-rsa", good)) << "the blob names another type";
  // An ed25519 blob has 4 + 11 + 4 + 32 = 51 bytes, or 68 characters without padding. Four
  // characters fewer is still good Base64 with a readable type, so it is the libssh import that
  // refuses it.
  EXPECT_FALSE(parseKey("ssh-ed25519", good.substr(0, good.size() - 4)));
  // The length is a multiple of four, so the refusal comes from the alphabet and not from the
  // length check.
  EXPECT_FALSE(parseKey("ssh-ed25519", "!!!!"));
  EXPECT_FALSE(parseKey("ssh-nothing", good));
  // The blanks inside the quotes must not end the options, and the blank at the end must not reach
  // the comment.
  auto withOptions = parseAuthorizedKey("restrict,command=\"echo a b\" " + ed_->key.authorized() + " me@here ");
  ASSERT_TRUE(withOptions);
  EXPECT_EQ(withOptions->options, "restrict,command=\"echo a b\"");
  EXPECT_EQ(withOptions->comment, "me@here");
  EXPECT_EQ(withOptions->key, ed_->key);
  EXPECT_FALSE(parseAuthorizedKey("# " + ed_->key.authorized()));
  // The quote is never closed, so the options would swallow the key.
  EXPECT_FALSE(parseAuthorizedKey("command=\"open " + ed_->key.authorized()));
  EXPECT_FALSE(parseKnownHostLine("@other h " + ed_->key.authorized()));
  EXPECT_FALSE(parseKnownHostLine("h ssh-ed25519"));
}

TEST_F(KnownHostsTest, NamesMatchLikeOpenSSH) {
  // The salt is new on each run, so the hashed cases also show that the salt is read back from the
  // entry.
  std::string hashed = hashName("[10.0.0.1]:2222");
  // Each case is the names field, the name looked up and the expected answer. In "|1|bad|hash" the
  // salt has three characters, which is no Base64, so the entry matches nothing.
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"host", "host", true},
      {"HOST", "host", true},
      {"host", "[host]:2222", false},
      {"[host]:2222", "[host]:2222", true},
      {"[host]:*", "[host]:2222", true},
      {"*.lan,!bad.lan", "bad.lan", false},
      {"*.lan,!bad.lan", "ok.lan", true},
      {"!bad.lan", "ok.lan", false},
      {"a,b,c", "b", true},
      {hashed, "[10.0.0.1]:2222", true},
      {hashed, "10.0.0.1", false},
      {"|1|bad|hash", "x", false},
  };
  for (const auto& [names, name, want] : cases) EXPECT_EQ(namesMatch(names, name), want) << names << " / " << name;
}

TEST_F(KnownHostsTest, TrustWritesEachNameAndKeyOnce) {
  // Neither folder exists yet, so the first add must make both.
  std::string own = dir.str() + "/data/app/known_hosts";
  int changes = 0;
  KnownHosts hosts(own, [&] { ++changes; });
  ASSERT_TRUE(hosts.add("[box]:2222", ed_->key));
  ASSERT_TRUE(hosts.add("[box]:2222", ed_->key));
  EXPECT_EQ(changes, 1) << "a line already there is not written again";
  // "[h]:22" is written as "h" and its repeat is dropped; "fd00::22" keeps its last group, which
  // is no port; the empty name is skipped. "box" is another name than "[box]:2222", so it gets a
  // line of its own. Four of these lines would be too many: three are added.
  ASSERT_TRUE(hosts.trust({{"[h]:22", ec_->key}, {"fd00::22", ed_->key}, {"", ed_->key}, {"[h]:22", ec_->key},
                           {"box", rsa_->key}}));
  EXPECT_EQ(changes, 1) << "keys from other devices run no onChange";
  auto text = base::readFile(own);
  ASSERT_TRUE(text);
  // The expected text also fixes the order: lines stand as they were trusted, with the new ones
  // after the old.
  EXPECT_EQ(*text, "[box]:2222 " + ed_->key.authorized() + "\nh " + ec_->key.authorized() + "\nfd00::22 " +
                       ed_->key.authorized() + "\nbox " + rsa_->key.authorized() + "\n");
  struct stat st{};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir.str() + "/data/app").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir.str() + "/data").c_str(), &st), 0);
  // Every folder that had to be made is private, not just the innermost.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto listed = hosts.trusted();
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const auto& k : *listed) names.push_back(k.host);
  EXPECT_THAT(names, ElementsAre("[box]:2222", "h", "fd00::22", "box"));

  // An empty path turns writing off without an error, and as no line is added the counter stays at
  // 1.
  KnownHosts none("", [&] { ++changes; });
  EXPECT_TRUE(none.add("x", ed_->key));
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(none.trusted()->empty());
}

TEST_F(KnownHostsTest, TrustedListsOnlyPlainOneNameLines) {
  // "not a line" does have three fields and parses as an entry; it falls out because "line"
  // decodes to three bytes, too few to hold a key type. The last line fails on its Base64, whose
  // ten characters are no multiple of four. Only "a" and the first "e" line are left.
  std::string own = dir.write("own", "# comment\n" + line("a", *ed_) + line("a,b", *ed_) + line(hashName("c"), *ed_) +
                                          "@revoked " + line("d", *ed_) + "not a line\n" + line("e", *ec_) +
                                          "e ssh-ed25519 AAAAbroken\n");
  auto listed = KnownHosts(own).trusted();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].host, "a");
  EXPECT_EQ((*listed)[1].key, ec_->key);
  ::chmod(own.c_str(), 0);
  // Permission bits do not stop root from reading, so the failure can be expected only for other
  // users.
  if (::geteuid() != 0) {
    EXPECT_FALSE(KnownHosts(own).trusted());
  }
}

TEST_F(KnownHostsTest, ForgetRemovesTheNamesLinesOnly) {
  // The lines cover each way "a" can appear: under two keys, behind a marker and in a list. "ab"
  // and "b" must survive, as names are compared whole.
  const std::string before = line("a", *ed_) + line("a", *ec_) + "@revoked " + line("a", *rsa_) + line("b,a", *ed_) +
                             line("ab", *ed_) + line("b", *ed_);
  std::string own = dir.write("own", before);
  KnownHosts hosts(own);
  ASSERT_TRUE(hosts.forget("a", ec_->key));
  // With the ecdsa key given, only that one line goes; the other lines of "a" keep their order.
  EXPECT_EQ(*base::readFile(own), line("a", *ed_) + "@revoked " + line("a", *rsa_) + line("b,a", *ed_) +
                                      line("ab", *ed_) + line("b", *ed_));
  ASSERT_TRUE(hosts.forget("a", std::nullopt));
  // Without a key the marked line goes too, and "b,a" goes whole, although "b" still has its own
  // line.
  EXPECT_EQ(*base::readFile(own), line("ab", *ed_) + line("b", *ed_));
  struct stat st{};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  // The rewritten file is the temporary sibling under a new name, so this checks that the sibling
  // was made private.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(hosts.forget("zzz", std::nullopt));

  std::string missing = dir.str() + "/none/known_hosts";
  EXPECT_TRUE(KnownHosts(missing).forget("a", std::nullopt));
  EXPECT_NE(::access((dir.str() + "/none").c_str(), F_OK), 0) << "forgetting creates nothing";
}

TEST_F(KnownHostsTest, CheckDecidesByTheFiles) {
  struct Case {
    std::string what;
    std::string own;   // the core's own file
    std::string user;  // the user's file
    std::string outcome;
  };
  const std::string n = "[box]:2222";
  // The host always presents the first ed25519 key as [box]:2222, and the two files decide the
  // verdict. In "one entry with the key is enough" the own file alone would mean a changed key; in
  // "revoked wins" the own file, read first, would accept it. The "AAAA" line holds three bytes,
  // too few for a type, and is skipped.
  const std::vector<Case> cases = {
      {"trusted in the own file", line(n, *ed_), "", "accepted"},
      {"trusted in the user's file", "", line(n, *ed_), "accepted"},
      {"pattern", "", line("[b?x]:*", *ed_), "accepted"},
      {"hashed", "", line(hashName(n), *ed_), "accepted"},
      {"changed", line(n, *ed2_), "", "changed"},
      {"one entry with the key is enough", line(n, *ed2_), line(n, *ed_), "accepted"},
      {"revoked wins", line(n, *ed_), "@revoked " + line("*", *ed_), "revoked"},
      {"negated", "", line("*,!" + n, *ed_), "asked"},
      {"port 22 name does not match another port", "", line("box", *ed_), "asked"},
      {"certificate authority is no host key", "", "@cert-authority " + line(n, *ed_), "asked"},
      {"a line that does not parse is skipped", "", "garbage\n" + n + " ssh-ed25519 AAAA\n" + line(n, *ed_),
       "accepted"},
      {"nothing known", "", "", "asked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string own = dir.write("own-" + c.what, c.own);
    std::string user = dir.write("user-" + c.what, c.user);
    KnownHosts hosts(own);
    // The answer is no, so a case that reaches the question ends as cancelled and leaves the own
    // file alone.
    Scripted prompter(false);
    HostKeyChanged changed;
    auto status = hosts.check(prompter, hopFor("box", 2222, {user}), base::Context::background(), ed_->key, &changed);
    // The order matters: a declined question is also a failed status, so it is recognised by the
    // recorded question before the error text is looked at. An unexpected error shows up as its
    // own text.
    std::string outcome = status                                   ? "accepted"
                          : !prompter.questions.empty()            ? "asked"
                          : status.error().text().find("revoked") != std::string::npos ? "revoked"
                          : !changed.trustedFile.empty()           ? "changed"
                                                                   : status.error().text();
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(prompter.told, c.outcome == "changed" ? std::vector<std::string>{n} : std::vector<std::string>{})
        << "only a changed key is told, so the app can offer to forget the old one";
    if (c.outcome == "asked") {
      EXPECT_TRUE(isCancelled(status.error()));
    }
    if (c.outcome == "changed") {
      EXPECT_EQ(status.error().code(), kHostKeyChangedCode);
      // check() fills the struct only for a changed key, so here it must name the file whose entry
      // was contradicted.
      EXPECT_EQ(changed.trustedFile, own);
      EXPECT_EQ(changed.trusted, ed2_->key);
      EXPECT_EQ(status.error().text(),
                n + " presented a different ssh-ed25519 key (" + fingerprint(ed_->key) + ") from the one trusted in " +
                    own + " (" + fingerprint(ed2_->key) +
                    "): it may be someone in between, or the host was reinstalled. Not connected.");
    }
  }
}

TEST_F(KnownHostsTest, NewKeyIsAskedWithItsOtherNamesAndRemembered) {
  std::string own = dir.str() + "/own";
  // "box" itself is not listed, so the key is new for it. The names come out in file order with
  // "box.lan" once, the hashed name is left out, and "unrelated" holds another key.
  std::string user = dir.write("user", line("10.0.0.7,box.lan", *ed_) + line(hashName("secret"), *ed_) +
                                           line("box.lan,other", *ed_) + line("unrelated", *ec_));
  int changes = 0;
  KnownHosts hosts(own, [&] { ++changes; });
  Scripted yes;
  Hop hop = hopFor("box", 22, {user});
  ASSERT_TRUE(hosts.check(yes, hop, base::Context::background(), ed_->key));
  ASSERT_EQ(yes.questions.size(), 1u);
  EXPECT_EQ(yes.questions[0].host, "u@box");
  EXPECT_THAT(yes.questions[0].knownAs, ElementsAre("10.0.0.7", "box.lan", "other"));
  // ElementsAre fixes the full list, so a trace line added to or dropped from this path of check()
  // fails here.
  EXPECT_THAT(yes.lines, ElementsAre("2 u@box presented its key " + keyName(ed_->key),
                                     "2 No key is trusted for box yet; this one is for 10.0.0.7, box.lan, other: "
                                     "asking whether to trust it here too",
                                     "2 Trusted it for box"));
  EXPECT_EQ(changes, 1);
  // The key went to the own file; port 22 gives the plain name without brackets.
  EXPECT_EQ(*base::readFile(own), line("box", *ed_));

  Scripted again;
  // The same object holds no list of keys in memory, so this second check succeeds from the file
  // just written.
  ASSERT_TRUE(hosts.check(again, hop, base::Context::background(), ed_->key));
  EXPECT_TRUE(again.questions.empty());
  EXPECT_THAT(again.lines.back(), "2 It is the key trusted for box");

  Scripted no(false);
  // The key is on file for "box", but a name of its own is still asked about; a match under
  // another name is no trust.
  auto declined = hosts.check(no, hopFor("fresh", 22), base::Context::background(), ed_->key);
  ASSERT_FALSE(declined);
  EXPECT_TRUE(isCancelled(declined.error()));
  EXPECT_EQ(no.lines.back(), "2 The key was not trusted");

  // Without an own file the key holds for this connection only.
  KnownHosts bare("");
  Scripted once;
  EXPECT_TRUE(bare.check(once, hopFor("box", 22), base::Context::background(), ed_->key));
  Scripted twice;
  EXPECT_TRUE(bare.check(twice, hopFor("box", 22), base::Context::background(), ed_->key));
  // The earlier yes was not kept anywhere, so the same host is asked about again.
  EXPECT_EQ(twice.questions.size(), 1u);

  Silent silent;
  auto refused = KnownHosts("").check(silent, hopFor("box", 22), base::Context::background(), ed_->key);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(isCancelled(refused.error()));
}

TEST_F(KnownHostsTest, UnreadableFileFailsTheCheck) {
  // The line is exactly as long as the limit, the shortest length that is refused.
  std::string user = dir.write("user", std::string(kMaxKnownHostsLine, 'x') + "\n");
  Scripted prompter;
  auto status = KnownHosts("").check(prompter, hopFor("box", 22, {user}), base::Context::background(), ed_->key);
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().text(), ::testing::StartsWith("reading known hosts: "));
  // The check must stop at the read error: asking about the key as new would hide what the file
  // may say.
  EXPECT_TRUE(prompter.questions.empty());
  // The same file only leaves the algorithm list empty here; the error is left to check().
  EXPECT_TRUE(KnownHosts("").algorithms(hopFor("box", 22, {user})).empty());
}

TEST_F(KnownHostsTest, AlgorithmsFollowTheKnownKeys) {
  // Two ed25519 keys give one algorithm. The ecdsa key appears as revoked, as an authority and for
  // another host, none of which makes it a key to expect from "box".
  std::string own = dir.write("own", line("box", *ed_) + line("box", *ed2_) + "@revoked " + line("box", *ec_) +
                                          "@cert-authority " + line("box", *ec_) + line("other", *ec_));
  KnownHosts hosts(own);
  EXPECT_THAT(hosts.algorithms(hopFor("box", 22)), ElementsAre("ssh-ed25519"));
  std::string user = dir.write("user", line("box", *rsa_));
  // The own file's type comes before those of the hop's files, and the missing file is passed
  // over.
  EXPECT_THAT(hosts.algorithms(hopFor("box", 22, {user, dir.str() + "/missing"})),
              ElementsAre("ssh-ed25519", "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"));
  EXPECT_TRUE(hosts.algorithms(hopFor("new", 22)).empty());
  // Empty stands for no preference, both for an unknown host and where there are no files at all.
  EXPECT_TRUE(KnownHosts("").algorithms(hopFor("box", 22)).empty());
}

TEST(TrustableName, PlainNamesAndBracketedPortsOnly) {
  // The bare IPv6 address passes because colons are free outside brackets.
  for (const char* good : {"box", "box.lan", "10.0.0.1", "fd00::22", "[box]:2222", "[fd00::1]:22"})
    EXPECT_TRUE(trustableName(good)) << good;
  // "[]:22" has no host, and "[box]:70000" has five digits but lies over 65535. "[box]" and
  // "[box]:" lack the port that brackets call for.
  for (const char* bad : {"", "*", "box*", "b?x", "!box", "a,b", "|1|x|y", "@revoked", "a b", "a\tb", "a\nb",
                          "[box]", "[box]:", "[box]:x", "[]:22", "[box]:70000", "box]"})
    EXPECT_FALSE(trustableName(bad)) << bad;
}

// The check's verdicts beside OpenSSH's own, against one server on loopback.
class KnownHostsIntegration : public KnownHostsTest {
 protected:
  static std::string sshVerdict(const testing::Sshd& sshd, const std::string& file) {
    // Reads only the given file: -F /dev/null shuts out the user's settings and the global list is
    // empty. Strict checking with BatchMode makes ssh refuse an unknown key instead of prompting.
    auto ran = run("ssh -F /dev/null -o 'UserKnownHostsFile=" + file + "'" +
                   " -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes -o BatchMode=yes"
                   " -o ConnectTimeout=20 -p " + std::to_string(sshd.port()) + " nobody@127.0.0.1 true </dev/null");
    // Revoked and changed keys also end in "Host key verification failed", so their own messages
    // are looked for first. "Permission denied" counts as accepted, since the login is tried only
    // after the host key has passed.
    if (ran.output.find("REVOKED") != std::string::npos) return "revoked";
    if (ran.output.find("IDENTIFICATION HAS CHANGED") != std::string::npos) return "changed";
    if (ran.output.find("Permission denied") != std::string::npos) return "accepted";
    if (ran.output.find("Host key verification failed") != std::string::npos) return "asked";
    return ran.output;
  }
};

TEST_F(KnownHostsIntegration, VerdictsMatchOpenSSH) {
  testing::Sshd sshd;
  ASSERT_TRUE(sshd.running()) << sshd.log();
  const std::string port = std::to_string(sshd.port());
  const std::string n = "[127.0.0.1]:" + port;
  // One key type is scanned so that one line comes back, and grep removes the comment lines
  // ssh-keyscan may print.
  auto scanned = run("ssh-keyscan -t ed25519 -p " + port + " 127.0.0.1 | grep -v '^#'").output;
  auto entry = parseKnownHostLine(scanned);
  ASSERT_TRUE(entry) << scanned;
  auto key = entry->key();
  ASSERT_TRUE(key);
  // The key without a name, so that each case below can put its own names or marker in front.
  const std::string k = key->authorized() + "\n";

  // OpenSSH's verdict where it differs on purpose: it accepts a key filed
  // under the bare host for any port ("found matching key w/out port"),
  // where a name without brackets stands for port 22 only here.
  struct File {
    std::string what, text, openssh;
  };
  // An empty third field means that both verdicts must be the same. "hash-me" is no file text but
  // tells the loop to let ssh-keygen hash the plain line.
  const File files[] = {
      {"plain", n + " " + k, ""},
      {"pattern", "[127.0.0.?]:" + port + " " + k, ""},
      {"list", "other," + n + " " + k, ""},
      {"hashed", "hash-me", ""},
      {"negated", "[127.0.0.1]:*,!" + n + " " + k, ""},
      {"port 22 name", "127.0.0.1 " + k, "accepted"},
      {"changed", n + " " + ed_->key.authorized() + "\n", ""},
      {"revoked", "@revoked " + n + " " + k + n + " " + k, ""},
      {"revoked pattern", n + " " + k + "@revoked * " + k, ""},
      {"certificate authority", "@cert-authority " + n + " " + k, ""},
      {"bad line skipped", "garbage line\n" + n + " " + k, ""},
      {"empty", "", ""},
  };
  for (const auto& [what, text, openssh] : files) {
    SCOPED_TRACE(what);
    std::string name = what;
    // ssh splits UserKnownHostsFile at blanks, so a file name with a space would be read as two
    // files.
    std::replace(name.begin(), name.end(), ' ', '-');
    std::string file = dir.str() + "/" + name;
    if (text == "hash-me") {
      dir.write(name, n + " " + k);
      // Hashed by ssh-keygen rather than by hashName(), so namesMatch() is tested on a line this
      // code did not write.
      run("ssh-keygen -q -H -f '" + file + "'");
      ASSERT_THAT(*base::readFile(file), ::testing::StartsWith("|1|"));
    } else {
      dir.write(name, text);
    }
    Scripted prompter(false);
    HostKeyChanged changed;
    auto status =
        KnownHosts("").check(prompter, hopFor("127.0.0.1", sshd.port(), {file}), base::Context::background(), *key, &changed);
    std::string ours = status                                                        ? "accepted"
                       : !prompter.questions.empty()                                 ? "asked"
                       : status.error().text().find("revoked") != std::string::npos ? "revoked"
                       : !changed.trustedFile.empty()                                ? "changed"
                                                                                     : status.error().text();
    // For "port 22 name" this code asks while ssh accepts, so ssh is held to the listed verdict
    // instead of ours.
    EXPECT_EQ(openssh.empty() ? ours : openssh, sshVerdict(sshd, file)) << "ours: " << ours;
  }

  // OpenSSH accepts the file the core writes, and ssh-keygen -R forgets
  // one-name lines as forget() does.
  std::string own = dir.str() + "/own/known_hosts";
  KnownHosts hosts(own);
  Scripted yes;
  ASSERT_TRUE(hosts.check(yes, hopFor("127.0.0.1", sshd.port()), base::Context::background(), *key));
  EXPECT_EQ(sshVerdict(sshd, own), "accepted");
  // The name now has two keys, the server's and this one; the other two lines must be left by both
  // tools.
  ASSERT_TRUE(hosts.trust({{"other", ed_->key}, {n, ed2_->key}, {"[127.0.0.1]:1", ed_->key}}));
  run("cp " + own + " " + dir.str() + "/copy");
  run("ssh-keygen -q -R '" + n + "' -f " + dir.str() + "/copy");
  ASSERT_TRUE(hosts.forget(n, std::nullopt));
  // Compares whole files, so the lines that stay must be the same bytes in the same order.
  EXPECT_EQ(*base::readFile(own), *base::readFile(dir.str() + "/copy"));
  // What is left are lines for "other" and for port 1 of the same address, and neither speaks for
  // this server.
  EXPECT_EQ(sshVerdict(sshd, own), "asked");
}

}  // namespace
}  // namespace norvo::sshc
