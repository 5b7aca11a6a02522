/*
 * Turns synced payloads into typed trees and back. The writers, coded(), chain their members
 * through Members and take the finished object with done(). The readers, decoded(), go through
 * read(), which wraps the tree in Fields and runs a lambda that fetches members by key. The first
 * problem throws Unreadable, which read() turns into a failed Result, so a caller gets a whole
 * payload or an error text. Writer and reader of a payload are tied only by their key texts, so a
 * key renamed in one must be renamed in the other.
 */
#include "sync/payload_coding.h"

#include <cmath>
#include <functional>

namespace norvo::sync {
namespace {

// Unwinds a reading to decoded(), the only place that catches it.
struct Unreadable {
  std::string why;
};

// Quotes the key before the problem, so a port of the wrong type reads: "port" is not an integer.
// Being noreturn, it can end a function that must return a value.
[[noreturn]] void bad(std::string_view key, std::string_view problem) {
  throw Unreadable{"\"" + std::string(key) + "\" " + std::string(problem)};
}

// One object being read.
class Fields {
 public:
  // Checked before any member is read, because a reader like the one for Looks requires no member
  // and would have nothing else to reject a list or a text with.
  explicit Fields(const CodedValue& value) : value_(value) {
    if (value.as<CodedObject>() == nullptr) throw Unreadable{"not an object"};
  }

  const CodedValue* find(const char* key) const { return value_.member(key); }
  const CodedValue& need(const char* key) const {
    const CodedValue* v = find(key);
    if (v == nullptr) bad(key, "is missing");
    return *v;
  }

  std::string text(const char* key) const { return asText(need(key), key); }
  // The fallback is used only for an absent member. A present one of the wrong type still throws,
  // and the other readers with a fallback keep the same rule.
  std::string textOr(const char* key, std::string fallback = {}) const {
    const CodedValue* v = find(key);
    return v ? asText(*v, key) : std::move(fallback);
  }
  // Keeps absent apart from empty, which UserDevice needs to choose between its two listing keys.
  std::optional<std::string> optText(const char* key) const {
    const CodedValue* v = find(key);
    return v ? std::optional(asText(*v, key)) : std::nullopt;
  }
  std::int64_t integer(const char* key) const { return asInteger(need(key), key); }
  std::int64_t integerOr(const char* key, std::int64_t fallback) const {
    const CodedValue* v = find(key);
    return v ? asInteger(*v, key) : fallback;
  }
  double number(const char* key) const { return asNumber(need(key), key); }
  double numberOr(const char* key, double fallback) const {
    const CodedValue* v = find(key);
    return v ? asNumber(*v, key) : fallback;
  }
  bool boolean(const char* key) const { return asBool(need(key), key); }
  bool booleanOr(const char* key, bool fallback) const {
    const CodedValue* v = find(key);
    return v ? asBool(*v, key) : fallback;
  }
  double date(const char* key) const { return asDate(need(key), key); }
  double dateOr(const char* key, double fallback) const {
    const CodedValue* v = find(key);
    return v ? asDate(*v, key) : fallback;
  }
  std::optional<double> optDate(const char* key) const {
    const CodedValue* v = find(key);
    return v ? std::optional(asDate(*v, key)) : std::nullopt;
  }
  hosts::Uuid uuid(const char* key) const { return asUuid(need(key), key); }
  std::optional<hosts::Uuid> optUuid(const char* key) const {
    const CodedValue* v = find(key);
    return v ? std::optional(asUuid(*v, key)) : std::nullopt;
  }
  // The member must be there, though its list may be empty. One entry that is not a text fails the
  // whole list, under the key of the list.
  std::vector<std::string> texts(const char* key) const {
    const auto* list = need(key).as<CodedList>();
    if (list == nullptr) bad(key, "is not a list");
    std::vector<std::string> out;
    for (const CodedValue& v : *list) out.push_back(asText(v, key));
    return out;
  }

