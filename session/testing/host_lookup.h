// Tests only: a host book in a few lines for the running shells: keep
// choices, saved hosts found by address and user, and destination text read
// as [user@]host[:port].
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hosts/destination.h"
#include "session/running_shells.h"

namespace norvo::session::testing {

class FakeHostLookup final : public HostLookup {
 public:
  std::map<std::string, hosts::KeepChoice> keep;
  std::vector<hosts::SavedHost> hosts;
  // The jump of a saved host's destination, which tells it from a parsed one.
  std::string bookJump = "via-book";

  // A saved host of address `address`, user "me", titled `label`, kept or not.
  hosts::SavedHost& addHost(std::string label, std::string address, std::optional<bool> kept = true) {
    hosts::SavedHost host;
    host.id = hosts::Uuid::random();
    host.label = std::move(label);
    host.address = std::move(address);
    host.user = "me";
    if (kept) keep[hosts::destinationKey(host.user, host.address, 0)] = hosts::KeepChoice{.keep = *kept};
    hosts.push_back(host);
    return hosts.back();
  }

  std::map<std::string, hosts::KeepChoice> keepChoices() const override { return keep; }
  std::optional<cv1::Destination> parse(std::string_view text) const override {
    if (text.empty() || text.find(' ') != std::string_view::npos) return std::nullopt;
    cv1::Destination d;
    if (auto at = text.find('@'); at != std::string_view::npos) {
      d.set_user(std::string(text.substr(0, at)));
      text.remove_prefix(at + 1);
    }
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
      d.set_port(std::stoi(std::string(text.substr(colon + 1))));
      text = text.substr(0, colon);
    }
    d.set_host(std::string(text));
    return d;
  }
  std::optional<hosts::SavedHost> host(const cv1::Destination& destination) const override {
    for (const auto& h : hosts)
      if (h.address == destination.host() && h.user == destination.user()) return h;
    return std::nullopt;
  }
  cv1::Destination destination(const hosts::SavedHost& host) const override {
    cv1::Destination d;
    d.set_host(host.address);
    d.set_user(host.user);
    d.set_port(static_cast<std::uint32_t>(host.port));
    d.set_jump(bookJump);
    return d;
  }
  std::optional<hosts::SavedHost> savedHost(std::string_view origin,
                                            const std::optional<cv1::Destination>& destination) const override {
    for (const auto& h : hosts)
      if (!origin.empty() && h.id.text() == origin) return h;
    return destination ? host(*destination) : std::nullopt;
  }
  kit::TileLook look(const std::optional<cv1::Destination>&, const std::optional<hosts::SeenSystem>&,
                     std::string_view) const override {
    return {};
  }
};

}  // namespace norvo::session::testing
