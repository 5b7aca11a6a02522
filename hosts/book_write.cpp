// Writing "hosts.json". Each record lists its members in sorted order of
// their names (byte order), as the file's layout asks; a test reads every
// object of a full book back in written order to hold them to it.
#include "hosts/host_book.h"
#include "hosts/json_writer.h"

namespace norvo::hosts {
namespace {

// Walks the book once, with one put() overload per record type chosen by the argument. The
// writer's key() returns the writer itself, which is why a call can be chained to the value or
// passed straight on to a nested put(). Optional values without content are left out instead of
// being written as null.
class BookWriter {
 public:
  // Lists and maps are written even when empty; only the push rules can be absent. The order of
  // these calls is the order in the file, so a new member must go at its sorted place:
  // "pushHostKeys" comes before "pushRules" because H sorts before R.
  std::string write(const HostBook& b) {
    w_.beginObject();
    list("approvals", b.approvals);
    list("clouds", b.clouds);
    list("devices", b.devices);
    list("favourites", b.favourites);
    list("forwards", b.forwards);
    list("groups", b.groups);
    list("hosts", b.hosts);
    map("keepShells", b.keepShells);
    list("pushHostKeys", b.pushHostKeys);
    if (b.pushRules) put(w_.key("pushRules"), *b.pushRules);
    list("revokedKeys", b.revokedKeys);
    map("seen", b.seen);
    teams(b.teams);
    w_.endObject();
    std::string out = w_.take();
    out += '\n';
    return out;
  }

 private:
  template <class T>
  void list(const char* name, const std::vector<T>& items) {
    w_.key(name).beginArray();
    for (const T& item : items) put(w_, item);
    w_.endArray();
  }

  // The map iterates in the byte order of its keys, so these entries come out sorted without extra
  // work.
  template <class T>
  void map(const char* name, const std::map<std::string, T>& items) {
    w_.key(name).beginObject();
    for (const auto& [key, value] : items) put(w_.key(key), value);
    w_.endObject();
  }

  // A group id, then its team, for every team.
  void teams(const std::map<Uuid, GroupTeam>& teams) {
    // Written as one flat array, [idA, teamA, idB, teamB], the shape readTeams takes apart in
    // steps of two. Writing an id without its team would make the length odd and the book
    // unreadable.
    w_.key("teams").beginArray();
    for (const auto& [group, team] : teams) {
      w_.string(group.text());
      put(w_, team);
    }
    w_.endArray();
  }

  static void texts(JsonWriter& w, const std::vector<std::string>& items) {
    w.beginArray();
    for (const std::string& item : items) w.string(item);
    w.endArray();
  }

  // A hue is written as a number and gray as a word. readColour reads any value that is not a
  // whole number as gray, so the word comes back as the same colour.
  static void colour(JsonWriter& w, const TileColour& c) {
    if (c.gray)
      w.string("gray");
    else
      w.integer(c.hue);
  }

  // Sorting is by bytes, so "cloud", "colour", "connection", "created" follow their first
  // differing letter. The five optional values are skipped when unset, and the reader then leaves
  // them unset as well. Everything else is written even when empty or zero.
  static void put(JsonWriter& w, const SavedHost& h) {
    w.beginObject();
    w.key("address").string(h.address);
    if (h.cloud) put(w.key("cloud"), *h.cloud);
    if (h.colour) colour(w.key("colour"), *h.colour);
    w.key("connection").string(rawValue(h.connection));
    w.key("created").number(h.created.seconds);
    w.key("forwardAgent").boolean(h.forwardAgent);
    if (h.groupID) w.key("groupID").string(h.groupID->text());
    w.key("id").string(h.id.text());
    w.key("jump").string(h.jump);
    if (h.kind) w.key("kind").string(rawValue(*h.kind));
    w.key("label").string(h.label);
    w.key("machine").string(h.machine);
    w.key("modified").number(h.modified.seconds);
    w.key("os").string(h.os);
    w.key("platform").string(h.platform);
    w.key("port").integer(h.port);
    if (h.serial) put(w.key("serial"), *h.serial);
    w.key("system").string(h.system);
    // A name that is the beginning of another sorts first, so "through" precedes "throughMachine".
    if (h.through) w.key("through").string(h.through->text());
    w.key("throughMachine").string(h.throughMachine);
    w.key("user").string(h.user);
    w.endObject();
  }

