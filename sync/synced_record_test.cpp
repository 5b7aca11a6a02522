/*
 * Checks that synced items of each sampled kind become cloud records and come back equal, and that
 * unsound records are refused or read with defaults. The samples from everyKindOfRecord feed both
 * a round trip in memory and everyKindThrough, which writes them through one database and reads
 * them through another, first on a FakeCloud and then on the shared server. The table test goes
 * the other way, from hand-built records to expected items. Record names made from digests are
 * compared with the results of sha256sum and Python, so both programs must be installed where the
 * tests run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>

#include "base/base64.h"
#include "base/testing/temp_dir.h"
#include "sync/clouddb/fake_cloud.h"
#include "sync/record_forms.h"
#include "sync/synced_item.h"
#include "server/testing/signed_in_device.h"
#include "sync/testing/shared_server.h"
#include "sync/testing/synced_fixtures.h"

namespace norvo::sync {

// Defined beside the coded form's tests.
void PrintTo(const SyncedItem& item, std::ostream* os);

namespace {

using clouddb::FieldDate;
using clouddb::FieldValue;
using clouddb::Record;
using clouddb::RecordID;
using clouddb::TextList;
using clouddb::ZoneID;
using hosts::Date;

using testing::fullHost;
using testing::kAt;
using testing::kGroupID;
using testing::kHostID;
using testing::kLater;
using testing::snippetFor;

// Host names are the prefix and the UUID in the case that text() gives. The table below has a name
// with a lower-case UUID refused, so names are built from the id and not typed by hand.
const std::string kHostName = "host-" + kHostID.text();
const std::string kFontHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// An SSH wire string: a 32-bit big-endian length and the bytes.
std::string wire(std::string_view bytes) {
  // The four length bytes are reserved first and then overwritten, highest byte first, with shifts
  // of 24, 16, 8 and 0. The 11 bytes of ssh-ed25519 give 00 00 00 0b, and an empty text still
  // gives four bytes.
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<char>((bytes.size() >> (24 - 8 * i)) & 0xff);
  return out + std::string(bytes);
}

// A public key line whose blob names `blobType` first.
std::string keyLine(std::string_view type, char fill = 'k', std::string_view blobType = {}) {
  // With blobType empty the line and its blob agree; another blobType makes a line that looks
  // right as text but contradicts itself inside. For ssh-ed25519 the blob is 4 + 11 + 4 + 32 = 51
  // bytes, so the base64 is 68 characters without padding and the line is 80.
  const std::string blob = wire(blobType.empty() ? type : blobType) + wire(std::string(32, fill));
  return std::string(type) + " " + base::encodeBase64(blob);
}

const std::string kEd = keyLine("ssh-ed25519", 'a');
const std::string kEcdsa = keyLine("ecdsa-sha2-nistp256", 'b');

// Sets an id and two dates and leaves the other members at their defaults. It is the expected
// result wherever a host's optional fields are absent or do not read. The dates come from two
// constants so that a swap would show.
hosts::SavedHost bareHost() {
  hosts::SavedHost h;
  h.id = kHostID;
  h.created = Date{kAt};
  h.modified = Date{kLater};
  return h;
}

// Sets eight settings, each with a date of its own, which makes sixteen record fields; the
// clearing test counts on that number. The date -0.5 on lineSpacing checks that a negative,
// fractional date is kept exactly.
settings::Looks fullLooks() {
  settings::Looks l;
  l.font = settings::LooksField<std::string>{"Fira Code", settings::Date{kAt}};
  l.chineseFont = settings::LooksField<std::string>{"Noto Sans CJK", settings::Date{kAt}};
  l.ligatures = settings::LooksField<bool>{true, settings::Date{kLater}};
  l.lineSpacing = settings::LooksField<double>{1.2, settings::Date{-0.5}};
  l.minimumContrast = settings::LooksField<double>{4.5, settings::Date{kAt}};
  l.themeMode = settings::LooksField<std::string>{"dark", settings::Date{kAt}};
  l.lightTheme = settings::LooksField<std::string>{"paper", settings::Date{kAt}};
  l.darkTheme = settings::LooksField<std::string>{"dusk", settings::Date{kLater}};
  return l;
}

// Every kind, each with every optional member set, then the kinds whose
// optional members can be left out, without them.
std::vector<SyncedItem> everyKindOfRecord() {
  // A new kind needs an entry here to be covered by the round trips. Samples may share a record
  // name, as the two host keys for [build]:2222 do; everyKindThrough then puts them into separate
  // zones. Full samples come before reduced ones because the first zone takes whichever comes
  // first. The member keys have no publisher, as that is learned from the service.
  return {
      SyncedItem(fullHost()),
      SyncedItem(hosts::HostGroup{kGroupID, "lab", hosts::TileColour::grayColour(), "jump", Date{kAt}, Date{kLater}}),
      SyncedItem::keepShells("ci@build.example.org:2222", hosts::KeepChoice{true, Date{kAt}}),
      SyncedItem::hostKey(TrustedKey{"[build]:2222", kEd}, KeyTrust{Date{kAt}, "laptop"}),
      SyncedItem(snippetFor({snippets::SnippetHost::saved(kGroupID), snippets::SnippetHost::named("wéb")})),
      SyncedItem(triggers::Trigger{"t1", "errors", "error:", true, false, kAt, kLater}),
      SyncedItem(hosts::SavedForward{kGroupID, kHostID, 5432, 15432, "db", false, Date{kAt}, Date{kLater}}),
      SyncedItem(hosts::SavedFavourite{kGroupID, kHostID, "/var/log", Date{kAt}, Date{kLater}}),
      SyncedItem(hosts::UserDevice{"D1", "desk", kEcdsa + " desk@norvo", kEd, Date{kAt}, "seal", Date{kLater}}),
      SyncedItem(hosts::DeviceApproval{"D1", "AAAA", "laptop", "D2", Date{kAt}}),
      SyncedItem(hosts::RevokedKey{"AAAA", "D1", "desk", "laptop", "D2", Date{kAt}}),
      SyncedItem(hosts::CloudInventory{kHostID,
                                       hosts::CloudProvider::kAws,
                                       "prod",
                                       kGroupID,
                                       "ec2-user",
                                       true,
                                       {"eu-west-1", "us-east-2"},
                                       {"i-1"},
                                       Date{kAt},
                                       Date{kLater}}),
      SyncedItem(hosts::TeamMemberKey{"D1", "desk", kEd, kEcdsa, Date{kAt}, std::nullopt}),
      SyncedItem(hosts::PushRules{false, true, false, 300, false, 0, Date{kAt}}),
      SyncedItem(hosts::PushHostKey{"k1", "sign", "D1", "host-ref", "digest", "D2", Date{kAt}}),
      SyncedItem(fullLooks()),
      SyncedItem(settings::SyncedTheme{"theme-1", R"({"name":"Dusk"})", settings::Date{kAt}}),
      SyncedItem(settings::SyncedFont{kFontHash, "Fira Code", "FiraCode-Regular", "Fira.TTF", 50'000'000,
                                      settings::Date{kAt}}),
      // Without their optional members.
      SyncedItem(bareHost()),
      SyncedItem::hostKey(TrustedKey{"[build]:2222", kEd}),
      SyncedItem(snippetFor({})),
      SyncedItem(snippetFor({}, /*noHost=*/true)),
      SyncedItem(hosts::UserDevice{"D1", "", "", "", std::nullopt, "", Date{kLater}}),
      SyncedItem(hosts::CloudInventory{
          kHostID, hosts::CloudProvider::kDigitalOcean, "", kGroupID, "", false, {}, {}, Date{kAt}, Date{kLater}}),
      SyncedItem(hosts::TeamMemberKey{"D1", "", kEd, "", Date{kAt}, std::nullopt}),
      SyncedItem(settings::Looks{}),
      SyncedItem(settings::SyncedTheme{"theme-2", "", settings::Date{kAt}}),
  };
}

