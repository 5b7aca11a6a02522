// Output triggers: a pattern the terminal watches for in every shell's
// output, with two actions, highlighting the matching line and notifying the
// user. The library keeps the records and edits the list; it never reads the
// patterns (the core compiles them).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvo::triggers {

// A point in time as the library stores it: seconds since 2001-01-01
// 00:00:00 UTC, fractions allowed.
using Time = double;
// 1970-01-01 00:00:00 UTC.
inline constexpr Time kUnixEpoch = -978307200.0;
Time now();

struct Trigger {
  std::string id;  // fixed at creation; a built-in one's starts "default-"
  std::string name;
  std::string pattern;
  bool highlight = false;
  bool notify = false;
  Time created = kUnixEpoch;  // orders the list
  Time modified = kUnixEpoch;

  // The four that ship with the app, sorting first and in this order.
  static const std::vector<Trigger>& builtIns();
  // When the built-ins were last changed.
  static constexpr Time kBuiltInDate = kUnixEpoch;

  bool isBuiltIn() const { return id.starts_with("default-"); }
  // One with both actions off is kept but does nothing.
  bool isActive() const { return highlight || notify; }
  // The name shown for it: the name without blanks and tabs at its ends
  // (line breaks stay), or the pattern when that leaves nothing.
  std::string label() const;

  friend bool operator==(const Trigger&, const Trigger&) = default;
};

// `text` without spaces and tabs at either end.
std::string_view blanksTrimmed(std::string_view text);

// The triggers in book order: by `created`, then by `id` in code-point order.
struct TriggerBook {
  std::vector<Trigger> triggers;

  TriggerBook() = default;
  explicit TriggerBook(std::vector<Trigger> list);
  // The four built-ins only.
  static TriggerBook builtIns() { return TriggerBook(Trigger::builtIns()); }

  // The first trigger with this id.
  const Trigger* trigger(std::string_view id) const;
  std::vector<Trigger> active() const;

  // Stores the trigger in place of every one with its id (also for triggers
  // arriving from the user's other devices).
  void put(Trigger trigger);
  // The user's change: stamps `modified`, then puts.
  void edit(Trigger trigger, Time at = now());
  // The user's deletion: a built-in stays, switched off; any other leaves.
  void deleteTrigger(std::string_view id, Time at = now());
  // A deletion from another device: never removes a built-in.
  void remove(std::string_view id);

  friend bool operator==(const TriggerBook&, const TriggerBook&) = default;

 private:
  void sort();
  void drop(std::string_view id);
};

}  // namespace norvo::triggers
