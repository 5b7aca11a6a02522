#include "core/sshc/route.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "base/testing/temp_dir.h"

namespace norvo::sshc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A home folder with an SSH folder and a config.
struct Home {
  base::testing::TempDir dir{"route"};
  std::map<std::string, std::string> vars{{"SSH_AUTH_SOCK", "/run/agent.sock"}, {"OTHER", "/run/other.sock"}};

  RouteEnv env(const std::string& config, bool withSSHDir = true) {
    std::string ssh = dir.str() + "/.ssh";
    auto book = sshconfig::load(dir.write(".ssh/config", config), dir.str());
    EXPECT_TRUE(book);
    return RouteEnv{*book, dir.str(), withSSHDir ? ssh : "", "me",
                    [this](std::string_view name) { return vars[std::string(name)]; }};
  }
};

Target t(std::string host, std::string user = "", int port = 0, std::string jump = "", bool agent = false) {
  return Target{std::move(host), std::move(user), port, std::move(jump), agent};
}

std::vector<std::string> labels(const std::vector<Hop>& hops) {
  std::vector<std::string> out;
  for (const auto& h : hops) out.push_back(h.label());
  return out;
}

struct RouteCase {
  std::string what;
  std::string config;
  Target target;
  std::vector<std::string> labels;  // empty: the route fails
  std::string error;
};