// kRecordFields is also the list of keys that everyKindThrough asks for when it reads a zone, so a
// field written but not listed would not come back. This lookup finds such a field without a
// service.
bool isRecordField(std::string_view key) {
  const auto& fields = SyncedItem::kRecordFields;
  return std::find(fields.begin(), fields.end(), key) != fields.end();
}

// Nothing is passed to record() to write over, so system() has to be empty. The first item that
// does not read ends the test, and the kinds after it go unchecked in that run.
TEST(SyncedRecord, EveryKindWrittenAndReadBackEqual) {
  const ZoneID zone{"Norvo", std::string(clouddb::kDefaultOwner)};
  for (const SyncedItem& item : everyKindOfRecord()) {
    SCOPED_TRACE(item.recordName());
    const Record record = item.record(zone.name, zone.owner);
    EXPECT_EQ(record.type(), item.recordType());
    EXPECT_EQ(record.id(), (RecordID{item.recordName(), zone}));
    EXPECT_EQ(record.system(), std::nullopt);
    for (const auto& [key, value] : record.fields()) EXPECT_TRUE(isRecordField(key)) << key;
    const auto read = SyncedItem::fromRecord(record);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, item);
  }
}

// A record of the given type and name holding exactly these fields.
Record recordOf(std::string type, std::string name, std::vector<std::pair<std::string, FieldValue>> fields) {
  Record r(std::move(type), RecordID{std::move(name), ZoneID{"Norvo"}});
  for (auto& [key, value] : fields) r.set(key, std::move(value));
  return r;
}

// These three helpers settle which kind of value a field holds, and the kind matters: a bare
// kLater in place of date(kLater) is a number, and the host with such a modified field is refused.
// Likewise integer(1) is dropped where a line spacing is expected.
FieldValue date(double at) { return FieldDate{at}; }
FieldValue text(std::string t) { return FieldValue(std::move(t)); }
FieldValue integer(std::int64_t n) { return FieldValue(n); }

// Adds the dates that hosts, groups, forwards and snippets need, with the same values as bareHost
// and groupColoured, so that a case's record and its expected item agree. Kinds with other date
// fields, such as added or written, spell them out.
std::vector<std::pair<std::string, FieldValue>> dated(std::vector<std::pair<std::string, FieldValue>> fields) {
  fields.emplace_back("created", date(kAt));
  fields.emplace_back("modified", date(kLater));
  return fields;
}

// A case states the members it is about, and the comparison still covers the defaults of the
// others. change has to take its argument by reference, or its edits are lost.
hosts::SavedHost hostWith(auto&& change) {
  hosts::SavedHost h = bareHost();
  change(h);
  return h;
}

hosts::HostGroup groupColoured(hosts::TileColour colour) {
  return hosts::HostGroup{kGroupID, "lab", colour, "", Date{kAt}, Date{kLater}};
}

std::string nameOf(const SyncedItem& item) { return item.recordName(); }

