/*
 * Checks parsing, resolving and listing against small configuration files written into a temporary
 * folder, which usually serves as the home folder too. Many tests load a Book through loaded and
 * compare what it gives for an alias; the resolve table pairs short texts with the expected
 * settings. The last tests call expandTokens and glob directly, without files.
 */
#include "core/sshconfig/sshconfig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

namespace norvo::sshconfig {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Writes the text as .ssh/config below dir and passes dir as home, so ~ and relative includes lead
// into it. A failed load is reported and gives an empty Book, so the calling test goes on instead
// of reading a missing value.
Book loaded(const base::testing::TempDir& dir, const std::string& config) {
  auto book = load(dir.write(".ssh/config", config), dir.str());
  EXPECT_TRUE(book.has_value()) << book.error().text();
  return book ? *book : Book();
}

TEST(Config, MissingFileIsAnEmptyBook) {
  base::testing::TempDir dir;
  auto book = load(dir.str() + "/.ssh/config", dir.str());
  ASSERT_TRUE(book);
  EXPECT_THAT(book->hosts(), IsEmpty());
  EXPECT_EQ(book->resolve("any").hostName, "");
  auto hosts = readFile(dir.str() + "/nothing");
  ASSERT_TRUE(hosts);
  EXPECT_THAT(*hosts, IsEmpty());
}

TEST(Config, UnreadableOrOverlongMainFileFails) {
  base::testing::TempDir dir;
  std::string longLine = "User " + std::string(kMaxLine, 'a') + "\n";
  // The two good lines before the long one do not save the load: an error in the main file gives
  // no Book at all.
  auto book = load(dir.write("long", "Host a\n  User b\n" + longLine), dir.str());
  ASSERT_FALSE(book);
  EXPECT_THAT(book.error().text(), ::testing::HasSubstr("64 KiB"));
  // One byte short of the limit is a line like any other.
  EXPECT_TRUE(load(dir.write("fits", "User " + std::string(kMaxLine - 6, 'a') + "\n"), dir.str()));
  EXPECT_FALSE(load(dir.str(), dir.str())) << "a folder is no file";
}

// One line of the config and what it gives the alias "h".
struct ResolveCase {
  std::string config;
  std::string alias;
  Options want;
};

TEST(Config, ResolveFirstValueWinsAndTheKeywordTable) {
  // Starts from default Options, so a row names just the fields it expects to differ.
  auto opts = [](auto fill) {
    Options o;
    fill(o);
    return o;
  };
  const std::vector<ResolveCase> cases = {
      {"Host *\n User first\nHost h\n User second\n", "h", opts([](Options& o) { o.user = "first"; })},
      {"Host h\n IdentityFile a\nHost *\n IdentityFile b\n", "h",
       opts([](Options& o) { o.identityFiles = {"a", "b"}; })},
      {"Host h\n HostName %h.example.%h\n", "h", opts([](Options& o) { o.hostName = "h.example.h"; })},
      {"Host * !h\n User x\n", "h", Options{}},
      {"Host *.lan !h\n User x\n", "h.lan", opts([](Options& o) { o.user = "x"; })},
      {"Host !h\n User x\n", "other", Options{}},
      {"Host\n User x\n", "h", Options{}},
      {"Host H\n User x\n", "h", opts([](Options& o) { o.user = "x"; })},
      {"Host h?\n User x\n", "h1", opts([](Options& o) { o.user = "x"; })},
      {"Host h?\n User x\n", "h", Options{}},
      {"Host h\n ForwardAgent YES\n IdentitiesOnly Yes\n", "h",
       opts([](Options& o) { o.forwardAgent = o.identitiesOnly = true; })},
      {"Host h\n ForwardAgent true\n", "h", Options{}},
      {"Host h\n User=joe\n Port = 2222\n HostName\t=\tbox\n", "h", opts([](Options& o) {
         o.user = "joe";
         o.port = "2222";
         o.hostName = "box";
       })},
      {"Host h\n ProxyCommand ssh -W %h:%p=x gw\n", "h",
       opts([](Options& o) { o.proxyCommand = "ssh -W %h:%p=x gw"; })},
      {"Host h # a comment\n IdentityFile \"/a b/key\" # and another\n", "h",
       opts([](Options& o) { o.identityFiles = {"/a b/key"}; })},
      {"Host h\n User \"\"\n", "h", Options{}},
      {"Host h\n UserKnownHostsFile  a   b\tc\n", "h", opts([](Options& o) { o.userKnownHostsFiles = {"a", "b", "c"}; })},
      {"Host h\n User\n User late\n", "h", opts([](Options& o) { o.user = "late"; })},
      {"Host h\n Ciphers aes128-ctr\n SendEnv LANG\n", "h", Options{}},
      {"Match host h\n Port 2200\nHost h\n Port 22\n", "h", opts([](Options& o) {
         // Port 2200 under Match is not applied and does not count as the first value, so 22 still
         // wins, but the settings are marked.
         o.port = "22";
         o.mayDiffer = true;
       })},
      {"Host h\n Port 22\nMatch host h\n Port 2200\n", "h", opts([](Options& o) { o.port = "22"; })},
      {"Host h\n IdentityFile a\nMatch all\n IdentityFile b\n", "h", opts([](Options& o) {
         // IdentityFile is never settled by an earlier value, so a Match after it still sets the
         // mark, unlike in the Port row above.
         o.identityFiles = {"a"};
         o.mayDiffer = true;
       })},
      {"User top\nHost h\n User late\n", "h", opts([](Options& o) { o.user = "top"; })},
      {"Host h\n StrictHostKeyChecking no\n HostKeyAlias k\n ConnectTimeout 5\n ServerAliveInterval 9\n"
       " IdentityAgent none\n ProxyJump a,b\n",
       "h", opts([](Options& o) {
         o.strictHostKeyChecking = "no";
         o.hostKeyAlias = "k";
         o.connectTimeout = "5";
         o.serverAliveInterval = "9";
         o.identityAgent = "none";
         o.proxyJump = "a,b";
       })},
  };
  base::testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    Options got = loaded(dir, c.config).resolve(c.alias);
    // Options has no comparison operator, so the fields are compared one by one; a field added to
    // Options needs a line here too.
    EXPECT_EQ(got.hostName, c.want.hostName);
    EXPECT_EQ(got.user, c.want.user);
    EXPECT_EQ(got.port, c.want.port);
    EXPECT_EQ(got.identityFiles, c.want.identityFiles);
    EXPECT_EQ(got.identitiesOnly, c.want.identitiesOnly);
    EXPECT_EQ(got.identityAgent, c.want.identityAgent);
    EXPECT_EQ(got.proxyJump, c.want.proxyJump);
    EXPECT_EQ(got.proxyCommand, c.want.proxyCommand);
    EXPECT_EQ(got.forwardAgent, c.want.forwardAgent);
    EXPECT_EQ(got.userKnownHostsFiles, c.want.userKnownHostsFiles);
    EXPECT_EQ(got.strictHostKeyChecking, c.want.strictHostKeyChecking);
    EXPECT_EQ(got.hostKeyAlias, c.want.hostKeyAlias);
    EXPECT_EQ(got.connectTimeout, c.want.connectTimeout);
    EXPECT_EQ(got.serverAliveInterval, c.want.serverAliveInterval);
    EXPECT_EQ(got.mayDiffer, c.want.mayDiffer);
  }
}

