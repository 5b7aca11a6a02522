// The front door of the cloud provider clients: given an inventory and its
// credentials, pick the provider's client, list the account's machines and
// hand them back as the provider gave them; then turn each machine into the
// host book's `ListedMachine` for that inventory.
//
// Failures are base::Error values; those that carry a CloudError kind in
// their code are the clients' and the front door's own, any other comes
// from the transport unchanged.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cloud/credentials.h"
#include "cloud/transport.h"
#include "hosts/cloud.h"

namespace norvo::cloud {

struct CloudMachine {
  std::string id;
  std::string name;
  std::string publicAddress;
  std::string privateAddress;
  std::string region;
  std::string os;    // lower case, empty when the provider gives none
  std::string user;  // the image's default login user

  // The book's machine: the chosen address (the other when it is empty) and
  // the inventory's user, trimmed of spaces and tabs, else the machine's.
  hosts::ListedMachine listed(const hosts::CloudInventory& inventory) const;

  friend bool operator==(const CloudMachine&, const CloudMachine&) = default;
};

struct CloudError {
  enum class Kind {
    kRefused = 3101,     // the provider turned the credentials down, or they are another provider's
    kFailed = 3102,      // any other error the provider answered
    kUnreadable = 3103,  // the answer cannot be read or followed
  };
  Kind kind;
  std::string message;

  static CloudError refused(std::string message) { return {Kind::kRefused, std::move(message)}; }
  static CloudError failed(std::string message) { return {Kind::kFailed, std::move(message)}; }
  static CloudError unreadable(std::string message) { return {Kind::kUnreadable, std::move(message)}; }

  // The text shown to the user.
  std::string description() const;
  // As a base::Error: the description as its text, the kind as its code.
  base::Error error() const;
  // The cloud error an Error carries, or none for a transport's failure.
  static std::optional<CloudError> of(const base::Error& error);

  friend bool operator==(const CloudError&, const CloudError&) = default;
};

// Whether a text is a region name ("eu-west-1", "us-gov-east-1"): two
// letters, one or more hyphened words, a hyphen and a number. Region names
// form the request's host, so anything else must not reach a request.
bool isRegionName(std::string_view name);
// Fails as CloudError::failed "not a region name: <name>" when it is not one.
base::Status checkRegionName(std::string_view name);

class CloudListing {
 public:
  // How the listing reaches a provider; `real()` makes the clients above.
  struct Clients {
    std::function<base::Result<std::vector<CloudMachine>>(const std::string& token, HTTPTransport&)> digitalOcean;
    std::function<base::Result<std::vector<CloudMachine>>(const std::string& id, const std::string& secret,
                                                          const std::vector<std::string>& regions, HTTPTransport&)>
        ec2;
    static Clients real();
  };

  // The inventory's machines. Credentials of the other provider, or a
  // region that is no region name, fail before any request.
  [[nodiscard]] static base::Result<std::vector<CloudMachine>> list(const hosts::CloudInventory& inventory,
                                                                    const CloudCredentials& credentials,
                                                                    HTTPTransport& transport);
  [[nodiscard]] static base::Result<std::vector<CloudMachine>> list(const hosts::CloudInventory& inventory,
                                                                    const CloudCredentials& credentials,
                                                                    HTTPTransport& transport, const Clients& clients);
};

}  // namespace norvo::cloud