// Two rules run through the table. A field the item cannot do without, such as a date, a group's
// name or a forward's remote port, refuses the whole record when it is absent or of the wrong
// kind. An optional field that does not read is passed over and its default stands, so one odd
// value does not lose the record.
TEST(SyncedRecord, RefusalsAndDefaults) {
  const std::string groupName = "group-" + kGroupID.text();
  const std::string forwardName = "forward-" + kHostID.text();
  // The name holds a digest of host and key, so it fits the pair of h and kEd. The case that puts
  // h2 under this name expects a refusal.
  const std::string keyName = nameOf(SyncedItem::hostKey(TrustedKey{"h", kEd}));
  const std::string deviceName = "device-" + hexDigest("D1");
  const std::string memberName = "member-" + hexDigest("D1");
  const std::string looksName = "looks";
  const FieldValue nan = std::numeric_limits<double>::quiet_NaN();
  const FieldValue inf = std::numeric_limits<double>::infinity();
  // The listing key, fourth here, stays empty because the cases with an unsound one expect it to
  // be dropped, while an unsound key refuses the record.
  hosts::TeamMemberKey member{"D1", "", kEd, "", Date{kAt}, std::nullopt};
  auto memberRecord = [&](std::string key, std::optional<std::string> listing = std::nullopt) {
    std::vector<std::pair<std::string, FieldValue>> fields{
        {"device", text("D1")}, {"key", text(std::move(key))}, {"modified", date(kAt)}};
    if (listing) fields.emplace_back("listingKey", text(*listing));
    return recordOf("MemberKey", memberName, std::move(fields));
  };
  auto looksWith = [](auto&& change) {
    settings::Looks l;
    change(l);
    return SyncedItem(l);
  };
  auto snippetHosts = [](std::vector<snippets::SnippetHost> hosts) {
    snippets::Snippet s;
    s.id = kHostID;
    s.text = "ls";
    s.hosts = std::move(hosts);
    s.created = kAt;
    s.modified = kLater;
    return SyncedItem(s);
  };

  struct Case {
    const char* what;
    Record record;
    std::optional<SyncedItem> read;  // none: refused
  };
  // Some boundaries to keep: a group colour that does not read becomes hue 160, while a host's
  // falls back to that of bareHost, and a hue of -5 stays -5 without wrapping round. A font hash
  // needs both length and alphabet: 61 letters a and the three characters /.. make 64, yet the
  // record is refused. Names are checked against the fields they derive from, so a sound theme
  // under another id's digest is refused too.
  const std::vector<Case> cases{
      // Types and names.
      {"a host named with a lower-case UUID", recordOf("Host", "host-6b1f7a52-3c0d-4e8b-9a51-1d2c3b4a5f60", dated({})),
       std::nullopt},
      {"a group named host-", recordOf("HostGroup", kHostName, dated({{"name", text("lab")}})), std::nullopt},
      {"type host in lower case", recordOf("host", kHostName, dated({})), std::nullopt},
      {"the retired listing key", recordOf("ListingKey", "listing-x", {{"key", text(kEd)}}), std::nullopt},
      {"a host without its dates", recordOf("Host", kHostName, {{"created", date(kAt)}}), std::nullopt},
      {"a host whose date is a number", recordOf("Host", kHostName, {{"created", date(kAt)}, {"modified", kLater}}),
       std::nullopt},
      // Host defaults.
      {"a host with only its dates", recordOf("Host", kHostName, dated({})), SyncedItem(bareHost())},
      {"a host with a kind, connection, colour and port it cannot read",
       recordOf("Host", kHostName,
                dated({{"kind", text("Linux")},
                       {"connection", text("mosh")},
                       {"colour", text("blue")},
                       {"port", text("22")},
                       {"group", text("not a uuid")}})),
       SyncedItem(bareHost())},
      {"a telnet host of a known kind and hue",
       recordOf(
           "Host", kHostName,
           dated(
               {{"kind", text("nas")}, {"connection", text("telnet")}, {"colour", text("+7")}, {"port", integer(23)}})),
       SyncedItem(hostWith([](auto& h) {
         // The leading plus in +7 is accepted and gives hue 7. The port reads because it is an
         // integer; the text 22 in the case before leaves the port at its default.
         h.kind = hosts::HostKind::kNas;
         h.connection = hosts::HostConnection::kTelnet;
         h.colour = hosts::TileColour::ofHue(7);
         h.port = 23;
       }))},
      {"an empty serial device takes the line defaults",
       recordOf("Host", kHostName, dated({{"serialDevice", text("")}})),
       SyncedItem(hostWith([](auto& h) { h.serial = hosts::SerialSettings{}; }))},
      {"serial fields without a device are no serial settings",
       recordOf("Host", kHostName, dated({{"serialSpeed", integer(9600)}, {"serialDevice", integer(1)}})),
       SyncedItem(bareHost())},
      {"a cloud inventory without its machine is no origin",
       recordOf("Host", kHostName, dated({{"cloud", text(kGroupID.text())}, {"cloudName", text("web")}})),
       SyncedItem(bareHost())},
      {"a cloud origin with both its fields",
       recordOf("Host", kHostName, dated({{"cloud", text(kGroupID.text())}, {"cloudMachine", text("i-1")}})),
       SyncedItem(hostWith([](auto& h) {
         // An origin needs the machine beside the inventory's id: the case before has the id and a
         // name but no machine, and gets no origin. Here the absent fields read as empty texts and
         // false.
         h.cloud = hosts::CloudOrigin{kGroupID, "i-1", "", "", false};
       }))},
      // Group colours.
      {"a group without colour", recordOf("HostGroup", groupName, dated({{"name", text("lab")}})),
       SyncedItem(groupColoured(hosts::TileColour::ofHue(160)))},
      {"a group of a word", recordOf("HostGroup", groupName, dated({{"name", text("lab")}, {"colour", text("blue")}})),
       SyncedItem(groupColoured(hosts::TileColour::ofHue(160)))},
      {"a group of minus five",
       recordOf("HostGroup", groupName, dated({{"name", text("lab")}, {"colour", text("-5")}})),
       SyncedItem(groupColoured(hosts::TileColour::ofHue(-5)))},
      {"a gray group", recordOf("HostGroup", groupName, dated({{"name", text("lab")}, {"colour", text("gray")}})),
       SyncedItem(groupColoured(hosts::TileColour::grayColour()))},
      {"a group without name", recordOf("HostGroup", groupName, dated({})), std::nullopt},
      // Forwards, favourites and inventories.
      {"a forward without remote port", recordOf("Forward", forwardName, dated({{"host", text(kHostID.text())}})),
       std::nullopt},
      {"a forward to a host that is no UUID",
       recordOf("Forward", forwardName, dated({{"host", text("web")}, {"remotePort", integer(80)}})), std::nullopt},
      {"a forward without its start choice",
       recordOf("Forward", forwardName, dated({{"host", text(kHostID.text())}, {"remotePort", integer(80)}})),
       SyncedItem(hosts::SavedForward{kHostID, kHostID, 80, 0, "", true, Date{kAt}, Date{kLater}})},
      {"a favourite with a relative path",
       recordOf("Favourite", "favourite-" + kHostID.text(),
                dated({{"host", text(kHostID.text())}, {"path", text("var/log")}})),
       std::nullopt},
      {"an inventory of an unknown provider",
       recordOf("CloudInventory", "cloud-" + kHostID.text(),
                dated({{"provider", text("linode")}, {"group", text(kGroupID.text())}})),
       std::nullopt},
      {"an inventory without name",
       recordOf("CloudInventory", "cloud-" + kHostID.text(),
                dated({{"provider", text("aws")}, {"group", text(kGroupID.text())}})),
       SyncedItem(hosts::CloudInventory{
           kHostID, hosts::CloudProvider::kAws, "AWS", kGroupID, "", false, {}, {}, Date{kAt}, Date{kLater}})},
      // Records named by a digest of their own fields.
      {"keep-shells under another host's digest",
       recordOf("KeepShells", "keep-" + hexDigest("other"),
                {{"host", text("web")}, {"keep", true}, {"modified", date(kAt)}}),
       std::nullopt},
      {"a host key under another digest", recordOf("HostKey", keyName, {{"host", text("h2")}, {"key", text(kEd)}}),
       std::nullopt},
      {"an approval under another device's digest",
       recordOf("DeviceApproval", "approval-" + hexDigest("D2", "AAAA"),
                {{"device", text("D1")}, {"listingKey", text("AAAA")}, {"approved", date(kAt)}}),
       std::nullopt},
      {"an approval with an empty listing key",
       recordOf("DeviceApproval", "approval-" + hexDigest("D1", ""),
                {{"device", text("D1")}, {"listingKey", text("")}, {"approved", date(kAt)}}),
       std::nullopt},
      {"a theme under another id's digest",
       recordOf("Theme", "theme-" + hexDigest("other"),
                {{"id", text("t")}, {"themeFile", text("")}, {"modified", date(kAt)}}),
       std::nullopt},
      // Host keys.
      {"a host key trusted at a text",
       recordOf("HostKey", keyName,
                {{"host", text("h")}, {"key", text(kEd)}, {"trusted", text("yesterday")}, {"device", text("d")}}),
       SyncedItem::hostKey(TrustedKey{"h", kEd})},
      {"a host key trusted on no device",
       recordOf("HostKey", keyName, {{"host", text("h")}, {"key", text(kEd)}, {"trusted", date(kAt)}}),
       SyncedItem::hostKey(TrustedKey{"h", kEd}, KeyTrust{Date{kAt}, ""})},
      // Devices and member keys.
      {"a device whose login key is one word",
       recordOf("Device", deviceName,
                {{"device", text("D1")}, {"loginKey", text("AAAAC3Nza")}, {"modified", date(kAt)}}),
       SyncedItem(hosts::UserDevice{"D1", "", "", "", std::nullopt, "", Date{kAt}})},
      {"a device whose listing key holds a line feed",
       recordOf("Device", deviceName,
                {{"device", text("D1")},
                 {"listingKey", text(kEd + " x\nssh-rsa AAAA")},
                 {"loginKey", text(kEd + " me")},
                 {"modified", date(kAt)}}),
       SyncedItem(hosts::UserDevice{"D1", "", "", kEd + " me", std::nullopt, "", Date{kAt}})},
      {"an empty device",
       recordOf("Device", "device-" + hexDigest(""), {{"device", text("")}, {"modified", date(kAt)}}), std::nullopt},
      {"a member key", memberRecord(kEd), SyncedItem(member)},
      {"a member key with a comment", memberRecord(kEd + " desk"), std::nullopt},
      {"a member key with a line feed and options", memberRecord(kEd + "\ncommand=\"sh\" " + kEd), std::nullopt},
      {"a member key with a carriage return", memberRecord(kEd + "\r"), std::nullopt},
      {"a member key of an unknown type", memberRecord(keyLine("ssh-foo")), std::nullopt},
      {"a member key whose blob names another type", memberRecord(keyLine("ssh-ed25519", 'a', "ssh-rsa")),
       std::nullopt},
      {"a member key in loose base64", memberRecord(kEd.substr(0, kEd.size() - 1)), std::nullopt},
      {"a member listing key of three words", memberRecord(kEd, kEcdsa + " desk"), SyncedItem(member)},
      {"a member listing key with a tab", memberRecord(kEd, kEcdsa + "\t"), SyncedItem(member)},
      // Notification rules and push keys.
      {"rules with only their date", recordOf("PushRules", "push-rules", {{"modified", date(kAt)}}),
       SyncedItem(hosts::PushRules{true, true, true, 60, true, 15, Date{kAt}})},
      {"rules named otherwise", recordOf("PushRules", "push-rules-2", {{"modified", date(kAt)}}), std::nullopt},
      {"a push key without digest and writer",
       recordOf("PushHostKey", "pushkey-" + hexDigest("k1"),
                {{"keyID", text("k1")},
                 {"signPublic", text("s")},
                 {"device", text("D1")},
                 {"host", text("h")},
                 {"written", date(kAt)}}),
       SyncedItem(hosts::PushHostKey{"k1", "s", "D1", "h", "", "", Date{kAt}})},
      {"a push key for an empty host",
       recordOf("PushHostKey", "pushkey-" + hexDigest("k1"),
                {{"keyID", text("k1")},
                 {"signPublic", text("s")},
                 {"device", text("D1")},
                 {"host", text("")},
                 {"written", date(kAt)}}),
       std::nullopt},
      // Snippets and triggers.
      {"a snippet without text", recordOf("Snippet", "snippet-" + kHostID.text(), dated({})), std::nullopt},
      {"a snippet's hosts drop what does not read",
       recordOf(
           "Snippet", "snippet-" + kHostID.text(),
           dated({{"text", text("ls")},
                  {"hosts", TextList{"name:web", "id:nope", "name:", "host:x", "id:" + kGroupID.text(), "name:db"}}})),
       snippetHosts({snippets::SnippetHost::named("web"), snippets::SnippetHost::saved(kGroupID),
                     snippets::SnippetHost::named("db")})},
      {"a snippet's hosts that are no list",
       recordOf("Snippet", "snippet-" + kHostID.text(), dated({{"text", text("ls")}, {"hosts", text("name:web")}})),
       snippetHosts({})},
      {"a snippet placed at no number",
       recordOf("Snippet", "snippet-" + kHostID.text(), dated({{"text", text("ls")}, {"order", nan}})),
       snippetHosts({})},
      {"a host made at no time",
       recordOf("Host", kHostName,
                {{"created", date(std::numeric_limits<double>::quiet_NaN())}, {"modified", date(kLater)}}),
       std::nullopt},
      {"a device whose login key was made at no time",
       recordOf("Device", deviceName,
                {{"device", text("D1")},
                 {"loginKeyMade", date(std::numeric_limits<double>::infinity())},
                 {"modified", date(kAt)}}),
       SyncedItem(hosts::UserDevice{"D1", "", "", "", std::nullopt, "", Date{kAt}})},
      {"a trigger named trigger- alone", recordOf("Trigger", "trigger-", dated({{"pattern", text("x")}})),
       std::nullopt},
      {"a trigger without its actions", recordOf("Trigger", "trigger-t1", dated({{"pattern", text("x")}})),
       SyncedItem(triggers::Trigger{"t1", "", "x", true, true, kAt, kLater})},
      // Looks.
      {"looks named otherwise", recordOf("Looks", "looks-2", {}), std::nullopt},
      {"looks without a setting", recordOf("Looks", looksName, {}), SyncedItem(settings::Looks{})},
      {"a font without its date, ligatures of text, a spacing of the wrong type",
       recordOf("Looks", looksName,
                {{"font", text("Fira")},
                 {"ligatures", text("on")},
                 {"ligaturesSet", date(kAt)},
                 {"lineSpacing", integer(1)},
                 {"lineSpacingSet", date(kAt)},
                 {"darkTheme", text("dusk")},
                 {"darkThemeSet", date(kAt)}}),
       looksWith([](settings::Looks& l) {
         // One of four settings survives: font has no date beside it, ligatures is a text and
         // lineSpacing an integer. Each is dropped by itself, and darkTheme still reads.
         l.darkTheme = settings::LooksField<std::string>{"dusk", settings::Date{kAt}};
       })},
      {"spacing and contrast that are not finite",
       recordOf("Looks", looksName,
                {{"lineSpacing", nan},
                 {"lineSpacingSet", date(kAt)},
                 {"minimumContrast", inf},
                 {"minimumContrastSet", date(kAt)},
                 {"ligatures", false},
                 {"ligaturesSet", date(kLater)}}),
       looksWith([](settings::Looks& l) {
         // A dated false is a choice and is kept, unlike an absent field. The two numbers are
         // dropped although their dates are sound; a NaN kept in the item would also make it
         // unequal to itself and defeat the comparisons below.
         l.ligatures = settings::LooksField<bool>{false, settings::Date{kLater}};
       })},
      // Themes and fonts.
      {"an empty theme file",
       recordOf("Theme", "theme-" + hexDigest("t"),
                {{"id", text("t")}, {"themeFile", text("")}, {"modified", date(kAt)}}),
       SyncedItem(settings::SyncedTheme{"t", "", settings::Date{kAt}})},
      {"a font of a 63-character hash",
       recordOf("Font", "font-" + kFontHash.substr(1),
                {{"hash", text(kFontHash.substr(1))}, {"family", text("F")}, {"added", date(kAt)}}),
       std::nullopt},
      {"a font hash of 64 characters that are no digest",
       recordOf("Font", "font-" + std::string(61, 'a') + "/..",
                {{"hash", text(std::string(61, 'a') + "/..")}, {"family", text("F")}, {"added", date(kAt)}}),
       std::nullopt},
      {"a font hash in capitals",
       recordOf("Font", "font-" + std::string(64, 'A'),
                {{"hash", text(std::string(64, 'A'))}, {"family", text("F")}, {"added", date(kAt)}}),
       std::nullopt},
      {"a font named after another hash",
       recordOf("Font", "font-" + std::string(64, 'b'),
                {{"hash", text(kFontHash)}, {"family", text("F")}, {"added", date(kAt)}}),
       std::nullopt},
      {"a font with only what it needs",
       recordOf("Font", "font-" + kFontHash,
                {{"hash", text(kFontHash)}, {"family", text("F")}, {"added", date(kAt)}, {"file", text("x")}}),
       SyncedItem(settings::SyncedFont{kFontHash, "F", "", "", 0, settings::Date{kAt}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = SyncedItem::fromRecord(c.record);
    EXPECT_EQ(read, c.read);
    // What reads writes back as a record that reads the same.
    if (read) {
      // The second record holds what the item kept and nothing that was passed over, so it may
      // differ from the first, but the items must not. Zone and owner are arbitrary here, as they
      // are no part of the item.
      EXPECT_EQ(SyncedItem::fromRecord(read->record("Norvo", "o")), read);
    }
  }
}

// With a third argument, record() writes over an earlier record, whose fields stay unless they are
// removed. Defaults are expressed by leaving a field out, so one left behind would be read back as
// a setting the item no longer has.
TEST(SyncedRecord, WritingClearsWhatTheItemNoLongerHolds) {
  hosts::SavedHost telnet = bareHost();
  telnet.connection = hosts::HostConnection::kTelnet;
  EXPECT_EQ(*SyncedItem(telnet).record("Norvo", "o").get<std::string>("connection"), "telnet");
  const Record ssh = SyncedItem(bareHost()).record("Norvo", "o");
  EXPECT_EQ(ssh.field("connection"), nullptr);

  // Every optional of the full host gone: written over its old record,
  // nothing of them stays.
  const Record full = SyncedItem(fullHost()).record("Norvo", "o");
  const Record bare = SyncedItem(bareHost()).record("Norvo", "o", full);
  // The keys are listed by hand, so a new optional host field belongs here too. The comparison
  // after the loop would catch a leftover that still reads, but not one that the reader passes
  // over.
  for (const char* key : {"kind", "colour", "group", "cloud", "cloudMachine", "cloudName", "cloudUser", "cloudAdopted",
                          "connection", "serialDevice", "serialSpeed", "serialData", "serialParity", "serialStop",
                          "serialFlow", "through", "throughMachine"}) {
    EXPECT_EQ(bare.field(key), nullptr) << key;
  }
  EXPECT_EQ(SyncedItem::fromRecord(bare), SyncedItem(bareHost()));

  const Record looks = SyncedItem(fullLooks()).record("Norvo", "o");
  ASSERT_EQ(looks.fields().size(), 16u);
  const Record cleared = SyncedItem(settings::Looks{}).record("Norvo", "o", looks);
  EXPECT_TRUE(cleared.fields().empty());
  // Removals count as changes: no field is left, yet sixteen keys are named, two for each of the
  // eight settings. A save has to know them in order to take the fields off the service.
  EXPECT_EQ(cleared.changedKeys().size(), 16u);

  const TrustedKey key{"h", kEd};
  const Record marked = SyncedItem::hostKey(key, KeyTrust{Date{kAt}, "laptop"}).record("Norvo", "o");
  const Record unmarked = SyncedItem::hostKey(key).record("Norvo", "o", marked);
  EXPECT_EQ(unmarked.field("trusted"), nullptr);
  EXPECT_EQ(unmarked.field("device"), nullptr);
  EXPECT_TRUE(unmarked.changedKeys().contains("trusted"));

  // A record reused is kept as it is: its type and id are the ledger's.
  const Record reused("HostKey", RecordID{"kept-name", ZoneID{"team-x", "owner"}});
  // The zone Norvo and the owner o given here yield to the zone and name of the reused record.
  // With a newly computed name, saving would make a second record beside the kept one.
  const Record over = SyncedItem::hostKey(key).record("Norvo", "o", reused);
  EXPECT_EQ(over.id(), reused.id());

  hosts::CloudInventory inventory{
      kHostID, hosts::CloudProvider::kAws, "prod", kGroupID, "", false, {}, {}, Date{kAt}, Date{kLater}};
  // Empty lists are written as no field at all. The last check of the test shows the way back: an
  // absent hosts field reads as an empty list.
  const Record noRegions = SyncedItem(inventory).record("Norvo", "o");
  EXPECT_EQ(noRegions.field("regions"), nullptr);
  EXPECT_EQ(noRegions.field("removed"), nullptr);
  const Record noHosts = SyncedItem(snippetFor({})).record("Norvo", "o");
  EXPECT_EQ(noHosts.field("hosts"), nullptr);
  EXPECT_EQ(SyncedItem::fromRecord(noHosts)->as<snippets::Snippet>()->hosts.size(), 0u);
}

// Runs the command through the shell and collects its standard output. The exit status is lost
// when pclose runs as the deleter, and error output is not collected, so a failing command shows
// as short or empty text and callers have to check the text itself. A unique_ptr skips its deleter
// on null, so a failed popen does not reach pclose.
std::string commandOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return {};
  std::string out;
  // Longer output takes several reads, at least three for 10,000 bytes. Appending by count keeps
  // zero bytes, and a count of zero, at the end or on an error, ends the loop.
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Read as unsigned char because a plain char may be negative from 0x80 up, and shifting that
  // would index before the table. The byte 0xc3 gives c and then 3.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0f]);
  }
  return out;
}

// Two devices that computed different names for one item would make two records of it, so the
// digest is held against outside implementations and not just against itself. The test fails where
// sha256sum or python3 is not installed.
TEST(SyncedRecord, NamesAgreeWithOtherDigests) {
  const TrustedKey key{"[build.example.org]:2222", kEd};
  // The shell's printf turns \n in its format into a line feed, so the digest covers host, line
  // feed and key, with no line feed at the end. The single quotes keep brackets and spaces intact,
  // which works because neither text contains a quote.
  const std::string sum = commandOutput("printf '%s\\n%s' '" + key.host + "' '" + key.key + "' | sha256sum");
  ASSERT_GE(sum.size(), 64u) << "sha256sum gave: " << sum;
  EXPECT_EQ(SyncedItem::hostKey(key).recordName(), "key-" + sum.substr(0, 64));

  // Texts beyond ASCII, each as hexadecimal bytes on its own line, digested
  // by Python; two texts joined by a line feed where a comma parts them.
  const std::vector<std::pair<std::string, std::string>> texts{
      {"", ""},           {"Zürich", ""},  {"東京のホスト", ""},
      {"emoji 🦀", ""}, {"e\u0301", ""}, {"router", "ssh-ed25519 AAAA é"},
      {"", "x"}};
  base::testing::TempDir dir("synced-record");
  std::string lines;
  // Hexadecimal keeps the file plain ASCII, so Python's text decoding cannot alter the bytes.
  // Zürich becomes 5ac3bc72696368. The pair of empty texts becomes an empty line, which splits
  // into one empty part, and the pair of nothing and x becomes ,78, whose digest covers a line
  // feed and x.
  for (const auto& [a, b] : texts) lines += hexOf(a) + (b.empty() ? "" : "," + hexOf(b)) + "\n";
  const std::string input = dir.write("texts", lines);
  const std::string script =
      "import hashlib,sys\n"
      "for line in open(sys.argv[1]):\n"
      "    parts=[bytes.fromhex(p) for p in line.rstrip('\\n').split(',')]\n"
      "    print(hashlib.sha256(b'\\n'.join(parts)).hexdigest())\n";
  const std::string scriptPath = dir.write("digest.py", script);
  const std::string out = commandOutput("python3 '" + scriptPath + "' '" + input + "'");
  std::istringstream digests(out);
  for (const auto& [a, b] : texts) {
    std::string expected;
    ASSERT_TRUE(std::getline(digests, expected)) << "python3 gave: " << out;
    // An empty second text means one text alone, matching the line written without a comma. The e
    // with a combining accent is digested as its own three bytes and not merged into é first.
    const std::string ours = b.empty() ? hexDigest(a) : hexDigest(a, b);
    EXPECT_EQ(ours, expected) << a << " / " << b;
  }
}

TEST(SyncedRecord, KeyWordsAndColourTexts) {
  struct KeyCase {
    std::string text;
    std::size_t words;
  };
  // A count of 0 means the line is refused or empty. substr(0, 11) is the type alone and
  // substr(12) the base64 after the space. Spaces around the line are ignored, but a tab or
  // another control character refuses it, even in the comment, while é passes. The base64 of abc
  // decodes to three bytes, fewer than one length needs. A blob naming ssh-rsa-x under ssh-rsa is
  // refused, so a matching prefix is not enough.
  const std::vector<KeyCase> keys{
      {kEd, 2},
      {"  " + kEd + "  ", 2},
      {kEd + " a b", 4},
      {kEcdsa + " desk@norvo", 3},
      {"", 0},
      {kEd.substr(0, 11), 0},
      {"ssh-ed25519\t" + kEd.substr(12), 0},
      {kEd + "\n", 0},
      {kEd + " \x7f", 0},
      {kEd + " \xc2\x85", 0},  // NEL, a C1 control
      {kEd + " caf\xc3\xa9", 3},
      {"SSH-ED25519 " + kEd.substr(12), 0},
      {keyLine("ssh-rsa", 'r', "ssh-rsa-x"), 0},
      {keyLine("sk-ssh-ed25519@openssh.com"), 2},
      {"ssh-ed25519 " + base::encodeBase64("abc"), 0},
  };
  for (const KeyCase& c : keys) EXPECT_EQ(soundKeyWords(c.text), c.words) << c.text;

  struct ColourCase {
    std::string text;
    std::optional<hosts::TileColour> colour;
  };
  // A colour is the word gray in lower case or a whole decimal number that fits 64 signed bits:
  // 9223372036854775807 reads, and one more gives none. The text must be used up to its end, so a
  // trailing space, 1.5 and 0x10 do not read.
  const std::vector<ColourCase> colours{
      {"gray", hosts::TileColour::grayColour()},
      {"160", hosts::TileColour::ofHue(160)},
      {"-5", hosts::TileColour::ofHue(-5)},
      {"+5", hosts::TileColour::ofHue(5)},
      {"9223372036854775807", hosts::TileColour::ofHue(INT64_MAX)},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"5 ", std::nullopt},
      {"0x10", std::nullopt},
      {"Gray", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const ColourCase& c : colours) {
    EXPECT_EQ(tileColourFromRecordText(c.text), c.colour) << c.text;
    // Hue 5 holds no trace of a plus sign, so +5 cannot come back as it was written. For the other
    // texts that read, writing is the exact inverse.
    if (c.colour && c.text != "+5") {
      EXPECT_EQ(recordText(*c.colour), c.text);
    }
  }
}

// ---- through the service ----------------------------------------------

class SyncedRecordService : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so records and shares do not carry over from one
  // test to the next. The second account is there for the sharing test.
  void SetUp() override {
    alice = cloud.addUser({"Alice", "Ames"}, "alice@example.org");
    bob = cloud.addUser({"Bob", "Bell"}, "bob@example.org");
    aliceDevice = cloud.device(alice.userID);
    bobDevice = cloud.device(bob.userID);
    aliceDB = aliceDevice->privateDatabase();
  }

  void makeZone(const std::string& name) {
    auto made = aliceDB->modifyZones({ZoneID{name}}, {});
    // ASSERT returns from makeZone alone. The calling test goes on after a failure and meets it
    // again when it saves into the zone.
    ASSERT_TRUE(made.has_value()) << made.error().text();
  }


 public:
  // Static and public because everyKindThrough, a free function, uses it as well. Failures are
  // recorded without stopping the test, and the result holds just the records that were saved, so
  // callers compare its size with what they sent.
  static std::vector<Record> saveAll(clouddb::CloudDatabase& db, const std::vector<Record>& records) {
    // Under this policy a record already on the service has to be written over its present
    // version. That is why the tests hand a fetched or restored record to record() when they
    // change one.
    auto out = db.modifyRecords(records, {}, clouddb::SavePolicy::ifServerRecordUnchanged, true);
    EXPECT_TRUE(out.has_value()) << out.error().text();
    std::vector<Record> saved;
    if (!out) return saved;
    for (const auto& r : out->saved) {
      EXPECT_TRUE(r.result.has_value()) << r.id.name << ": " << r.result.error().text();
      // Keeps the record as the service returned it, not as it was sent. Later steps need what the
      // service added: the system fields to archive and, for a share, its url.
      if (r.result) saved.push_back(*r.result);
    }
    return saved;
  }

 protected:
  // A failed request and a record without a result both come back as none, so callers cannot tell
  // them apart. One id is asked for, hence index 0.
  static std::optional<Record> fetch(clouddb::CloudDatabase& db, const RecordID& recordID) {
    auto out = db.records({recordID});
    if (!out || !out->at(0).result) return std::nullopt;
    return *out->at(0).result;
  }

  // Declared first and so destroyed last, after the devices and databases obtained from it. Keep
  // it above them.
  clouddb::FakeCloud cloud;
  clouddb::UserIdentity alice;
  clouddb::UserIdentity bob;
  std::shared_ptr<clouddb::CloudContainer> aliceDevice;
  std::shared_ptr<clouddb::CloudContainer> bobDevice;
  std::shared_ptr<clouddb::CloudDatabase> aliceDB;
};

