#include "cloud/listing.h"

#include "cloud/providers.h"

namespace norvo::cloud {
namespace {

constexpr std::string_view kRefusedPrefix = "The credentials were turned down: ";
constexpr std::string_view kUnreadablePrefix = "The answer could not be read: ";

std::string trimmedSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

bool lowerLetter(char c) { return c >= 'a' && c <= 'z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

base::Error notTheirs(std::string_view provider) {
  return CloudError::refused("these credentials are not " + std::string(provider) + "'s").error();
}

}  // namespace

hosts::ListedMachine CloudMachine::listed(const hosts::CloudInventory& inventory) const {
  const std::string& chosen = inventory.privateAddresses ? privateAddress : publicAddress;
  const std::string& other = inventory.privateAddresses ? publicAddress : privateAddress;
  std::string login = trimmedSpacesAndTabs(inventory.user);
  if (login.empty()) login = user;
  return hosts::ListedMachine{id, name, chosen.empty() ? other : chosen, std::move(login), os};
}

std::string CloudError::description() const {
  switch (kind) {
    case Kind::kRefused:
      return std::string(kRefusedPrefix) + message;
    case Kind::kFailed:
      return message;
    case Kind::kUnreadable:
      return std::string(kUnreadablePrefix) + message;
  }
  return message;
}

base::Error CloudError::error() const { return base::Error(description(), static_cast<int>(kind)); }

std::optional<CloudError> CloudError::of(const base::Error& error) {
  const std::string& text = error.message();
  switch (static_cast<Kind>(error.code())) {
    case Kind::kRefused:
      if (text.starts_with(kRefusedPrefix)) return refused(text.substr(kRefusedPrefix.size()));
      return std::nullopt;
    case Kind::kFailed:
      return failed(text);
    case Kind::kUnreadable:
      if (text.starts_with(kUnreadablePrefix)) return unreadable(text.substr(kUnreadablePrefix.size()));
      return std::nullopt;
  }
  return std::nullopt;
}

// [a-z]{2}(-[a-z]+)+-[0-9]+
bool isRegionName(std::string_view name) {
  if (name.size() < 2 || !lowerLetter(name[0]) || !lowerLetter(name[1])) return false;
  std::size_t at = 2;
  int words = 0;
  while (at < name.size() && name[at] == '-') {
    const std::size_t start = ++at;
    while (at < name.size() && lowerLetter(name[at])) ++at;
    if (at > start) {
      ++words;
      continue;
    }
    while (at < name.size() && digit(name[at])) ++at;
    return words > 0 && at > start && at == name.size();
  }
  return false;
}

base::Status checkRegionName(std::string_view name) {
  if (isRegionName(name)) return {};
  return std::unexpected(CloudError::failed("not a region name: " + std::string(name)).error());
}

CloudListing::Clients CloudListing::Clients::real() {
  Clients clients;
  clients.digitalOcean = [](const std::string& token, HTTPTransport& transport) {
    return DigitalOcean(token, transport).machines();
  };
  clients.ec2 = [](const std::string& id, const std::string& secret, const std::vector<std::string>& regions,
                   HTTPTransport& transport) {
    return EC2(id, secret, transport, [] { return std::chrono::system_clock::now(); }).machines(regions);
  };
  return clients;
}

base::Result<std::vector<CloudMachine>> CloudListing::list(const hosts::CloudInventory& inventory,
                                                           const CloudCredentials& credentials,
                                                           HTTPTransport& transport) {
  return list(inventory, credentials, transport, Clients::real());
}

base::Result<std::vector<CloudMachine>> CloudListing::list(const hosts::CloudInventory& inventory,
                                                           const CloudCredentials& credentials,
                                                           HTTPTransport& transport, const Clients& clients) {
  switch (inventory.provider) {
    case hosts::CloudProvider::kAws: {
      const auto* key = credentials.asAccessKey();
      if (key == nullptr) return std::unexpected(notTheirs("AWS"));
      for (const auto& region : inventory.regions) NORVO_TRY(checkRegionName(region));
      return clients.ec2(key->id, key->secret, inventory.regions, transport);
    }
    case hosts::CloudProvider::kDigitalOcean: {
      const auto* token = credentials.asToken();
      if (token == nullptr) return std::unexpected(notTheirs("DigitalOcean"));
      return clients.digitalOcean(token->value, transport);
    }
  }
  return std::unexpected(notTheirs(hosts::title(inventory.provider)));
}

}  // namespace norvo::cloud
