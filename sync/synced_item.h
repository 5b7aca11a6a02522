// SyncedItem: the one value in which every synced record travels between
// the app's stores, the ledger and the cloud. Eighteen kinds, each with a
// fixed number (its index in Payload), a coded name and a payload of the
// app's own record type.
//
// Equality decides whether an item changed: same kind and equal payloads,
// every field counting (a team member key's publisher excepted, as its own
// equality has it). The item's date is what the ledger compares two
// versions by; a host key has none, and empty looks have none.
//
// Coded form: an object with one member named after the kind, whose value
// holds the payload under "_0" (or "host" and "choice" for a keep-shells
// choice, "_0" and an optional "trust" for a host key).
//
// Cloud record: one per item, its type the kind's, its name the item's
// identity, its fields plain typed values (see synced_record.cpp for each
// kind's table). Only fonts carry a file, as an asset under fileKey.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "hosts/cloud.h"
#include "hosts/device.h"
#include "hosts/forward.h"
#include "hosts/host.h"
#include "hosts/push.h"
#include "hosts/team.h"
#include "settings/synced_records.h"
#include "snippets/snippet.h"
#include "sync/clouddb/record.h"
#include "sync/coded_value.h"
#include "sync/trust.h"
#include "triggers/trigger.h"

namespace norvo::sync {

// A keep-shells choice and the destination key the book keeps it under.
struct KeepShells {
  std::string host;
  hosts::KeepChoice choice;
  bool operator==(const KeepShells&) const = default;
};

// A trusted host key, with when and where it was trusted when known.
struct HostKey {
  TrustedKey key;
  std::optional<KeyTrust> trust;
  bool operator==(const HostKey&) const = default;
};

// The kinds in number order; a kind's number is its payload's index.
enum class SyncedKind {
  kHost,
  kGroup,
  kKeepShells,
  kHostKey,
  kSnippet,
  kTrigger,
  kForward,
  kFavourite,
  kDevice,
  kApproval,
  kRevokedKey,
  kCloud,
  kMemberKey,
  kPushRules,
  kPushHostKey,
  kLooks,
  kTheme,
  kFont,
};
inline constexpr std::size_t kSyncedKindCount = 18;

// "host", "keepShells", …: the member name of the coded form.
std::string_view codedName(SyncedKind kind);
std::optional<SyncedKind> kindFromCodedName(std::string_view name);
// "Host", "HostGroup", …: the kind's cloud record type.
std::string_view recordType(SyncedKind kind);

// A kind earlier versions synced that this one neither writes nor reads.
struct RetiredKind {
  std::string_view recordType;
  std::string_view codedName;
};

class SyncedItem {
 public:
  using Payload = std::variant<hosts::SavedHost, hosts::HostGroup, KeepShells, HostKey, snippets::Snippet,
                               triggers::Trigger, hosts::SavedForward, hosts::SavedFavourite, hosts::UserDevice,
                               hosts::DeviceApproval, hosts::RevokedKey, hosts::CloudInventory,
                               hosts::TeamMemberKey, hosts::PushRules, hosts::PushHostKey, settings::Looks,
                               settings::SyncedTheme, settings::SyncedFont>;
  static_assert(std::variant_size_v<Payload> == kSyncedKindCount);

  // The schema number the ledger writes into each entry it records.
  static constexpr int kCurrentSchema = 5;
  static constexpr std::array<RetiredKind, 1> kRetiredKinds{RetiredKind{"ListingKey", "listingKey"}};
  // Every field name of the kinds' cloud records (the file asset apart), in
  // the order a whole zone is fetched with.
  static const std::array<std::string_view, 96> kRecordFields;

  explicit SyncedItem(Payload payload) : payload_(std::move(payload)) {}
  static SyncedItem keepShells(std::string host, hosts::KeepChoice choice) {
    return SyncedItem(KeepShells{std::move(host), choice});
  }
  static SyncedItem hostKey(TrustedKey key, std::optional<KeyTrust> trust = std::nullopt) {
    return SyncedItem(HostKey{std::move(key), std::move(trust)});
  }

  SyncedKind kind() const { return static_cast<SyncedKind>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  // The payload when the item is of that type; null otherwise.
  template <class T>
  const T* as() const { return std::get_if<T>(&payload_); }

  // The date the ledger compares versions by.
  std::optional<hosts::Date> modified() const;

  bool operator==(const SyncedItem&) const = default;
  // Agrees with ==: the kind's number, then the payload's own hash.
  std::size_t hash() const;

  // "Host", "HostGroup", …
  std::string_view recordType() const;
  // The name of the one record that holds this item: "host-" and the id in
  // upper case, "key-" and the digest of the host and the key, "looks", …
  std::string recordName() const;
  // The same, added to `out`: a caller that names many items in turn keeps
  // one string's room for all of them.
  void appendRecordName(std::string& out) const;
  // How every record name of a kind begins ("host-", "key-", "looks", …):
  // no prefix begins another, so a name tells the only kind it can be.
  static std::string_view namePrefix(SyncedKind kind);
  // The one kind whose names begin as `recordName` does; none for a name
  // no item has.
  static std::optional<SyncedKind> kindOfName(std::string_view recordName);
  // The item as a record of that zone. A record to reuse (made back from
  // the system fields the ledger kept) keeps its type and id, so the
  // service sees a change of its version; every field of the kind is
  // written over it, those the item does not hold removed.
  clouddb::Record record(std::string_view zoneName, std::string_view ownerName,
                         std::optional<clouddb::Record> reusing = std::nullopt) const;
  // The item a record holds; none when the record is refused: a type that
  // is not one of the eighteen, a required field missing or of another
  // type, a value no item holds, or a name other than the one the item
  // read would be given. Never fails loudly: the record stays on the
  // service, untouched, and the caller skips it.
  static std::optional<SyncedItem> fromRecord(const clouddb::Record& record);
  // The field under which a font's record carries the font file.
  static constexpr std::string_view kFileKey = "file";

  CodedValue coded() const;
  // Fails with "Invalid number of keys found, expected one." unless exactly
  // one member is named like a kind; other members are ignored.
  [[nodiscard]] static base::Result<SyncedItem> fromCoded(const CodedValue& value);

 private:
  Payload payload_;
};

// The message of a coded item whose kind cannot be told.
inline constexpr std::string_view kNotOneKindMessage = "Invalid number of keys found, expected one.";

}  // namespace norvo::sync

template <>
struct std::hash<norvo::sync::SyncedItem> {
  std::size_t operator()(const norvo::sync::SyncedItem& item) const { return item.hash(); }
};