// Saves every kind through `writer` and reads each zone whole through
// `reader`, another device of the same account: each reads back equal,
// dates to the last bit. The records the first zone's save returned.
std::vector<Record> everyKindThrough(clouddb::CloudDatabase& writer, clouddb::CloudDatabase& reader,
                                     const std::string& publisher) {
  // Versions of one record go to zones of their own: the first zone holds
  // every kind with its optional members set.
  std::vector<std::map<std::string, SyncedItem>> zones;
  // Each sample goes to the first zone without a record of its name, and a new zone is opened if
  // there is none. The first host key for [build]:2222 lands in zone 0 and the second in zone 1,
  // while theme-2, with a name of its own, joins theme-1 in zone 0.
  for (const SyncedItem& item : everyKindOfRecord()) {
    auto zone = std::find_if(zones.begin(), zones.end(), [&](const auto& z) { return !z.contains(item.recordName()); });
    // Growing the vector may invalidate earlier iterators, so the one that emplace returns takes
    // the place of the search result.
    if (zone == zones.end()) zone = zones.emplace(zones.end());
    zone->emplace(item.recordName(), item);
  }
  std::vector<Record> saved;
  for (std::size_t i = 0; i < zones.size(); ++i) {
    const ZoneID zone{"Norvo-" + std::to_string(i)};
    auto made = writer.modifyZones({zone}, {});
    EXPECT_TRUE(made.has_value()) << made.error().text();
    std::vector<Record> records;
    for (const auto& [name, item] : zones[i]) records.push_back(item.record(zone.name, zone.owner));
    std::vector<Record> zoneSaved = SyncedRecordService::saveAll(writer, records);
    EXPECT_EQ(zoneSaved.size(), zones[i].size());
    if (i == 0) saved = std::move(zoneSaved);

    // A whole zone read again asks for exactly the record fields.
    std::vector<std::string> keys(SyncedItem::kRecordFields.begin(), SyncedItem::kRecordFields.end());
    auto changes = reader.recordZoneChanges(zone, std::nullopt, keys);
    // ASSERT macros return without a value and do not compile in a function that returns a vector.
    // ADD_FAILURE with continue also lets the remaining zones be checked.
    if (!changes) {
      ADD_FAILURE() << changes.error().text();
      continue;
    }
    EXPECT_EQ(changes->modifications.size(), zones[i].size());
    for (const Record& fetched : changes->modifications) {
      SCOPED_TRACE(fetched.id().name);
      const auto read = SyncedItem::fromRecord(fetched);
      if (!read) {
        ADD_FAILURE() << "unreadable";
        continue;
      }
      // The samples have no publisher and the member keys read here do, yet both must be equal, so
      // comparing items leaves the publisher out. It therefore gets a check of its own below.
      EXPECT_EQ(*read, zones[i].at(fetched.id().name));
      // A member key read from the service knows who published it.
      if (const auto* member = read->as<hosts::TeamMemberKey>()) {
        EXPECT_EQ(member->publisher, publisher);
      }
    }
  }
  return saved;
}

