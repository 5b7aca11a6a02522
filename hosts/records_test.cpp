// The records' own derived values and the text comparison they share.
#include <gtest/gtest.h>

#include "hosts/destination.h"
#include "hosts/host_book.h"
#include "hosts/text.h"

namespace norvo::hosts {
namespace {

// Leaves every field but user, address and port at its default, so the cases below rest on a new
// SavedHost being an SSH host.
SavedHost sshHost(std::string user, std::string address, std::int64_t port) {
  SavedHost h;
  h.user = std::move(user);
  h.address = std::move(address);
  h.port = port;
  return h;
}

// U+00E9 is one scalar value and e with U+0301 is two, so the spellings differ byte for byte yet
// have to count as one text.
TEST(Text, ComparesComposedFormsByScalarValue) {
  EXPECT_TRUE(sameText("caf\u00e9", "cafe\u0301"));
  EXPECT_FALSE(sameText("cafe", "caf\u00e9"));
  EXPECT_EQ(compareText("cafe\u0301", "caf\u00e9"), 0);
  EXPECT_LT(compareText("Mac", "alpha"), 0) << "upper case sorts first by scalar value";
  EXPECT_LT(compareText("Z", "\u00c5"), 0);
  // Composition has to come before the comparison: uncomposed, the text begins with A, U+0041, and
  // would sort before B, U+0042.
  EXPECT_GT(compareText("A\u030a", "B"), 0) << "A and a combining ring compose to U+00C5, after B";
}

TEST(Text, TrimsSpacesAndTabsOnly) {
  EXPECT_EQ(trimSpacesAndTabs(" \t bastion \t"), "bastion");
  EXPECT_EQ(trimSpacesAndTabs("\nhost\n"), "\nhost\n");
  EXPECT_EQ(trimSpacesAndTabs("  "), "");
}

// Ports 0 and 22 both leave the port out, so a host saved without a port shares its key with one
// saved with 22. Brackets are added only where a port follows an address with colons, and never a
// second pair.
TEST(DestinationKey, FormsUserHostAndPort) {
  struct Case {
    std::string user, host;
    std::int64_t port;
    std::string key;
  } cases[] = {
      {"pi", "kiosk", 2222, "pi@kiosk:2222"},
      {"pi", "kiosk", 22, "pi@kiosk"},
      {"", "router", 0, "router"},
      {"", "fe80::1", 2222, "[fe80::1]:2222"},
      {"root", "fe80::1", 22, "root@fe80::1"},
      {"", "[fe80::1]", 2222, "[fe80::1]:2222"},
  };
  for (const Case& c : cases) EXPECT_EQ(destinationKey(c.user, c.host, c.port), c.key) << c.host;
  // Without the brackets both sides would be fe80::1:2222, and two different machines would share
  // one key.
  EXPECT_NE(destinationKey("", "fe80::1:2222", 0), destinationKey("", "fe80::1", 2222));
}

TEST(SavedHost, AddressTextAndTitle) {
  SavedHost telnet = sshHost("U", "A", 23);
  telnet.connection = HostConnection::kTelnet;
  SavedHost telnet2323 = telnet;
  telnet2323.port = 2323;
  SavedHost serial;
  serial.connection = HostConnection::kSerial;
  serial.address = "ignored";
  SavedHost serialWithDevice = serial;
  serialWithDevice.serial = SerialSettings{};
  serialWithDevice.serial->device = " /dev/ttyUSB0 ";
  SavedHost blankLabel = sshHost("U", "A", 22);
  blankLabel.label = "   ";
  SavedHost labelled = sshHost("U", "A", 22);
  labelled.label = " \tweb ";

  // The title is the trimmed label, else the address text, else New Host. SSH drops port 22 and
  // Telnet port 23, and Telnet shows no user. A blank address empties the whole text, since a user
  // and port alone name no host.
  struct Case {
    const char* name;
    SavedHost host;
    std::string address, title;
  } cases[] = {
      {"ssh with port", sshHost("U", "A", 2222), "U@A:2222", "U@A:2222"},
      {"ssh port 22", sshHost("U", "A", 22), "U@A", "U@A"},
      {"ssh port 0", sshHost(" U ", " A ", 0), "U@A", "U@A"},
      {"ssh no user", sshHost("", "A", 0), "A", "A"},
      {"empty address hides user and port", sshHost("U", "  ", 2222), "", "New Host"},
      {"telnet default port", telnet, "A", "A"},
      {"telnet other port", telnet2323, "A:2323", "A:2323"},
      {"an IPv6 address stands apart from its port", sshHost("U", "::1", 2222), "U@[::1]:2222", "U@[::1]:2222"},
      {"an IPv6 address on port 22", sshHost("U", "::1", 22), "U@::1", "U@::1"},
      {"serial without settings", serial, "", "New Host"},
      {"serial device", serialWithDevice, "/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"label of spaces", blankLabel, "U@A", "U@A"},
      {"label trimmed", labelled, "U@A", "web"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.host.addressText(), c.address) << c.name;
    EXPECT_EQ(c.host.title(), c.title) << c.name;
  }
}

// A kind set on the host wins, then the platform, then the system: Linux with router shows a
// router, while Linux with database stays Linux. The tile takes the host's own colour if set, else
// that of the shown kind, so setting the kind to database moves the hue from 242 to 334.
TEST(SavedHost, KindAndTileColour) {
  struct Case {
    std::string system, platform;
    std::optional<HostKind> kind;
    std::optional<TileColour> colour;
    HostKind shown;
    TileColour tile;
  } cases[] = {
      {"Linux", "router", {}, {}, HostKind::kRouter, TileColour::ofHue(56)},
      {"Linux", "database", {}, {}, HostKind::kLinux, TileColour::ofHue(242)},
      {"Darwin", "", {}, {}, HostKind::kMacOS, TileColour::grayColour()},
      {"", "", {}, {}, HostKind::kOther, TileColour::ofHue(311)},
      {"Linux", "", HostKind::kDatabase, {}, HostKind::kDatabase, TileColour::ofHue(334)},
      {"Linux", "", {}, TileColour::ofHue(160), HostKind::kLinux, TileColour::ofHue(160)},
      {"FreeBSD", "cloud", {}, {}, HostKind::kCloud, TileColour::ofHue(219)},
  };
  for (const Case& c : cases) {
    SavedHost h;
    h.system = c.system;
    h.platform = c.platform;
    h.kind = c.kind;
    h.colour = c.colour;
    EXPECT_EQ(h.shownKind(), c.shown) << c.system << "/" << c.platform;
    EXPECT_EQ(h.tileColour(), c.tile) << c.system << "/" << c.platform;
  }
  EXPECT_EQ(SeenSystem({"Linux", "nas", "", ""}).kind(), HostKind::kNas);
  EXPECT_EQ(guessKind("linux"), std::nullopt);
}

// A serial host needs a device that is not blank and no address; an SSH host needs an address that
// is not blank and a port from 0 to 65535, where 0 means that none was given.
TEST(SavedHost, CompletenessAndTelnetPort) {
  SavedHost blankDevice;
  blankDevice.connection = HostConnection::kSerial;
  blankDevice.address = "a";
  blankDevice.serial = SerialSettings{};
  blankDevice.serial->device = " \t";
  SavedHost device = blankDevice;
  device.serial->device = "/dev/ttyS0";
  device.address = "";
  EXPECT_FALSE(blankDevice.isComplete());
  EXPECT_TRUE(device.isComplete());
  EXPECT_TRUE(sshHost("", "a", 65535).isComplete());
  EXPECT_FALSE(sshHost("", "a", 65536).isComplete());
  EXPECT_FALSE(sshHost("", "a", -1).isComplete());
  EXPECT_FALSE(sshHost("u", " ", 22).isComplete());
  EXPECT_EQ(sshHost("", "a", 0).telnetPort(), 23);
  EXPECT_EQ(sshHost("", "a", 2323).telnetPort(), 2323);
}

// The framing is data bits, the parity's letter and stop bits, so 7, even and 2 give 7E2. A parity
// without a known letter shows as a question mark instead of passing for another.
TEST(SerialSettings, FramingAndConsoleArguments) {
  SerialSettings s;
  EXPECT_EQ(s.framing(), "8N1");
  s.parity = "mark";
  EXPECT_EQ(s.framing(), "8?1");
  s = SerialSettings{"/dev/tty USB", 9600, 7, "even", 2, "rts/cts"};
  EXPECT_EQ(s.framing(), "7E2");
  EXPECT_EQ(s.consoleArguments(),
            (std::vector<std::string>{"serial", "--speed", "9600", "--data", "7", "--parity", "even", "--stop", "2",
                                      "--flow", "rts/cts", "/dev/tty USB"}));
}

// Settings that reach a program as arguments are checked first, and the
// device is trimmed.
TEST(SerialSettings, ProblemsAreFoundBeforeAConsoleOpens) {
  // Starts from sound settings and changes one thing, so a failing case has a single cause.
  const auto with = [](auto change) {
    SerialSettings s{"/dev/ttyUSB0", 115200, 8, "none", 1, "none"};
    change(s);
    return s;
  };
  // The device, once trimmed, must lie under /dev without climbing out through .. and without a
  // line break. A value that looks like an option is refused, as the program could read it as one.
  // kMaxSpeed itself is accepted, one more is not.
  const struct {
    const char* name;
    SerialSettings settings;
    bool sound;
  } cases[] = {
      {"sound", with([](SerialSettings&) {}), true},
      {"blanks around the device", with([](SerialSettings& s) { s.device = " \t/dev/ttyUSB0 "; }), true},
      {"no device", with([](SerialSettings& s) { s.device = "  "; }), false},
      {"outside /dev", with([](SerialSettings& s) { s.device = "/etc/passwd"; }), false},
      {"an option", with([](SerialSettings& s) { s.device = "--speed"; }), false},
      {"up and out", with([](SerialSettings& s) { s.device = "/dev/../etc/shadow"; }), false},
      {"a line break", with([](SerialSettings& s) { s.device = "/dev/tty\nUSB0"; }), false},
      {"no speed", with([](SerialSettings& s) { s.speed = 0; }), false},
      {"beyond the fastest", with([](SerialSettings& s) { s.speed = SerialSettings::kMaxSpeed + 1; }), false},
      {"the fastest", with([](SerialSettings& s) { s.speed = SerialSettings::kMaxSpeed; }), true},
      {"nine data bits", with([](SerialSettings& s) { s.dataBits = 9; }), false},
      {"three stop bits", with([](SerialSettings& s) { s.stopBits = 3; }), false},
      {"mark parity", with([](SerialSettings& s) { s.parity = "mark"; }), false},
      {"an option as flow", with([](SerialSettings& s) { s.flow = "--device=/dev/mem"; }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(!c.settings.problem(), c.sound) << c.name;
  // Index 1 is the case with blanks around the device, so a case added before it would shift this
  // check.
  EXPECT_EQ(cases[1].settings.consoleArguments().back(), "/dev/ttyUSB0");
}

TEST(ForwardsAndFavourites, DerivedValues) {
  // The name is the last part of the path that is not empty: trailing and doubled slashes are
  // passed over, and a path with no such part is named /.
  struct Fav {
    std::string path, name;
  } favs[] = {{"/srv/www/", "www"}, {"/", "/"}, {"", "/"}, {"a//b", "b"}, {"//", "/"}, {"tmp", "tmp"}};
  for (const Fav& f : favs) {
    SavedFavourite fav;
    fav.path = f.path;
    EXPECT_EQ(fav.name(), f.name) << f.path;
  }

  // Only a local port of 0 means the same port as the remote one; -1 is taken as given and makes
  // the forward invalid. At the upper end 65535 passes and 65536 fails.
  struct Fwd {
    std::int64_t remote, local, effective;
    bool valid;
  } fwds[] = {{8080, 0, 8080, true}, {8080, 9000, 9000, true}, {0, 0, 0, false},
              {65536, 0, 65536, false}, {22, -1, -1, false}, {22, 65535, 65535, true}};
  for (const Fwd& f : fwds) {
    SavedForward fw;
    fw.remotePort = f.remote;
    fw.localPort = f.local;
    EXPECT_EQ(fw.effectiveLocalPort(), f.effective);
    EXPECT_EQ(fw.isValid(), f.valid) << f.remote << "/" << f.local;
  }
}

// The body is the second word, with only spaces as separators. Runs of spaces and leading ones are
// skipped, but a tab joins its neighbours into one word, which makes comment the second word of
// the fourth case.
TEST(KeyBody, SplitsAtSpacesOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> body;
  } cases[] = {
      {"ssh-ed25519  AAAAC3  me@mac", "AAAAC3"},
      {"AAAAC3", std::nullopt},
      {"", std::nullopt},
      {"ssh-ed25519\tAAAAC3 comment", "comment"},
      {"  ssh-rsa AAAAB3", "AAAAB3"},
  };
  for (const Case& c : cases) EXPECT_EQ(keyBlob(c.text), c.body) << c.text;
  UserDevice d;
  d.listingKey = "t LIST";
  d.loginKey = "t LOGIN";
  EXPECT_EQ(d.keyBlobs(), (std::vector<std::string>{"LOGIN", "LIST"}));
  d.loginKey = "";
  EXPECT_EQ(d.keyBlobs(), (std::vector<std::string>{"LIST"}));
  TeamMemberKey member;
  member.key = "one";
  member.listingKey = "t  two ";
  // A lone word has no body, which the member's accessor reports as an empty string.
  EXPECT_EQ(member.keyBlob(), "");
  EXPECT_EQ(member.listingKeyBlob(), "two");
}

TEST(PushRules, DefaultsAndDateFreeComparison) {
  const PushRules d = PushRules::defaults();
  EXPECT_TRUE(d.needsYou && d.finished && d.fromPrograms && d.holdWhileLooking);
  EXPECT_EQ(d.commandSeconds, 60);
  EXPECT_EQ(d.macAwayMinutes, 15);
  EXPECT_EQ(d.modified, Date::distantPast());
  PushRules later = d;
  later.modified = Date{5};
  EXPECT_TRUE(d.sameIgnoringDate(later));
  EXPECT_NE(d, later);
  later.macAwayMinutes = 30;
  EXPECT_FALSE(d.sameIgnoringDate(later));
}

TEST(Teams, PeopleAndNames) {
  using Person = TeamShare::Person;
  using Role = TeamShare::Role;
  EXPECT_EQ(Person({"", "", Role::kOwner, true, ""}).displayName(), "someone");
  EXPECT_EQ(Person({"", "a@b.c", Role::kOwner, true, ""}).displayName(), "a@b.c");
  EXPECT_EQ(Person({"Ann", "a@b.c", Role::kOwner, true, ""}).displayName(), "Ann");

  // u1 lacks both owner texts, u2 lacks only the contact and u3 is a viewer, so filling must touch
  // two fields, one field and none.
  TeamShare share{Role::kEditor,
                  {{"", "", Role::kOwner, true, "u1"},
                   {"Named", "", Role::kOwner, true, "u2"},
                   {"", "", Role::kViewer, true, "u3"}},
                  false};
  TeamShare filled = share.fillingOwner("Olga", "olga@x");
  EXPECT_EQ(filled.people[0].name, "Olga");
  EXPECT_EQ(filled.people[0].contact, "olga@x");
  EXPECT_EQ(filled.people[1].name, "Named");
  EXPECT_EQ(filled.people[1].contact, "olga@x");
  EXPECT_EQ(filled.people[2], share.people[2]);

  // u3 appears twice. The first match ends the search even though its name is empty, so Late is
  // never used, while the contact is taken.
  const std::vector<Person> earlier{{"", "old@x", Role::kViewer, true, "u3"},
                                    {"Late", "", Role::kViewer, true, "u3"},
                                    {"Own", "own@x", Role::kOwner, true, "u1"}};
  TeamShare kept = share.keepingNames(&earlier);
  EXPECT_EQ(kept.people[2].name, "") << "only the first earlier match counts";
  EXPECT_EQ(kept.people[2].contact, "old@x");
  EXPECT_EQ(kept.people[0].name, "Own");
  EXPECT_EQ(share.keepingNames(nullptr), share);
}

TEST(Teams, PersonOfAKeyAndEditing) {
  using Person = TeamShare::Person;
  using Role = TeamShare::Role;
  GroupTeam team;
  team.owner = "someone else";
  EXPECT_FALSE(team.canEdit()) << "no share yet";
  team.share = TeamShare{Role::kViewer, {{"Ann", "", Role::kEditor, true, "ann"}}, false};
  EXPECT_FALSE(team.canEdit());
  team.share->role = Role::kEditor;
  EXPECT_TRUE(team.canEdit());
  GroupTeam own;
  // An empty owner makes the group the user's own, and that outweighs the viewer role in the
  // share.
  own.share = TeamShare{Role::kViewer, {}, false};
  EXPECT_TRUE(own.canEdit());
  EXPECT_TRUE(own.isOwn());

  // Of the keys that stay, only dev-1 has a person. dev-2 has a space in its publisher, the Phone
  // an empty device, dev-3 no publisher, dev-4 a no-break space, which counts as white space too,
  // and dev-5 a publisher outside the share. The key of mine would find Ann as well, so its
  // absence shows the device being left out.
  team.memberKeys = {
      {"dev-1", "Mac", "t A", "", Date{1}, "ann"},
      {"dev-2", "Pad", "t B", "", Date{1}, "an n"},
      {"", "Phone", "t C", "", Date{1}, "ann"},
      {"mine", "Mine", "t D", "", Date{1}, "ann"},
      {"dev-3", "Old", "t E", "", Date{1}, std::nullopt},
      {"dev-4", "Nbsp", "t F", "", Date{1}, "ann\u00a0x"},
      {"dev-5", "Nobody", "t G", "", Date{1}, "bob"},
  };
  EXPECT_EQ(team.person(team.memberKeys[0]), (Person{"Ann", "", Role::kEditor, true, "ann"}));
  auto split = team.memberKeysApartFrom("mine");
  // Stops the test on a wrong size, as the next line would read past the end of an empty list.
  ASSERT_EQ(split.withPerson.size(), 1u);
  EXPECT_EQ(split.withPerson[0].first.deviceID, "dev-1");
  std::vector<std::string> without;
  for (const auto& k : split.withoutPerson) without.push_back(k.deviceID);
  EXPECT_EQ(without, (std::vector<std::string>{"dev-2", "", "dev-3", "dev-4", "dev-5"}));

  TeamMemberKey a = team.memberKeys[0], b = a;
  b.publisher = "other";
  EXPECT_EQ(a, b) << "the publisher plays no part in equality";
}

// A key's publisher comes from the service's bookkeeping alone: its creator,
// when the last modifier is the same account.
TEST(Teams, ThePublisherIsTheCreatorWhoAlsoLastChangedIt) {
  // Creator and modifier must be equal and a single word, so two equal empty names and two equal
  // names with a space in them give no publisher.
  const struct {
    const char* creator;
    const char* modifier;
    std::optional<std::string> publisher;
  } cases[] = {
      {"ann", "ann", "ann"},
      {"ann", "bob", std::nullopt},
      {"", "", std::nullopt},
      {"ann", "", std::nullopt},
      {"an n", "an n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(publisherOf(c.creator, c.modifier), c.publisher) << c.creator << "/" << c.modifier;
}

}  // namespace
}  // namespace norvo::hosts
