// Which family a listed machine's system is, and whom one logs in as on it.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "cloud/providers.h"

namespace norvo::cloud {
namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string ipv4Address(std::string_view text) {
  const std::string candidate(text);
  in_addr parsed{};
  return ::inet_pton(AF_INET, candidate.c_str(), &parsed) == 1 ? candidate : std::string();
}

MachineSystem DigitalOcean::system(std::string_view distribution) {
  struct Row {
    std::string_view name, os, user;
  };
  static constexpr Row kRows[] = {
      {"ubuntu", "ubuntu", "root"},       {"debian", "debian", "root"},       {"centos", "centos", "root"},
      {"centos stream", "centos", "root"}, {"fedora", "fedora", "root"},       {"rocky linux", "rocky", "root"},
      {"rockylinux", "rocky", "root"},    {"almalinux", "almalinux", "root"}, {"freebsd", "freebsd", "freebsd"},
      {"arch linux", "arch", "root"},
  };
  const std::string name = lowered(distribution);
  for (const auto& row : kRows)
    if (name == row.name) return {std::string(row.os), std::string(row.user)};
  return {"", "root"};
}

const std::array<EC2::ImageSystem, 13> EC2::imageSystems = {{
    {"ubuntu", "ubuntu", "ubuntu"},
    {"debian", "debian", "admin"},
    {"al2023", "amzn", "ec2-user"},
    {"amzn", "amzn", "ec2-user"},
    {"rhel", "rhel", "ec2-user"},
    {"redhat", "rhel", "ec2-user"},
    {"rocky", "rocky", "rocky"},
    {"almalinux", "almalinux", "ec2-user"},
    {"centos", "centos", "centos"},
    {"fedora", "fedora", "fedora"},
    {"suse", "sles", "ec2-user"},
    {"sles", "sles", "ec2-user"},
    {"freebsd", "freebsd", "ec2-user"},
}};

MachineSystem EC2::system(std::string_view imageName, std::string_view platform) {
  if (lowered(platform) == "windows") return {"windows", "Administrator"};
  const std::string name = lowered(imageName);
  for (const auto& row : imageSystems)
    if (name.find(row.pattern) != std::string::npos) return {std::string(row.os), std::string(row.user)};
  return {"", "ec2-user"};
}

}  // namespace norvo::cloud