 private:
  static std::string asText(const CodedValue& v, const char* key) {
    const auto* s = v.as<std::string>();
    if (s == nullptr) bad(key, "is not a text");
    return *s;
  }
  // Takes 22 and 22.0 but throws on 22.5. The bound stays below 2 to the 63rd, about 9.22e18,
  // since casting a double beyond the range of int64 is undefined. NaN fails the comparison with
  // its own truncation, and infinity fails the bound.
  static std::int64_t asInteger(const CodedValue& v, const char* key) {
    if (const auto* i = v.as<std::int64_t>()) return *i;
    // A whole number written with a fraction part still names the integer.
    if (const auto* d = v.as<double>(); d && std::trunc(*d) == *d && std::abs(*d) < 9.2e18)
      return static_cast<std::int64_t>(*d);
    bad(key, "is not an integer");
  }
  // Whole numbers widen to double, so a line spacing coded as 1 reads as 1.0. Above 2 to the 53rd
  // such an integer may be rounded.
  static double asNumber(const CodedValue& v, const char* key) {
    if (const auto* d = v.as<double>()) return *d;
    if (const auto* i = v.as<std::int64_t>()) return static_cast<double>(*i);
    bad(key, "is not a number");
  }
  static bool asBool(const CodedValue& v, const char* key) {
    const auto* b = v.as<bool>();
    if (b == nullptr) bad(key, "is not true or false");
    return *b;
  }
  // Takes a marked date or a bare number of seconds, so a tree whose times are plain numbers, such
  // as the JSON "set": 2.5, reads like one with CodedDate.
  static double asDate(const CodedValue& v, const char* key) {
    double seconds = 0;
    if (const auto* d = v.as<CodedDate>())
      seconds = d->seconds;
    else if (const auto* n = v.as<double>())
      seconds = *n;
    else if (const auto* i = v.as<std::int64_t>())
      seconds = static_cast<double>(*i);
    else
      bad(key, "is not a point in time");
    // NaN is neither before, after nor equal to another time, so times that are to be compared
    // must not hold it.
    if (!std::isfinite(seconds)) bad(key, "is not a point in time");
    return seconds;
  }
  static hosts::Uuid asUuid(const CodedValue& v, const char* key) {
    auto id = hosts::Uuid::parse(asText(v, key));
    if (!id) bad(key, "is not an id");
    return *id;
  }

  // Only a reference, so the tree must outlive this reader.
  const CodedValue& value_;
};

// Builds an object member by member; absent optionals are left out.
class Members {
 public:
  // Appends without looking for the key, so members keep the order of the calls and a key added
  // twice would be there twice.
  Members& add(const char* key, CodedValue value) {
    object_.emplace_back(key, std::move(value));
    return *this;
  }
  Members& text(const char* key, const std::string& value) { return add(key, CodedValue(value)); }
  Members& integer(const char* key, std::int64_t value) { return add(key, CodedValue(value)); }
  Members& number(const char* key, double value) { return add(key, CodedValue(value)); }
  Members& boolean(const char* key, bool value) { return add(key, CodedValue(value)); }
  Members& date(const char* key, double seconds) { return add(key, CodedValue(CodedDate{seconds})); }
  Members& texts(const char* key, const std::vector<std::string>& values) {
    CodedList list;
    for (const std::string& v : values) list.emplace_back(v);
    return add(key, CodedValue(std::move(list)));
  }
  // Moves the object out, so this comes last and the builder is spent afterwards.
  CodedValue done() { return CodedValue(std::move(object_)); }