TEST_F(SyncedRecordService, EveryKindSavedAndFetchedReadsBackEqual) {
  const std::vector<Record> saved =
      everyKindThrough(*aliceDB, *cloud.device(alice.userID)->privateDatabase(), alice.userID);
  ASSERT_FALSE(saved.empty());
  const ZoneID zone{"Norvo-0"};

  // The next version written over the kept system fields replaces the
  // last: the host key loses its mark on the service too.
  const TrustedKey key{"[build]:2222", kEd};
  const auto kept = std::find_if(saved.begin(), saved.end(),
                                 [&](const Record& r) { return r.id().name == SyncedItem::hostKey(key).recordName(); });
  ASSERT_NE(kept, saved.end());
  // Archiving keeps the system fields and drops the others. The restored record still identifies
  // the version on the service, so the save passes ifServerRecordUnchanged, but it has no fields
  // to compare with.
  const auto base = recordFromSystemFields(archiveSystemFields(*kept));
  ASSERT_TRUE(base.has_value());
  EXPECT_TRUE(base->fields().empty());
  // The base does not show that a trust mark exists, so the writer cannot rely on finding trusted
  // there before removing it; the removal has to reach the service all the same. The proof is the
  // fetch that follows, not the local record.
  const Record next = SyncedItem::hostKey(key).record(zone.name, zone.owner, *base);
  ASSERT_EQ(saveAll(*aliceDB, {next}).size(), 1u);
  const auto after = fetch(*aliceDB, next.id());
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->field("trusted"), nullptr);
  EXPECT_EQ(SyncedItem::fromRecord(*after), SyncedItem::hostKey(key));
  // Damaged system fields give no base record.
  clouddb::Bytes damaged = archiveSystemFields(*kept);
  damaged.resize(damaged.size() / 2);
  EXPECT_EQ(recordFromSystemFields(damaged), std::nullopt);
}