TEST(Route, Table) {
  const std::string loop = "Host a\n ProxyJump b\nHost b\n ProxyJump a\n";
  const std::vector<RouteCase> cases = {
      {"user part of the host", "", t("bob@h"), {"bob@h"}, ""},
      {"user field wins over the host's user part", "Host h\n User conf\n", t("bob@h", "amy"), {"amy@h"}, ""},
      {"configured user", "Host h\n User conf\n", t("h"), {"conf@h"}, ""},
      {"local user by default", "", t("h"), {"me@h"}, ""},
      {"configured port", "Host h\n Port 2222\n", t("h"), {"me@h:2222"}, ""},
      {"destination port wins", "Host h\n Port 2222\n", t("h", "", 23), {"me@h:23"}, ""},
      {"port 0", "Host h\n Port 0\n", t("h"), {}, "h: port \"0\" in ~/.ssh/config"},
      {"port 70000", "Host h\n Port 70000\n", t("h"), {}, "h: port \"70000\" in ~/.ssh/config"},
      {"port word", "Host h\n Port ssh\n", t("h"), {}, "h: port \"ssh\" in ~/.ssh/config"},
      {"bad configured port, destination port given", "Host h\n Port ssh\n", t("h", "", 22), {"me@h"}, ""},
      {"no host", "", t("bob@"), {}, "no host to connect to"},
      {"ProxyJump none", "Host h\n ProxyJump none\n", t("h"), {"me@h"}, ""},
      {"two jumps, the second's own jump not followed",
       "Host a\n ProxyJump a0\nHost b\n ProxyJump b0\n User bu\n",
       t("h", "", 0, "a, b"),
       {"me@a0", "me@a", "bu@b", "me@h"},
       ""},
      {"configured jump chain", "Host h\n ProxyJump x\nHost x\n ProxyJump y\n", t("h"), {"me@y", "me@x", "me@h"}, ""},
      {"jump argument wins over the config", "Host h\n ProxyJump x\n", t("h", "", 0, "z"), {"me@z", "me@h"}, ""},
      {"loop", loop, t("a"), {}, "a: more than 8 hosts on the way (a ProxyJump that loops?)"},
      {"ssh:// entry with user and port", "", t("h", "", 0, "ssh://ann@gw:2200"), {"ann@gw:2200", "me@h"}, ""},
      {"entry port 0", "", t("h", "", 0, "gw:0"), {}, "h: ProxyJump \"gw:0\": port \"0\""},
      {"empty entry", "", t("h", "", 0, "a,,b"), {}, "h: ProxyJump \"a,,b\": an empty host"},
      {"IPv6 jump entry", "", t("h", "", 0, "[fd00::1]:2222"), {"me@[fd00::1]:2222", "me@h"}, ""},
      {"bare IPv6 jump entry", "", t("h", "", 0, "fd00::1"), {"me@fd00::1", "me@h"}, ""},
      {"unsafe host", "", t("a;touch x"), {}, "\"a;touch x\": a host or user name"},
      {"unsafe user", "", t("h", "$(x)"), {}, "\"$(x)\": a host or user name"},
      {"host starting with -", "", t("-oProxyCommand=x"), {}, "\"-oProxyCommand=x\": a host or user name"},
      {"unsafe jump entry", "", t("h", "", 0, "gw,`x`"), {}, "\"`x`\": a host or user name"},
      {"unsafe user of a jump entry", "", t("h", "", 0, "a b@gw"), {}, "\"a b@gw\": a host or user name"},
      {"names in the user's own config pass", "Host h\n ProxyJump \"we|rd\"\n", t("h"), {"me@we|rd", "me@h"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Home home;
    auto hops = route(c.target, home.env(c.config));
    if (c.labels.empty()) {
      ASSERT_FALSE(hops);
      EXPECT_THAT(hops.error().text(), ::testing::StartsWith(c.error));
    } else {
      ASSERT_TRUE(hops) << hops.error().text();
      EXPECT_EQ(labels(*hops), c.labels);
    }
  }
}

TEST(Route, JumpDepthCountsHopsAlreadyGathered) {
  Home home;
  // Eight hops are allowed, the destination included; nine are not.
  auto eight = route(t("h", "", 0, "a1,a2,a3,a4,a5,a6,a7"), home.env(""));
  ASSERT_TRUE(eight) << eight.error().text();
  EXPECT_EQ(eight->size(), 8u);
  auto nine = route(t("h", "", 0, "a1,a2,a3,a4,a5,a6,a7,a8"), home.env(""));
  ASSERT_FALSE(nine);
  EXPECT_THAT(nine.error().text(), ::testing::HasSubstr("more than 8 hosts"));
}

TEST(Route, HopFieldsFromConfigAndTokens) {
  Home home;
  home.dir.write(".ssh/id_ed25519", "k");
  home.dir.write(".ssh/id_rsa", "k");
  const std::string ssh = home.dir.str() + "/.ssh";
  auto env = home.env(
      "Host web\n HostName 10.1.%h\n Port 2222\n User ann\n IdentityFile ~/.ssh/%r-%h-%p\n IdentitiesOnly yes\n"
      " IdentityAgent ~/agent-%u\n UserKnownHostsFile ~/kh %d/kh2\n ProxyCommand nc %h %p\n ConnectTimeout 7\n"
      " ServerAliveInterval x\n"
      "Host plain\n IdentityAgent $OTHER\n"
      "Host v6\n HostName fd00::5\n HostKeyAlias alias.example\n IdentityAgent none\n");
  auto web = route(t("web"), env);
  ASSERT_TRUE(web) << web.error().text();
  ASSERT_EQ(web->size(), 1u);
  const Hop& h = web->front();
  EXPECT_EQ(h.name, "web");
  EXPECT_EQ(h.host, "10.1.web");
  EXPECT_THAT(h.identityFiles, ElementsAre(ssh + "/ann-10.1.web-2222"));
  EXPECT_TRUE(h.identitiesOnly);
  EXPECT_EQ(h.agent, home.dir.str() + "/agent-me");
  EXPECT_THAT(h.knownHostsFiles, ElementsAre(home.dir.str() + "/kh", home.dir.str() + "/kh2"));
  EXPECT_EQ(h.proxyCommand, "nc 10.1.web 2222");
  EXPECT_EQ(h.connectTimeout, std::chrono::seconds(7));
  EXPECT_EQ(h.aliveInterval, std::chrono::seconds(0));
  EXPECT_EQ(h.knownHostsName, "[10.1.web]:2222");
  EXPECT_EQ(h.knownHostsAddress, "10.1.web:2222");

  auto plain = route(t("plain", "", 0, "", true), env);
  ASSERT_TRUE(plain);
  EXPECT_THAT(plain->front().identityFiles, ElementsAre(ssh + "/id_rsa", ssh + "/id_ed25519"));
  EXPECT_EQ(plain->front().agent, "/run/other.sock");
  EXPECT_THAT(plain->front().knownHostsFiles, ElementsAre(ssh + "/known_hosts"));
  EXPECT_TRUE(plain->front().forwardAgent);
  EXPECT_EQ(plain->front().knownHostsName, "plain");

  auto v6 = route(t("v6", "", 2222), env);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->front().address(), "[fd00::5]:2222");
  EXPECT_EQ(v6->front().knownHostsName, "[alias.example]:2222");
  EXPECT_EQ(v6->front().knownHostsAddress, "alias.example:2222");
  EXPECT_EQ(v6->front().agent, "");
  auto v6plain = route(t("fd00::9", "", 2222), env);
  ASSERT_TRUE(v6plain);
  EXPECT_EQ(v6plain->front().address(), "[fd00::9]:2222");
  EXPECT_EQ(v6plain->front().knownHostsName, "[fd00::9]:2222");
  EXPECT_EQ(v6plain->front().knownHostsAddress, "[fd00::9]:2222");

  auto other = route(t("other"), env);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->front().agent, "/run/agent.sock");

  // Without an SSH folder: no key files, agent or known-hosts files.
  auto bare = route(t("web"), home.env(
      "Host web\n IdentityFile k\n UserKnownHostsFile kh\n IdentityAgent /a\n", false));
  ASSERT_TRUE(bare);
  EXPECT_THAT(bare->front().identityFiles, IsEmpty());
  EXPECT_THAT(bare->front().knownHostsFiles, IsEmpty());
  EXPECT_EQ(bare->front().agent, "");
}

