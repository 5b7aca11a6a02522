// Destination keys and typed destinations as tables; the login user with USER
// unset and empty; and OpenSSH as the oracle for the user and host of a typed
// text and for the name a known-hosts file gives a host.
#include "connect/destination_text.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "core/sshc/testing/sshd.h"

namespace norvo::connect {
namespace {

// Host and user go in exactly as given, spaces included, so a row can show what a function does
// with untrimmed fields.
cv1::Destination dest(std::string host, std::string user, std::uint32_t port, bool thisDevice = false) {
  cv1::Destination d;
  d.set_host(std::move(host));
  d.set_user(std::move(user));
  d.set_port(port);
  d.set_this_device(thisDevice);
  return d;
}

// Ports 0 and 22 both leave the port out of the key: ann on box at 22 gives "ann@box", at 2222
// "ann@box:2222". An address with colons gets brackets only when a port follows it, and spaces
// around host or user stay in the key. A destination marked as this device has one fixed key,
// whatever its host, user and port say.
TEST(DestinationText, KeyTable) {
  struct Row {
    cv1::Destination d;
    std::string key;
  } rows[] = {
      {dest("box", "", 0), "box"},
      {dest("box", "", 22), "box"},
      {dest("box", "ann", 22), "ann@box"},
      {dest("box", "ann", 2222), "ann@box:2222"},
      {dest("box", "ann", 2222, true), "@this-device"},
      {dest(" box ", " ann", 0), " ann@ box "},
      {dest("fe80::1", "", 2222), "[fe80::1]:2222"},
      {dest("fe80::1", "", 22), "fe80::1"},
  };
  for (const auto& row : rows) EXPECT_EQ(destinationKey(row.d), row.key) << destinationKey(row.d);
  auto d = dest("box", "ann", 2222);
  // Jump host, agent forwarding and keeper are not part of the key, so destinations that differ
  // only in these share one.
  d.set_jump("j@hop");
  d.set_forward_agent(true);
  d.set_keeper(true);
  EXPECT_EQ(destinationKey(d), "ann@box:2222");
}

// A port of 0 in the result means that none was read. The user ends at the last "@", so "a@b@box"
// is user "a@b" on box. A tail counts as a port only from 1 to 65535; otherwise it stays in the
// host, as in "box:65536". Several colons without brackets are read as an address, not as host and
// port. Whitespace around the whole text goes, but a space before the "@" refuses the text, while
// a tab there stays in the user.
TEST(DestinationText, ReadingTable) {
  struct Row {
    std::string typed;
    std::optional<std::tuple<std::string, std::string, std::uint32_t>> read;  // user, host, port
  } rows[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"ann @box", std::nullopt},
      {"ann@box", {{"ann", "box", 0}}},
      {"ann@box:2222", {{"ann", "box", 2222}}},
      {"a@b@box", {{"a@b", "box", 0}}},
      {"@box", {{"", "box", 0}}},
      {"ann@", std::nullopt},
      {"box:22", {{"", "box", 22}}},
      {"box:0", {{"", "box:0", 0}}},
      {"box:", {{"", "box:", 0}}},
      {"box:65536", {{"", "box:65536", 0}}},
      {"box:x", {{"", "box:x", 0}}},
      {"fe80::1", {{"", "fe80::1", 0}}},
      {"[fe80::1]:2222", {{"", "fe80::1", 2222}}},
      {"[fe80::1]", {{"", "fe80::1", 0}}},
      {"[fe80::1", {{"", "[fe80::1", 0}}},
      {"[]:22", std::nullopt},
      {"\tann@box:+2222 ", {{"ann", "box", 2222}}},
      {"ann\t@box", {{"ann\t", "box", 0}}},
      {"ann@[fe80::1]:2222", {{"ann", "fe80::1", 2222}}},
      {"[box]:22", {{"", "box", 22}}},
  };
  for (const auto& row : rows) {
    auto d = parseDestination(row.typed);
    // Stops the test on a mismatch, so below this line a value in d means that row.read has one
    // too and may be dereferenced.
    ASSERT_EQ(d.has_value(), row.read.has_value()) << "'" << row.typed << "'";
    if (!d) continue;
    EXPECT_EQ(d->user(), std::get<0>(*row.read)) << row.typed;
    EXPECT_EQ(d->host(), std::get<1>(*row.read)) << row.typed;
    EXPECT_EQ(d->port(), std::get<2>(*row.read)) << row.typed;
    // Typed text sets user, host and port alone; everything else keeps its default.
    EXPECT_EQ(d->jump(), "");
    EXPECT_FALSE(d->forward_agent() || d->keeper() || d->this_device());
  }
}

// The key must be text that parseDestination accepts, and must lead back to the same host and
// user, also for an address in brackets.
TEST(DestinationText, KeysReadBackThroughParse) {
  for (const auto& d : {dest("box", "ann", 2222), dest("box", "", 22), dest("fe80::1", "ann", 2222)}) {
    auto back = parseDestination(destinationKey(d));
    ASSERT_TRUE(back) << destinationKey(d);
    EXPECT_EQ(back->host(), d.host());
    EXPECT_EQ(back->user(), d.user());
    // The key drops port 22, so it can't come back: box at 22 becomes "box", which reads as port
    // 0, while 2222 survives the round trip.
    EXPECT_EQ(back->port(), d.port() == 22 ? 0u : d.port());
  }
}

// The range is that of 32 unsigned bits: 4294967295 is read, and one more is refused instead of
// wrapping to 0. A sign is allowed before digits, so "-0" is 0, but "-1", a sign alone and a
// trailing space give nothing.
TEST(DestinationText, Numbers) {
  EXPECT_EQ(readNumber("4294967295"), 4294967295u);
  EXPECT_EQ(readNumber("4294967296"), std::nullopt);
  EXPECT_EQ(readNumber("+7"), 7u);
  EXPECT_EQ(readNumber("-0"), 0u);
  EXPECT_EQ(readNumber("-1"), std::nullopt);
  EXPECT_EQ(readNumber("+"), std::nullopt);
  EXPECT_EQ(readNumber("1 "), std::nullopt);
}

TEST(DestinationText, OpenSSHReadsTheSameUserAndHost) {
  base::testing::TempDir dir("nv-connect");
  const std::string config = dir.write("config", "");
  // With -G ssh prints the settings it would use and does not connect. The empty file given to -F
  // keeps the machine's own ssh configuration from changing the user or host.
  auto ran = sshc::testing::run("ssh -G -F " + config + " 'a@b@box'");
  ASSERT_EQ(ran.status, 0) << ran.output;
  auto d = parseDestination("a@b@box");
  ASSERT_TRUE(d);
  // The newline in front ties the match to the start of a line, so an option whose name merely
  // ends in "user" can't satisfy it.
  EXPECT_NE(ran.output.find("\nuser " + d->user() + "\n"), std::string::npos) << ran.output;
  EXPECT_NE(ran.output.find("hostname " + d->host() + "\n"), std::string::npos) << ran.output;
}

TEST(DestinationText, LoginUser) {
  passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(account, nullptr);
  // Copied at once, because getpwuid returns a pointer to storage that a later call may overwrite.
  const std::string name = account->pw_name;
  {
    base::testing::ScopedEnv user("USER", std::nullopt);
    EXPECT_EQ(systemLoginUser(), name);
  }
  {
    // An empty USER counts as an unset one: the name comes from the account of the effective user
    // id. Blank typed text takes the same way.
    base::testing::ScopedEnv user("USER", "");
    EXPECT_EQ(systemLoginUser(), name);
    EXPECT_EQ(loginUserOrDefault(" \t "), name);
  }
  base::testing::ScopedEnv user("USER", "someone");
  EXPECT_EQ(systemLoginUser(), "someone");
  // Blank input falls back to the system's login user; anything else is trimmed and wins over
  // USER.
  EXPECT_EQ(loginUserOrDefault("  "), "someone");
  EXPECT_EQ(loginUserOrDefault(" ann "), "ann");
}

// The name is trimmed and lowercased. It stays bare for port 0 or 22 and takes the "[box]:2222"
// form for other ports.
TEST(DestinationText, KnownHostsNames) {
  EXPECT_EQ(knownHostsName(" Box ", 0), "box");
  EXPECT_EQ(knownHostsName("Box", 22), "box");
  EXPECT_EQ(knownHostsName("Box", 2222), "[box]:2222");
}

// The name a host gets in known_hosts is the one ssh-keyscan writes, and
// ssh-keygen finds the key under it.
TEST(DestinationTextIntegration, KnownHostsNameMatchesOpenSSH) {
  sshc::testing::Sshd sshd;
  ASSERT_GT(sshd.port(), 0);
  base::testing::TempDir dir("nv-connect");
  const std::string file = dir.str() + "/known_hosts";
  // The pipeline's status is that of grep, which fails when no line passes, so a scan that found
  // no key stops the test at the next check. Comment lines are dropped so that the file starts
  // with a key line.
  auto scan = sshc::testing::run("ssh-keyscan -t ed25519 -p " + std::to_string(sshd.port()) + " 127.0.0.1 2>/dev/null | grep -v '^#' > " + file);
  ASSERT_EQ(scan.status, 0) << scan.output;
  auto text = sshc::testing::run("cat " + file).output;
  const std::string name = knownHostsName("127.0.0.1", sshd.port());
  // The host name is the first field of a known-hosts line, up to the first space.
  EXPECT_EQ(text.substr(0, text.find(' ')), name) << text;
  // The quotes keep the shell from reading the brackets in the name as a pattern.
  auto found = sshc::testing::run("ssh-keygen -F '" + name + "' -f " + file);
  EXPECT_EQ(found.status, 0) << found.output;
  EXPECT_NE(found.output.find("ssh-ed25519"), std::string::npos) << found.output;
}

}  // namespace
}  // namespace norvo::connect
