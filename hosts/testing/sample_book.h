// Books for tests and benchmarks: every record kind with every optional field
// set somewhere, texts with "/", non-ASCII letters and quotes, and dates with
// long fractions.
#pragma once

#include <string>

#include "hosts/host_book.h"

namespace norvo::hosts::testing {

// A fixed id from a small number, so failures read well.
inline Uuid idOf(unsigned n, unsigned kind = 0) {
  Uuid::Bytes b{};
  // The kind takes the first byte, so idOf(1, 2) and idOf(1, 4) stay distinct although n is the
  // same.
  b[0] = static_cast<std::uint8_t>(kind);
  // Puts n into the last four bytes, highest byte first: 258 sets b[14] to 1 and b[15] to 2.
  for (int i = 0; i < 4; ++i) b[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  // The version and variant bits of a random UUID, which also keep idOf(0) from being all zero.
  b[6] = 0x40;
  b[8] = 0x80;
  return Uuid(b);
}

// A host with the few fields most tests set, its id from `n`.
inline SavedHost host(unsigned n, std::string label, std::string address, std::string user = "") {
  SavedHost h;
  // Kind 0, while sampleBook gives its hosts kind 1, so a host made here never shares an id with
  // one of those.
  h.id = idOf(n);
  h.label = std::move(label);
  h.address = std::move(address);
  h.user = std::move(user);
  return h;
}

// A book of `hostCount` hosts (every third in a group, every fifth from a
// cloud, some serial), `forwardCount` forwards, `deviceCount` devices and one
// of everything else.
inline HostBook sampleBook(unsigned hostCount = 6, unsigned forwardCount = 4, unsigned deviceCount = 3) {
  HostBook b;
  const Uuid group = idOf(1, 2), inventory = idOf(1, 3);
  b.groups.push_back({group, "Caf\u00e9 \"prod\"", TileColour::ofHue(250), " bastion ", Date{10.125}, Date{11.5}});
  b.groups.push_back({idOf(2, 2), "Gray/lab", TileColour::grayColour(), "", Date{12}, Date{13}});
  // The differing moduli spread the optional fields unevenly over the hosts. created grows by one
  // per host, which leaves the list in order of creation.
  for (unsigned i = 0; i < hostCount; ++i) {
    SavedHost h;
    h.id = idOf(i, 1);
    h.label = i % 2 ? "web/" + std::to_string(i) : "";
    h.address = "host-" + std::to_string(i) + ".example.org";
    h.user = i % 4 ? "deploy" : "";
    h.port = i % 7 ? 0 : 2200 + i;
    h.jump = i % 9 ? "" : "jump@bastion:22";
    h.forwardAgent = i % 2;
    h.created = Date{1000.0 + i + 0.1234567890123};
    h.modified = Date{765432100.987654321 + i};
    if (i % 3 == 0) h.kind = HostKind::kRaspberryPi;
    h.system = "Linux";
    h.platform = i % 5 ? "" : "cloud";
    h.os = "debian";
    h.machine = "m" + std::to_string(i);
    if (i % 4 == 1) h.colour = TileColour::ofHue(200);
    if (i % 4 == 2) h.colour = TileColour::grayColour();
    if (i % 3 == 1) h.groupID = group;
    if (i % 5 == 0) h.cloud = CloudOrigin{inventory, "droplet-" + std::to_string(i), "n", "root", i % 10 == 0};
    // Among the default six hosts, 4 is serial and 5 is Telnet; a book of four or fewer has
    // neither. The serial host goes through host 0, which the loop has added by then.
    if (i % 11 == 4) {
      h.connection = HostConnection::kSerial;
      h.serial = SerialSettings{"/dev/ttyUSB0", 9600, 7, "even", 2, "xon/xoff"};
      h.through = idOf(0, 1);
      h.throughMachine = "mac-digest";
    } else if (i % 11 == 5) {
      h.connection = HostConnection::kTelnet;
    }
    b.hosts.push_back(std::move(h));
  }
  // Forwards go round the hosts: in a six-host book forward 6 is back at host 0. With no hosts the
  // divisor becomes 1, which avoids a division by zero but leaves the forwards naming a host the
  // book does not hold.
  for (unsigned i = 0; i < forwardCount; ++i)
    b.forwards.push_back({idOf(i, 4), idOf(i % (hostCount ? hostCount : 1), 1), 8000 + i, i % 2 ? 0 : 18000 + i,
                          "api \u00fc/" + std::to_string(i), i % 2 == 0, Date{2000.5 + i}, Date{-978307200.0}});
  b.favourites.push_back({idOf(1, 5), idOf(0, 1), "/srv/www/", Date{3.25}, Date{4}});
  b.keepShells["pi@kiosk:2222"] = KeepChoice{true, Date{-978307200.0}};
  b.keepShells["@this-device"] = KeepChoice{false, Date{99.75}};
  b.seen["router"] = SeenSystem{"Linux", "router", "openwrt", "abc"};
  // With three devices, 0 and 2 have a login key, 0 alone has a seal key and a distant past date,
  // and 1 has only its listing key.
  for (unsigned i = 0; i < deviceCount; ++i) {
    UserDevice d;
    d.deviceID = "DEVICE-" + std::to_string(1000 + i);
    d.deviceName = "Mac " + std::to_string(i);
    d.listingKey = "ssh-ed25519 LIST" + std::to_string(i) + " norvo-listing";
    if (i % 2 == 0) d.loginKey = "ssh-ed25519 LOGIN" + std::to_string(i) + " norvo";
    if (i % 2 == 0) d.loginKeyMade = Date{42.000001};
    if (i % 3 == 0) d.pushSealKey = "seal+/" + std::to_string(i);
    d.modified = i % 4 ? Date{500.5 + i} : Date::distantPast();
    b.devices.push_back(std::move(d));
  }
  // Refers to device 0 by its id and by LIST0, the second word of its listing key, so the match
  // needs at least one device.
  b.approvals.push_back({"DEVICE-1000", "LIST0", "Mac 0", "DEVICE-1000", Date{600.0}});
  b.revokedKeys.push_back({"OLDKEY", "DEVICE-9", "Old Mac", "Mac 0", "DEVICE-1000", Date{700.0}});
  b.clouds.push_back({inventory, CloudProvider::kAws, "Work AWS", group, "ec2-user", true, {"eu-west-1", "us-east-1"},
                      {"i-0abc"}, Date{50}, Date{51}});
  GroupTeam team;
  team.owner = "_abc123";
  team.share = TeamShare{TeamShare::Role::kEditor,
                         {{"Ann", "ann@example.org", TeamShare::Role::kOwner, true, "_ann"},
                          {"", "", TeamShare::Role::kViewer, false, ""}},
                         true};
  // _ann is the account of the owner above, so GroupTeam::person finds Ann for DEV-A, while DEV-B
  // has no publisher and so no person.
  team.memberKeys.push_back({"DEV-A", "Alpha", "ssh-ed25519 AAA a", "ssh-ed25519 BBB b", Date{7}, "_ann"});
  team.memberKeys.push_back({"DEV-B", "Beta", "ssh-ed25519 CCC c", "", Date{8}, std::nullopt});
  b.teams[group] = team;
  b.teams[idOf(2, 2)] = GroupTeam{};
  b.pushRules = PushRules{true, false, true, 300, false, 0, Date{800.0625}};
  b.pushHostKeys.push_back({"k1", "c2lnbg==", "DEVICE-1000", "ref/1", "d1", "DEVICE-1001", Date{900}});
  return b;
}

}  // namespace norvo::hosts::testing
