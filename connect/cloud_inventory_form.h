// What the cloud inventory sheet holds and derives, apart from its view:
// the typed fields, the credentials they make, whether the sheet may save,
// the region list and the texts that follow the provider and the fields.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud/credentials.h"
#include "hosts/cloud.h"

namespace norvo::connect {

class CloudInventories;

struct CloudInventoryForm {
  hosts::CloudProvider provider = hosts::CloudProvider::kDigitalOcean;
  std::optional<hosts::CloudInventory> existing;
  std::string name;
  std::string user;
  bool privateAddresses = false;
  std::string regions;
  std::string token;
  std::string keyID;
  std::string secret;

  // A new inventory's form, or an existing one's with its stored values.
  static CloudInventoryForm starting(hosts::CloudProvider provider, const std::optional<hosts::CloudInventory>& existing);

  // The typed credentials, each text stripped of white space at both ends;
  // none when nothing was typed.
  std::optional<cloud::CloudCredentials> typed() const;
  // Whether Save may run: typed credentials that fit the provider, or none
  // typed while this device holds the existing inventory's.
  bool valid(bool storedHere) const;
  // The region names: the text split at commas and spaces, empty pieces
  // dropped, a repeated name kept once. None for DigitalOcean.
  std::vector<std::string> regionList() const;
  // The name saved: trimmed of spaces and tabs, the provider's name when
  // that leaves nothing.
  std::string savedName() const;
  std::string savedUser() const;

  std::string title() const;
  std::string confirmText(bool working) const;
  std::string credentialsFooter(std::string_view appName) const;
  std::string hostsFooter() const;
  // What removing it does; on every device while `syncing`.
  std::string removalFooter(bool syncing) const;
  // The prompts of the token or key id field and of the secret field.
  std::string keyPrompt(bool storedHere) const;
  std::string secretPrompt(bool storedHere) const;
  std::string userPrompt() const;
};

}  // namespace norvo::connect
