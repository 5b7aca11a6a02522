// The records of the running-shells list and the rules that turn listings
// of kept shells and this app's open terminals into one list: which listing
// a kept shell belongs to, the name shown for it, the last lines of an open
// terminal, the order of the list and the numbering of shells that look
// alike. Plain values and pure functions, used on the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "hosts/forward.h"
#include "kit/tile.h"
#include "session/terminal_handle.h"

namespace norvo::session {

// The program names that count as a plain shell; compared exactly.
const std::set<std::string, std::less<>>& genericShellNames();

// One shell of the running-shells list.
struct RunningShell {
  // A program other than a plain shell runs in the foreground.
  struct Running {
    std::optional<TimePoint> since;  // when the keeper started the shell
    bool operator==(const Running&) const = default;
  };
  // Another client has the keyboard of the kept shell.
  struct HeldElsewhere {
    std::string holder;
    bool operator==(const HeldElsewhere&) const = default;
  };
  // The foreground program is a plain shell.
  struct AtPrompt {
    std::optional<TimePoint> since;
    bool operator==(const AtPrompt&) const = default;
  };
  // The program ended; the keeper still keeps its screen.
  struct Ended {
    std::int32_t code = 0;
    std::string signal;
    bool operator==(const Ended&) const = default;
  };
  // This app lost the connection to an open shell.
  struct Lost {
    std::string reason;
    bool operator==(const Lost&) const = default;
  };
  struct Waiting {
    bool operator==(const Waiting&) const = default;
  };
  struct Reconnecting {
    bool operator==(const Reconnecting&) const = default;
  };
  // Reconnecting for so long that the terminal says it is still trying.
  struct StillTrying {
    bool operator==(const StillTrying&) const = default;
  };
  using State = std::variant<Running, HeldElsewhere, AtPrompt, Ended, Lost, Waiting, Reconnecting, StillTrying>;

  std::string id;      // the keeper id
  std::string name;    // the program, or the title, or "shell"
  std::string host;    // a saved host's title, the destination's host, or this computer
  std::string folder;  // relative to the home folder of the shell's machine
  State state;
  std::vector<std::string> preview;  // the last lines of the screen, top first
  std::shared_ptr<TerminalHandle> handle;  // this app's terminal showing it
  std::optional<cv1::Destination> destination;  // none: this computer
  std::optional<tv1::KeptTerminal> kept;        // the keeper's record from a listing
  std::string hostBoot;
  kit::TileLook look;
  bool fullScreen = false;
  std::string screenTitle;
  bool joins = false;  // set on a copy when the user asks to watch
  std::shared_ptr<TerminalHandle> takenFrom;  // this app's terminal another device took it from
  std::string hostID;  // the saved host it belongs to; empty when none
  int number = 0;      // 0, or its place among shells that look alike

  // The name, with " · " and the number from the second alike shell on.
  std::string title() const;
  // Not ended, not open here, and listed by a keeper.
  bool canWatch() const;
  // Host, name (empty for a plain shell) and folder, a line feed apart.
  std::string likeKey() const;
};

// The running-shells model's rules over listings and shells.
class RunningShells {
 public:
  // One listing of kept shells as the merge sees it.
  struct Listing {
    std::string key;      // the destination key of the place listed
    bool here = false;    // this computer's own listing
    bool saved = false;   // the host book has a host for the place
    std::string hostID;   // that host's id; empty when none
    std::string boot;     // the boot marker of the machine listed
    std::vector<tv1::KeptTerminal> kept;
  };

  // The places asked for kept shells: the choices whose `keep` is on.
  static std::map<std::string, hosts::KeepChoice> keptChoices(const std::map<std::string, hosts::KeepChoice>& choices);
  // Each kept shell once (a keeper id on one running machine), with the
  // key and record of the listing it belongs to: this computer's listing
  // keeps it, else the saved host whose id is its origin, else the first
  // listing; keepers in `leaveOut` are left out.
  static std::vector<std::pair<std::string, tv1::KeptTerminal>> keptAcrossListings(
      std::vector<Listing> listings, const std::set<std::string, std::less<>>& leaveOut);
  // Another device took the terminal's kept shell while its keeper runs.
  static bool isTakenOver(const TerminalHandle& handle);
  // `preferred`, unless empty or the keeper program's own name.
  static std::string shownName(std::string_view preferred, std::string_view fallback);
  // Up to `limit` lines of the screen above its blank bottom, top first,
  // without trailing white space.
  static std::vector<std::string> previewLines(const std::vector<terminalkit::TerminalLine>& screen,
                                               std::size_t limit);
  static std::vector<std::string> previewLines(const terminalkit::TerminalModel& model, std::size_t limit) {
    return previewLines(model.screen(), limit);
  }
  // The list's order: open here first, then waiting, then by id.
  static bool before(const RunningShell& a, const RunningShell& b);
  // Numbers the shells of each alike group of two or more 1, 2, … by id.
  static void numberAlike(std::vector<RunningShell>& shells);
  // The shells by id; the first of an id stays.
  static std::map<std::string, RunningShell> byID(const std::vector<RunningShell>& shells);
};

}  // namespace norvo::session
