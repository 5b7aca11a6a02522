// Synced items as cloud records and back.
//
// Each kind has one table of fields, written in its order by the writer and
// read by the reader below. Where the writer puts no value the field is
// removed, so an item written over the record of its last version clears
// what it no longer holds. The reader takes a field of another type than
// its table's as missing, fills in the table's defaults, and refuses the
// record when a required field is missing; last of all it refuses a record
// whose name differs, even by one letter's case, from the name the item it
// read would be given, which ties every record to the fields it holds.
#include <cmath>
#include <type_traits>

#include "sync/record_forms.h"
#include "sync/synced_item.h"

namespace norvo::sync {
// Named, so that its helpers meet no namesake when the library's files are
// compiled in one batch.
namespace record_fields {
namespace {

using clouddb::FieldDate;
using clouddb::FieldValue;
using clouddb::Record;
using clouddb::TextList;
using Payload = SyncedItem::Payload;

// The record name of each kind starts with its prefix, in kind number
// order; the kinds of one record per zone have it as their whole name.
constexpr std::array<std::string_view, kSyncedKindCount> kNamePrefixes{
    "host-",     "group-",   "keep-",  "key-",    "snippet-",   "trigger-", "forward-", "favourite-", "device-",
    "approval-", "revoked-", "cloud-", "member-", "push-rules", "pushkey-", "looks",    "theme-",     "font-",
};

// The cast makes the kind's number an index, so the table must hold one entry per kind in the
// enum's order. An entry left out at the end would still compile and give its kind an empty
// prefix, which every name starts with.
std::string_view namePrefix(SyncedKind kind) { return kNamePrefixes[static_cast<std::size_t>(kind)]; }

// The defaults a record without the field reads.
constexpr std::int64_t kDefaultSerialSpeed = 115200;
// The serial defaults count only once a record has a serialDevice. A record with that field alone
// reads as 115200, 8 data bits, parity none, 1 stop bit and flow none; a record without it gets no
// serial settings.
constexpr std::int64_t kDefaultSerialData = 8;
constexpr std::int64_t kDefaultSerialStop = 1;
constexpr std::string_view kDefaultSerialParity = "none";
constexpr std::string_view kDefaultSerialFlow = "none";
// Stands in both for a group record without a colour and for one whose colour text does not read,
// so a colour never costs the user the group.
constexpr hosts::TileColour kDefaultGroupColour = hosts::TileColour::ofHue(160);

// ---- names -------------------------------------------------------------

// Adds to `out` what follows the kind's prefix in a record name.
struct NameRest {
  // Appended to, never cleared: the prefix is already in it when the visit starts.
  std::string& out;
  void operator()(const hosts::SavedHost& h) const { h.id.appendText(out); }
  void operator()(const hosts::HostGroup& g) const { g.id.appendText(out); }
  // A digest cannot be turned back into the host, so the host is also written as a field. The
  // reader takes it from there, and the digest made from it must give the same name again.
  void operator()(const KeepShells& k) const { out += hexDigest(k.host); }
  // Both host and key go into the digest, so one host can have several key records side by side.
  void operator()(const HostKey& k) const { out += hexDigest(k.key.host, k.key.key); }
  void operator()(const snippets::Snippet& s) const { s.id.appendText(out); }
  // The id goes in as it stands, and readTrigger takes it back from the name the same way, with no
  // field of its own.
  void operator()(const triggers::Trigger& t) const { out += t.id; }
  void operator()(const hosts::SavedForward& f) const { f.id.appendText(out); }
  void operator()(const hosts::SavedFavourite& f) const { f.id.appendText(out); }
  void operator()(const hosts::UserDevice& d) const { out += hexDigest(d.deviceID); }
  // The listing key is part of the name: a device that gets another listing key needs another
  // approval record, and the old approval does not carry over to it.
  void operator()(const hosts::DeviceApproval& a) const { out += hexDigest(a.deviceID, a.listingKey); }
  void operator()(const hosts::RevokedKey& r) const { out += hexDigest(r.key); }
  void operator()(const hosts::CloudInventory& c) const { c.id.appendText(out); }
  // Made from the device alone, unlike an approval's name, so a device's new key lands on the same
  // record as its old one.
  void operator()(const hosts::TeamMemberKey& k) const { out += hexDigest(k.deviceID); }
  // Nothing to add: the prefix is the whole name, so a zone holds one such record.
  void operator()(const hosts::PushRules&) const {}
  void operator()(const hosts::PushHostKey& k) const { out += hexDigest(k.keyID); }
  void operator()(const settings::Looks&) const {}
  void operator()(const settings::SyncedTheme& t) const { out += hexDigest(t.id); }
  // The hash is already a digest and is not hashed again. A font's name is therefore its prefix
  // and the hash itself.
  void operator()(const settings::SyncedFont& f) const { out += f.hash; }
};

// ---- writing -----------------------------------------------------------

class FieldWriter {
 public:
  // Keeps a reference, so the record must outlive the writer and stay where it is.
  explicit FieldWriter(Record& record) : record_(record) {}