 private:
  CodedObject object_;
};

// Writes the hue as a number or the text "gray". readColour needs no check for that text, since
// whatever is not a whole number becomes gray there.
CodedValue colour(const hosts::TileColour& c) { return c.gray ? CodedValue("gray") : CodedValue(c.hue); }

// A whole number is a hue; every other value is gray, as the host book reads it.
hosts::TileColour readColour(const CodedValue& v) {
  // Hue 210 and 210.0 give the same colour, while 210.5 and "gray" both give gray. Unlike the
  // Fields readers this one raises no Unreadable, so an odd colour does not cost the whole record.
  if (const auto* i = v.as<std::int64_t>()) return hosts::TileColour::ofHue(*i);
  if (const auto* d = v.as<double>(); d && std::trunc(*d) == *d && std::abs(*d) < 9.2e18)
    return hosts::TileColour::ofHue(static_cast<std::int64_t>(*d));
  return hosts::TileColour::grayColour();
}

// Both only wrap the seconds, with no shift between epochs, so a writer and its reader must count
// from the same point.
hosts::Date hostDate(double seconds) { return hosts::Date{seconds}; }
settings::Date settingsDate(double seconds) { return settings::Date{seconds}; }

template <class T>
CodedValue looksField(const settings::LooksField<T>& field) {
  return Members().add("value", CodedValue(field.value)).date("set", field.set.sinceReference).done();
}

// An absent key leaves the field as it was. A present one must hold both "value" and "set", and
// the field is assigned only once both are read.
template <class T>
void readLooksField(const Fields& looks, const char* key, std::optional<settings::LooksField<T>>& field) {
  const CodedValue* v = looks.find(key);
  if (v == nullptr) return;
  try {
    Fields f(*v);
    T value;
    // The type of the field picks the reader, and whatever is neither text nor bool goes through
    // number() as a double.
    if constexpr (std::is_same_v<T, std::string>)
      value = f.text("value");
    else if constexpr (std::is_same_v<T, bool>)
      value = f.boolean("value");
    else
      value = f.number("value");
    field = settings::LooksField<T>{std::move(value), settingsDate(f.date("set"))};
  } catch (const Unreadable& e) {
    // Puts the outer key in front, because "value" and "set" are the same in each field. A font
    // without a time reports: "font": "set" is missing.
    throw Unreadable{"\"" + std::string(key) + "\": " + e.why};
  }
}

template <class T>
base::Result<T> read(const CodedValue& value, const std::function<T(const Fields&)>& reader) {
  try {
    // Fields is built inside the try, as its constructor throws for a value that is not an object.
    // Exceptions of other types pass through.
    return reader(Fields(value));
  } catch (const Unreadable& e) {
    return base::fail(e.why);
  }
}

}  // namespace

// Optionals that are not set are left out instead of written as empty values, and the reader takes
// absence as not set. The other members go out even when empty or zero.
CodedValue coded(const hosts::SavedHost& h) {
  Members m;
  m.text("address", h.address);
  if (h.cloud) {
    m.add("cloud", Members()
                       .boolean("adopted", h.cloud->adopted)
                       .text("inventory", h.cloud->inventory.text())
                       .text("machine", h.cloud->machine)
                       .text("name", h.cloud->name)
                       .text("user", h.cloud->user)
                       .done());
  }
  if (h.colour) m.add("colour", colour(*h.colour));
  m.text("connection", std::string(rawValue(h.connection)));
  m.date("created", h.created.seconds).boolean("forwardAgent", h.forwardAgent);
  if (h.groupID) m.text("groupID", h.groupID->text());
  m.text("id", h.id.text()).text("jump", h.jump);
  if (h.kind) m.text("kind", std::string(rawValue(*h.kind)));
  m.text("label", h.label).text("machine", h.machine).date("modified", h.modified.seconds);
  m.text("os", h.os).text("platform", h.platform).integer("port", h.port);
  if (h.serial) {
    const hosts::SerialSettings& s = *h.serial;
    m.add("serial", Members()
                        .integer("dataBits", s.dataBits)
                        .text("device", s.device)
                        .text("flow", s.flow)
                        .text("parity", s.parity)
                        .integer("speed", s.speed)
                        .integer("stopBits", s.stopBits)
                        .done());
  }
  m.text("system", h.system);
  if (h.through) m.text("through", h.through->text());
  return m.text("throughMachine", h.throughMachine).text("user", h.user).done();
}

// The return type picks T for this specialization. The header declares only the template without a
// body, so a payload type without a specialization here compiles at its callers but does not link.
template <>
base::Result<hosts::SavedHost> decoded(const CodedValue& value) {
  return read<hosts::SavedHost>(value, [](const Fields& f) {
    hosts::SavedHost h;
    // The only member a host must always have; an object with just an id reads as a host with port
    // 0, no agent forwarding and an SSH connection.
    h.id = f.uuid("id");
    h.label = f.textOr("label");
    h.address = f.textOr("address");
    h.user = f.textOr("user");
    h.port = f.integerOr("port", 0);
    h.jump = f.textOr("jump");
    h.forwardAgent = f.booleanOr("forwardAgent", false);
    h.created = hostDate(f.dateOr("created", hosts::Date::unixEpoch().seconds));
    h.modified = hostDate(f.dateOr("modified", hosts::Date::unixEpoch().seconds));
    if (auto kind = f.optText("kind")) h.kind = hosts::hostKindFromRaw(*kind);
    h.system = f.textOr("system");
    h.platform = f.textOr("platform");
    h.os = f.textOr("os");
    h.machine = f.textOr("machine");
    // Looked up with find() so that an absent colour stays unset, while a present but odd one
    // turns gray.
    if (const CodedValue* c = f.find("colour")) h.colour = readColour(*c);
    h.groupID = f.optUuid("groupID");
    if (const CodedValue* c = f.find("cloud")) {
      Fields o(*c);
      h.cloud = hosts::CloudOrigin{o.uuid("inventory"), o.text("machine"), o.textOr("name"), o.textOr("user"),
                                   o.booleanOr("adopted", false)};
    }
    const std::string connection = f.textOr("connection");
    // A missing or unknown name falls back to SSH, so such a host still reads, and coding it again
    // writes the SSH name in place of the unknown one.
    h.connection = connection == "telnet"   ? hosts::HostConnection::kTelnet
                   : connection == "serial" ? hosts::HostConnection::kSerial
                                            : hosts::HostConnection::kSsh;
    if (const CodedValue* s = f.find("serial")) {
      Fields o(*s);
      // All six members are required once "serial" is present, whatever the connection is. The
      // values fill the struct by position, not in the alphabetical order they are written in.
      h.serial = hosts::SerialSettings{o.text("device"), o.integer("speed"),    o.integer("dataBits"),
                                       o.text("parity"), o.integer("stopBits"), o.text("flow")};
    }
    h.through = f.optUuid("through");
    h.throughMachine = f.textOr("throughMachine");
    return h;
  });
}

CodedValue coded(const hosts::HostGroup& g) {
  return Members()
      .add("colour", colour(g.colour))
      .date("created", g.created.seconds)
      .text("id", g.id.text())
      .text("jump", g.jump)
      .date("modified", g.modified.seconds)
      .text("name", g.name)
      .done();
}

template <>
base::Result<hosts::HostGroup> decoded(const CodedValue& value) {
  // Stricter than a host: a group missing one of its members fails. need() checks just that the
  // colour is there, and readColour then takes whatever it holds.
  return read<hosts::HostGroup>(value, [](const Fields& f) {
    return hosts::HostGroup{f.uuid("id"), f.text("name"), readColour(f.need("colour")), f.text("jump"),
                            hostDate(f.date("created")), hostDate(f.date("modified"))};
  });
}

CodedValue coded(const hosts::KeepChoice& k) {
  return Members().boolean("keep", k.keep).date("modified", k.modified.seconds).done();
}

template <>
base::Result<hosts::KeepChoice> decoded(const CodedValue& value) {
  return read<hosts::KeepChoice>(value, [](const Fields& f) {
    // Only the time may be missing; without "keep" the reading fails rather than assume a choice.
    return hosts::KeepChoice{f.boolean("keep"), hostDate(f.dateOr("modified", hosts::Date::unixEpoch().seconds))};
  });
}

CodedValue coded(const TrustedKey& k) { return Members().text("host", k.host).text("key", k.key).done(); }

template <>
base::Result<TrustedKey> decoded(const CodedValue& value) {
  return read<TrustedKey>(value, [](const Fields& f) { return TrustedKey{f.text("host"), f.text("key")}; });
}

CodedValue coded(const KeyTrust& t) {
  return Members().date("trusted", t.trusted.seconds).text("device", t.device).done();
}

template <>
base::Result<KeyTrust> decoded(const CodedValue& value) {
  return read<KeyTrust>(value, [](const Fields& f) { return KeyTrust{hostDate(f.date("trusted")), f.text("device")}; });
}

CodedValue coded(const snippets::Snippet& s) {
  CodedList hosts;
  // Each host goes out as its coded text, which fromCoded turns back on reading.
  for (const snippets::SnippetHost& h : s.hosts) hosts.emplace_back(h.coded());
  return Members()
      .text("id", s.id.text())
      .text("name", s.name)
      .text("text", s.text)
      .boolean("pressReturn", s.pressReturn)
      .add("hosts", CodedValue(std::move(hosts)))
      .text("group", s.group)
      .number("order", s.order)
      .date("created", s.created)
      .date("modified", s.modified)
      .done();
}

template <>
base::Result<snippets::Snippet> decoded(const CodedValue& value) {
  return read<snippets::Snippet>(value, [](const Fields& f) {
    snippets::Snippet s;
    s.id = f.uuid("id");
    s.name = f.textOr("name");
    s.text = f.textOr("text");
    s.pressReturn = f.booleanOr("pressReturn", true);
    // texts() requires its key, so this test lets a snippet leave "hosts" out. A list with one
    // unreadable text among three keeps two hosts, while a number in the list fails the whole
    // snippet.
    if (f.find("hosts")) {
      // Entries that name no host are dropped one by one, as the library does.
      for (const std::string& entry : f.texts("hosts")) {
        if (auto host = snippets::SnippetHost::fromCoded(entry)) s.hosts.push_back(*std::move(host));
      }
    }
    s.group = f.textOr("group");
    s.order = f.numberOr("order", 0.0);
    // Snippets hold their times as bare doubles, so no date wrapper is needed.
    s.created = f.dateOr("created", snippets::kUnixEpoch);
    s.modified = f.dateOr("modified", snippets::kUnixEpoch);
    return s;
  });
}

CodedValue coded(const triggers::Trigger& t) {
  return Members()
      .text("id", t.id)
      .text("name", t.name)
      .text("pattern", t.pattern)
      .boolean("highlight", t.highlight)
      .boolean("notify", t.notify)
      .date("created", t.created)
      .date("modified", t.modified)
      .done();
}

template <>
base::Result<triggers::Trigger> decoded(const CodedValue& value) {
  return read<triggers::Trigger>(value, [](const Fields& f) {
    // The id is read as a text and not parsed as a UUID. No member has a default, so a trigger
    // missing one fails.
    return triggers::Trigger{f.text("id"),        f.text("name"),   f.text("pattern"),
                             f.boolean("highlight"), f.boolean("notify"), f.date("created"),
                             f.date("modified")};
  });
}

CodedValue coded(const hosts::SavedForward& x) {
  return Members()
      .date("created", x.created.seconds)
      .text("hostID", x.hostID.text())
      .text("id", x.id.text())
      .text("label", x.label)
      .integer("localPort", x.localPort)
      .date("modified", x.modified.seconds)
      .integer("remotePort", x.remotePort)
      .boolean("startsWithConnection", x.startsWithConnection)
      .done();
}

template <>
base::Result<hosts::SavedForward> decoded(const CodedValue& value) {
  return read<hosts::SavedForward>(value, [](const Fields& f) {
    // Filled by position, with remotePort before localPort, while the writer goes by alphabet.
    // Both are integers, so swapping them would compile and exchange the two ports.
    return hosts::SavedForward{f.uuid("id"),          f.uuid("hostID"),
                               f.integer("remotePort"), f.integer("localPort"),
                               f.text("label"),       f.boolean("startsWithConnection"),
                               hostDate(f.date("created")), hostDate(f.date("modified"))};
  });
}

CodedValue coded(const hosts::SavedFavourite& x) {
  return Members()
      .date("created", x.created.seconds)
      .text("hostID", x.hostID.text())
      .text("id", x.id.text())
      .date("modified", x.modified.seconds)
      .text("path", x.path)
      .done();
}

template <>
base::Result<hosts::SavedFavourite> decoded(const CodedValue& value) {
  return read<hosts::SavedFavourite>(value, [](const Fields& f) {
    return hosts::SavedFavourite{f.uuid("id"), f.uuid("hostID"), f.text("path"), hostDate(f.date("created")),
                                 hostDate(f.date("modified"))};
  });
}

CodedValue coded(const hosts::UserDevice& d) {
  Members m;
  // Only "listingKey" is written, so a device read from the older "key" goes out under the newer
  // name.
  m.text("deviceID", d.deviceID).text("deviceName", d.deviceName).text("listingKey", d.listingKey);
  // An empty key is left out and textOr gives it back as empty, so the round trip loses nothing.
  if (!d.loginKey.empty()) m.text("loginKey", d.loginKey);
  if (d.loginKeyMade) m.date("loginKeyMade", d.loginKeyMade->seconds);
  m.date("modified", d.modified.seconds);
  if (!d.pushSealKey.empty()) m.text("pushSealKey", d.pushSealKey);
  return m.done();
}

template <>
base::Result<hosts::UserDevice> decoded(const CodedValue& value) {
  return read<hosts::UserDevice>(value, [](const Fields& f) {
    hosts::UserDevice d;
    d.deviceID = f.text("deviceID");
    d.deviceName = f.textOr("deviceName");
    // A present "listingKey" wins over the older "key", also when empty.
    if (auto listing = f.optText("listingKey"))
      d.listingKey = std::move(*listing);
    else
      d.listingKey = f.textOr("key");
    d.loginKey = f.textOr("loginKey");
    if (auto made = f.optDate("loginKeyMade")) d.loginKeyMade = hostDate(*made);
    d.pushSealKey = f.textOr("pushSealKey");
    // A device without a time falls back to distantPast, not to the Unix epoch used for hosts.
    d.modified = hostDate(f.dateOr("modified", hosts::Date::distantPast().seconds));
    return d;
  });
}

CodedValue coded(const hosts::DeviceApproval& a) {
  return Members()
      .date("approved", a.approved.seconds)
      .text("approvedBy", a.approvedBy)
      .text("approverID", a.approverID)
      .text("deviceID", a.deviceID)
      .text("listingKey", a.listingKey)
      .done();
}

template <>
base::Result<hosts::DeviceApproval> decoded(const CodedValue& value) {
  return read<hosts::DeviceApproval>(value, [](const Fields& f) {
    // Four texts in a row fill the struct by position, so the compiler cannot catch two of them
    // changing places.
    return hosts::DeviceApproval{f.text("deviceID"), f.text("listingKey"), f.text("approvedBy"),
                                 f.text("approverID"), hostDate(f.date("approved"))};
  });
}

CodedValue coded(const hosts::RevokedKey& r) {
  return Members()
      .text("deviceID", r.deviceID)
      .text("deviceName", r.deviceName)
      .text("key", r.key)
      .date("revoked", r.revoked.seconds)
      .text("revokedBy", r.revokedBy)
      .text("revokerID", r.revokerID)
      .done();
}

template <>
base::Result<hosts::RevokedKey> decoded(const CodedValue& value) {
  return read<hosts::RevokedKey>(value, [](const Fields& f) {
    return hosts::RevokedKey{f.text("key"),       f.text("deviceID"),  f.text("deviceName"),
                             f.text("revokedBy"), f.text("revokerID"), hostDate(f.date("revoked"))};
  });
}

CodedValue coded(const hosts::CloudInventory& c) {
  return Members()
      .date("created", c.created.seconds)
      .text("groupID", c.groupID.text())
      .text("id", c.id.text())
      .date("modified", c.modified.seconds)
      .text("name", c.name)
      .boolean("privateAddresses", c.privateAddresses)
      .text("provider", std::string(rawValue(c.provider)))
      .texts("regions", c.regions)
      .texts("removed", c.removed)
      .text("user", c.user)
      .done();
}

template <>
base::Result<hosts::CloudInventory> decoded(const CodedValue& value) {
  return read<hosts::CloudInventory>(value, [](const Fields& f) {
    hosts::CloudInventory c;
    c.id = f.uuid("id");
    auto provider = hosts::cloudProviderFromRaw(f.text("provider"));
    // Unlike a host's connection there is no fallback: an unknown provider fails the whole
    // inventory. bad() throws, so the dereference below is reached only with a value.
    if (!provider) bad("provider", "names no known provider");
    c.provider = *provider;
    c.name = f.text("name");
    c.groupID = f.uuid("groupID");
    c.user = f.text("user");
    c.privateAddresses = f.boolean("privateAddresses");
    // Both lists must be present. The writer puts out an empty list rather than leaving it out, so
    // an inventory without regions still reads back.
    c.regions = f.texts("regions");
    c.removed = f.texts("removed");
    c.created = hostDate(f.date("created"));
    c.modified = hostDate(f.date("modified"));
    return c;
  });
}

CodedValue coded(const hosts::TeamMemberKey& k) {
  Members m;
  m.text("deviceID", k.deviceID).text("deviceName", k.deviceName).text("key", k.key);
  m.text("listingKey", k.listingKey).date("modified", k.modified.seconds);
  if (k.publisher) m.text("publisher", *k.publisher);
  return m.done();
}

template <>
base::Result<hosts::TeamMemberKey> decoded(const CodedValue& value) {
  return read<hosts::TeamMemberKey>(value, [](const Fields& f) {
    // An absent deviceName or listingKey turns into an empty text, but publisher stays unset, so
    // no publisher differs from an empty one.
    return hosts::TeamMemberKey{f.text("deviceID"), f.textOr("deviceName"), f.text("key"), f.textOr("listingKey"),
                                hostDate(f.date("modified")), f.optText("publisher")};
  });
}

CodedValue coded(const hosts::PushRules& r) {
  return Members()
      .integer("commandSeconds", r.commandSeconds)
      .boolean("finished", r.finished)
      .boolean("fromPrograms", r.fromPrograms)
      .boolean("holdWhileLooking", r.holdWhileLooking)
      .integer("macAwayMinutes", r.macAwayMinutes)
      .date("modified", r.modified.seconds)
      .boolean("needsYou", r.needsYou)
      .done();
}

template <>
base::Result<hosts::PushRules> decoded(const CodedValue& value) {
  return read<hosts::PushRules>(value, [](const Fields& f) {
    // Filled by position, and several neighbours share a type, so an added rule must take the same
    // place here as in the struct.
    return hosts::PushRules{f.boolean("needsYou"),       f.boolean("finished"),         f.boolean("fromPrograms"),
                            f.integer("commandSeconds"), f.boolean("holdWhileLooking"), f.integer("macAwayMinutes"),
                            hostDate(f.date("modified"))};
  });
}

CodedValue coded(const hosts::PushHostKey& k) {
  return Members()
      .text("deviceID", k.deviceID)
      .text("digest", k.digest)
      .text("hostRef", k.hostRef)
      .text("keyID", k.keyID)
      .text("signPublic", k.signPublic)
      .text("writerID", k.writerID)
      .date("written", k.written.seconds)
      .done();
}

template <>
base::Result<hosts::PushHostKey> decoded(const CodedValue& value) {
  return read<hosts::PushHostKey>(value, [](const Fields& f) {
    return hosts::PushHostKey{f.text("keyID"),  f.text("signPublic"), f.text("deviceID"),     f.text("hostRef"),
                              f.text("digest"), f.text("writerID"),   hostDate(f.date("written"))};
  });
}

CodedValue coded(const settings::Looks& l) {
  // Looks with nothing set become an object without members, which reads back as empty looks.
  Members m;
  if (l.font) m.add("font", looksField(*l.font));
  if (l.chineseFont) m.add("chineseFont", looksField(*l.chineseFont));
  if (l.ligatures) m.add("ligatures", looksField(*l.ligatures));
  if (l.lineSpacing) m.add("lineSpacing", looksField(*l.lineSpacing));
  if (l.minimumContrast) m.add("minimumContrast", looksField(*l.minimumContrast));
  if (l.themeMode) m.add("themeMode", looksField(*l.themeMode));
  if (l.lightTheme) m.add("lightTheme", looksField(*l.lightTheme));
  if (l.darkTheme) m.add("darkTheme", looksField(*l.darkTheme));
  return m.done();
}

template <>
base::Result<settings::Looks> decoded(const CodedValue& value) {
  return read<settings::Looks>(value, [](const Fields& f) {
    // Each field is optional by itself, yet one malformed field fails the whole looks instead of
    // being skipped.
    settings::Looks l;
    readLooksField(f, "font", l.font);
    readLooksField(f, "chineseFont", l.chineseFont);
    readLooksField(f, "ligatures", l.ligatures);
    readLooksField(f, "lineSpacing", l.lineSpacing);
    readLooksField(f, "minimumContrast", l.minimumContrast);
    readLooksField(f, "themeMode", l.themeMode);
    readLooksField(f, "lightTheme", l.lightTheme);
    readLooksField(f, "darkTheme", l.darkTheme);
    return l;
  });
}

CodedValue coded(const settings::SyncedTheme& t) {
  // Settings dates keep their seconds in sinceReference, which settingsDate() takes back
  // unchanged.
  return Members().text("id", t.id).text("file", t.file).date("modified", t.modified.sinceReference).done();
}

template <>
base::Result<settings::SyncedTheme> decoded(const CodedValue& value) {
  return read<settings::SyncedTheme>(value, [](const Fields& f) {
    return settings::SyncedTheme{f.text("id"), f.text("file"), settingsDate(f.date("modified"))};
  });
}

CodedValue coded(const settings::SyncedFont& x) {
  return Members()
      .text("hash", x.hash)
      .text("family", x.family)
      .text("postScriptName", x.postScriptName)
      .text("fileName", x.fileName)
      .integer("size", x.size)
      .date("added", x.added.sinceReference)
      .done();
}

template <>
base::Result<settings::SyncedFont> decoded(const CodedValue& value) {
  return read<settings::SyncedFont>(value, [](const Fields& f) {
    // The size must be whole: 1024 and 1024.0 read alike, 1024.5 fails.
    return settings::SyncedFont{f.text("hash"),     f.text("family"),  f.text("postScriptName"),
                                f.text("fileName"), f.integer("size"), settingsDate(f.date("added"))};
  });
}

}  // namespace norvo::sync