// Host * and Host * !web have no literal name and give no entry. The second Host web is a repeat,
// and its User late loses to all, which is read first. Web is listed by itself because names are
// compared exactly, yet !web keeps ProxyJump gw from it because patterns ignore case. HostKeyAlias
// under Match marks the three entries, as no earlier line sets it.
TEST(Config, HostListTakesLiteralNamesOnce) {
  base::testing::TempDir dir;
  Book book = loaded(dir,
                     "Host *\n User all\n"
                     "Host web web.lan *.x !bad\n HostName 10.0.0.1\n Port 2222\n"
                     "Host * !web\n ProxyJump gw\n"
                     "Host db\n ProxyJump gw\n"
                     "Host web\n User late\n"
                     "Host Web\n"
                     "Match exec true\n HostKeyAlias m\n");
  EXPECT_THAT(book.hosts(),
              ElementsAre(Host{"web", {"web.lan"}, "all", "10.0.0.1", "2222", "", true},
                          Host{"db", {}, "all", "", "", "gw", true}, Host{"Web", {}, "all", "10.0.0.1", "2222", "", true}));
}

TEST(Config, IncludesReadInPlaceSortedAndBounded) {
  base::testing::TempDir dir;
  // b.conf is written before a.conf, so the expected order a, b comes from sorting and not from
  // creation.
  dir.write(".ssh/conf.d/b.conf", "Host b\n User from-b\n");
  dir.write(".ssh/conf.d/a.conf", "Host a\n User from-a\nHost b\n User from-a-for-b\n");
  dir.write(".ssh/conf.d/skip.txt", "Host c\n");
  dir.write("abs.conf", "Host abs\n");
  dir.write("tilde.conf", "Host tilde\n");
  // An Include inside a Host block puts the file's first lines under it; a
  // Host line in the included file governs only the rest of that file.
  dir.write(".ssh/inner", "IdentityFile inner-key\nHost other\n User o\n");
  Book book = loaded(dir, "Include conf.d/*.conf " + dir.str() + "/abs.conf ~/tilde.conf missing/*\n"
                              "Host w\n Include inner\n User w-user\n");
  std::vector<std::string> aliases;
  for (const auto& h : book.hosts()) aliases.push_back(h.alias);
  EXPECT_THAT(aliases, ElementsAre("a", "b", "abs", "tilde", "w", "other"));
  EXPECT_EQ(book.resolve("b").user, "from-a-for-b");
  EXPECT_THAT(book.resolve("w").identityFiles, ElementsAre("inner-key"));
  // inner switches to Host other, yet User w-user still belongs to w, since the including file
  // keeps its own scope.
  EXPECT_EQ(book.resolve("w").user, "w-user");
  EXPECT_THAT(book.resolve("x").identityFiles, IsEmpty());

  // A chain of includes stops at the 15th level below the main file.
  for (int i = 1; i <= 20; ++i)
    dir.write(".ssh/chain" + std::to_string(i), "Host level" + std::to_string(i) + "\nInclude chain" +
                                                    std::to_string(i + 1) + "\n");
  // Twenty files exist, each naming the next, so the stop at level 15 comes from the depth limit
  // and not from an absent file.
  Book chain = loaded(dir, "Include chain1\n");
  EXPECT_EQ(chain.hosts().size(), static_cast<std::size_t>(kMaxIncludeDepth));
  EXPECT_EQ(chain.hosts().back().alias, "level15");

  // A failing include keeps what it read before the failure.
  dir.write(".ssh/broken", "Host early\n" + std::string(kMaxLine, 'x') + "\nHost late\n");
  // The second line of broken is too long, so Host late is not reached, but the main file is read
  // on after its Include.
  Book broken = loaded(dir, "Include broken\nHost after\n");
  aliases.clear();
  for (const auto& h : broken.hosts()) aliases.push_back(h.alias);
  EXPECT_THAT(aliases, ElementsAre("early", "after"));
}

