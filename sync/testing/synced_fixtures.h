// Payloads the synced items' tests share: a saved host with every optional
// member set, a snippet, and dates whose fractions neither a decimal text
// nor a whole number of milliseconds holds exactly.
#pragma once

#include <utility>
#include <vector>

#include "hosts/host.h"
#include "snippets/snippet.h"

namespace norvo::sync::testing {

inline hosts::Uuid uuid(const char* text) { return *hosts::Uuid::parse(text); }

inline const hosts::Uuid kHostID = uuid("6B1F7A52-3C0D-4E8B-9A51-1D2C3B4A5F60");
inline const hosts::Uuid kGroupID = uuid("0F3E2D1C-B0A9-4877-8665-544332211000");
inline constexpr double kAt = 787654321.123456789;
inline constexpr double kLater = 787654399.987654321;

inline hosts::SavedHost fullHost() {
  hosts::SavedHost h;
  h.id = kHostID;
  h.label = "build box";
  h.address = "build.example.org";
  h.user = "ci";
  h.port = 2222;
  h.jump = "bastion";
  h.forwardAgent = true;
  h.created = hosts::Date{kAt};
  h.modified = hosts::Date{kLater};
  h.kind = hosts::HostKind::kRaspberryPi;
  h.system = "Linux";
  h.platform = "raspberryPi";
  h.os = "debian";
  h.machine = "m-1";
  h.colour = hosts::TileColour::ofHue(-40);
  h.groupID = kGroupID;
  h.cloud = hosts::CloudOrigin{kGroupID, "droplet-1", "web", "root", true};
  h.connection = hosts::HostConnection::kSerial;
  h.serial = hosts::SerialSettings{"/dev/ttyUSB0", 9600, 7, "even", 2, "hardware"};
  h.through = kGroupID;
  h.throughMachine = "abc";
  return h;
}

inline snippets::Snippet snippetFor(std::vector<snippets::SnippetHost> hosts, bool noHost = false) {
  snippets::Snippet s;
  s.id = kHostID;
  s.name = "deploy";
  s.text = "make deploy\nexit";
  s.pressReturn = false;
  s.hosts = std::move(hosts);
  s.noHost = noHost;
  s.group = "ops";
  s.order = 2.5;
  s.created = kAt;
  s.modified = kLater;
  return s;
}

}  // namespace norvo::sync::testing