TEST_F(SyncedRecordService, MemberKeyChangedByAnotherAccountHasNoPublisher) {
  // Alice shares a team zone with Bob, who may write it.
  makeZone("team-1");
  Record share = Record::zoneShare(ZoneID{"team-1"}, "Team");
  clouddb::Participant invite;
  invite.identity.email = "bob@example.org";
  invite.permission = clouddb::SharePermission::readWrite;
  share.share()->participants.push_back(invite);
  const std::vector<Record> shared = saveAll(*aliceDB, {share});
  ASSERT_EQ(shared.size(), 1u);
  auto metadata = bobDevice->shareMetadata(shared[0].share()->url);
  ASSERT_TRUE(metadata.has_value());
  ASSERT_TRUE(bobDevice->accept(*metadata).has_value());
  // Bob has to use the zone id from the metadata. ZoneID with the name team-1 alone leaves the
  // owner at its default, which is how Alice names her own zone. The loop at the end picks the id
  // that suits each database.
  const ZoneID bobsView = metadata->zone;

  const hosts::TeamMemberKey changedByBob{"D1", "desk", kEd, "", Date{kAt}, std::nullopt};
  const hosts::TeamMemberKey keptByAlice{"D2", "laptop", kEcdsa, "", Date{kAt}, std::nullopt};
  // Alice creates both keys, so what sets them apart later is who changed each one last.
  ASSERT_EQ(saveAll(*aliceDB, {SyncedItem(changedByBob).record("team-1", std::string(clouddb::kDefaultOwner)),
                               SyncedItem(keptByAlice).record("team-1", std::string(clouddb::kDefaultOwner))})
                .size(),
            2u);

  // Bob changes the first key's name over the record he fetched.
  auto bobDB = bobDevice->sharedDatabase();
  const RecordID first{SyncedItem(changedByBob).recordName(), bobsView};
  const auto fetched = fetch(*bobDB, first);
  ASSERT_TRUE(fetched.has_value());
  hosts::TeamMemberKey renamed = changedByBob;
  renamed.deviceName = "desk (Bob)";
  ASSERT_EQ(saveAll(*bobDB, {SyncedItem(renamed).record(bobsView.name, bobsView.owner, *fetched)}).size(), 1u);

  // Alice changes the second herself.
  const RecordID second{SyncedItem(keptByAlice).recordName(), ZoneID{"team-1"}};
  const auto own = fetch(*aliceDB, second);
  ASSERT_TRUE(own.has_value());
  // The counter-check: a key changed after it was made keeps its publisher when the same account
  // did both.
  hosts::TeamMemberKey moved = keptByAlice;
  moved.modified = Date{kLater};
  ASSERT_EQ(saveAll(*aliceDB, {SyncedItem(moved).record("team-1", std::string(clouddb::kDefaultOwner), *own)}).size(),
            1u);

  for (auto* db : {aliceDB.get(), bobDB.get()}) {
    const ZoneID zone = db == aliceDB.get() ? ZoneID{"team-1"} : bobsView;
    const auto byBob = fetch(*db, RecordID{first.name, zone});
    const auto byAlice = fetch(*db, RecordID{second.name, zone});
    ASSERT_TRUE(byBob && byAlice);
    const auto bobsKey = SyncedItem::fromRecord(*byBob);
    const auto alicesKey = SyncedItem::fromRecord(*byAlice);
    ASSERT_TRUE(bobsKey && alicesKey);
    EXPECT_EQ(*bobsKey, SyncedItem(renamed));
    // Made by Alice and last changed by Bob, the key is put down to neither of them, and the
    // publisher is none. The record still reads in full, with Bob's new name in it, through either
    // database.
    EXPECT_EQ(bobsKey->as<hosts::TeamMemberKey>()->publisher, std::nullopt);
    EXPECT_EQ(*alicesKey, SyncedItem(moved));
    EXPECT_EQ(alicesKey->as<hosts::TeamMemberKey>()->publisher, alice.userID);
  }
}

