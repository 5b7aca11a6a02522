/*
 * Maps each cloud provider to its stored word, its display texts and its group colour, and
 * compares inventories and listed machines. The stored word links the book's writer and reader:
 * one direction is a switch, the other searches the provider list with that same switch.
 */
#include "hosts/cloud.h"

#include <algorithm>
#include <array>

#include "hosts/text.h"

namespace norvo::hosts {
namespace {

// Lookup by stored word searches only this list, so a provider added to the enum but not here
// could be written but not read back.
constexpr std::array<CloudProvider, 2> kProviders{CloudProvider::kDigitalOcean, CloudProvider::kAws};

// Order and length count: {"a", "b"} differs from {"b", "a"}.
bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::ranges::equal(a, b, sameText);
}

}  // namespace

std::span<const CloudProvider> allCloudProviders() { return kProviders; }

std::string_view rawValue(CloudProvider provider) {
  switch (provider) {
    case CloudProvider::kDigitalOcean: return "digitalOcean";
    case CloudProvider::kAws: return "aws";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

std::optional<CloudProvider> cloudProviderFromRaw(std::string_view raw) {
  for (CloudProvider p : kProviders)
    if (rawValue(p) == raw) return p;
  return std::nullopt;
}

std::string_view title(CloudProvider provider) {
  switch (provider) {
    case CloudProvider::kDigitalOcean: return "DigitalOcean";
    case CloudProvider::kAws: return "AWS";
  }
  return "";
}

std::string_view machineWord(CloudProvider provider) {
  switch (provider) {
    case CloudProvider::kDigitalOcean: return "droplets";
    case CloudProvider::kAws: return "instances";
  }
  return "";
}

TileColour colour(CloudProvider provider) {
  switch (provider) {
    case CloudProvider::kDigitalOcean: return TileColour::ofHue(215);
    case CloudProvider::kAws: return TileColour::ofHue(35);
  }
  return TileColour::grayColour();
}

// Text goes through sameText, not the strings' own ==; ids, flags and dates are compared directly.
bool operator==(const CloudInventory& a, const CloudInventory& b) {
  return a.id == b.id && a.provider == b.provider && sameText(a.name, b.name) && a.groupID == b.groupID &&
         sameText(a.user, b.user) && a.privateAddresses == b.privateAddresses && sameTexts(a.regions, b.regions) &&
         sameTexts(a.removed, b.removed) && a.created == b.created && a.modified == b.modified;
}

bool operator==(const ListedMachine& a, const ListedMachine& b) {
  return sameText(a.id, b.id) && sameText(a.name, b.name) && sameText(a.address, b.address) &&
         sameText(a.user, b.user) && sameText(a.os, b.os);
}

}  // namespace norvo::hosts
