// Reading "hosts.json". Members that a record does not know are ignored and a
// null counts as absent; a missing required member or a value of the wrong
// type fails the whole book.
#include <cmath>
#include <limits>

#include "base/json.h"
#include "hosts/host_book.h"

namespace norvo::hosts {
namespace {

using base::Json;

// Unwinds the reading to readHostBook, the only place that catches it.
struct BadBook {
  // The complete error text: the place, then the member if one is to blame, then the problem.
  // readHostBook passes it on unchanged as the cause of its failure.
  std::string what;
};

// Builds texts such as hosts[0]: "port" is not an integer. Because it does not return, need() may
// dereference its pointer after the call and asInteger() may end without a return value.
[[noreturn]] void bad(std::string_view where, std::string_view key, std::string_view problem) {
  throw BadBook{std::string(where) + ": \"" + std::string(key) + "\" " + std::string(problem)};
}

// One JSON object being read, named for error texts.
class Fields {
 public:
  // Keeps a pointer to the value, not a copy, so the parsed document must outlive this reader. The
  // place name is stored before the type check because the error text uses it.
  Fields(const Json& value, std::string where) : where_(std::move(where)) {
    if (!value.is_object()) throw BadBook{where_ + ": not an object"};
    object_ = &value;
  }

  const std::string& where() const { return where_; }

  // The member, or null when it is missing or null.
  const Json* find(const char* key) const {
    // A null is folded into "missing" here, so need() rejects it and the fallback readers replace
    // it, without either testing for null itself.
    auto it = object_->find(key);
    if (it == object_->end() || it->is_null()) return nullptr;
    return &*it;
  }
  const Json& need(const char* key) const {
    const Json* v = find(key);
    if (v == nullptr) bad(where_, key, "is missing");
    return *v;
  }

  // The readers come in three forms: the plain one fails on a missing member, the Or form returns
  // its fallback, and the opt form returns an empty optional. A member that is present with the
  // wrong type fails in all three, so a fallback does not hide a damaged value.
  std::string text(const char* key) const { return asText(need(key), key); }
  std::string textOr(const char* key, std::string fallback = {}) const {
    const Json* v = find(key);
    return v ? asText(*v, key) : std::move(fallback);
  }
  // Unlike textOr(), this lets the caller tell a missing member from one holding an empty string;
  // readDevice depends on that difference.
  std::optional<std::string> optText(const char* key) const {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    return asText(*v, key);
  }
  std::int64_t integer(const char* key) const { return asInteger(need(key), key); }
  std::int64_t integerOr(const char* key, std::int64_t fallback) const {
    const Json* v = find(key);
    return v ? asInteger(*v, key) : fallback;
  }
  bool boolean(const char* key) const { return asBool(need(key), key); }
  bool booleanOr(const char* key, bool fallback) const {
    const Json* v = find(key);
    return v ? asBool(*v, key) : fallback;
  }
  Date date(const char* key) const { return asDate(need(key), key); }
  Date dateOr(const char* key, Date fallback) const {
    const Json* v = find(key);
    return v ? asDate(*v, key) : fallback;
  }
  std::optional<Date> optDate(const char* key) const {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    return asDate(*v, key);
  }
  Uuid uuid(const char* key) const { return asUuid(need(key), key); }
  std::optional<Uuid> optUuid(const char* key) const {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    return asUuid(*v, key);
  }
  // The member is required but may be an empty array. One item that is not a string fails the
  // read, and the error names the member without the item's index.
  std::vector<std::string> texts(const char* key) const {
    const Json& v = need(key);
    if (!v.is_array()) bad(where_, key, "is not an array");
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const Json& item : v) out.push_back(asText(item, key));
    return out;
  }

