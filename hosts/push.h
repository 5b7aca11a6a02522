// The user's notification rules, the same for every host and device, and the
// push signing keys that hosts hold for the user's devices.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "hosts/date.h"

namespace norvo::hosts {

struct PushRules {
  bool needsYou = true;             // a program asks for a permission, an answer or a sign-in
  bool finished = true;             // a program's run has ended
  bool fromPrograms = true;         // notices programs raise themselves
  std::int64_t commandSeconds = 60; // a command running this long is pushed when it ends; 0: never
  bool holdWhileLooking = true;     // hold notices while the user is at one of their devices
  std::int64_t macAwayMinutes = 15; // 0: away only while locked or asleep; else also after this idle time
  Date modified = Date::distantPast();

  // The rules of a book that holds none.
  static PushRules defaults() { return PushRules{}; }
  bool sameIgnoringDate(const PushRules& other) const;

  friend bool operator==(const PushRules&, const PushRules&) = default;
};

// The choices the notification settings offer.
inline constexpr std::array<std::int64_t, 5> kPushCommandChoices{10, 20, 60, 300, 0};
inline constexpr std::array<std::int64_t, 4> kPushAwayChoices{0, 5, 15, 30};

// A push signing key that a host holds for one of the user's devices. Every
// text is opaque here and compared exactly.
struct PushHostKey {
  std::string keyID;  // also the record's identity
  std::string signPublic;
  std::string deviceID;
  std::string hostRef;
  std::string digest;
  std::string writerID;
  Date written;

  const std::string& id() const { return keyID; }

  friend bool operator==(const PushHostKey&, const PushHostKey&) = default;
};

}  // namespace norvo::hosts