TEST(Config, ReadFileResolvesIncludesBesideThePickedFile) {
  base::testing::TempDir dir;
  dir.write("picked/more", "Host near\n");
  // more lies beside config and not in a .ssh folder below it, so it is found only if the file's
  // own folder serves for relative includes.
  auto hosts = readFile(dir.write("picked/config", "Include more\nHost here\n"));
  ASSERT_TRUE(hosts);
  ASSERT_EQ(hosts->size(), 2u);
  EXPECT_EQ((*hosts)[0].alias, "near");
}

TEST(Config, CarriageReturnsAndUnterminatedLastLine) {
  base::testing::TempDir dir;
  // The last line ends in a tab and has no newline; the port still has to come out as 2.
  Book book = loaded(dir, "Host h\r\n  User u\r\n  Port 2\t");
  EXPECT_EQ(book.resolve("h").user, "u");
  EXPECT_EQ(book.resolve("h").port, "2");
}

TEST(Config, ExpandTokens) {
  // Host and name differ, as do the two users, so a mix-up of %h with %n or of %r with %u shows.
  Tokens t{"10.0.0.1", "web", "2222", "alice", "me", "/home/me"};
  const std::pair<std::string, std::string> cases[] = {
      {"~", "/home/me"},
      {"~/.ssh/%h-%p", "/home/me/.ssh/10.0.0.1-2222"},
      {"~bob/x", "~bob/x"},
      {"a~/b", "a~/b"},
      {"%r@%n %u %d %%h", "alice@web me /home/me %h"},
      {"100%", "100%"},
      {"%x%C%", "%x%C%"},
      {"%%%", "%%"},
  };
  // In %%% the first two signs are a pair that gives one %, and the lone one at the end is copied,
  // hence %%.
  for (const auto& [in, out] : cases) EXPECT_EQ(expandTokens(in, t), out) << in;
}

TEST(Config, GlobMatchesBytesIgnoringCase) {
  EXPECT_TRUE(glob("", ""));
  EXPECT_FALSE(glob("", "a"));
  EXPECT_TRUE(glob("*", ""));
  EXPECT_TRUE(glob("A*b?", "axxBc"));
  EXPECT_FALSE(glob("a*b?", "axxb"));
  EXPECT_TRUE(glob("*.*.*", "a.b.c"));
  EXPECT_TRUE(glob("?", "\xc3"));
  EXPECT_FALSE(glob("?", "\xc3\xa9")) << "? is one byte of a multi-byte character";
  // Each star replaces the one before as the point to return to, so the 200 bytes are passed about
  // once; trying every split between 40 stars would not finish in useful time.
  EXPECT_FALSE(glob(std::string(40, '*') + "b", std::string(200, 'a')));
}

}  // namespace
}  // namespace norvo::sshconfig
