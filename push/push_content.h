// What the user sees of an opened notice: the words of a `PushNotification`
// made into a title and a body, with the identifiers that group a host's
// notices and name the shell. Pure, any thread, either process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "push/push_secrets.h"
#include "push/push_wire.h"

namespace norvo::push {

struct PushContent {
  std::string title;                    // the host's title, " · " and the shell's name when there is one
  std::string body;                     // "<program>: <sentence>", then the text in quotation marks
  std::string threadIdentifier;         // the registered host's reference
  std::string targetContentIdentifier;  // the notice's keeper id
  std::int64_t at = 0;

  bool operator==(const PushContent&) const = default;

  // The content of `notification`, from the host registered under the key id
  // that the push named; the notice's own host_ref is not consulted.
  PushContent(const PushNotification& notification, const PushHost& host);

  // The display name of a known coding agent (compared lowercased), else the
  // name unchanged.
  static std::string programName(std::string_view name);
  // The sentence of a state and kind, compared exactly.
  static std::string_view stateLine(std::string_view state, std::optional<std::string_view> kind);
};

}  // namespace norvo::push