  // An empty text is still written as a value. That matters for fields the reader requires:
  // requiredText accepts a field that is present and empty but refuses one that is missing.
  void text(const char* key, std::string_view value) { record_.set(key, FieldValue(std::string(value))); }
  // No value when empty.
  void textOrNone(const char* key, std::string_view value) {
    // Nothing is lost by leaving an empty text out, since FieldReader::text gives an empty text
    // for a missing field. It suits optional fields alone; a required one must go through text().
    if (value.empty()) {
      none(key);
    } else {
      text(key, value);
    }
  }
  void integer(const char* key, std::int64_t value) { record_.set(key, FieldValue(value)); }
  void real(const char* key, double value) { record_.set(key, FieldValue(value)); }
  void flag(const char* key, bool value) { record_.set(key, FieldValue(value)); }
  // The two overloads below unwrap the two date types into this one, so both end up as the same
  // kind of field and the reader's date() serves both.
  void date(const char* key, double sinceReference) { record_.set(key, FieldValue(FieldDate{sinceReference})); }
  void date(const char* key, hosts::Date value) { date(key, value.seconds); }
  void date(const char* key, settings::Date value) { date(key, value.sinceReference); }
  void list(const char* key, TextList value) { record_.set(key, FieldValue(std::move(value))); }
  // No value when empty.
  void listOrNone(const char* key, const std::vector<std::string>& value) {
    // FieldReader::list reads a missing field as an empty list, so the two cannot be told apart
    // afterwards. Where the difference means something, as with a snippet's hosts, list() is
    // called directly.
    if (value.empty()) {
      none(key);
    } else {
      list(key, value);
    }
  }
  void uuidOrNone(const char* key, const std::optional<hosts::Uuid>& value) {
    if (value) {
      text(key, value->text());
    } else {
      none(key);
    }
  }
  // Setting no value takes the field out of the record. Every branch that has nothing to write
  // must still call this, or a reused record would keep the value of the item's last version.
  void none(const char* key) { record_.set(key, std::nullopt); }