  static void put(JsonWriter& w, const CloudOrigin& o) {
    w.beginObject();
    w.key("adopted").boolean(o.adopted);
    w.key("inventory").string(o.inventory.text());
    w.key("machine").string(o.machine);
    w.key("name").string(o.name);
    w.key("user").string(o.user);
    w.endObject();
  }

  // All six members are written without a test because readSerial requires each of them.
  static void put(JsonWriter& w, const SerialSettings& s) {
    w.beginObject();
    w.key("dataBits").integer(s.dataBits);
    w.key("device").string(s.device);
    w.key("flow").string(s.flow);
    w.key("parity").string(s.parity);
    w.key("speed").integer(s.speed);
    w.key("stopBits").integer(s.stopBits);
    w.endObject();
  }

  // readGroup requires every one of these members, so none may be made conditional here without
  // loosening the reader too.
  static void put(JsonWriter& w, const HostGroup& g) {
    w.beginObject();
    colour(w.key("colour"), g.colour);
    w.key("created").number(g.created.seconds);
    w.key("id").string(g.id.text());
    w.key("jump").string(g.jump);
    w.key("modified").number(g.modified.seconds);
    w.key("name").string(g.name);
    w.endObject();
  }

  // The order differs from the one in which readForward fills the struct: here it follows the
  // names, there the struct's fields. Both places need a new field.
  static void put(JsonWriter& w, const SavedForward& f) {
    w.beginObject();
    w.key("created").number(f.created.seconds);
    w.key("hostID").string(f.hostID.text());
    w.key("id").string(f.id.text());
    w.key("label").string(f.label);
    w.key("localPort").integer(f.localPort);
    w.key("modified").number(f.modified.seconds);
    w.key("remotePort").integer(f.remotePort);
    w.key("startsWithConnection").boolean(f.startsWithConnection);
    w.endObject();
  }

  static void put(JsonWriter& w, const SavedFavourite& f) {
    w.beginObject();
    w.key("created").number(f.created.seconds);
    w.key("hostID").string(f.hostID.text());
    w.key("id").string(f.id.text());
    w.key("modified").number(f.modified.seconds);
    w.key("path").string(f.path);
    w.endObject();
  }

  // Writes the object form only, so an entry that was read as a bare boolean is stored with its
  // date from then on.
  static void put(JsonWriter& w, const KeepChoice& k) {
    w.beginObject();
    w.key("keep").boolean(k.keep);
    w.key("modified").number(k.modified.seconds);
    w.endObject();
  }

  static void put(JsonWriter& w, const SeenSystem& s) {
    w.beginObject();
    w.key("machine").string(s.machine);
    w.key("os").string(s.os);
    w.key("platform").string(s.platform);
    w.key("system").string(s.system);
    w.endObject();
  }

  static void put(JsonWriter& w, const UserDevice& d) {
    w.beginObject();
    w.key("deviceID").string(d.deviceID);
    w.key("deviceName").string(d.deviceName);
    w.key("listingKey").string(d.listingKey);
    // Two kinds of absence meet here. An empty login or push key is left out and reads back as an
    // empty string, while the date is left out only when the optional is unset. The listing key is
    // written even when empty, so the reader does not go looking for the older "key".
    if (!d.loginKey.empty()) w.key("loginKey").string(d.loginKey);
    if (d.loginKeyMade) w.key("loginKeyMade").number(d.loginKeyMade->seconds);
    w.key("modified").number(d.modified.seconds);
    if (!d.pushSealKey.empty()) w.key("pushSealKey").string(d.pushSealKey);
    w.endObject();
  }

  // "approved" is the beginning of "approvedBy" and sorts first; "approverID" follows because d
  // comes before r.
  static void put(JsonWriter& w, const DeviceApproval& a) {
    w.beginObject();
    w.key("approved").number(a.approved.seconds);
    w.key("approvedBy").string(a.approvedBy);
    w.key("approverID").string(a.approverID);
    w.key("deviceID").string(a.deviceID);
    w.key("listingKey").string(a.listingKey);
    w.endObject();
  }

