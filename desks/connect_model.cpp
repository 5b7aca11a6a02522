#include "desks/connect_model.h"

#include "hosts/text.h"
#include "hosts/uuid.h"

namespace norvo::desks {

void ConnectModel::setBook(hosts::HostBook book) {
  book_ = std::move(book);
  notify();
}

const hosts::SavedHost* ConnectModel::named(const core::v1::Destination& destination) const {
  for (const auto& saved : book_.hosts)
    if (hosts::trimSpacesAndTabs(saved.address) == destination.host() &&
        hosts::trimSpacesAndTabs(saved.user) == destination.user() &&
        saved.port == static_cast<std::int64_t>(destination.port()))
      return &saved;
  return nullptr;
}

std::optional<hosts::SavedHost> ConnectModel::host(const core::v1::Destination& destination) const {
  if (const auto* saved = named(destination)) return *saved;
  return std::nullopt;
}

const hosts::SavedHost* ConnectModel::savedHostByID(std::string_view id) const {
  const auto uuid = hosts::Uuid::parse(id);
  return uuid ? book_.host(*uuid) : nullptr;
}

std::optional<hosts::SavedHost> ConnectModel::savedHost(const std::optional<core::v1::Destination>& destination,
                                                        std::string_view origin) const {
  if (const auto* saved = savedHostByID(origin)) return *saved;
  if (destination) return host(*destination);
  return std::nullopt;
}

kit::TileLook ConnectModel::look(const std::optional<core::v1::Destination>& destination, const HostFacts& facts,
                                 std::string_view origin) const {
  const hosts::SavedHost* saved = savedHostByID(origin);
  if (saved == nullptr && destination) saved = named(*destination);
  if (saved != nullptr) return kit::tileLook(*saved);
  kit::TileLook look;
  look.colour = hosts::TileColour::grayColour();
  look.os = kit::hostOSName(facts.os, facts.system);
  return look;
}

core::v1::Destination ConnectModel::destination(const hosts::SavedHost& host) const {
  core::v1::Destination d;
  d.set_host(std::string(hosts::trimSpacesAndTabs(host.address)));
  d.set_user(std::string(hosts::trimSpacesAndTabs(host.user)));
  d.set_port(static_cast<std::uint32_t>(host.port));
  d.set_jump(book_.jump(host));
  d.set_forward_agent(host.forwardAgent);
  return d;
}

std::optional<session::Console> ConnectModel::consoleCommand(const hosts::SavedHost& host) {
  using hosts::HostConnection;
  switch (host.connection) {
    case HostConnection::kSsh: return std::nullopt;
    case HostConnection::kTelnet:
      return session::Console{HostConnection::kTelnet,
                              {"tovrel-keeper", "telnet", std::string(hosts::trimSpacesAndTabs(host.address)),
                               std::to_string(host.telnetPort())}};
    case HostConnection::kSerial: {
      std::vector<std::string> argv{"tovrel-keeper"};
      for (auto& word : host.serial.value_or(hosts::SerialSettings{}).consoleArguments()) argv.push_back(std::move(word));
      return session::Console{HostConnection::kSerial, std::move(argv)};
    }
  }
  return std::nullopt;
}

std::optional<session::Console> ConnectModel::console(std::string_view id) const {
  const hosts::SavedHost* saved = savedHostByID(id);
  return saved ? consoleCommand(*saved) : std::nullopt;
}

std::expected<ConnectModel::ConsoleRoute, ConnectModel::ConsoleProblem> ConnectModel::consoleRoute(
    const hosts::SavedHost& host, std::string_view thisMachine, bool here) const {
  using hosts::HostConnection;
  auto through = [this](const hosts::SavedHost& mac) {
    ConsoleRoute route{ConsoleRoute::Kind::kHost, destination(mac), {}};
    route.host.set_keeper(true);
    return route;
  };
  if (host.through) {
    const hosts::SavedHost* mac = book_.host(*host.through);
    if (mac == nullptr) return std::unexpected(ConsoleProblem::kThroughGone);
    return through(*mac);
  }
  switch (host.connection) {
    case HostConnection::kSsh: return std::unexpected(ConsoleProblem::kNotAConsole);
    case HostConnection::kTelnet:
      if (here) return ConsoleRoute{};
      return ConsoleRoute{ConsoleRoute::Kind::kDirect,
                          {},
                          {std::string(hosts::trimSpacesAndTabs(host.address)), static_cast<int>(host.telnetPort())}};
    case HostConnection::kSerial:
      if (here && (host.throughMachine.empty() || host.throughMachine == thisMachine)) return ConsoleRoute{};
      if (!host.throughMachine.empty())
        for (const auto& mac : book_.hosts)
          if (mac.machine == host.throughMachine && mac.connection == HostConnection::kSsh) return through(mac);
      return std::unexpected(ConsoleProblem::kMacNotInBook);
  }
  return std::unexpected(ConsoleProblem::kNotAConsole);
}

}  // namespace norvo::desks
