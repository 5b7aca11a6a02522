#include "desks/connect_model.h"

#include "hosts/uuid.h"

namespace norvo::desks {

void ConnectModel::setBook(hosts::HostBook book) {
  book_ = std::move(book);
  notify();
}

const hosts::SavedHost* ConnectModel::named(const core::v1::Destination& destination) const {
  for (const auto& saved : book_.hosts)
    if (saved.address == destination.host() && saved.user == destination.user() &&
        saved.port == static_cast<std::int64_t>(destination.port()))
      return &saved;
  return nullptr;
}

hosts::SavedHost ConnectModel::host(const core::v1::Destination& destination) const {
  if (const auto* saved = named(destination)) return *saved;
  hosts::SavedHost made;
  made.id = hosts::Uuid::random();
  made.address = destination.host();
  made.user = destination.user();
  made.port = destination.port();
  return made;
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

}  // namespace norvo::desks
