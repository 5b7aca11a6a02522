// Trusted host keys and the SSH config's host list, asked for through the
// core's entry points as the app asks.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/private_file.h"
#include "base/testing/temp_dir.h"
#include "core/e2e/app_harness.h"

namespace norvo::e2e {
namespace {

using ::testing::ElementsAre;

// Valid keys, as ssh-keygen made them.
const std::string kEd = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKEmDCpvAxCyumbe3M0KTwNsxWo9Ksi5FlsBcoAe7j+f";
const std::string kEc =
    "ecdsa-sha2-nistp256 "
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBG6DeE4QwmpXL7izc6RPIZ0GJBX8YGNO96OyZ5SZcP4DYCa2sv0bXuHzOZyWNoCu4xnWDJTiem9GiGNIOtxapzI=";

class HostKeys : public ::testing::Test {
 protected:
  void start(const std::string& sshDir, const std::string& knownHosts) {
    AppToCore m;
    m.mutable_start()->set_ssh_dir(sshDir);
    m.mutable_start()->set_known_hosts(knownHosts);
    std::size_t from = app.count();
    send(m);
    app.waitFor([](const CoreToApp& r) { return r.has_ready(); }, "ready", from);
  }
  core::v1::Hosts listHosts(const std::string& path, std::uint64_t id) {
    AppToCore m;
    m.mutable_list_hosts()->set_path(path);
    m.mutable_list_hosts()->set_request_id(id);
    send(m);
    return app.waitFor([id](const CoreToApp& r) { return r.has_hosts() && r.hosts().request_id() == id; }, "hosts")
        .hosts();
  }
  core::v1::TrustedHostKeys waitKeys(std::uint64_t id, std::size_t from) {
    return app
        .waitFor([id](const CoreToApp& r) { return r.has_trusted_host_keys() && r.trusted_host_keys().request_id() == id; },
                 "trusted keys " + std::to_string(id), from)
        .trusted_host_keys();
  }
  std::vector<std::string> logs(std::size_t from) {
    std::vector<std::string> out;
    auto state = app.state();
    for (std::size_t i = from; i < state.messages.size(); ++i)
      if (state.messages[i].has_log()) out.push_back(state.messages[i].log().message());
    return out;
  }
  static std::vector<std::string> listed(const core::v1::TrustedHostKeys& keys) {
    std::vector<std::string> out;
    for (const auto& k : keys.keys()) out.push_back(k.host() + " " + k.key());
    return out;
  }

