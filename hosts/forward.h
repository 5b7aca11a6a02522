// Saved port forwards and favourite folders of saved hosts, and the choice
// whether shells on a destination run in a keeper.
#pragma once

#include <cstdint>
#include <string>

#include "hosts/date.h"
#include "hosts/uuid.h"

namespace norvo::hosts {

struct SavedForward {
  Uuid id;
  Uuid hostID;
  std::int64_t remotePort = 0;
  std::int64_t localPort = 0;  // 0: the same number as remotePort
  std::string label;
  bool startsWithConnection = false;
  Date created;
  Date modified;

  std::int64_t effectiveLocalPort() const { return localPort != 0 ? localPort : remotePort; }
  // Remote port 1–65535 and local port 0–65535.
  bool isValid() const { return remotePort >= 1 && remotePort <= 65535 && localPort >= 0 && localPort <= 65535; }

  friend bool operator==(const SavedForward&, const SavedForward&);
};

struct SavedFavourite {
  Uuid id;
  Uuid hostID;
  std::string path;
  Date created;
  Date modified;

  // The last non-empty piece of the path, or "/".
  std::string name() const;

  friend bool operator==(const SavedFavourite&, const SavedFavourite&);
};

struct KeepChoice {
  bool keep = false;  // true: new shells on the destination run in a keeper
  Date modified = Date::unixEpoch();

  friend bool operator==(const KeepChoice&, const KeepChoice&) = default;
};

}  // namespace norvo::hosts
