/*
 * Checks the exact text of the tagged lines, the filtering of names, how a key stands on a host,
 * and the plan LetIn draws up. Small builders make keys, people and HostLine values from short
 * seeds; they encode a seed in the same way, so equal seeds mean equal blobs on the team's side
 * and on the host's. The last test leaves the process: it makes real keys with ssh-keygen, writes
 * the planned lines into the key file of a running sshd and logs in with each key.
 */
#include "hosts/host_line.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/base64.h"
#include "core/sshc/testing/sshd.h"
#include "hosts/testing/key_blobs.h"
#include "hosts/text.h"

namespace norvo::hosts {
namespace {

using Standing = GroupTeam::Standing;
using Change = GroupTeam::Change;
using LetIn = GroupTeam::LetIn;

const Uuid kTeam = *Uuid::parse("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
const std::string kTeamTag = "norvo-team=0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";

// Blobs only need to be distinct strict base64 texts here.
std::string blob(std::string_view seed) { return base::encodeBase64(std::string("key-") + std::string(seed)); }

TeamShare::Person person(std::string userID, std::string name) {
  TeamShare::Person p;
  p.userID = std::move(userID);
  p.name = std::move(name);
  return p;
}

TeamMemberKey memberKey(std::string device, std::string deviceName, std::string_view loginSeed,
                        std::string_view listingSeed = "") {
  TeamMemberKey key;
  key.deviceID = std::move(device);
  key.deviceName = std::move(deviceName);
  // Ends in a comment of its own, as a .pub file does. The line builders must cut it off, so no
  // expected line contains it.
  key.key = "ssh-ed25519 " + blob(loginSeed) + " mira@studio";
  if (!listingSeed.empty()) key.listingKey = "ecdsa-sha2-nistp256 " + blob(listingSeed);
  return key;
}

// A line made with seed "mira" holds the current login blob of kMira; another seed, such as "old",
// stands for a key the member no longer has.
HostLine line(std::string member, std::string device, std::string kind, std::string_view seed, std::string comment) {
  return HostLine{std::move(member), std::move(device), std::move(kind), blob(seed), std::move(comment)};
}

const MemberPair kMira{memberKey("DEV-STUDIO", "Studio", "mira", "mira-list"), person("mira-id", "Mira")};
const MemberPair kOle{memberKey("DEV-OLE", "Ole's laptop", "ole"), person("ole-id", "Ole")};

// The order counts: type, blob, comment, then the four tags. The listing line takes its type and
// blob from the listing key but has the same member and device tags, which is how both lines are
// found as one holder's.
TEST(HostLine, LoginAndListingLinesCarryTheCommentAndFourTags) {
  const std::string login = HostLine::loginLine(kMira.first, kMira.second, kTeam, "Lab");
  EXPECT_EQ(login, "ssh-ed25519 " + blob("mira") + " Tovrel team Lab: Mira on Studio " + kTeamTag +
                       " norvo-member=mira-id norvo-device=DEV-STUDIO norvo-kind=login");
  EXPECT_EQ(HostLine::listingLine(kMira.first, kMira.second, kTeam, "Lab"),
            "ecdsa-sha2-nistp256 " + blob("mira-list") + " Tovrel team Lab: Mira's listing on Studio " + kTeamTag +
                " norvo-member=mira-id norvo-device=DEV-STUDIO norvo-kind=listing");
  EXPECT_FALSE(HostLine::listingLine(kOle.first, kOle.second, kTeam, "Lab"));
}

// Tag-like words vanish from all three names: "norvo-member=root Sly" leaves "Sly", and the device
// name leaves "box". The tab and double spaces in the group name become single spaces, giving "Lab
// B:".
TEST(HostLine, NamesCannotAddTagsOrDoubleSpaces) {
  const MemberPair sly{memberKey("DEV-X", "box  norvo-kind=listing", "x"), person("sly-id", "norvo-member=root Sly")};
  const std::string line = HostLine::loginLine(sly.first, sly.second, kTeam, "Lab  norvo-team=OTHER\tB");
  EXPECT_EQ(line, "ssh-ed25519 " + blob("x") + " Tovrel team Lab B: Sly on box " + kTeamTag +
                      " norvo-member=sly-id norvo-device=DEV-X norvo-kind=login");
  // With an empty group name the colon has a space on both sides, so it survives as a word of its
  // own.
  EXPECT_EQ(HostLine::loginLine(kOle.first, kOle.second, kTeam, ""),
            "ssh-ed25519 " + blob("ole") + " Tovrel team : Ole on Ole's laptop " + kTeamTag +
                " norvo-member=ole-id norvo-device=DEV-OLE norvo-kind=login");
}

// The type must be the first word, so options in front of it fail at once, and "ssh-dss" fails for
// not being in kSentKeyTypes. With "ssh-ed25519" before a blob for "ssh-rsa", the length field
// says 7 where 11 is needed.
TEST(HostLine, OnlySoundKeyTextsFromOthersRecordsMakeLines) {
  const struct {
    const char* name;
    std::string text;
    bool sound;
  } cases[] = {
      {"ed25519 with a comment", "ssh-ed25519 " + testing::wireKeyBlob("ssh-ed25519") + " ann@box", true},
      {"a security-key type", "sk-ssh-ed25519@openssh.com " + testing::wireKeyBlob("sk-ssh-ed25519@openssh.com"), true},
      {"options in front", "command=\"sh\" ssh-ed25519 " + testing::wireKeyBlob("ssh-ed25519"), false},
      {"a type not taken", "ssh-dss " + testing::wireKeyBlob("ssh-dss"), false},
      {"the blob names another type", "ssh-ed25519 " + testing::wireKeyBlob("ssh-rsa"), false},
      {"a blob too short for its type", "ssh-ed25519 " + base::encodeBase64(std::string("\0\0\0\x0bssh")), false},
      {"not strict base64", "ssh-ed25519 " + testing::wireKeyBlob("ssh-ed25519") + "=", false},
      {"one word", "ssh-ed25519", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HostLine::soundKeyText(c.text), c.sound) << c.name;
}

// Names from other people's records lose control characters and cannot
// break the line: a line break in a device name is a space, and a word
// that would start a second key is left out, so the line stays one key.
TEST(HostLine, NamesLoseControlCharactersAndKeyWords) {
  // The line break ends "box", which makes "ssh-rsa" a word of its own to be dropped; "AAAA" is no
  // key type and stays. The escape byte goes while its tail "[2J" remains as plain text, and the
  // final U+0090 disappears without leaving a space.
  const MemberPair odd{memberKey("DEV-X", "box\nssh-rsa AAAA\x1b[2J\u0085\u2028x\u0090", "x"),
                       person("sly-id", "S\x07ly")};
  // An octal escape ends after three digits; written as "\x01ab", the a and b would be read as hex
  // digits too.
  const std::string line = HostLine::loginLine(odd.first, odd.second, kTeam, "L\001ab");
  EXPECT_EQ(line, "ssh-ed25519 " + blob("x") + " Tovrel team Lab: Sly on box AAAA[2J x " + kTeamTag +
                      " norvo-member=sly-id norvo-device=DEV-X norvo-kind=login");
  for (const char* word : {"ecdsa-sha2-nistp256", "sk-ssh-ed25519@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com",
                           "ssh-ed25519"}) {
    SCOPED_TRACE(word);
    const MemberPair named{memberKey("DEV-Y", std::string("my ") + word + " laptop", "y"), person("ann-id", word)};
    const auto listing = HostLine::listingLine(named.first, named.second, kTeam, word);
    for (const std::string& made : {HostLine::loginLine(named.first, named.second, kTeam, word), listing.value_or("")}) {
      const std::vector<std::string> all = words(made);
      // Word 0 is the line's own key type, rightly "ssh-ed25519", which is also one of the words
      // tried, so the check starts after it.
      for (std::size_t i = 1; i < all.size(); ++i) EXPECT_NE(all[i], word) << made;
    }
  }
}

TEST(HostLine, SentLines) {
  const std::string b = blob("sent");
  // 7 is the length of "SHA256:"; the rest of the fingerprint is the device tag of a sent key.
  const std::string device = HostLine::fingerprint(b).substr(7);
  const std::string tags = " " + kTeamTag + " norvo-member=sent norvo-device=" + device + " norvo-kind=login";
  struct Case {
    std::string pasted;
    std::optional<std::string> line;
  };
  // The blob has 12 characters, so cutting one off or adding "=" leaves 11 or 13. Neither is a
  // multiple of four, and strict base64 refuses both.
  const Case cases[] = {
      {"  ssh-ed25519 " + b + "\n", "ssh-ed25519 " + b + " Tovrel team Lab: a key someone sent" + tags},
      {"ssh-rsa " + b + " ann@home  pc", "ssh-rsa " + b + " Tovrel team Lab: ann@home pc" + tags},
      {"ssh-ed25519 " + b + " first\nsecond norvo-x", "ssh-ed25519 " + b + " Tovrel team Lab: first second" + tags},
      {"sk-ssh-ed25519@openssh.com " + b, "sk-ssh-ed25519@openssh.com " + b + " Tovrel team Lab: a key someone sent" + tags},
      {"ssh-dss " + b, std::nullopt},
      {"ssh-ed25519 " + b.substr(1), std::nullopt},
      {"ssh-ed25519 " + b + "=", std::nullopt},
      {"ssh-ed25519", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(HostLine::sentLine(c.pasted, kTeam, "Lab"), c.line) << c.pasted;
}

// Several keys pasted at once are each taken, or named as refused; none is
// swallowed into the comment of the one before.
TEST(HostLine, SeveralSentKeys) {
  const std::string a = blob("a"), b = blob("b");
  struct Case {
    std::string pasted;
    std::size_t lines;
    std::vector<std::string> refused;
  };
  // The ssh-dss line starts a piece because its second word decodes, and is then refused for its
  // type. "comment" is neither a type nor followed by a blob, so it joins the key before it. Where
  // the blob is broken, the type alone starts the piece, so that key is refused by itself and the
  // next one is still taken.
  const Case cases[] = {
      {"ssh-ed25519 " + a + " ann\nssh-rsa " + b + " bob\n", 2, {}},
      {"ssh-ed25519 " + a + " ann\n\n  ssh-dss " + b + " old\n", 1, {"ssh-dss " + b + " old"}},
      {"ssh-ed25519 " + a + " a wrapped\ncomment\nssh-ed25519 " + b, 2, {}},
      {"hello\nssh-ed25519 " + a, 1, {"hello"}},
      {"ssh-ed25519 " + a.substr(1) + "\nssh-ed25519 " + b, 1, {"ssh-ed25519 " + a.substr(1)}},
      {"\n  \n", 0, {}},
  };
  for (const Case& c : cases) {
    const auto sent = HostLine::sentLines(c.pasted, kTeam, "Lab");
    EXPECT_EQ(sent.lines.size(), c.lines) << c.pasted;
    EXPECT_EQ(sent.refused, c.refused) << c.pasted;
  }
  // The table compares only the number of lines; this shows that each key also keeps its own
  // comment.
  const auto both = HostLine::sentLines("ssh-ed25519 " + a + " ann\nssh-rsa " + b + " bob", kTeam, "Lab");
  ASSERT_EQ(both.lines.size(), 2u);
  EXPECT_EQ(both.lines[0], HostLine::sentLine("ssh-ed25519 " + a + " ann", kTeam, "Lab"));
  EXPECT_EQ(both.lines[1], HostLine::sentLine("ssh-rsa " + b + " bob", kTeam, "Lab"));
}

TEST(HostLine, Fingerprints) {
  // The empty blob's digest, as OpenSSH would print it.
  EXPECT_EQ(keyFingerprint(""), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
  const std::string print = HostLine::fingerprint(blob("a"));
  EXPECT_EQ(print.size(), 50u);
  EXPECT_EQ(print.find('='), std::string::npos);
  EXPECT_EQ(HostLine::fingerprint("not base64!"), "");
  EXPECT_EQ(HostLine::holderID("m", "d"), "m/d");
}

TEST(HostLine, StandingOfAMemberKey) {
  const auto& [key, who] = kMira;
  struct Case {
    const char* name;
    std::vector<HostLine> lines;
    std::set<std::string> present;
    Standing standing;
  };
  // With the current blob in `present`, an old login line no longer counts as changed. The blob in
  // another device's line is elsewhere too, since both member and device must match for a line to
  // be the key's own. A listing line by itself leaves the login key off.
  const Case cases[] = {
      {"nothing", {}, {}, Standing::kOff},
      {"only a listing line", {line("mira-id", "DEV-STUDIO", "listing", "mira-list", "")}, {}, Standing::kOff},
      {"current login line", {line("mira-id", "DEV-STUDIO", "login", "mira", "")}, {blob("mira")}, Standing::kOn},
      {"old login line", {line("mira-id", "DEV-STUDIO", "login", "old", "")}, {blob("old")}, Standing::kChanged},
      {"blob untagged elsewhere", {}, {blob("mira")}, Standing::kElsewhere},
      {"old line and blob elsewhere", {line("mira-id", "DEV-STUDIO", "login", "old", "")}, {blob("mira")},
       Standing::kElsewhere},
      {"another device's line", {line("mira-id", "DEV-OTHER", "login", "mira", "")}, {blob("mira")}, Standing::kElsewhere},
  };
  for (const Case& c : cases) EXPECT_EQ(standing(key, who, c.lines, c.present), c.standing) << c.name;
}

TEST(HostLine, LeftoverLinesGroupByHolderLoginFirst) {
  const std::vector<HostLine> lines = {
      line("gone-id", "DEV-A", "listing", "a-list", "x"), line("mira-id", "DEV-STUDIO", "login", "mira", "x"),
      line("sent", "FP", "login", "sent", "x"),           line("gone-id", "DEV-A", "login", "a", "x"),
      line("mira-id", "DEV-OLD", "login", "m-old", "x"),
  };
  const auto groups = HostLine::grouped(lines, {kMira, kOle});
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], (std::vector<HostLine>{lines[3], lines[0]}));
  EXPECT_EQ(groups[1], (std::vector<HostLine>{lines[2]}));
  EXPECT_EQ(groups[2], (std::vector<HostLine>{lines[4]}));
}

TEST(HostLine, LetInMakesTheHostMatchTheTeam) {
  const std::string miraLogin = HostLine::loginLine(kMira.first, kMira.second, kTeam, "Lab");
  const std::string miraListing = *HostLine::listingLine(kMira.first, kMira.second, kTeam, "Lab");
  const std::string oleLogin = HostLine::loginLine(kOle.first, kOle.second, kTeam, "Lab");
  const std::string miraHolder = "mira-id/DEV-STUDIO";
  const std::string oleHolder = "ole-id/DEV-OLE";
  const auto fp = [](std::string_view seed) { return HostLine::fingerprint(blob(seed)); };
  const Change addMira{true, "Mira on Studio", fp("mira")};
  const Change addMiraListing{true, "Mira's listing on Studio", fp("mira-list")};
  const HostLine miraOn = line("mira-id", "DEV-STUDIO", "login", "mira", "Tovrel team Lab: Mira on Studio");
  const HostLine miraListOn =
      line("mira-id", "DEV-STUDIO", "listing", "mira-list", "Tovrel team Lab: Mira's listing on Studio");

  // `present` is given apart from `lines` because it covers the host's whole file. The two
  // "elsewhere" rows use that: the current blob is in the set but in none of the tagged lines.
  struct Case {
    const char* name;
    std::vector<MemberPair> members;
    std::vector<HostLine> lines;
    std::set<std::string> present;
    std::set<std::string> wanted;
    std::set<std::string> keep;
    LetIn expected;
  };
  // LetIn declares constructors and so is no aggregate; this fills an expected value field by
  // field without running the planning under test.
  auto letIn = [](std::vector<std::string> add, std::vector<std::string> addListing, std::vector<std::string> members,
                  std::vector<std::string> tagged, std::vector<Change> changes) {
    LetIn out;
    out.add = std::move(add);
    out.addListing = std::move(addListing);
    out.removeMembers = std::move(members);
    out.removeTagged = std::move(tagged);
    out.changes = std::move(changes);
    return out;
  };
  const HostLine oldLine = line("mira-id", "DEV-STUDIO", "login", "old", "Tovrel team Lab: Mira on Studio");
  const HostLine goneLogin = line("gone-id", "DEV-G", "login", "g", "Tovrel team Lab: Gus on Tower");
  const HostLine goneListing = line("gone-id", "DEV-G", "listing", "g-list", "Tovrel team Lab: Gus's listing on Tower");
  const HostLine sent = line("sent", "FP", "login", "sent", "Tovrel team Lab: ann@home");
  // A changed key gets a new login line, so the old one goes by blob and not by member. When both
  // lines of a member go and nothing is added, the member alone is named; when a line of another
  // device is kept, removal is by blob again. The leftover device's listing line comes first on
  // the host, yet its login line is the first removal, since grouped puts logins in front.
  const Case cases[] = {
      {"on and wanted", {kMira}, {miraOn, miraListOn}, {blob("mira"), blob("mira-list")}, {miraHolder}, {}, LetIn()},
      {"off and wanted", {kMira, kOle}, {}, {}, {miraHolder, oleHolder}, {},
       letIn({miraLogin, oleLogin}, {miraListing}, {}, {},
             {addMira, addMiraListing, {true, "Ole on Ole's laptop", fp("ole")}})},
      {"changed and wanted", {kMira}, {oldLine}, {blob("old"), blob("mira-list")}, {miraHolder}, {},
       letIn({miraLogin}, {}, {}, {blob("old")}, {addMira, {false, "Mira on Studio", fp("old")}})},
      {"on but not wanted", {kMira}, {miraOn, miraListOn}, {blob("mira"), blob("mira-list")}, {}, {},
       letIn({}, {}, {"mira-id"}, {},
             {{false, "Mira on Studio", fp("mira")}, {false, "Mira's listing on Studio", fp("mira-list")}})},
      {"elsewhere and wanted", {kMira}, {oldLine}, {blob("mira"), blob("mira-list")}, {miraHolder}, {}, LetIn()},
      {"elsewhere and not wanted", {kMira}, {oldLine}, {blob("mira")}, {}, {}, LetIn()},
      {"a leftover device goes", {kMira}, {goneListing, miraOn, goneLogin}, {blob("mira"), blob("mira-list")},
       {miraHolder}, {},
       letIn({}, {}, {"gone-id"}, {},
             {{false, "Gus on Tower", fp("g")}, {false, "Gus's listing on Tower", fp("g-list")}})},
      {"a leftover device is kept", {kMira}, {goneListing, miraOn, goneLogin}, {blob("mira"), blob("mira-list")},
       {miraHolder}, {"gone-id/DEV-G"}, LetIn()},
      {"a sent key goes by its blob", {}, {sent}, {}, {}, {},
       letIn({}, {}, {}, {blob("sent")}, {{false, "ann@home", fp("sent")}})},
      {"a member's other device stays, so only by blob",
       {kMira},
       {miraOn, line("mira-id", "DEV-OLD", "login", "m-old", "Tovrel team Lab: Mira on Old")},
       {blob("mira"), blob("mira-list")},
       {},
       {"mira-id/DEV-OLD"},
       letIn({}, {}, {}, {blob("mira")}, {{false, "Mira on Studio", fp("mira")}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LetIn got(c.members, c.lines, c.present, c.wanted, c.keep, kTeam, "Lab");
    // Compared field by field, although LetIn has ==, so a failure names the part that differs.
    EXPECT_EQ(got.add, c.expected.add);
    EXPECT_EQ(got.addListing, c.expected.addListing);
    EXPECT_EQ(got.removeMembers, c.expected.removeMembers);
    EXPECT_EQ(got.removeTagged, c.expected.removeTagged);
    EXPECT_EQ(got.changes, c.expected.changes);
    EXPECT_EQ(got.isEmpty(), c.expected.isEmpty());
  }
}

TEST(HostLine, RemovalNamesLoseTheNormalisedPrefixToo) {
  // The host line has one space in "Lab B" and the group is passed with two, so the raw prefix is
  // not found and only the normalised one is cut off. With no members given, the line counts as a
  // leftover and goes.
  const HostLine stale = line("gone-id", "DEV-G", "login", "g", "Tovrel team Lab B: Gus on Tower");
  const LetIn got({}, {stale}, {}, {}, {}, kTeam, "Lab  B");
  ASSERT_EQ(got.changes.size(), 1u);
  EXPECT_EQ(got.changes[0].name, "Gus on Tower");
}

// OpenSSH reads the lines LetIn writes: ssh-keygen lists each with its tags,
// and sshd lets each key in; a listing line behind a forced command runs
// only that command.
TEST(HostLineIntegration, OpenSshAcceptsTheLinesAndForcesTheListingCommand) {
  sshc::testing::Sshd sshd;
  ASSERT_TRUE(sshd.running()) << sshd.log();
  const std::string dir = sshd.dir();
  std::vector<MemberPair> members;
  std::set<std::string> wanted;
  for (const std::string type : {"ed25519", "ecdsa", "rsa"}) {
    const std::string file = dir + "/member_" + type;
    // -N '' makes a key without a passphrase, which the logins below need because BatchMode
    // forbids asking for one.
    ASSERT_EQ(sshc::testing::run("ssh-keygen -q -t " + type + " -N '' -C " + type + "@member -f " + file).status, 0);
    TeamMemberKey key;
    key.deviceID = "DEV-" + type;
    key.deviceName = type + "  box";
    // This text ends in a comment and a line break. Only its first two words are used, so the
    // break cannot split the written line.
    key.key = sshc::testing::run("cat " + file + ".pub").output;
    members.emplace_back(key, person("user-" + type, "Member " + type));
    wanted.insert(HostLine::holderID("user-" + type, key.deviceID));
  }
  // With no lines and no blobs on the host each key is off, and all are wanted, so each gets a
  // login line. None has a listing key here.
  const LetIn letIn(members, {}, {}, wanted, {}, kTeam, "Lab");
  ASSERT_EQ(letIn.add.size(), 3u);
  std::string file;
  for (const std::string& l : letIn.add) file += l + "\n";
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // ssh-keygen opens it.
  std::ofstream(sshd.authorizedKeys()) << file;

  auto listed = sshc::testing::run("ssh-keygen -lf " + sshd.authorizedKeys());
  ASSERT_EQ(listed.status, 0) << listed.output;
  std::istringstream rows(listed.output);
  int count = 0;
  for (std::string row; std::getline(rows, row); ++count) {
    EXPECT_NE(row.find(" norvo-member=user-"), std::string::npos) << row;
    EXPECT_NE(row.find(kTeamTag + " norvo-member="), std::string::npos) << row;
    // ssh-keygen -l prints the type in brackets after the comment, so this match shows that the
    // kind tag is the comment's last word.
    EXPECT_NE(row.find(" norvo-kind=login ("), std::string::npos) << row;
  }
  EXPECT_EQ(count, 3);

  // IdentitiesOnly together with -i offers just the named key, so a login shows that this key's
  // own line works. The other options keep the user's settings, known hosts and prompts out of the
  // run.
  const std::string ssh = "ssh -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
                          "-o IdentitiesOnly=yes -p " + std::to_string(sshd.port()) + " -i ";
  const std::string user = sshc::testing::run("id -un").output.substr(0, sshc::testing::run("id -un").output.find('\n'));
  for (const std::string type : {"ed25519", "ecdsa", "rsa"}) {
    auto ran = sshc::testing::run(ssh + dir + "/member_" + type + " " + user + "@127.0.0.1 echo in-as-" + type);
    EXPECT_NE(ran.output.find("in-as-" + type), std::string::npos) << ran.output << sshd.log();
  }

  // The listing line as the core puts it on, with a stand-in command.
  TeamMemberKey lister = members[0].first;
  // The login key doubles as the listing key, so the private key file made above can be used to
  // log in.
  lister.listingKey = lister.key;
  auto listing = HostLine::listingLine(lister, members[0].second, kTeam, "Lab");
  ASSERT_TRUE(listing);
  // Opening the stream again empties the file. That is needed, as sshd uses the first line that
  // matches a key, and the earlier login line would let the client run its own command.
  std::ofstream(sshd.authorizedKeys()) << "restrict,command=\"echo only-the-listing\" " << *listing << "\n";
  auto forced = sshc::testing::run(ssh + dir + "/member_ed25519 " + user + "@127.0.0.1 echo anything-else");
  EXPECT_NE(forced.output.find("only-the-listing"), std::string::npos) << forced.output;
  EXPECT_EQ(forced.output.find("anything-else"), std::string::npos) << forced.output;
}

}  // namespace
}  // namespace norvo::hosts