// The same through the real norvo-server: one device writes, another device
// of the account reads.
TEST(SyncedRecordRealService, EveryKindSavedAndReadByAnotherDeviceReadsBackEqual) {
  // Other tests may use the same server, so the account gets a unique name; otherwise zones such
  // as Norvo-0 could already hold records from elsewhere.
  auto& server = testing::sharedServer();
  const std::string account = server::testing::uniqueAccountName("kinds");
  const std::string code = server.addUser(account, account + "@example.org");
  ASSERT_FALSE(code.empty());
  server::testing::SignedInDevice writer, reader;
  ASSERT_TRUE(writer.signIn(server, code, "writer"));
  // The first code signs in one device. The second enters with a code issued by the signed-in
  // writer, which puts both into the same account, so the writer has to sign in first.
  auto enrol = writer.accounts->enrolmentCode();
  ASSERT_TRUE(enrol) << enrol.error().text();
  ASSERT_TRUE(reader.signIn(server, *enrol, "reader"));
  // The id is asked of the service after signing in and then serves as the expected publisher of
  // the member keys.
  const auto me = writer.container()->currentUser();
  ASSERT_TRUE(me) << me.error().text();
  // everyKindThrough reports mismatches itself. The check on its result adds that the first zone's
  // save returned at least one record.
  EXPECT_FALSE(everyKindThrough(*writer.container()->privateDatabase(), *reader.container()->privateDatabase(),
                                me->userID)
                   .empty());
}

}  // namespace
}  // namespace norvo::sync
