// Tests only: network namespaces joined by veth pairs, made for one test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/sshc/testing/sshd.h"

namespace norvo::sshc::testing {

// Network namespaces made for one test, with veth pairs between them, and
// deleted with it. Names and addresses carry the process id, so tests run
// at once do not meet.
class Namespaces {
 public:
  Namespaces() : tag_(std::to_string(::getpid() % 100000)), net_(std::to_string(::getpid() % 200 + 20)) {}
  ~Namespaces() {
    for (const auto& name : made_) run("ip netns delete " + name);
  }
  // A namespace of that name with its loopback up.
  std::string add(const std::string& name) {
    std::string full = "nv" + name + tag_;
    EXPECT_EQ(run("ip netns add " + full + " && ip -n " + full + " link set lo up").status, 0);
    made_.push_back(full);
    return full;
  }
  // Joins `a` (empty: the test's own namespace) and `b` on subnet 10.<n>.<link>.0/24:
  // a gets .1, b gets .2. Returns b's address.
  std::string link(const std::string& a, const std::string& b, int subnet) {
    const std::string prefix = "10." + net_ + "." + std::to_string(subnet) + ".";
    const std::string va = "va" + tag_ + "x" + std::to_string(subnet), vb = "vb" + tag_ + "x" + std::to_string(subnet);
    auto in = [](const std::string& ns) { return ns.empty() ? std::string("ip ") : "ip -n " + ns + " "; };
    std::string script = "ip link add " + va + " type veth peer name " + vb + " && ip link set " + vb + " netns " +
                         b + (a.empty() ? "" : " && ip link set " + va + " netns " + a) + " && " + in(a) +
                         "addr add " + prefix + "1/24 dev " + va + " && " + in(a) + "link set " + va + " up && " +
                         in(b) + "addr add " + prefix + "2/24 dev " + vb + " && " + in(b) + "link set " + vb + " up";
    auto made = run(script);
    EXPECT_EQ(made.status, 0) << made.output;
    return prefix + "2";
  }
  // After link("", b, subnet): packets to b vanish without an answer. This
  // side keeps b's hardware address, so nothing tells it b is gone, and
  // b's end of the pair goes down.
  void swallow(const std::string& b, int subnet) {
    const std::string va = "va" + tag_ + "x" + std::to_string(subnet), vb = "vb" + tag_ + "x" + std::to_string(subnet);
    auto done = run("mac=$(ip -n " + b + " -br link show " + vb + " | awk '{print $3}') && ip neigh replace " +
                    address(subnet, 2) + " lladdr $mac dev " + va + " nud permanent && ip -n " + b + " link set " +
                    vb + " down");
    EXPECT_EQ(done.status, 0) << done.output;
  }
  std::string address(int subnet, int host) const {
    return "10." + net_ + "." + std::to_string(subnet) + "." + std::to_string(host);
  }

 private:
  const std::string tag_, net_;
  std::vector<std::string> made_;
};

}  // namespace norvo::sshc::testing