 private:
  std::string asText(const Json& v, const char* key) const {
    if (!v.is_string()) bad(where_, key, "is not a string");
    return v.get_ref<const std::string&>();
  }
  std::int64_t asInteger(const Json& v, const char* key) const {
    // The JSON library counts unsigned numbers as integers too, so they are excluded here and get
    // their own range check. A parsed -5 takes this line, while 22 is held as unsigned and takes
    // the next branch.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      // Anything above the signed maximum would turn negative in the cast. 9223372036854775808
      // fails this test and falls through to the error at the end.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    } else if (v.is_number_float()) {
      // A whole number written with a fraction part still names the integer.
      const double d = v.get<double>();
      // The lower bound is included because -2^63 fits the result type; the upper one is excluded
      // because 2^63 does not, and casting it would be undefined. So 22.0 gives 22, while 22.5 and
      // 1e19 are refused.
      if (std::trunc(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)
        return static_cast<std::int64_t>(d);
    }
    bad(where_, key, "is not an integer");
  }
  bool asBool(const Json& v, const char* key) const {
    if (!v.is_boolean()) bad(where_, key, "is not true or false");
    return v.get<bool>();
  }
  Date asDate(const Json& v, const char* key) const {
    // A number too large for a double reads as infinity, which no writer can give back.
    if (!v.is_number() || !std::isfinite(v.get<double>())) bad(where_, key, "is not a point in time");
    return Date{v.get<double>()};
  }
  // Checks in two steps, so a number is reported as not being a string and a malformed string as
  // not being an id.
  Uuid asUuid(const Json& v, const char* key) const {
    auto id = Uuid::parse(asText(v, key));
    if (!id) bad(where_, key, "is not an id");
    return *id;
  }