TEST(Route, ProxyCommandOnlyWithoutJumps) {
  Home home;
  auto env = home.env("Host h\n ProxyCommand nc %h %p\n ProxyJump gw\nHost gw\n ProxyCommand connect %h\n");
  auto hops = route(t("h"), env);
  ASSERT_TRUE(hops);
  ASSERT_EQ(hops->size(), 2u);
  EXPECT_EQ((*hops)[0].proxyCommand, "connect gw");
  EXPECT_EQ((*hops)[1].proxyCommand, "");
  auto none = route(t("x"), home.env("Host x\n ProxyCommand none\n"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->front().proxyCommand, "");
}

TEST(Route, KeyIsSharedByAliasesOfOneChain) {
  Home home;
  auto env = home.env("Host one two\n HostName box\n User u\n ProxyJump gw\n IdentityFile ~/k1\n"
                      "Host two\n IdentityFile ~/k2\n"
                      "Host gw\n ProxyCommand nc %h %p\n");
  auto one = route(t("one"), env);
  auto two = route(t("two"), env);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(routeKey(*one), routeKey(*two));
  EXPECT_EQ(routeKey(*one), "me@gw:22 (nc gw 22) > u@box:22");
  auto other = route(t("u@box", "", 2222, "gw"), env);
  ASSERT_TRUE(other);
  EXPECT_NE(routeKey(*one), routeKey(*other));
}

TEST(Route, Helpers) {
  EXPECT_EQ(splitUser("a@b@c"), std::make_pair(std::string("a@b"), std::string("c")));
  EXPECT_EQ(splitUser("c"), std::make_pair(std::string(), std::string("c")));
  EXPECT_EQ(seconds("15"), std::chrono::seconds(15));
  for (const char* bad : {"", "0", "-3", "1.5", "5s", "x"}) EXPECT_EQ(seconds(bad), std::chrono::seconds(0)) << bad;
  const std::pair<std::string, std::string> jumps[] = {
      {"gw", "gw/0"}, {"u@gw:2", "u@gw/2"}, {"ssh://u@[::1]:9", "u@::1/9"}, {"[::1]", "[::1]/0"}, {"::1", "::1/0"},
  };
  for (const auto& [in, want] : jumps) {
    auto j = parseJump(in);
    ASSERT_TRUE(j) << in;
    EXPECT_EQ(j->host + "/" + std::to_string(j->port), want);
  }
  for (const char* bad : {"gw:", "gw:x", "gw:65536", "[::1]:0"}) EXPECT_FALSE(parseJump(bad)) << bad;
}

}  // namespace
}  // namespace norvo::sshc
