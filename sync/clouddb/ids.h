// Names of zones and records in the cloud record service.
//
// A zone is named by its name and its owner's user id. In a user's private
// database the owner is always written kDefaultOwner, "the user asking";
// in the shared database a zone carries its owner's real user id. A record
// is named by its record name within its zone.
#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace norvo::clouddb {

// The owner name of the asking user's own zones, used everywhere an owner
// of "this user" is meant: zone ids, ledgers and their file names.
inline constexpr std::string_view kDefaultOwner = "__defaultOwner__";

// The record name of the one zone-wide share of a zone, and its record type.
inline constexpr std::string_view kZoneShareName = "cloudkit.zoneshare";
inline constexpr std::string_view kShareRecordType = "cloudkit.share";

struct ZoneID {
  std::string name;
  std::string owner{kDefaultOwner};

  auto operator<=>(const ZoneID&) const = default;
  bool operator==(const ZoneID&) const = default;
};

struct RecordID {
  std::string name;
  ZoneID zone;

  auto operator<=>(const RecordID&) const = default;
  bool operator==(const RecordID&) const = default;
};

// The zone-wide share record of a zone.
inline RecordID zoneShareID(const ZoneID& zone) { return RecordID{std::string(kZoneShareName), zone}; }

}  // namespace norvo::clouddb
