#include <gtest/gtest.h>

#include "cloud/providers.h"

namespace norvo::cloud {
namespace {

TEST(MachineSystems, DigitalOceanDistributionsComparedWhole) {
  struct Case {
    const char* distribution;
    MachineSystem expected;
  };
  const Case cases[] = {
      {"Ubuntu", {"ubuntu", "root"}},       {"UBUNTU", {"ubuntu", "root"}},     {"Ubuntu 22.04", {"", "root"}},
      {"Debian", {"debian", "root"}},       {"CentOS", {"centos", "root"}},     {"CentOS Stream", {"centos", "root"}},
      {"Fedora", {"fedora", "root"}},       {"Rocky Linux", {"rocky", "root"}}, {"RockyLinux", {"rocky", "root"}},
      {"Rocky", {"", "root"}},              {"AlmaLinux", {"almalinux", "root"}}, {"FreeBSD", {"freebsd", "freebsd"}},
      {"Arch Linux", {"arch", "root"}},     {" ubuntu", {"", "root"}},          {"", {"", "root"}},
      {"Windows", {"", "root"}},
  };
  for (const auto& c : cases) EXPECT_EQ(DigitalOcean::system(c.distribution), c.expected) << c.distribution;
}

TEST(MachineSystems, EC2ImageNamesFirstRowWinsAndWindowsByPlatform) {
  struct Case {
    const char* name;
    const char* platform;
    MachineSystem expected;
  };
  const Case cases[] = {
      {"ubuntu/images/hvm-ssd/ubuntu-jammy-22.04-amd64-server-20240301", "", {"ubuntu", "ubuntu"}},
      {"debian-12-amd64-20240201-1644", "", {"debian", "admin"}},
      {"debian-ubuntu-hybrid", "", {"ubuntu", "ubuntu"}},  // the first row comes first
      {"al2023-ami-2023.3.20240304.0-kernel-6.1-x86_64", "", {"amzn", "ec2-user"}},
      {"amzn2-ami-kernel-5.10-hvm-2.0.20240306.2-x86_64-gp2", "", {"amzn", "ec2-user"}},
      {"RHEL-9.3.0_HVM-20240117-x86_64-49-Hourly2-GP3", "", {"rhel", "ec2-user"}},
      {"redhat-8-custom", "", {"rhel", "ec2-user"}},
      {"Rocky-9-EC2-Base-9.3-20231113.0.x86_64", "", {"rocky", "rocky"}},
      {"AlmaLinux OS 9.3.20231124 x86_64", "", {"almalinux", "ec2-user"}},
      {"CentOS Stream 9 x86_64 20240304", "", {"centos", "centos"}},
      {"Fedora-Cloud-Base-39-1.5.x86_64-hvm", "", {"fedora", "fedora"}},
      {"suse-sles-15-sp5-v20240129-hvm-ssd-x86_64", "", {"sles", "ec2-user"}},
      {"SLES-custom", "", {"sles", "ec2-user"}},
      {"FreeBSD 14.0-RELEASE-amd64", "", {"freebsd", "ec2-user"}},
      {"Windows_Server-2022-English-Full-Base-2024.03.13", "windows", {"windows", "Administrator"}},
      {"ubuntu-on-windows", "Windows", {"windows", "Administrator"}},
      {"", "WINDOWS", {"windows", "Administrator"}},
      {"", "", {"", "ec2-user"}},
      {"my-golden-image", "", {"", "ec2-user"}},
  };
  for (const auto& c : cases) EXPECT_EQ(EC2::system(c.name, c.platform), c.expected) << c.name << " " << c.platform;
  EXPECT_EQ(EC2::imageSystems.front().pattern, "ubuntu");
  EXPECT_EQ(EC2::imageSystems.back().pattern, "freebsd");
}

TEST(MachineSystems, OnlyIPv4LiteralsBecomeAddresses) {
  for (const char* good : {"203.0.113.7", "10.0.0.1", "0.0.0.0"}) EXPECT_EQ(ipv4Address(good), good);
  for (const char* bad : {"", "2001:db8::1", "host.example", "203.0.113.7 ", "-oProxyCommand=x", "1.2.3", "1.2.3.256",
                          "203.0.113.7\nx"})
    EXPECT_EQ(ipv4Address(bad), "") << bad;
}

}  // namespace
}  // namespace norvo::cloud
