/*
 * Fills the inventory sheet's form and derives from its fields what the sheet saves and shows.
 * `starting` is the one function that builds a form; the others only read it, so their answers
 * follow the fields as they stand. Credentials pass through `typed`, which tells "nothing typed"
 * apart from "typed but incomplete", and `valid` falls back to the stored ones only in the first
 * case.
 */
#include "connect/cloud_inventory_form.h"

#include <algorithm>

#include "connect/destination_text.h"

namespace norvo::connect {

namespace {

// Spaces, tabs and line breaks: a token pasted from a mail keeps its newline.
std::string stripped(std::string_view text) {
  constexpr std::string_view kWhite = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  // At least one character is kept here, so the search from the end cannot fail. For " AKIA1\n"
  // the first is at 1 and the last at 5, which gives a length of 5.
  return std::string(text.substr(first, text.find_last_not_of(kWhite) - first + 1));
}

// The code below knows two branches, so a provider other than AWS gets the token field and the
// DigitalOcean wording; a new provider needs its own case in each.
bool isAws(hosts::CloudProvider provider) { return provider == hosts::CloudProvider::kAws; }

}  // namespace

// `provider` is taken as passed, even beside an existing inventory, so the two have to agree. The
// credential fields stay empty when editing: stored secrets are never put into the form, and
// leaving them blank means keeping them.
CloudInventoryForm CloudInventoryForm::starting(hosts::CloudProvider provider,
                                                const std::optional<hosts::CloudInventory>& existing) {
  CloudInventoryForm form;
  form.provider = provider;
  form.existing = existing;
  if (!existing) {
    form.name = std::string(hosts::title(provider));
    return form;
  }
  form.name = existing->name;
  form.user = existing->user;
  form.privateAddresses = existing->privateAddresses;
  // Joined in the form that `regionList` splits again, so an unedited field gives back the same
  // regions.
  for (const auto& region : existing->regions) form.regions += (form.regions.empty() ? "" : ", ") + region;
  return form;
}

std::optional<cloud::CloudCredentials> CloudInventoryForm::typed() const {
  if (!isAws(provider)) {
    std::string value = stripped(token);
    if (value.empty()) return std::nullopt;
    return cloud::CloudCredentials::token(std::move(value));
  }
  std::string id = stripped(keyID), key = stripped(secret);
  // Only two empty halves count as nothing typed. A half-filled key is returned as it is, so
  // `valid` can refuse it instead of quietly falling back to the stored key.
  if (id.empty() && key.empty()) return std::nullopt;
  return cloud::CloudCredentials::accessKey(std::move(id), std::move(key));
}

bool CloudInventoryForm::valid(bool storedHere) const {
  // Typed credentials decide alone: if they do not fit, stored ones do not rescue the save.
  if (auto credentials = typed()) return credentials->fits(provider);
  return existing.has_value() && storedHere;
}

std::vector<std::string> CloudInventoryForm::regionList() const {
  std::vector<std::string> out;
  if (!isAws(provider)) return out;
  std::size_t at = 0;
  while (at <= regions.size()) {
    // Comma and space each end a piece, so ", " yields an empty one between them, which is
    // dropped. In "us-east-1, eu-west-1" the cuts fall at 9, 10 and the end, 20; `at` then becomes
    // 21 and the loop stops. Tabs do not split.
    const std::size_t end = std::min(regions.find_first_of(", ", at), regions.size());
    std::string piece = regions.substr(at, end - at);
    // A name given twice would list its region twice, and the book would get
    // every machine there twice under one id.
    if (!piece.empty() && std::find(out.begin(), out.end(), piece) == out.end()) out.push_back(std::move(piece));
    at = end + 1;
  }
  return out;
}

std::string CloudInventoryForm::savedName() const {
  std::string value = trimmed(name);
  return value.empty() ? std::string(hosts::title(provider)) : value;
}

std::string CloudInventoryForm::savedUser() const { return trimmed(user); }

std::string CloudInventoryForm::title() const {
  // Uses the stored name, so the title holds still while the name field is edited.
  return existing ? "Edit " + existing->name : "Add " + std::string(hosts::title(provider));
}

std::string CloudInventoryForm::confirmText(bool working) const {
  if (working) return "Connecting\u2026";
  return existing ? "Save" : "Connect";
}

std::string CloudInventoryForm::credentialsFooter(std::string_view appName) const {
  if (!isAws(provider))
    return "Use a read-only token: in DigitalOcean, API \u203A Generate New Token \u203A Custom Scopes, with "
           "droplet:read alone. " +
           std::string(appName) + " only lists your droplets; it never changes anything.";
  return "Use an IAM user's access key allowed only ec2:DescribeRegions, ec2:DescribeInstances and "
         "ec2:DescribeImages. " +
         std::string(appName) + " only lists your instances; it never changes anything.";
}

std::string CloudInventoryForm::hostsFooter() const {
  const std::string shownName = name.empty() ? std::string(hosts::title(provider)) : name;
  return std::string("Each ") + (isAws(provider) ? "instance" : "droplet") + " is a host in the group " + shownName +
         ". Left empty, it logs in as " +
         (isAws(provider) ? "the image's own user (ubuntu, ec2-user, admin\u2026)" : "root") +
         ". Private addresses are reached through the group's Through.";
}

std::string CloudInventoryForm::removalFooter(bool syncing) const {
  return std::string(syncing ? "Its hosts and group go on all your devices" : "Its hosts and group go") +
         ", and its key from the keyring. Nothing changes in " + std::string(hosts::title(provider)) + ".";
}

std::string CloudInventoryForm::keyPrompt(bool storedHere) const {
  // The same condition under which `valid` accepts empty fields, so "Kept" appears only where
  // leaving them blank can be saved.
  if (existing && storedHere) return "Kept: type to replace";
  return isAws(provider) ? "AKIA\u2026" : "dop_v1_\u2026";
}

std::string CloudInventoryForm::secretPrompt(bool storedHere) const {
  return existing && storedHere ? "Kept" : "Required";
}

std::string CloudInventoryForm::userPrompt() const {
  return isAws(provider) ? "The image's user (ubuntu, ec2-user\u2026)" : "root";
}

}  // namespace norvo::connect
