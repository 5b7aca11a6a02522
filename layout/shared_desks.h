// A desk as the user's devices share it. Every device describes each of its
// desks of two or more terminal panes as a SharedArrangement (the desk's id,
// the publishing device's name, a time stamp and the desk's tab cut down to
// keepers and pane tab names) and stores its JSON text with the keeper of
// every terminal pane of the desk. From the kept-shells listing, which
// carries that text with each kept shell, SharedDesks::desks() rebuilds the
// other devices' desks: for each desk id the newest arrangement, with the
// shells that still run.
//
// The text is compact JSON with sorted keys ("at", "device", "id", "tab"),
// UTF-8 unescaped, and the same arrangement always gives the same bytes:
// the texts are compared when two stamps are equal.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "layout/saved_layout.h"

namespace norvo::layout {

struct SharedArrangement {
  std::string id;      // the text of the desk's UUID
  std::string device;  // the publishing device's name
  double at = 0;       // the desk's last change, milliseconds since 1970; 0 before stamping
  SavedTab tab;        // cut for sharing: keepers and pane tab names only

  // The desk's tab cut for sharing, with `at` 0; none when fewer than two
  // shareable panes are left (a stack of two terminals counts as two). The
  // focus stays when it names a shared pane, else goes to the first one.
  static std::optional<SharedArrangement> make(const SavedTab& tab, std::string id, std::string device);

  // The keeper of every pane, in pane order (a stack gives its tabs').
  std::vector<std::string> keepers() const;

  // The JSON text; empty when a number has no JSON form.
  std::string json() const;
  // None for an empty text, bad JSON, a missing member or one of the wrong type.
  static std::optional<SharedArrangement> fromJson(std::string_view text);

  friend bool operator==(const SharedArrangement&, const SharedArrangement&) = default;
};

// Decides when a desk's time stamp moves: only when its shareable content
// changes, so publishing an unchanged desk again never makes it newer than a
// change made meanwhile on another device. Lives, unsaved, as long as the app.
class ArrangementClock {
 public:
  // The arrangement with `at` kept from its last stamp while its content
  // (everything but `at`) is unchanged, else `now`.
  SharedArrangement stamp(SharedArrangement arrangement, double now);
  // Forgets every desk not in `ids`: a desk that comes back starts afresh.
  void keepOnly(const std::set<std::string>& ids);

 private:
  struct Stamp {
    SharedArrangement content;  // with `at` 0
    double at;
  };
  std::map<std::string, Stamp> last_;
};

// A desk of another device, rebuilt from the kept-shells listing.
struct ArrangedDesk {
  SharedArrangement arrangement;     // the one that won for its desk id
  std::vector<std::string> members;  // its keepers that are listed, in pane order

  friend bool operator==(const ArrangedDesk&, const ArrangedDesk&) = default;
};

namespace SharedDesks {

// From (keeper id, arrangement text) pairs, one per kept shell: for each desk
// id the newest arrangement (equal stamps: the greater text), offered when
// two or more of its keepers are listed with a text naming that desk.
// Newest first; equal stamps by id.
std::vector<ArrangedDesk> desks(const std::vector<std::pair<std::string, std::string>>& listed);

}  // namespace SharedDesks
}  // namespace norvo::layout