  const Json* object_ = nullptr;
  std::string where_;
};

// Gives names such as hosts[2], counted from zero.
std::string at(std::string_view list, std::size_t i) { return std::string(list) + "[" + std::to_string(i) + "]"; }

// A whole number is a hue; every other value is gray. Never fails.
TileColour readColour(const Json& v) {
  // Has to come before the integer test, which also accepts unsigned numbers: a value beyond the
  // signed range would otherwise be converted to a negative hue.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
    return TileColour::grayColour();
  if (v.is_number_integer()) return TileColour::ofHue(v.get<std::int64_t>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Here 215.0 gives hue 215 and 215.5 gives gray. The limit lies a little below 2^63, which
    // keeps the cast in range.
    if (std::trunc(d) == d && std::abs(d) < 9.2e18) return TileColour::ofHue(static_cast<std::int64_t>(d));
  }
  return TileColour::grayColour();
}

// Every member is required, so a host with an incomplete "serial" object fails the whole book. The
// values are matched to the struct by position, and several have the same type, so a swapped pair
// would still compile.
SerialSettings readSerial(const Fields& f) {
  return SerialSettings{f.text("device"),   f.integer("speed"),    f.integer("dataBits"),
                        f.text("parity"),   f.integer("stopBits"), f.text("flow")};
}

// The inventory and the machine are required because together they identify what the host stands
// for; the rest may be absent.
CloudOrigin readOrigin(const Fields& f) {
  return CloudOrigin{f.uuid("inventory"), f.text("machine"), f.textOr("name"), f.textOr("user"),
                     f.booleanOr("adopted", false)};
}

// Only "id" is required, so a host holding nothing else still loads. Nested objects extend the
// place name, which gives errors such as hosts[0].cloud: "machine" is missing.
SavedHost readHost(const Fields& f) {
  SavedHost h;
  h.id = f.uuid("id");
  h.label = f.textOr("label");
  h.address = f.textOr("address");
  h.user = f.textOr("user");
  // No port range is applied here: any 64-bit integer passes, and 0 stands for a missing port.
  h.port = f.integerOr("port", 0);
  h.jump = f.textOr("jump");
  h.forwardAgent = f.booleanOr("forwardAgent", false);
  h.created = f.dateOr("created", Date::unixEpoch());
  h.modified = f.dateOr("modified", Date::unixEpoch());
  if (auto kind = f.optText("kind")) h.kind = hostKindFromRaw(*kind);
  h.system = f.textOr("system");
  h.platform = f.textOr("platform");
  h.os = f.textOr("os");
  h.machine = f.textOr("machine");
  if (const Json* c = f.find("colour")) h.colour = readColour(*c);
  h.groupID = f.optUuid("groupID");
  if (const Json* c = f.find("cloud")) h.cloud = readOrigin(Fields(*c, f.where() + ".cloud"));
  const std::string connection = f.textOr("connection");
  // A missing or unknown word becomes SSH instead of failing the book. The comparison is exact, so
  // "Telnet" also ends up as SSH.
  h.connection = connection == "telnet"   ? HostConnection::kTelnet
                 : connection == "serial" ? HostConnection::kSerial
                                          : HostConnection::kSsh;
  if (const Json* s = f.find("serial")) h.serial = readSerial(Fields(*s, f.where() + ".serial"));
  h.through = f.optUuid("through");
  h.throughMachine = f.textOr("throughMachine");
  return h;
}

// All members are required. The colour must be present and not null, but its value cannot fail: a
// string or a boolean reads as gray.
HostGroup readGroup(const Fields& f) {
  return HostGroup{f.uuid("id"), f.text("name"),    readColour(f.need("colour")),
                   f.text("jump"), f.date("created"), f.date("modified")};
}

SavedForward readForward(const Fields& f) {
  return SavedForward{f.uuid("id"),    f.uuid("hostID"),  f.integer("remotePort"),
                      f.integer("localPort"), f.text("label"), f.boolean("startsWithConnection"),
                      f.date("created"), f.date("modified")};
}

SavedFavourite readFavourite(const Fields& f) {
  return SavedFavourite{f.uuid("id"), f.uuid("hostID"), f.text("path"), f.date("created"), f.date("modified")};
}

// Accepts two shapes: a bare true or false, which is dated to the Unix epoch, and an object with
// "keep" and an optional date. For example, true reads the same as {"keep": true}. The writer
// produces only the object.
KeepChoice readKeepChoice(const Json& v, const std::string& where) {
  if (v.is_boolean()) return KeepChoice{v.get<bool>(), Date::unixEpoch()};
  Fields f(v, where);
  return KeepChoice{f.boolean("keep"), f.dateOr("modified", Date::unixEpoch())};
}

SeenSystem readSeen(const Fields& f) {
  return SeenSystem{f.textOr("system"), f.textOr("platform"), f.textOr("os"), f.textOr("machine")};
}

// Only "deviceID" is required. A missing "modified" becomes the distant past here, not the Unix
// epoch that hosts and keep choices fall back to.
UserDevice readDevice(const Fields& f) {
  UserDevice d;
  d.deviceID = f.text("deviceID");
  d.deviceName = f.textOr("deviceName");
  // A present "listingKey" wins over the older "key", also when empty.
  if (auto listing = f.optText("listingKey"))
    d.listingKey = std::move(*listing);
  else
    d.listingKey = f.textOr("key");
  d.loginKey = f.textOr("loginKey");
  d.loginKeyMade = f.optDate("loginKeyMade");
  d.pushSealKey = f.textOr("pushSealKey");
  d.modified = f.dateOr("modified", Date::distantPast());
  return d;
}

DeviceApproval readApproval(const Fields& f) {
  return DeviceApproval{f.text("deviceID"), f.text("listingKey"), f.text("approvedBy"), f.text("approverID"),
                        f.date("approved")};
}

RevokedKey readRevokedKey(const Fields& f) {
  return RevokedKey{f.text("key"),       f.text("deviceID"),  f.text("deviceName"),
                    f.text("revokedBy"), f.text("revokerID"), f.date("revoked")};
}

CloudInventory readCloud(const Fields& f) {
  CloudInventory c;
  c.id = f.uuid("id");
  const std::string provider = f.text("provider");
  // An unknown provider fails the whole book, in contrast to an unknown connection word on a host.
  // A provider therefore has to be known to cloudProviderFromRaw before any book names it.
  auto known = cloudProviderFromRaw(provider);
  if (!known) bad(f.where(), "provider", "names no known provider");
  c.provider = *known;
  c.name = f.text("name");
  c.groupID = f.uuid("groupID");
  c.user = f.text("user");
  c.privateAddresses = f.boolean("privateAddresses");
  c.regions = f.texts("regions");
  c.removed = f.texts("removed");
  c.created = f.date("created");
  c.modified = f.date("modified");
  return c;
}

// Serves both the share itself and each person in it; the role is required in both, and the place
// name in the error tells them apart.
TeamShare::Role readRole(const Fields& f) {
  auto role = teamRoleFromRaw(f.text("role"));
  if (!role) bad(f.where(), "role", "is not owner, editor or viewer");
  return *role;
}

// Declared ahead of its definition because readShare and readTeam call it for the lists nested in
// a team.
template <class T, class ReadOne>
std::vector<T> readList(const Fields& f, const char* key, ReadOne readOne);

TeamShare readShare(const Fields& f) {
  TeamShare s;
  s.role = readRole(f);
  // The presence test is needed because readList treats its member as required; without it a share
  // that lists no people would fail.
  if (f.find("people"))
    s.people = readList<TeamShare::Person>(f, "people", [](const Fields& p) {
      return TeamShare::Person{p.textOr("name"), p.textOr("contact"), readRole(p), p.booleanOr("accepted", false),
                               p.textOr("userID")};
    });
  s.openLink = f.booleanOr("openLink", false);
  return s;
}

TeamMemberKey readMemberKey(const Fields& f) {
  return TeamMemberKey{f.text("deviceID"), f.textOr("deviceName"), f.text("key"), f.textOr("listingKey"),
                       f.date("modified"), f.optText("publisher")};
}

// A team may be an empty object: it then has an empty owner, no share and no member keys.
GroupTeam readTeam(const Fields& f) {
  GroupTeam t;
  t.owner = f.textOr("owner");
  if (const Json* s = f.find("share")) t.share = readShare(Fields(*s, f.where() + ".share"));
  if (f.find("memberKeys")) t.memberKeys = readList<TeamMemberKey>(f, "memberKeys", readMemberKey);
  return t;
}

// All seven members are required once the object exists. The initialisers are positional, and
// neighbouring booleans would swap unnoticed if their order changed.
PushRules readPushRules(const Fields& f) {
  return PushRules{f.boolean("needsYou"),         f.boolean("finished"),          f.boolean("fromPrograms"),
                   f.integer("commandSeconds"),   f.boolean("holdWhileLooking"), f.integer("macAwayMinutes"),
                   f.date("modified")};
}

PushHostKey readPushHostKey(const Fields& f) {
  return PushHostKey{f.text("keyID"),  f.text("signPublic"), f.text("deviceID"), f.text("hostRef"),
                     f.text("digest"), f.text("writerID"),   f.date("written")};
}

// Reads a required array of objects. The Fields constructor rejects items that are not objects,
// and the first bad item ends the read, so no partly filled list is returned.
template <class T, class ReadOne>
std::vector<T> readList(const Fields& f, const char* key, ReadOne readOne) {
  const Json& v = f.need(key);
  if (!v.is_array()) bad(f.where(), key, "is not an array");
  std::vector<T> out;
  out.reserve(v.size());
  // The root's name is dropped to keep error texts short: the third host is hosts[2], not
  // book.hosts[2]. Deeper lists keep their parent, as in teams[1].memberKeys[0].
  const std::string name = f.where() == "book" ? std::string(key) : f.where() + "." + key;
  for (std::size_t i = 0; i < v.size(); ++i) out.push_back(readOne(Fields(v[i], at(name, i))));
  return out;
}

// Hands the raw value to the callback, where readList would wrap it in Fields first, because a
// keep choice may be a plain boolean. The place name joins the member and the entry's key with a
// dot.
template <class T, class ReadOne>
std::map<std::string, T> readMap(const Fields& f, const char* key, ReadOne readOne) {
  const Json& v = f.need(key);
  if (!v.is_object()) bad(f.where(), key, "is not an object");
  std::map<std::string, T> out;
  for (const auto& [name, value] : v.items()) out.emplace(name, readOne(value, std::string(key) + "." + name));
  return out;
}

// The array alternates ids and teams, for example [idA, teamA, idB, teamB], which gives two
// entries. An odd length is refused first, so the access at i + 1 stays in range.
std::map<Uuid, GroupTeam> readTeams(const Fields& f) {
  const Json& v = f.need("teams");
  if (!v.is_array()) bad(f.where(), "teams", "is not an array");
  if (v.size() % 2 != 0) bad(f.where(), "teams", "does not hold pairs of a group id and a team");
  std::map<Uuid, GroupTeam> out;
  for (std::size_t i = 0; i < v.size(); i += 2) {
    const std::string where = at("teams", i);
    // Thrown directly because the item has an index but no member name for bad() to quote.
    if (!v[i].is_string()) throw BadBook{where + ": not a group id"};
    auto id = Uuid::parse(v[i].get_ref<const std::string&>());
    if (!id) throw BadBook{where + ": not a group id"};
    // If a group id occurs twice, the later team replaces the earlier one.
    out.insert_or_assign(*id, readTeam(Fields(v[i + 1], at("teams", i + 1))));
  }
  return out;
}

// Each find() guard makes its member optional: an absent one leaves the book's default, so {}
// gives a book as default-constructed. A new required list would be read without the guard. An
// empty "devices" array still counts as present and keeps "listingKeys" from being read.
HostBook readBook(const Json& root) {
  const Fields f(root, "book");
  HostBook book;
  if (f.find("hosts")) book.hosts = readList<SavedHost>(f, "hosts", readHost);
  if (f.find("keepShells")) book.keepShells = readMap<KeepChoice>(f, "keepShells", readKeepChoice);
  if (f.find("groups")) book.groups = readList<HostGroup>(f, "groups", readGroup);
  if (f.find("forwards")) book.forwards = readList<SavedForward>(f, "forwards", readForward);
  if (f.find("favourites")) book.favourites = readList<SavedFavourite>(f, "favourites", readFavourite);
  if (f.find("seen"))
    book.seen = readMap<SeenSystem>(f, "seen", [](const Json& v, const std::string& where) {
      return readSeen(Fields(v, where));
    });
  // Books written before devices had a list of their own kept them under "listingKeys".
  if (f.find("devices"))
    book.devices = readList<UserDevice>(f, "devices", readDevice);
  else if (f.find("listingKeys"))
    book.devices = readList<UserDevice>(f, "listingKeys", readDevice);
  if (f.find("approvals")) book.approvals = readList<DeviceApproval>(f, "approvals", readApproval);
  if (f.find("revokedKeys")) book.revokedKeys = readList<RevokedKey>(f, "revokedKeys", readRevokedKey);
  if (f.find("clouds")) book.clouds = readList<CloudInventory>(f, "clouds", readCloud);
  if (f.find("teams")) book.teams = readTeams(f);
  if (const Json* rules = f.find("pushRules")) book.pushRules = readPushRules(Fields(*rules, "pushRules"));
  if (f.find("pushHostKeys")) book.pushHostKeys = readList<PushHostKey>(f, "pushHostKeys", readPushHostKey);
  return book;
}

}  // namespace

// Turns the exceptions used inside this reader into a failed result. Text that is not JSON and
// JSON of the wrong shape get different messages. The parsed root stays alive here for the whole
// of readBook, which the pointers held by Fields require.
base::Result<HostBook> readHostBook(std::string_view text) {
  try {
    auto root = base::parseJson(text);
    if (!root) return base::fail("the host book is not JSON", root.error());
    return readBook(*root);
  } catch (const BadBook& e) {
    return base::fail("the host book could not be read", base::Error(e.what));
  } catch (const nlohmann::json::exception& e) {
    // A value's conversion inside the reader still speaks in exceptions.
    return base::fail("the host book could not be read", base::Error(e.what()));
  }
}

}  // namespace norvo::hosts
