// The config reader and routes beside OpenSSH's own reading: each case is a
// small config of its own, run as `ssh -G -F <file> <alias>` under a
// temporary HOME and compared on every keyword the reader keeps. Where
// OpenSSH differs on purpose the row names the keyword (or "file" where
// OpenSSH refuses the whole file) and why, and the test checks that the
// difference is still there.
#include <pwd.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "base/testing/temp_dir.h"
#include "core/sshc/route.h"
#include "core/sshc/testing/sshd.h"

namespace norvo::sshc {
namespace {

// Each row becomes a config file of its own, so a Host block in one row cannot reach another. An
// empty `differs` demands agreement on the compared keywords. A key in it turns the check for that
// keyword round, so it must be spelled as in kKeywords, or be "file".
struct OracleCase {
  std::string what;
  std::string config;
  std::string alias;
  std::map<std::string, std::string> differs;  // keyword -> why OpenSSH differs
};

using Values = std::map<std::string, std::string>;

// Spelled in lower case, as ssh -G prints them, because openssh() compares exactly. A keyword
// added here also needs a line in ours(), or its value there reads as empty.
const char* const kKeywords[] = {"hostname",     "user",          "port",         "identityfile",
                                 "identitiesonly", "identityagent", "proxyjump",    "proxycommand",
                                 "forwardagent", "userknownhostsfile", "stricthostkeychecking", "hostkeyalias",
                                 "connecttimeout", "serveraliveinterval"};

// ssh -G's lines for the kept keywords; repeated keywords joined by newlines.
Values openssh(const std::string& home, const std::string& file, const std::string& alias) {
  // The exit status is not looked at. When OpenSSH refuses a file it prints no settings, so the
  // map comes back empty, and that is what the "file" rows test for.
  auto ran = testing::run("HOME=" + home + " ssh -G -F " + file + " " + alias + " </dev/null");
  Values out;
  std::istringstream lines(ran.output);
  std::string line;
  while (std::getline(lines, line)) {
    // Cut at the first blank only, so a value may hold blanks itself: "identityfile /keys/my key"
    // gives the key "identityfile" and the value "/keys/my key".
    auto blank = line.find(' ');
    if (blank == std::string::npos) continue;
    std::string key = line.substr(0, blank);
    if (std::find(std::begin(kKeywords), std::end(kKeywords), key) == std::end(kKeywords)) continue;
    std::string& slot = out[key];
    // Two identityfile lines end up as "/keys/my key\n/keys/second", in the order OpenSSH would
    // try them. ours() joins its list the same way.
    slot.append(slot.empty() ? "" : "\n").append(line.substr(blank + 1));
  }
  return out;
}

// {"a", "b"} with " " gives "a b", and an empty list gives "", which equals a keyword that ssh -G
// did not print.
std::string joined(const std::vector<std::string>& list, const char* sep) {
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : sep) + s;
  return out;
}

// Ours, in ssh -G's terms: what it prints for a keyword a config leaves unset.
Values ours(const sshconfig::Options& o, const Hop& hop) {
  Values v;
  // Host, user and port come from the routed hop, not from the options, because ssh -G prints them
  // with tokens expanded and defaults filled in: "%h.example.net" for alias h1 has to read
  // h1.example.net.
  v["hostname"] = hop.host;
  v["user"] = hop.user;
  v["port"] = std::to_string(hop.port);
  v["identityfile"] = joined(o.identityFiles, "\n");
  v["identitiesonly"] = o.identitiesOnly ? "yes" : "no";
  // ssh -G prints these special forms as they were written, so they are taken from the options. A
  // plain path is printed expanded, so it comes from the hop: /run/agent-%h-%r for host ia and
  // user ag becomes /run/agent-ia-ag.
  v["identityagent"] = o.identityAgent.empty() || o.identityAgent.starts_with('$') || o.identityAgent == "none" ||
                               o.identityAgent == "SSH_AUTH_SOCK"
                           ? o.identityAgent
                           : hop.agent;
  // With ProxyJump none, ssh -G prints no proxyjump line, so the word has to become the empty
  // value that a missing line reads as.
  v["proxyjump"] = o.proxyJump == "none" ? "" : o.proxyJump;
  v["proxycommand"] = o.proxyCommand;
  v["forwardagent"] = o.forwardAgent ? "yes" : "no";
  // Joined by a blank, unlike the identity files, because ssh -G puts all these paths on a single
  // line.
  v["userknownhostsfile"] = joined(hop.knownHostsFiles, " ");
  // ssh -G prints yes and no as true and false, and an unset value as ask. Other values, such as
  // accept-new, pass through unchanged.
  const std::map<std::string, std::string> strict = {{"", "ask"}, {"yes", "true"}, {"no", "false"}};
  v["stricthostkeychecking"] = strict.contains(o.strictHostKeyChecking) ? strict.at(o.strictHostKeyChecking)
                                                                        : o.strictHostKeyChecking;
  v["hostkeyalias"] = o.hostKeyAlias;
  v["connecttimeout"] = o.connectTimeout.empty() ? "none" : o.connectTimeout;
  v["serveraliveinterval"] = o.serverAliveInterval.empty() ? "0" : o.serverAliveInterval;
  return v;
}

// The user name a route falls back on when the config sets no User, as in the "ProxyJump chain"
// row. An unset or empty USER leads to the passwd entry of the effective user, and with no entry
// the name is empty.
std::string accountName() {
  if (const char* user = ::getenv("USER"); user != nullptr && *user != '\0') return user;
  passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : "";
}

TEST(SshGIntegration, ReaderAndRoutesAgreeWithOpenSSH) {
  const std::string home = "~ expands from the passwd entry in OpenSSH, from the home the core is given here";
  const std::vector<OracleCase> cases = {
      {"first value wins under Host *", "Host *\n User first\n Port 2200\nHost web\n User second\n Port 2300\n", "web",
       {}},
      {"negated pattern", "Host * !web\n User other\nHost *\n User all\n", "web", {}},
      {"negated pattern, other alias", "Host * !web\n User other\nHost *\n User all\n", "db", {}},
      {"two names on one Host line", "Host web www\n HostName 10.0.0.9\n User two\n", "www", {}},
      {"relative and wildcard Include", "Include conf.d/*.conf\nHost *\n User late\n", "inc", {}},
      {"Key=value", "Host kv\n User=eq\n Port = 2022\n HostName\t=\tkv.example\n ForwardAgent=yes\n", "kv", {}},
      {"quoted path with blanks", "Host q\n IdentityFile \"/keys/my key\"\n IdentityFile /keys/second\n", "q", {}},
      {"trailing comments", "Host c # the box\n User cu # its user\n Port 2022 # its port\n", "c", {}},
      {"%h in HostName", "Host h1\n HostName %h.example.net\n", "h1", {}},
      {"ProxyJump none", "Host pj\n ProxyJump none\n ProxyCommand nc %h %p\n", "pj", {}},
      {"ProxyJump chain", "Host pj2\n ProxyJump gw1,ann@gw2:2200\n", "pj2", {}},
      {"IdentityAgent SSH_AUTH_SOCK", "Host ia\n IdentityAgent SSH_AUTH_SOCK\n", "ia", {}},
      {"IdentityAgent $VAR", "Host ia\n IdentityAgent $MY_AGENT\n", "ia", {}},
      {"IdentityAgent none", "Host ia\n IdentityAgent none\n", "ia", {}},
      {"IdentityAgent path with tokens", "Host ia\n IdentityAgent /run/agent-%h-%r\n User ag\n", "ia", {}},
      {"IdentityAgent under ~", "Host ia\n IdentityAgent ~/agent.sock\n", "ia", {{"identityagent", home}}},
      {"IPv6 HostName", "Host v6\n HostName fd00::1\n Port 2222\n", "v6", {}},
      {"every other keyword", "Host all\n IdentitiesOnly yes\n StrictHostKeyChecking accept-new\n HostKeyAlias key.alias\n"
                              " ConnectTimeout 7\n ServerAliveInterval 30\n UserKnownHostsFile /kh/one /kh/two\n",
       "all", {}},
      {"StrictHostKeyChecking no", "Host s\n StrictHostKeyChecking no\n", "s", {}},
      {"UserKnownHostsFile under ~", "Host k\n UserKnownHostsFile ~/kh\n", "k", {{"userknownhostsfile", home}}},
      {"%h with capitals", "Host caps\n HostName Box.%h\n", "caps",
       {{"hostname", "OpenSSH lower-cases the host name; the core keeps it as written"}}},
      {"a bad Port", "Host bp\n User u\n Port 99999\nHost other\n Port nope\n", "bp",
       {{"file", "OpenSSH rejects the whole file over a bad Port; the core reads it and fails the route instead"}}},
      {"Match is not evaluated", "Match host m\n User matched\nHost m\n User plain\n", "m",
       {{"user", "OpenSSH evaluates Match; the core only marks the settings as possibly different"}}},
      {"includes deeper than 15 levels", "Include deep1\n", "deep",
       {{"file", "OpenSSH fails the whole file over too deep includes; the core stops reading at the 15th level"}}},
      {"ProxyCommand before ProxyJump", "Host pc\n ProxyCommand nc %h %p\n ProxyJump gw\n", "pc",
       {{"proxyjump", "OpenSSH takes the earlier ProxyCommand and drops ProxyJump; the core keeps both and jumps"}}},
  };
  base::testing::TempDir dir("sshg");
  dir.write(".ssh/conf.d/a.conf", "Host inc\n HostName inc.example\n");
  dir.write(".ssh/conf.d/b.conf", "Host inc\n User from-b\n Port 2023\n");
  // deep1 to deep16 each include the next and only deep17 holds settings, so the chain runs past
  // the limit of 15 that its row describes.
  for (int i = 1; i <= 17; ++i)
    dir.write(".ssh/deep" + std::to_string(i),
              i == 17 ? "Host deep\n User d\n" : "Include deep" + std::to_string(i + 1) + "\n");
  const std::string local = accountName();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    std::string file = dir.write(".ssh/case" + std::to_string(i), c.config);
    auto book = sshconfig::load(file, dir.str());
    // Asserted before the "file" rows branch off, so our reader must load even the configs that
    // OpenSSH refuses.
    ASSERT_TRUE(book);
    // The variable lookup answers with an empty string for any name, which keeps the routes
    // independent of the environment the test runs in.
    RouteEnv env{*book, dir.str(), dir.str() + "/.ssh", local, [](std::string_view) { return std::string(); }};
    // Not checked yet, because a row marked "file" may rightly have no route: "Port 99999" loads
    // but fails here.
    auto hops = route(Target{c.alias, "", 0, "", false}, env);
    Values theirs = openssh(dir.str(), file, c.alias);
    if (c.differs.contains("file")) {
      EXPECT_TRUE(theirs.empty()) << "the known difference is gone: " << c.differs.at("file");
      continue;
    }
    ASSERT_TRUE(hops) << hops.error().text();
    // The last hop is the alias itself and any jumps come before it. For pj2 the route passes gw1
    // and gw2, and the values compared are those of pj2.
    Values mine = ours(book->resolve(c.alias), hops->back());
    for (const char* key : kKeywords) {
      if (std::string(key) == "identityfile" && mine[key].empty()) continue;  // OpenSSH lists its defaults
      // Decided by what the config set, since the compared value comes from the hop's own list. A
      // row that sets no UserKnownHostsFile has nothing to compare.
      if (std::string(key) == "userknownhostsfile" && book->resolve(c.alias).userKnownHostsFiles.empty()) continue;
      // Reading either map with [] yields "" for a missing keyword, so one that ssh -G leaves out
      // matches one that is empty here. A listed difference must still exist; once both sides
      // agree, the row fails until its entry is removed.
      if (c.differs.contains(key))
        EXPECT_NE(mine[key], theirs[key]) << key << ": the known difference is gone: " << c.differs.at(key);
      else
        EXPECT_EQ(mine[key], theirs[key]) << key;
    }
  }
}

}  // namespace
}  // namespace norvo::sshc
