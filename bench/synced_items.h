// Synced items the sync benchmarks share: item i of a batch, the kinds in
// turn, each with its own identity and the fields a real book fills.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "sync/synced_item.h"

namespace norvo::bench {

// An SSH wire string: a 32-bit big-endian length and the bytes.
inline std::string wire(std::string_view bytes) {
  // Four bytes are held for the length, which the loop then fills.
  std::string out(4, '\0');
  // The shifts run 24, 16, 8, 0, so the highest byte comes first: the 11 bytes of "ssh-ed25519"
  // get the prefix 00 00 00 0b.
  for (int i = 0; i < 4; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<char>((bytes.size() >> (24 - 8 * i)) & 0xff);
  return out + std::string(bytes);
}

// A sound Ed25519 key line, a different key for each i below 65536.
inline std::string edKey(int i) {
  // An Ed25519 public key is 32 bytes long. Only the first two depend on i, low byte first: i =
  // 300 gives 2c 01, and i = 65536 gives the same key as 0.
  std::string body(32, 'k');
  body[0] = static_cast<char>(i);
  body[1] = static_cast<char>(i >> 8);
  // The algorithm's name stands both in the text and inside the blob, as the key line format asks.
  // The blob is 4 + 11 + 4 + 32 = 51 bytes, which makes 68 base64 characters with no padding.
  return "ssh-ed25519 " + base::encodeBase64(wire("ssh-ed25519") + wire(body));
}

// Item i of a batch: kind i modulo eighteen, a fresh identity, and the
// fields a real book fills.
inline sync::SyncedItem itemAt(int i) {
  using sync::SyncedItem;
  const hosts::Uuid id = hosts::Uuid::random();
  // The dates differ from item to item and carry fractions of a second: item 1000 gets
  // 800000001.234567.
  const hosts::Date at{800000000.0 + i * 0.001234567};
  const std::string n = std::to_string(i);
  // Item 40 is a snippet, since 40 % 18 = 4. A remainder with no case of its own falls to
  // `default` and becomes a font.
  switch (i % static_cast<int>(sync::kSyncedKindCount)) {
    case 0: {
      hosts::SavedHost h;
      h.id = id;
      h.label = "web " + n;
      h.address = "web" + n + ".example.org";
      h.user = "deploy";
      // Stays a valid port up to i = 63335.
      h.port = 2200 + i;
      h.created = at;
      h.modified = at;
      h.kind = hosts::HostKind::kLinux;
      h.system = "Linux";
      h.os = "debian";
      h.colour = hosts::TileColour::ofHue(i);
      h.groupID = hosts::Uuid::random();
      return SyncedItem(h);
    }
    case 1:
      return SyncedItem(hosts::HostGroup{id, "group " + n, hosts::TileColour::ofHue(i), "bastion", at, at});
    case 2:
      return SyncedItem::keepShells("deploy@web" + n + ".example.org:22", hosts::KeepChoice{true, at});
    case 3:
      return SyncedItem::hostKey(sync::TrustedKey{"web" + n + ".example.org", edKey(i)}, sync::KeyTrust{at, "laptop"});
    case 4: {
      snippets::Snippet s;
      s.id = id;
      s.name = "snippet " + n;
      s.text = "sudo systemctl restart web@" + n;
      // One host given by name and one by id, so both forms are in the item.
      s.hosts = {snippets::SnippetHost::named("web" + n), snippets::SnippetHost::saved(hosts::Uuid::random())};
      s.created = at.seconds;
      s.modified = at.seconds;
      return SyncedItem(s);
    }
    case 5:
      return SyncedItem(triggers::Trigger{"t" + n, "errors " + n, "error: .*", true, true, at.seconds, at.seconds});
    case 6:
      return SyncedItem(hosts::SavedForward{id, hosts::Uuid::random(), 5432, 15432, "db", true, at, at});
    case 7:
      return SyncedItem(hosts::SavedFavourite{id, hosts::Uuid::random(), "/var/log/" + n, at, at});
    case 8:
      // The two keys differ because the second is drawn from i + 1; the first also has a trailing
      // comment word.
      return SyncedItem(hosts::UserDevice{"D" + n, "desk " + n, edKey(i) + " listing", edKey(i + 1), at, "seal", at});
    case 9:
      return SyncedItem(hosts::DeviceApproval{"D" + n, "AAAA" + n, "laptop", "D0", at});
    case 10:
      return SyncedItem(hosts::RevokedKey{"AAAA" + n, "D" + n, "desk", "laptop", "D0", at});
    case 11:
      return SyncedItem(hosts::CloudInventory{id,
                                              hosts::CloudProvider::kAws,
                                              "prod " + n,
                                              hosts::Uuid::random(),
                                              "ec2-user",
                                              false,
                                              {"eu-west-1", "us-east-2"},
                                              {"i-1"},
                                              at,
                                              at});
    case 12:
      return SyncedItem(hosts::TeamMemberKey{"D" + n, "desk " + n, edKey(i), edKey(i + 2), at, std::nullopt});
    case 13:
      // Nothing but the date depends on i here. The ledger benchmark skips this kind and the
      // looks, as a zone holds one record of each.
      return SyncedItem(hosts::PushRules{true, true, false, 60, true, 15, at});
    case 14:
      return SyncedItem(hosts::PushHostKey{"k" + n, "sign", "D" + n, "host-" + n, "digest", "D0", at});
    case 15: {
      // Each look that is set carries its own date; the fields not named here keep their defaults.
      settings::Looks l;
      l.font = settings::LooksField<std::string>{"Fira Code", settings::Date{at.seconds}};
      l.lineSpacing = settings::LooksField<double>{1.2, settings::Date{at.seconds}};
      l.darkTheme = settings::LooksField<std::string>{"dusk", settings::Date{at.seconds}};
      return SyncedItem(l);
    }
    case 16:
      // The 2,000-character body is far longer than the text in the other cases.
      return SyncedItem(settings::SyncedTheme{"theme-" + n, std::string(2000, 'x'), settings::Date{at.seconds}});
    default: {
      // Room for 64 hex digits and the closing NUL. Adding 1 keeps the digits from being all zero
      // at i = 0; item 17 gives 62 zeros and then 12.
      char hash[65];
      std::snprintf(hash, sizeof hash, "%064x", i + 1);
      return SyncedItem(
          settings::SyncedFont{hash, "Family", "Family-Regular", "f.ttf", 100000, settings::Date{at.seconds}});
    }
  }
}

}  // namespace norvo::bench
