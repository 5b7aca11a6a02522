// Records of the cloud record service, and the zone-wide shares among them.
//
// A record has a type, an id and typed fields. Fields hold plain values:
// text, 64-bit integer, double, Boolean, date, list of texts, bytes, or an
// asset (a file). Setting no value removes a field.
// The change tag, creator and last modifier are the service's bookkeeping:
// callers read them, only the service (and the codecs of its wire) set them.
//
// A record's system fields (type, id, change tag, creator, modifier, times)
// travel as bytes, so a caller can keep them and later make a base record
// from them that the service recognises as the same version.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "sync/clouddb/ids.h"

namespace norvo::clouddb {

using Date = std::chrono::sys_time<std::chrono::milliseconds>;
using Bytes = std::vector<std::uint8_t>;
using TextList = std::vector<std::string>;

// A file attached to a record. On a save the service reads the file at
// `file`; a fetch that asks for the field downloads it to a local file.
struct Asset {
  std::filesystem::path file;
  bool operator==(const Asset&) const = default;
};

// A date field: seconds since 2001-01-01T00:00:00Z, kept as the very double
// its writer gave. A date rounded on the way would read back as another
// value, and the item it belongs to would look changed on every pass.
struct FieldDate {
  double sinceReference = 0;
  bool operator==(const FieldDate&) const = default;
};

using FieldValue = std::variant<std::string, std::int64_t, double, bool, FieldDate, TextList, Bytes, Asset>;

// ---- shares -----------------------------------------------------------

enum class ShareRole { unknown, owner, privateUser, publicUser };
enum class SharePermission { none, readOnly, readWrite };
enum class AcceptanceStatus { unknown, pending, accepted, removed };

struct PersonName {
  std::string given;
  std::string family;
  bool empty() const { return given.empty() && family.empty(); }
  bool operator==(const PersonName&) const = default;
};

// Who a person is: their user id (empty while the service knows them only
// by e-mail or phone), their name, and how to look them up.
struct UserIdentity {
  std::string userID;
  PersonName name;
  std::string email;
  std::string phone;
  bool hasLookupInfo() const { return !email.empty() || !phone.empty(); }
  bool operator==(const UserIdentity&) const = default;
};

struct Participant {
  ShareRole role = ShareRole::privateUser;
  SharePermission permission = SharePermission::readOnly;
  AcceptanceStatus acceptance = AcceptanceStatus::pending;
  UserIdentity identity;
  bool operator==(const Participant&) const = default;
};

// What a record of type kShareRecordType carries besides its fields. The
// owner writes the title, the public permission and whom to invite (by user
// id, e-mail or phone, with a permission); the service fills in the owner,
// roles, acceptance, identities and the URL.
struct Share {
  std::string title;
  SharePermission publicPermission = SharePermission::none;
  std::string url;
  std::vector<Participant> participants;
  // Index into participants of the user who read the share, if among them.
  std::optional<std::size_t> currentUser;

  const Participant* currentUserParticipant() const {
    return currentUser && *currentUser < participants.size() ? &participants[*currentUser] : nullptr;
  }
  const Participant* owner() const;
  bool operator==(const Share&) const = default;
};

// ---- records ----------------------------------------------------------

// The service's bookkeeping of one record version.
struct SystemFields {
  std::string changeTag;
  std::string creator;       // user id of who made the record
  std::string lastModifier;  // user id of who saved this version
  Date created{};
  Date modified{};
  bool operator==(const SystemFields&) const = default;
};

namespace detail {
struct RecordAccess;
}

class Record {
 public:
  Record(std::string type, RecordID id) : type_(std::move(type)), id_(std::move(id)) {}

  // A new zone-wide share of `zone` with the given title, inviting no one.
  static Record zoneShare(const ZoneID& zone, std::string title);

  const std::string& type() const { return type_; }
  const RecordID& id() const { return id_; }

  // The service's bookkeeping; none for a record the service never saved.
  const std::optional<SystemFields>& system() const { return system_; }
  const std::string* changeTag() const { return system_ ? &system_->changeTag : nullptr; }

  const std::map<std::string, FieldValue>& fields() const { return fields_; }
  const FieldValue* field(const std::string& key) const;
  template <class T>
  const T* get(const std::string& key) const {
    const FieldValue* v = field(key);
    return v ? std::get_if<T>(v) : nullptr;
  }
  // Setting no value removes the field.
  void set(const std::string& key, std::optional<FieldValue> value);
  // Keys set or removed since the record was made or fetched: all that a
  // save of an existing record writes, unless its policy is allKeys.
  const std::set<std::string>& changedKeys() const { return changedKeys_; }

  // The share data of a record of type kShareRecordType; null otherwise.
  const Share* share() const { return share_ ? &*share_ : nullptr; }
  Share* share() { return share_ ? &*share_ : nullptr; }

  // The system fields as bytes, and a base record made back from them:
  // same type, id and bookkeeping, no fields. A share's base record carries
  // no share data, so it cannot be saved over the share by mistake; fetch
  // the share to change it. Damaged bytes give none.
  Bytes systemFieldBytes() const;
  static std::optional<Record> fromSystemFields(std::span<const std::uint8_t> bytes);
  // The change tag of the record fromSystemFields() would make; none when
  // it makes none, or one never saved.
  static std::optional<std::string> changeTagInSystemFields(std::span<const std::uint8_t> bytes);

  bool operator==(const Record&) const = default;

 private:
  friend struct detail::RecordAccess;
  std::string type_;
  RecordID id_;
  std::optional<SystemFields> system_;
  std::map<std::string, FieldValue> fields_;
  std::set<std::string> changedKeys_;
  std::optional<Share> share_;
};

}  // namespace norvo::clouddb