  static void put(JsonWriter& w, const RevokedKey& r) {
    w.beginObject();
    w.key("deviceID").string(r.deviceID);
    w.key("deviceName").string(r.deviceName);
    w.key("key").string(r.key);
    w.key("revoked").number(r.revoked.seconds);
    w.key("revokedBy").string(r.revokedBy);
    w.key("revokerID").string(r.revokerID);
    w.endObject();
  }

  // No member is conditional, since readCloud fails the book when one is missing. Empty region and
  // removal lists are therefore written as [].
  static void put(JsonWriter& w, const CloudInventory& c) {
    w.beginObject();
    w.key("created").number(c.created.seconds);
    w.key("groupID").string(c.groupID.text());
    w.key("id").string(c.id.text());
    w.key("modified").number(c.modified.seconds);
    w.key("name").string(c.name);
    w.key("privateAddresses").boolean(c.privateAddresses);
    // The word stored here must be one that cloudProviderFromRaw recognises, otherwise the next
    // read refuses the whole book.
    w.key("provider").string(rawValue(c.provider));
    texts(w.key("regions"), c.regions);
    texts(w.key("removed"), c.removed);
    w.key("user").string(c.user);
    w.endObject();
  }

  static void put(JsonWriter& w, const TeamShare::Person& p) {
    w.beginObject();
    w.key("accepted").boolean(p.accepted);
    w.key("contact").string(p.contact);
    w.key("name").string(p.name);
    w.key("role").string(rawValue(p.role));
    w.key("userID").string(p.userID);
    w.endObject();
  }

  // The list of people is written even when empty, although the reader would also accept its
  // absence.
  static void put(JsonWriter& w, const TeamShare& s) {
    w.beginObject();
    w.key("openLink").boolean(s.openLink);
    w.key("people").beginArray();
    for (const TeamShare::Person& p : s.people) put(w, p);
    w.endArray();
    w.key("role").string(rawValue(s.role));
    w.endObject();
  }

  static void put(JsonWriter& w, const TeamMemberKey& k) {
    w.beginObject();
    w.key("deviceID").string(k.deviceID);
    w.key("deviceName").string(k.deviceName);
    w.key("key").string(k.key);
    w.key("listingKey").string(k.listingKey);
    w.key("modified").number(k.modified.seconds);
    // An unset publisher is omitted, but an empty one is written, and the reader keeps that
    // difference through optText().
    if (k.publisher) w.key("publisher").string(*k.publisher);
    w.endObject();
  }

  // A team without a share has no "share" member at all; an empty object there would fail on the
  // missing role.
  static void put(JsonWriter& w, const GroupTeam& t) {
    w.beginObject();
    w.key("memberKeys").beginArray();
    for (const TeamMemberKey& k : t.memberKeys) put(w, k);
    w.endArray();
    w.key("owner").string(t.owner);
    if (t.share) put(w.key("share"), *t.share);
    w.endObject();
  }

  // These are read back by name but filled in by position, so the order here is free to follow the
  // alphabet while readPushRules follows the struct.
  static void put(JsonWriter& w, const PushRules& r) {
    w.beginObject();
    w.key("commandSeconds").integer(r.commandSeconds);
    w.key("finished").boolean(r.finished);
    w.key("fromPrograms").boolean(r.fromPrograms);
    w.key("holdWhileLooking").boolean(r.holdWhileLooking);
    w.key("macAwayMinutes").integer(r.macAwayMinutes);
    w.key("modified").number(r.modified.seconds);
    w.key("needsYou").boolean(r.needsYou);
    w.endObject();
  }

  // "writerID" precedes "written" because they first differ at e and t.
  static void put(JsonWriter& w, const PushHostKey& k) {
    w.beginObject();
    w.key("deviceID").string(k.deviceID);
    w.key("digest").string(k.digest);
    w.key("hostRef").string(k.hostRef);
    w.key("keyID").string(k.keyID);
    w.key("signPublic").string(k.signPublic);
    w.key("writerID").string(k.writerID);
    w.key("written").number(k.written.seconds);
    w.endObject();
  }

  JsonWriter w_;
};

}  // namespace

// Uses a fresh writer for each call, so no output carries over from one book to the next.
std::string writeHostBook(const HostBook& book) { return BookWriter().write(book); }

}  // namespace norvo::hosts