  base::testing::TempDir dir{"hostkeys"};
  App app;
};

TEST_F(HostKeys, ListHostsBeforeAndAfterStart) {
  dir.write("picked/config", "Host pick\n");
  // Before Start: only a named file is read.
  EXPECT_EQ(listHosts("", 1).hosts_size(), 0);
  auto picked = listHosts(dir.str() + "/picked/config", 2);
  ASSERT_EQ(picked.hosts_size(), 1);
  EXPECT_EQ(picked.hosts(0).alias(), "pick");

  start(dir.str() + "/.ssh", "");
  auto none = listHosts("", 3);
  EXPECT_EQ(none.hosts_size(), 0) << "no config file";
  EXPECT_EQ(none.error(), "");
  EXPECT_EQ(listHosts(dir.str() + "/nothing", 4).error(), "");

  dir.write(".ssh/more", "Host inc\n User iu\n");
  dir.write(".ssh/config",
            "Host web www\n HostName 10.0.0.2\n User ann\n Port 2222\n ProxyJump gw\n"
            "Include more\nMatch all\n HostKeyAlias m\n");
  auto hosts = listHosts("", 0);
  ASSERT_EQ(hosts.hosts_size(), 2);
  const auto& web = hosts.hosts(0);
  EXPECT_EQ(web.alias(), "web");
  EXPECT_THAT(web.aliases(), ElementsAre("www"));
  EXPECT_EQ(web.user(), "ann");
  EXPECT_EQ(web.host_name(), "10.0.0.2");
  EXPECT_EQ(web.port(), "2222");
  EXPECT_EQ(web.proxy_jump(), "gw");
  EXPECT_TRUE(web.may_differ());
  EXPECT_EQ(hosts.hosts(1).user(), "iu");

  dir.write(".ssh/config", "Host a\n User " + std::string(64 * 1024, 'x') + "\n");
  auto failed = listHosts("", 5);
  EXPECT_EQ(failed.hosts_size(), 0);
  EXPECT_THAT(failed.error(), ::testing::HasSubstr("64 KiB"));
}

TEST_F(HostKeys, KeyRequestsBeforeStartAreDropped) {
  std::size_t from = app.count();
  AppToCore m;
  auto* key = m.mutable_trust_host_keys()->add_keys();
  key->set_host("box");
  key->set_key(kEd);
  m.mutable_trust_host_keys()->set_request_id(1);
  send(m);
  AppToCore forget;
  forget.mutable_forget_host_key()->set_host("box");
  forget.mutable_forget_host_key()->set_request_id(2);
  send(forget);
  app.barrier();
  for (const auto& got : app.state().messages) EXPECT_FALSE(got.has_trusted_host_keys() || got.has_log());
  EXPECT_GT(app.count(), from);
}

TEST_F(HostKeys, TrustAndForgetAnswerWithTheWholeList) {
  const std::string own = dir.str() + "/data/norvo/known_hosts";
  const std::string userFile = dir.write(".ssh/known_hosts", "box " + kEc + "\n");
  start(dir.str() + "/.ssh", own);
  waitKeys(0, 0);

  std::size_t from = app.count();
  AppToCore m;
  auto add = [&](const std::string& host, const std::string& key) {
    auto* k = m.mutable_trust_host_keys()->add_keys();
    k->set_host(host);
    k->set_key(key);
  };
  add("box", kEd);
  add("bad", "ssh-ed25519 AAAAnot-a-key");
  add("*", kEd);
  add("|1|abc|def", kEd);
  add("a b", kEd);
  add("[box]:2222", kEc);
  add("[box]:22", kEd);
  m.mutable_trust_host_keys()->set_request_id(7);
  send(m);
  auto keys = waitKeys(7, from);
  EXPECT_THAT(listed(keys), ElementsAre("box " + kEd, "[box]:2222 " + kEc));
  EXPECT_THAT(logs(from), ElementsAre("a host key to trust could not be read, for bad",
                                      "a host key to trust could not be read, for *",
                                      "a host key to trust could not be read, for |1|abc|def",
                                      "a host key to trust could not be read, for a b"));
  struct stat st{};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir.str() + "/data/norvo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Trusting them again writes nothing.
  from = app.count();
  m.mutable_trust_host_keys()->set_request_id(8);
  send(m);
  EXPECT_EQ(listed(waitKeys(8, from)).size(), 2u);
  EXPECT_EQ(*base::readFile(own), "box " + kEd + "\n[box]:2222 " + kEc + "\n");

  // Forgetting: an unreadable key is logged and the list still comes; a key
  // takes only its line; no key takes every line of the host.
  auto forget = [&](const std::string& host, const std::string& key, std::uint64_t id) {
    AppToCore f;
    f.mutable_forget_host_key()->set_host(host);
    f.mutable_forget_host_key()->set_key(key);
    f.mutable_forget_host_key()->set_request_id(id);
    std::size_t at = app.count();
    send(f);
    return waitKeys(id, at);
  };
  from = app.count();
  EXPECT_EQ(listed(forget("box", "ssh-ed25519 nope", 9)).size(), 2u);
  EXPECT_THAT(logs(from), ElementsAre("a host key to forget could not be read, for box"));
  EXPECT_THAT(listed(forget("[box]:2222", kEd, 10)), ElementsAre("box " + kEd, "[box]:2222 " + kEc));
  EXPECT_THAT(listed(forget("[box]:2222", kEc, 11)), ElementsAre("box " + kEd));
  EXPECT_THAT(listed(forget("box", "", 12)), ElementsAre());
  EXPECT_EQ(*base::readFile(userFile), "box " + kEc + "\n") << "the user's own file is never written";
}

}  // namespace
}  // namespace norvo::e2e