 private:
  Record& record_;
};

// Writes a setting as a pair, the value under one key and the time it was set under the other. A
// type that is neither text nor bool goes out as a double, so readSetting must be asked for a
// double as well; another number type would not be found again.
template <class T>
void writeSetting(FieldWriter& out, const char* key, const char* setKey,
                  const std::optional<settings::LooksField<T>>& field) {
  // Both keys go together. If they stayed in a reused record, readSetting would find a value with
  // a date and bring the removed setting back.
  if (!field) {
    out.none(key);
    out.none(setKey);
    return;
  }
  if constexpr (std::is_same_v<T, std::string>) {
    out.text(key, field->value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out.flag(key, field->value);
  } else {
    out.real(key, field->value);
  }
  out.date(setKey, field->set);
}

// One overload per kind, picked by std::visit from the payload's type. The keys and value types
// here must match those in the kind's reader: a key written as an integer and read as a text
// counts as missing there.
struct PayloadWriter {
  FieldWriter& out;

  // The host's id is not among the fields. It travels in the record name, and readHost parses it
  // from there; the same holds for groups, snippets, triggers, forwards, favourites and cloud
  // inventories.
  void operator()(const hosts::SavedHost& h) const {
    out.text("label", h.label);
    out.text("address", h.address);
    out.text("user", h.user);
    out.integer("port", h.port);
    out.text("jump", h.jump);
    out.flag("forwardAgent", h.forwardAgent);
    out.date("created", h.created);
    out.date("modified", h.modified);
    // No kind is a state of its own, so it is written as no field rather than as an empty text,
    // which the reader would try to read as a kind.
    if (h.kind) {
      out.text("kind", hosts::rawValue(*h.kind));
    } else {
      out.none("kind");
    }
    out.text("system", h.system);
    out.text("platform", h.platform);
    out.text("os", h.os);
    out.text("machine", h.machine);
    if (h.colour) {
      out.text("colour", recordText(*h.colour));
    } else {
      out.none("colour");
    }
    out.uuidOrNone("group", h.groupID);
    // The five cloud fields are written or removed as one. The reader needs both cloud and
    // cloudMachine to make an origin, and gives the other three defaults.
    if (h.cloud) {
      out.text("cloud", h.cloud->inventory.text());
      out.text("cloudMachine", h.cloud->machine);
      out.text("cloudName", h.cloud->name);
      out.text("cloudUser", h.cloud->user);
      out.flag("cloudAdopted", h.cloud->adopted);
    } else {
      // The keys repeat those of the branch above; a field added there must be added here, or it
      // would survive in the record of a host that has lost its cloud origin.
      for (const char* key : {"cloud", "cloudMachine", "cloudName", "cloudUser", "cloudAdopted"}) out.none(key);
    }
    // SSH is the value the reader falls back to, so it is written as no field. A host changed from
    // telnet to SSH must have the field removed, or its reused record would still read as telnet.
    if (h.connection == hosts::HostConnection::kSsh) {
      out.none("connection");
    } else {
      out.text("connection", hosts::rawValue(h.connection));
    }
    // Written whatever the connection is, so a host that has serial settings but connects another
    // way keeps them across a round trip.
    if (h.serial) {
      out.text("serialDevice", h.serial->device);
      out.integer("serialSpeed", h.serial->speed);
      out.integer("serialData", h.serial->dataBits);
      out.text("serialParity", h.serial->parity);
      out.integer("serialStop", h.serial->stopBits);
      out.text("serialFlow", h.serial->flow);
    } else {
      // The reader goes by serialDevice to decide whether there are serial settings, so that key
      // above all must be gone here; the others go with it to leave no stale values for a later
      // device.
      for (const char* key :
           {"serialDevice", "serialSpeed", "serialData", "serialParity", "serialStop", "serialFlow"}) {
        out.none(key);
      }
    }
    out.uuidOrNone("through", h.through);
    out.textOrNone("throughMachine", h.throughMachine);
  }

  void operator()(const hosts::HostGroup& g) const {
    out.text("name", g.name);
    out.text("colour", recordText(g.colour));
    out.text("jump", g.jump);
    out.date("created", g.created);
    out.date("modified", g.modified);
  }

  void operator()(const KeepShells& k) const {
    // The record name holds a digest of this text, so the text itself is needed to show which host
    // is meant and to check the name on reading.
    out.text("host", k.host);
    out.flag("keep", k.choice.keep);
    out.date("modified", k.choice.modified);
  }

  void operator()(const HostKey& k) const {
    out.text("host", k.key.host);
    out.text("key", k.key.key);
    // Date and device are written and removed together. An item without the mark must clear an
    // earlier date, because a date that stayed would read as trust.
    if (k.trust) {
      out.date("trusted", k.trust->trusted);
      out.text("device", k.trust->device);
    } else {
      out.none("trusted");
      out.none("device");
    }
  }

  void operator()(const snippets::Snippet& s) const {
    out.text("name", s.name);
    out.text("text", s.text);
    out.flag("pressReturn", s.pressReturn);
    TextList hosts;
    hosts.reserve(s.hosts.size());
    // The list keeps the snippet's order, and the reader adds the hosts in the order it finds
    // them.
    for (const auto& host : s.hosts) hosts.push_back(host.coded());
    // A snippet whose every host was forgotten is meant for no host; an
    // empty list, unlike no list, says so, and it must never come back as
    // one meant for every host.
    if (hosts.empty() && !s.noHost) {
      out.none("hosts");
    } else {
      out.list("hosts", std::move(hosts));
    }
    out.text("group", s.group);
    out.real("order", s.order);
    out.date("created", s.created);
    out.date("modified", s.modified);
  }

  void operator()(const triggers::Trigger& t) const {
    out.text("name", t.name);
    out.text("pattern", t.pattern);
    out.flag("highlight", t.highlight);
    out.flag("notify", t.notify);
    out.date("created", t.created);
    out.date("modified", t.modified);
  }

  void operator()(const hosts::SavedForward& f) const {
    out.text("host", f.hostID.text());
    out.integer("remotePort", f.remotePort);
    out.integer("localPort", f.localPort);
    out.text("label", f.label);
    out.flag("startsWithConnection", f.startsWithConnection);
    out.date("created", f.created);
    out.date("modified", f.modified);
  }

  void operator()(const hosts::SavedFavourite& f) const {
    out.text("host", f.hostID.text());
    out.text("path", f.path);
    out.date("created", f.created);
    out.date("modified", f.modified);
  }

  void operator()(const hosts::UserDevice& d) const {
    out.text("device", d.deviceID);
    out.text("deviceName", d.deviceName);
    // The keys are optional on a device. A key that is gone leaves no field, and reads back as an
    // empty text.
    out.textOrNone("listingKey", d.listingKey);
    out.textOrNone("loginKey", d.loginKey);
    if (d.loginKeyMade) {
      out.date("loginKeyMade", *d.loginKeyMade);
    } else {
      out.none("loginKeyMade");
    }
    out.textOrNone("pushSealKey", d.pushSealKey);
    out.date("modified", d.modified);
  }

  void operator()(const hosts::DeviceApproval& a) const {
    out.text("device", a.deviceID);
    out.text("listingKey", a.listingKey);
    out.text("approvedBy", a.approvedBy);
    out.text("approver", a.approverID);
    out.date("approved", a.approved);
  }

  void operator()(const hosts::RevokedKey& r) const {
    out.text("key", r.key);
    out.text("device", r.deviceID);
    out.text("deviceName", r.deviceName);
    out.text("revokedBy", r.revokedBy);
    out.text("revoker", r.revokerID);
    out.date("revoked", r.revoked);
  }

  void operator()(const hosts::CloudInventory& c) const {
    out.text("provider", hosts::rawValue(c.provider));
    out.text("name", c.name);
    out.text("group", c.groupID.text());
    out.text("user", c.user);
    out.flag("privateAddresses", c.privateAddresses);
    // Both lists may be missing in a good record; the reader then gives empty ones, which are the
    // same item.
    out.listOrNone("regions", c.regions);
    out.listOrNone("removed", c.removed);
    out.date("created", c.created);
    out.date("modified", c.modified);
  }

  // The publisher is never written: the service's own bookkeeping says who
  // made and who last changed the record.
  void operator()(const hosts::TeamMemberKey& k) const {
    out.text("device", k.deviceID);
    out.text("deviceName", k.deviceName);
    out.text("key", k.key);
    out.textOrNone("listingKey", k.listingKey);
    out.date("modified", k.modified);
  }

  void operator()(const hosts::PushRules& r) const {
    out.flag("needsYou", r.needsYou);
    out.flag("finished", r.finished);
    out.flag("fromPrograms", r.fromPrograms);
    out.integer("commandSeconds", r.commandSeconds);
    out.flag("holdWhileLooking", r.holdWhileLooking);
    out.integer("macAwayMinutes", r.macAwayMinutes);
    out.date("modified", r.modified);
  }

  void operator()(const hosts::PushHostKey& k) const {
    out.text("keyID", k.keyID);
    out.text("signPublic", k.signPublic);
    out.text("device", k.deviceID);
    out.text("host", k.hostRef);
    out.text("digest", k.digest);
    out.text("writer", k.writerID);
    out.date("written", k.written);
  }

  void operator()(const settings::Looks& l) const {
    // Each setting has a date of its own, so one may be absent or older than its neighbour without
    // touching it. The record as a whole has no date field.
    writeSetting(out, "font", "fontSet", l.font);
    writeSetting(out, "chineseFont", "chineseFontSet", l.chineseFont);
    writeSetting(out, "ligatures", "ligaturesSet", l.ligatures);
    writeSetting(out, "lineSpacing", "lineSpacingSet", l.lineSpacing);
    writeSetting(out, "minimumContrast", "minimumContrastSet", l.minimumContrast);
    writeSetting(out, "themeMode", "themeModeSet", l.themeMode);
    writeSetting(out, "lightTheme", "lightThemeSet", l.lightTheme);
    writeSetting(out, "darkTheme", "darkThemeSet", l.darkTheme);
  }

  void operator()(const settings::SyncedTheme& t) const {
    // The record name holds only a digest of the id, so the id is written as a field too and the
    // reader rebuilds the name from it.
    out.text("id", t.id);
    out.text("themeFile", t.file);
    out.date("modified", t.modified);
  }

  void operator()(const settings::SyncedFont& f) const {
    // Also the rest of the record name. The two must agree letter for letter, or fromRecord
    // refuses the font.
    out.text("hash", f.hash);
    out.text("family", f.family);
    out.text("postScriptName", f.postScriptName);
    out.text("fileName", f.fileName);
    out.integer("size", f.size);
    out.date("added", f.added);
  }
};

// ---- reading -----------------------------------------------------------

// Reads the fields of one record; a required field that is missing or of
// another type marks the record refused, and the reader goes on with a
// placeholder so that each kind's table reads top to bottom.
class FieldReader {
 public:
  // Keeps a reference, so the record must outlive the reader. One reader serves one record, since
  // a refusal is never taken back.
  explicit FieldReader(const Record& record) : record_(record) {}

  bool refused() const { return refused_; }
  void refuse() { refused_ = true; }
  const Record& record() const { return record_; }

  template <class T>
  const T* get(const char* key) const {
    return record_.get<T>(key);
  }

  std::string text(const char* key, std::string_view fallback = {}) const {
    const auto* value = get<std::string>(key);
    // Both arms are made views first so that the conditional has one type; the copy is made once,
    // at the end. The fallback is not used for a field that is present and empty.
    return std::string(value ? std::string_view(*value) : fallback);
  }
  std::string requiredText(const char* key) {
    const auto* value = get<std::string>(key);
    // Reading goes on with an empty text. The placeholder never reaches an item, because
    // fromRecord checks refused() before it uses the payload.
    if (value == nullptr) refuse();
    return value ? *value : std::string();
  }
  std::string nonEmptyText(const char* key) {
    std::string value = requiredText(key);
    // Refuses a field that is present and empty as well as a missing one. It guards the texts that
    // identify something, such as a device id, where an empty one would still digest to a valid
    // looking name.
    if (value.empty()) refuse();
    return value;
  }
  std::int64_t integer(const char* key, std::int64_t fallback) const {
    const auto* value = get<std::int64_t>(key);
    return value ? *value : fallback;
  }
  std::int64_t requiredInteger(const char* key) {
    const auto* value = get<std::int64_t>(key);
    if (value == nullptr) refuse();
    return value ? *value : 0;
  }
  bool flag(const char* key, bool fallback) const {
    const auto* value = get<bool>(key);
    return value ? *value : fallback;
  }
  bool requiredFlag(const char* key) {
    const auto* value = get<bool>(key);
    if (value == nullptr) refuse();
    // A missing flag gives false as its placeholder. It has no default here, as neither answer
    // could be assumed.
    return value && *value;
  }
  // A number that is not finite counts as missing: it never equals itself,
  // so the item would look changed on every pass, and no store of the app
  // can write it.
  double real(const char* key, double fallback) const {
    const auto* value = get<double>(key);
    return value && std::isfinite(*value) ? *value : fallback;
  }
  std::optional<double> date(const char* key) const {
    const auto* value = get<FieldDate>(key);
    // An infinite or NaN date counts as no date, so requiredDate refuses the record for it and an
    // optional date is simply left out.
    return value && std::isfinite(value->sinceReference) ? std::optional(value->sinceReference) : std::nullopt;
  }
  double requiredDate(const char* key) {
    const auto value = date(key);
    if (!value) refuse();
    // The zero is a placeholder for a refused record and not a default date.
    return value.value_or(0);
  }
  hosts::Date requiredBookDate(const char* key) { return hosts::Date{requiredDate(key)}; }
  settings::Date requiredSettingsDate(const char* key) { return settings::Date{requiredDate(key)}; }
  // A UUID text of either case; none for anything else.
  std::optional<hosts::Uuid> uuid(const char* key) const {
    const auto* value = get<std::string>(key);
    // A text that is no UUID reads like a missing one. For an optional link, such as a host's
    // group, the link is dropped and the host kept; requiredUuid refuses the record instead.
    return value ? hosts::Uuid::parse(*value) : std::nullopt;
  }
  hosts::Uuid requiredUuid(const char* key) {
    const auto value = uuid(key);
    if (!value) refuse();
    return value.value_or(hosts::Uuid());
  }
  std::vector<std::string> list(const char* key) const {
    // Copies the list out of the record, so the caller may change or move it.
    const auto* value = get<TextList>(key);
    return value ? *value : std::vector<std::string>();
  }

 private:
  const Record& record_;
  // Set by the required reads and by readers that check a value themselves, and never cleared, so
  // one bad field is enough whatever reads well after it.
  bool refused_ = false;
};

// What follows the kind's prefix in the record's name; none without it.
using NameTail = std::optional<std::string_view>;

// Gives none both for a name without the kind's prefix and for a rest that is no UUID. Readers of
// kinds with a UUID in the name stop at once on that, as there is no item without an id.
std::optional<hosts::Uuid> idIn(NameTail tail) { return tail ? hosts::Uuid::parse(*tail) : std::nullopt; }

// A reader has two ways to refuse: it returns none when it cannot go on, and marks the FieldReader
// when it can. fromRecord honours both. Of a host's fields only the two dates are required; the
// rest have defaults.
std::optional<Payload> readHost(FieldReader& in, NameTail tail) {
  const auto id = idIn(tail);
  if (!id) return std::nullopt;
  hosts::SavedHost h;
  h.id = *id;
  h.label = in.text("label");
  h.address = in.text("address");
  h.user = in.text("user");
  // 0 stands for a port the record does not give.
  h.port = in.integer("port", 0);
  h.jump = in.text("jump");
  h.forwardAgent = in.flag("forwardAgent", false);
  h.created = in.requiredBookDate("created");
  h.modified = in.requiredBookDate("modified");
  if (const auto* kind = in.get<std::string>("kind")) h.kind = hosts::hostKindFromRaw(*kind);
  h.system = in.text("system");
  h.platform = in.text("platform");
  h.os = in.text("os");
  h.machine = in.text("machine");
  if (const auto* colour = in.get<std::string>("colour")) h.colour = tileColourFromRecordText(*colour);
  h.groupID = in.uuid("group");
  // A UUID that does not read, or a missing machine, drops the whole origin, since an inventory
  // without a machine in it points at nothing. The name and user may be empty.
  const auto inventory = in.uuid("cloud");
  const auto* machine = in.get<std::string>("cloudMachine");
  if (inventory && machine) {
    h.cloud = hosts::CloudOrigin{*inventory, *machine, in.text("cloudName"), in.text("cloudUser"),
                                 in.flag("cloudAdopted", false)};
  }
  // A missing, mistyped or unknown text ends up as SSH, the one value the writer leaves out. The
  // texts compared come from rawValue, the same function the writer uses, so the two sides cannot
  // drift apart.
  const std::string connection = in.text("connection");
  h.connection = connection == hosts::rawValue(hosts::HostConnection::kTelnet)   ? hosts::HostConnection::kTelnet
                 : connection == hosts::rawValue(hosts::HostConnection::kSerial) ? hosts::HostConnection::kSerial
                                                                                 : hosts::HostConnection::kSsh;
  // The device field decides, even when it is empty: its presence makes the settings, and each
  // other field falls back on its own.
  if (const auto* device = in.get<std::string>("serialDevice")) {
    h.serial = hosts::SerialSettings{*device,
                                     in.integer("serialSpeed", kDefaultSerialSpeed),
                                     in.integer("serialData", kDefaultSerialData),
                                     in.text("serialParity", kDefaultSerialParity),
                                     in.integer("serialStop", kDefaultSerialStop),
                                     in.text("serialFlow", kDefaultSerialFlow)};
  }
  h.through = in.uuid("through");
  h.throughMachine = in.text("throughMachine");
  return Payload(std::move(h));
}

std::optional<Payload> readGroup(FieldReader& in, NameTail tail) {
  const auto id = idIn(tail);
  if (!id) return std::nullopt;
  hosts::HostGroup g;
  g.id = *id;
  g.name = in.requiredText("name");
  const auto* colour = in.get<std::string>("colour");
  // Two steps can fail, finding the field and reading its text, and value_or covers both. The
  // inner conditional keeps a missing field from being read through a null pointer.
  g.colour = (colour ? tileColourFromRecordText(*colour) : std::nullopt).value_or(kDefaultGroupColour);
  g.jump = in.text("jump");
  g.created = in.requiredBookDate("created");
  g.modified = in.requiredBookDate("modified");
  return Payload(std::move(g));
}

std::optional<Payload> readKeepShells(FieldReader& in, NameTail) {
  KeepShells k;
  k.host = in.requiredText("host");
  // Required, unlike most flags here: a record that does not say whether to keep shells has no
  // choice to pass on.
  k.choice.keep = in.requiredFlag("keep");
  k.choice.modified = in.requiredBookDate("modified");
  return Payload(std::move(k));
}

// The tail goes unused, as it is a digest that cannot be read back. Host and key come from the
// fields, and the name check at the end of fromRecord proves they belong to this name.
std::optional<Payload> readHostKey(FieldReader& in, NameTail) {
  HostKey k;
  k.key.host = in.requiredText("host");
  k.key.key = in.requiredText("key");
  // The mark stands or falls with its date; its device alone says nothing.
  if (const auto trusted = in.date("trusted")) k.trust = KeyTrust{hosts::Date{*trusted}, in.text("device")};
  return Payload(std::move(k));
}

std::optional<Payload> readSnippet(FieldReader& in, NameTail tail) {
  const auto id = idIn(tail);
  if (!id) return std::nullopt;
  snippets::Snippet s;
  s.id = *id;
  s.name = in.text("name");
  // Must be present but may be empty, as the writer puts an empty text as a value.
  s.text = in.requiredText("text");
  // A record without the field reads as true here, so the writer must always write it; a false
  // left out would turn round on the next read.
  s.pressReturn = in.flag("pressReturn", true);
  if (const auto* hosts = in.get<TextList>("hosts")) {
    // A host text that does not read is dropped alone; the others keep
    // their order.
    for (const std::string& text : *hosts) {
      if (auto host = snippets::SnippetHost::fromCoded(text)) s.hosts.push_back(std::move(*host));
    }
    s.noHost = hosts->empty();
  }
  s.group = in.text("group");
  // Missing or not finite gives 0, which keeps the order comparable with that of other snippets.
  s.order = in.real("order", 0);
  s.created = in.requiredDate("created");
  s.modified = in.requiredDate("modified");
  return Payload(std::move(s));
}

std::optional<Payload> readTrigger(FieldReader& in, NameTail tail) {
  // A trigger's id may be any text but an empty one, so the name trigger-abc gives the id abc,
  // while the bare prefix is refused.
  if (!tail || tail->empty()) return std::nullopt;
  triggers::Trigger t;
  t.id = std::string(*tail);
  t.name = in.text("name");
  t.pattern = in.requiredText("pattern");
  t.highlight = in.flag("highlight", true);
  t.notify = in.flag("notify", true);
  t.created = in.requiredDate("created");
  t.modified = in.requiredDate("modified");
  return Payload(std::move(t));
}

std::optional<Payload> readForward(FieldReader& in, NameTail tail) {
  const auto id = idIn(tail);
  if (!id) return std::nullopt;
  hosts::SavedForward f;
  f.id = *id;
  // A forward without its host could not be used, so the link is required here, where a host's
  // link to its group is optional.
  f.hostID = in.requiredUuid("host");
  f.remotePort = in.requiredInteger("remotePort");
  // The local port may be missing and is then 0; the remote port above has no default, as it says
  // what is forwarded.
  f.localPort = in.integer("localPort", 0);
  f.label = in.text("label");
  f.startsWithConnection = in.flag("startsWithConnection", true);
  f.created = in.requiredBookDate("created");
  f.modified = in.requiredBookDate("modified");
  return Payload(std::move(f));
}

std::optional<Payload> readFavourite(FieldReader& in, NameTail tail) {
  const auto id = idIn(tail);
  if (!id) return std::nullopt;
  hosts::SavedFavourite f;
  f.id = *id;
  f.hostID = in.requiredUuid("host");
  f.path = in.requiredText("path");
  // Takes absolute paths only. /srv/www passes; srv/www, ~/www and an empty path refuse the
  // record.
  if (!f.path.starts_with('/')) in.refuse();
  f.created = in.requiredBookDate("created");
  f.modified = in.requiredBookDate("modified");
  return Payload(std::move(f));
}

// A device's key line reads only when its key is sound; a comment may
// follow it.
std::string deviceKey(const FieldReader& in, const char* key) {
  std::string text = in.text(key);
  // A key that is not sound comes back empty and the device still reads. Two words are a type and
  // a blob, and three add a comment; both pass here, while readMemberKey accepts exactly two.
  return soundKeyWords(text) >= 2 ? text : std::string();
}

std::optional<Payload> readDevice(FieldReader& in, NameTail) {
  hosts::UserDevice d;
  // The id is the source of the record name, so the device must have one.
  d.deviceID = in.nonEmptyText("device");
  d.deviceName = in.text("deviceName");
  d.listingKey = deviceKey(in, "listingKey");
  d.loginKey = deviceKey(in, "loginKey");
  // The date is optional, so a missing or mistyped one leaves it unset and does not refuse the
  // device.
  if (const auto made = in.date("loginKeyMade")) d.loginKeyMade = hosts::Date{*made};
  d.pushSealKey = in.text("pushSealKey");
  d.modified = in.requiredBookDate("modified");
  return Payload(std::move(d));
}

std::optional<Payload> readApproval(FieldReader& in, NameTail) {
  hosts::DeviceApproval a;
  a.deviceID = in.nonEmptyText("device");
  // Required along with the device id, since the two together form the record name. The names of
  // the approver are for information and may be missing.
  a.listingKey = in.nonEmptyText("listingKey");
  a.approvedBy = in.text("approvedBy");
  a.approverID = in.text("approver");
  a.approved = in.requiredBookDate("approved");
  return Payload(std::move(a));
}

std::optional<Payload> readRevokedKey(FieldReader& in, NameTail) {
  hosts::RevokedKey r;
  // The key alone names the record. The device and the revoker are optional, so a revocation still
  // holds when they are missing.
  r.key = in.nonEmptyText("key");
  r.deviceID = in.text("device");
  r.deviceName = in.text("deviceName");
  r.revokedBy = in.text("revokedBy");
  r.revokerID = in.text("revoker");
  r.revoked = in.requiredBookDate("revoked");
  return Payload(std::move(r));
}

std::optional<Payload> readCloud(FieldReader& in, NameTail tail) {
  const auto id = idIn(tail);
  if (!id) return std::nullopt;
  hosts::CloudInventory c;
  c.id = *id;
  const auto provider = hosts::cloudProviderFromRaw(in.requiredText("provider"));
  // There is no default for a provider: an unknown text refuses the inventory, and so does a
  // missing one, which requiredText has already marked.
  if (!provider) return std::nullopt;
  c.provider = *provider;
  // The fallback is the provider's title, so the provider has to be read before the name. A name
  // that is present but empty stays empty.
  c.name = in.text("name", hosts::title(c.provider));
  c.groupID = in.requiredUuid("group");
  c.user = in.text("user");
  c.privateAddresses = in.flag("privateAddresses", false);
  c.regions = in.list("regions");
  c.removed = in.list("removed");
  c.created = in.requiredBookDate("created");
  c.modified = in.requiredBookDate("modified");
  return Payload(std::move(c));
}

std::optional<Payload> readMemberKey(FieldReader& in, NameTail) {
  hosts::TeamMemberKey k;
  k.deviceID = in.nonEmptyText("device");
  k.deviceName = in.text("deviceName");
  // The key becomes a line of hosts' authorized_keys: exactly the type and
  // the blob, nothing that could start a line or carry options.
  k.key = in.requiredText("key");
  // A third word, such as a comment, refuses the whole record here, where a device's own key may
  // carry one.
  if (soundKeyWords(k.key) != 2) in.refuse();
  k.listingKey = in.text("listingKey");
  // The listing key is optional, so one that fails the same test is cleared and the member key is
  // kept.
  if (soundKeyWords(k.listingKey) != 2) k.listingKey.clear();
  k.modified = in.requiredBookDate("modified");
  // The publisher comes from the service's account of the record and never from a field, which
  // whoever writes the record could fill in freely. Without that account the publisher stays as
  // the key was made.
  if (const auto& system = in.record().system())
    k.publisher = hosts::publisherOf(system->creator, system->lastModifier);
  return Payload(std::move(k));
}

std::optional<Payload> readPushRules(FieldReader& in, NameTail) {
  // Starts from the defaults and passes each one as its field's fallback, so a record that lacks a
  // rule reads with that rule's default. Only the date is required.
  hosts::PushRules r = hosts::PushRules::defaults();
  r.needsYou = in.flag("needsYou", r.needsYou);
  r.finished = in.flag("finished", r.finished);
  r.fromPrograms = in.flag("fromPrograms", r.fromPrograms);
  r.commandSeconds = in.integer("commandSeconds", r.commandSeconds);
  r.holdWhileLooking = in.flag("holdWhileLooking", r.holdWhileLooking);
  r.macAwayMinutes = in.integer("macAwayMinutes", r.macAwayMinutes);
  r.modified = in.requiredBookDate("modified");
  return Payload(std::move(r));
}

std::optional<Payload> readPushHostKey(FieldReader& in, NameTail) {
  hosts::PushHostKey k;
  // The key id forms the name; the public key, device and host must also hold something, since the
  // key is of no use without them. Digest and writer may be missing.
  k.keyID = in.nonEmptyText("keyID");
  k.signPublic = in.nonEmptyText("signPublic");
  k.deviceID = in.nonEmptyText("device");
  k.hostRef = in.nonEmptyText("host");
  k.digest = in.text("digest");
  k.writerID = in.text("writer");
  k.written = in.requiredBookDate("written");
  return Payload(std::move(k));
}

// A setting is present exactly when its value has the setting's type and
// its date is a date.
template <class T>
std::optional<settings::LooksField<T>> readSetting(const FieldReader& in, const char* key, const char* setKey) {
  // Both lookups are made first and then judged together: a value with no date and a date with no
  // value each give no setting.
  const T* value = in.get<T>(key);
  const auto set = in.date(setKey);
  if (value == nullptr || !set) return std::nullopt;
  // A number that is not finite never equals itself: two devices would
  // send such looks to each other on every pass.
  if constexpr (std::is_same_v<T, double>) {
    if (!std::isfinite(*value)) return std::nullopt;
  }
  return settings::LooksField<T>{*value, settings::Date{*set}};
}

std::optional<Payload> readLooks(FieldReader& in, NameTail) {
  // Nothing here refuses the record. A setting that does not read is left out alone, so looks with
  // a mistyped fontSet lose the font and keep the other seven settings, and an empty record gives
  // looks with none set.
  settings::Looks l;
  l.font = readSetting<std::string>(in, "font", "fontSet");
  l.chineseFont = readSetting<std::string>(in, "chineseFont", "chineseFontSet");
  l.ligatures = readSetting<bool>(in, "ligatures", "ligaturesSet");
  l.lineSpacing = readSetting<double>(in, "lineSpacing", "lineSpacingSet");
  l.minimumContrast = readSetting<double>(in, "minimumContrast", "minimumContrastSet");
  l.themeMode = readSetting<std::string>(in, "themeMode", "themeModeSet");
  l.lightTheme = readSetting<std::string>(in, "lightTheme", "lightThemeSet");
  l.darkTheme = readSetting<std::string>(in, "darkTheme", "darkThemeSet");
  return Payload(std::move(l));
}

std::optional<Payload> readTheme(FieldReader& in, NameTail) {
  settings::SyncedTheme t;
  t.id = in.nonEmptyText("id");
  // The file's text must be present, but its content is not looked at here.
  t.file = in.requiredText("themeFile");
  t.modified = in.requiredSettingsDate("modified");
  return Payload(std::move(t));
}

// The file asset is not part of the item: a font record reads the same with
// or without it.
std::optional<Payload> readFont(FieldReader& in, NameTail) {
  settings::SyncedFont f;
  // The hash names the font's file in the fonts folder, so only a digest
  // will do, never any 64 characters.
  f.hash = in.requiredText("hash");
  // Marks the record and reads on; fromRecord drops the payload before the hash can be used as a
  // file name.
  if (!settings::SyncedFont::isDigest(f.hash)) in.refuse();
  f.family = in.requiredText("family");
  f.postScriptName = in.text("postScriptName");
  f.fileName = in.text("fileName");
  f.size = in.integer("size", 0);
  f.added = in.requiredSettingsDate("added");
  return Payload(std::move(f));
}

using KindReader = std::optional<Payload> (*)(FieldReader&, NameTail);

// In kind number order.
constexpr std::array<KindReader, kSyncedKindCount> kReaders{
    &readHost,      &readGroup,     &readKeepShells,  &readHostKey,  &readSnippet,    &readTrigger,
    &readForward,   &readFavourite, &readDevice,      &readApproval, &readRevokedKey, &readCloud,
    &readMemberKey, &readPushRules, &readPushHostKey, &readLooks,    &readTheme,      &readFont,
};

// Matches the whole type text, case included. A type that belongs to no kind gives none, and
// fromRecord then leaves the record alone.
std::optional<SyncedKind> kindOfRecordType(std::string_view type) {
  for (std::size_t i = 0; i < kSyncedKindCount; ++i) {
    const auto kind = static_cast<SyncedKind>(i);
    if (sync::recordType(kind) == type) return kind;
  }
  return std::nullopt;
}

}  // namespace
}  // namespace record_fields

// The qualifier is needed: inside the class a plain recordType finds this member, which takes no
// kind, and not the function in the namespace.
std::string_view SyncedItem::recordType() const { return sync::recordType(kind()); }

// Without the qualifier this would call itself without end.
std::string_view SyncedItem::namePrefix(SyncedKind kind) { return record_fields::namePrefix(kind); }

// Goes by the start of the name alone and does not check the rest, so host-xyz is a host's name
// here although no host could be read from it. No prefix is the start of another, so the order of
// the search does not change the answer; a new prefix must keep it so.
std::optional<SyncedKind> SyncedItem::kindOfName(std::string_view recordName) {
  for (std::size_t k = 0; k < kSyncedKindCount; ++k) {
    const auto kind = static_cast<SyncedKind>(k);
    if (recordName.starts_with(record_fields::namePrefix(kind))) return kind;
  }
  return std::nullopt;
}

std::string SyncedItem::recordName() const {
  // Room for the longest rest (a hex digest) at once, rather than a small
  // string that grows on the first append.
  std::string name;
  // For a host that is 5 + 64 = 69 characters, more than its UUID needs and exactly enough for a
  // digest behind a prefix of that length.
  name.reserve(record_fields::namePrefix(kind()).size() + 64);
  appendRecordName(name);
  return name;
}

void SyncedItem::appendRecordName(std::string& out) const {
  // Appends to what the caller already has in the text and does not clear it. The prefix must go
  // in before the visit, which adds only what follows it.
  out += record_fields::namePrefix(kind());
  std::visit(record_fields::NameRest{out}, payload_);
}

clouddb::Record SyncedItem::record(std::string_view zoneName, std::string_view ownerName,
                                   std::optional<clouddb::Record> reusing) const {
  using clouddb::Record;
  // A reused record keeps its own type, name and zone, and the zone and owner given are then not
  // used, so it must be this item's own record. Fields outside the kind's table also stay as they
  // were. The optional is passed by value and moved from; the caller should move its record in to
  // spare a copy.
  Record record =
      reusing ? std::move(*reusing)
              : Record(std::string(recordType()),
                       clouddb::RecordID{recordName(), clouddb::ZoneID{std::string(zoneName), std::string(ownerName)}});
  record_fields::FieldWriter out(record);
  // Goes through the kind's full table, setting or removing each field, which is what makes it
  // right to write over a reused record.
  std::visit(record_fields::PayloadWriter{out}, payload_);
  return record;
}

// The record's type picks the kind, its name may supply the id, and its fields supply the rest.
// None is returned for an unknown type, a refused record or a name that does not match, with no
// word on which it was.
std::optional<SyncedItem> SyncedItem::fromRecord(const clouddb::Record& record) {
  using namespace record_fields;
  const auto kind = kindOfRecordType(record.type());
  if (!kind) return std::nullopt;
  const std::string& name = record.id().name;
  const std::string_view prefix = namePrefix(*kind);
  // The tail is a view into the record's own name and lasts as long as the record. Without the
  // prefix there is no tail: kinds that take their id from it refuse at once, and the others read
  // on and fail the name check below.
  const NameTail tail =
      name.starts_with(prefix) ? NameTail(std::string_view(name).substr(prefix.size())) : std::nullopt;
  FieldReader in(record);
  auto payload = kReaders[static_cast<std::size_t>(*kind)](in, tail);
  // Both tests are needed: a reader that met a bad required field still returns a payload, filled
  // with placeholders.
  if (!payload || in.refused()) return std::nullopt;
  SyncedItem item(std::move(*payload));
  // Catches what the readers let through. A UUID parses in either case but is written in one, so
  // the other case fails here; a digest fails when the fields were changed under the name; and a
  // record of looks named looks2 fails because its reader ignores the tail.
  if (item.recordName() != name) return std::nullopt;
  return item;
}

}  // namespace norvo::sync
