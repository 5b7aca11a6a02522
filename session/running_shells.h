// The running shells: every shell kept on this computer or on a saved host
// whose keep choice is on, merged with the terminals this app has open.
//
// The records of the list and the rules that turn listings of kept shells and
// open terminals into one list (which listing a kept shell belongs to, the
// name shown for it, the last lines of an open terminal, the order and the
// numbering of shells that look alike) are plain values and pure functions;
// so are the urgency, groups, summaries and desks derived from a list.
//
// `RunningShells` the model keeps the last good listing of each place, asks
// every place again each 30 seconds while a view shows it (one request per
// place at a time), and rebuilds the list on every read. It and
// `RunningGroupChoices` are observable and confined to the main thread; the
// answers and the timer hold the model weakly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/hooks.h"
#include "base/observable.h"
#include "hosts/forward.h"
#include "hosts/host_book.h"
#include "kit/tile.h"
#include "layout/shared_desks.h"
#include "platform/defaults.h"
#include "platform/main_queue.h"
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

// One host's shells as the running page groups them.
struct RunningGroup {
  std::string id;  // "host:" + the saved host's id, else "place:" + the host's name
  std::string host;
  kit::TileLook look;
  std::vector<RunningShell> shells;

  // Equal ids and equal shell ids in the same order; states are not compared.
  friend bool operator==(const RunningGroup& a, const RunningGroup& b);
  // "1 shell" or "n shells", then " · n waiting" and " · n need you" when any.
  std::string subtitle() const;
};

// Whether each running group is open: the user's last choice, until the
// group becomes more urgent than it was when the choice was made. Kept in the
// user defaults under "runningGroupChoices".
class RunningGroupChoices : public base::Observable {
 public:
  static constexpr std::string_view kDefaultsKey = "runningGroupChoices";
  struct Choice {
    bool open = false;
    int urgency = 0;  // the group's urgency when the user chose
    bool operator==(const Choice&) const = default;
  };

  // Reads the stored choices; a missing or malformed value gives none and
  // stays stored until the next toggle.
  explicit RunningGroupChoices(std::shared_ptr<platform::Defaults> defaults);

  const std::map<std::string, Choice>& choices() const { return choices_; }
  bool isOpen(const RunningGroup& group) const;
  // Flips the group's open state and stores every choice again.
  void toggle(const RunningGroup& group);

 private:
  std::shared_ptr<platform::Defaults> defaults_;
  std::map<std::string, Choice> choices_;
};

// What the running shells need to know of the host book; the connect model
// answers for the app.
class HostLookup {
 public:
  virtual ~HostLookup() = default;
  // The keep choices, by destination key.
  virtual std::map<std::string, hosts::KeepChoice> keepChoices() const = 0;
  // Destination text to a destination; none when it is not one.
  virtual std::optional<cv1::Destination> parse(std::string_view text) const = 0;
  // The saved host that answers for a destination.
  virtual std::optional<hosts::SavedHost> host(const cv1::Destination& destination) const = 0;
  // The core destination of a saved host.
  virtual cv1::Destination destination(const hosts::SavedHost& host) const = 0;
  // The saved host whose id is `origin`, else the host of the destination.
  virtual std::optional<hosts::SavedHost> savedHost(std::string_view origin,
                                                    const std::optional<cv1::Destination>& destination) const = 0;
  virtual kit::TileLook look(const std::optional<cv1::Destination>& destination,
                             const std::optional<hosts::SeenSystem>& facts, std::string_view origin) const = 0;
  // Told when the keep choices may have changed; none when they never do.
  virtual base::Observable* changes() { return nullptr; }
};

class TerminalSession;

class RunningShells : public std::enable_shared_from_this<RunningShells> {
 public:
  static constexpr std::chrono::seconds kRefreshEvery{30};
  // How many lines of an open terminal's screen its shell previews.
  static constexpr std::size_t kPreviewLimit = 4;

  // One listing of kept shells as the merge sees it.
  struct Listing {
    std::string key;      // the destination key of the place listed
    bool here = false;    // this computer's own listing
    bool saved = false;   // the host book has a host for the place
    std::string hostID;   // that host's id; empty when none
    std::string boot;     // the boot marker of the machine listed
    std::vector<tv1::KeptTerminal> kept;
  };
  // The last good answer of one place.
  struct Listed {
    std::vector<tv1::KeptTerminal> kept;
    std::string boot;
    std::string home;
    std::optional<cv1::Destination> destination;  // none: this computer
  };

  // ---- The model

  // Asks nothing until a view starts viewing or `refresh` is called.
  static std::shared_ptr<RunningShells> make(std::shared_ptr<TerminalSession> session,
                                             std::shared_ptr<HostLookup> lookup,
                                             std::shared_ptr<platform::Defaults> defaults,
                                             std::shared_ptr<platform::MainQueue> queue = platform::mainQueue());
  virtual ~RunningShells() = default;
  RunningShells(const RunningShells&) = delete;
  RunningShells& operator=(const RunningShells&) = delete;

  // Told when a listing or `removeFailure` changes, and (once a turn of the
  // main queue) when an open terminal the list read changes.
  base::Observable& changed() { return changed_; }

  // This computer's desks as shared arrangements.
  std::function<std::vector<layout::SharedArrangement>()> desksHere = [] {
    return std::vector<layout::SharedArrangement>{};
  };
  // Told of every good listing with the id of the listed saved host, if any.
  std::function<void(const std::vector<tv1::KeptTerminal>&, const std::optional<std::string>&)> onListed;
  // The saved host that stands for this computer, if any.
  std::function<std::optional<hosts::SavedHost>()> thisMacHost = [] { return std::optional<hosts::SavedHost>{}; };
  // Every hook above, for the start-up test; a new hook joins this list.
  base::Hooks hooks() const {
    return {base::hookOf("desksHere", desksHere), base::hookOf("onListed", onListed),
            base::hookOf("thisMacHost", thisMacHost)};
  }

  const std::shared_ptr<TerminalSession>& session() const { return session_; }
  // By listing key; the empty key is this computer.
  const std::map<std::string, Listed>& listed() const { return listed_; }
  const std::set<std::string>& asking() const { return asking_; }
  int viewers() const { return viewers_; }
  bool refreshing() const { return timer_ != nullptr; }
  RunningGroupChoices& groupChoices() { return groupChoices_; }
  const std::optional<std::string>& removeFailure() const { return removeFailure_; }
  void setRemoveFailure(std::optional<std::string> failure);

  // One more view: asks at once and starts the 30-second refresh when none
  // runs. One less: the refresh stops with the last view.
  void startViewing();
  void stopViewing();
  // Asks this computer and every place whose keep choice is on, except those
  // still answering; drops the listings of places whose choice went off.
  void refresh();

  // The list, rebuilt on every read.
  virtual std::vector<RunningShell> shells();
  std::map<std::string, RunningShell> byID() { return byID(shells()); }
  std::vector<Listing> listings() const;
  // The shells of one host, ended ones included.
  std::vector<RunningShell> allShellsOfHost(const cv1::Destination& destination, std::string_view hostID);
  // Asks the core to remove every ended kept shell; each removed one leaves
  // every listing at once.
  void clearEnded();
  // The same for one shell; nothing for a shell that has not ended or that
  // no keeper lists.
  void remove(const RunningShell& shell);
  // This device holds the kept shell.
  bool isHeldHere(const tv1::KeptTerminal& kept) const;

  // ---- Rules over listings and shells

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

  // ---- Urgency, groups, summaries and desks of a list

  // 3: a shell in trouble; 2: one waits; 1: one is live; else 0.
  static int urgency(const std::vector<RunningShell>& shells);
  // The waiting shells, counted only while some shell is in trouble.
  static int badgeCount(const std::vector<RunningShell>& shells);
  // "1 connection lost, 2 waiting for you, 3 running", or "No shell running".
  static std::string summary(const std::vector<RunningShell>& shells);
  // One group per host, the most urgent first, else in order of appearance.
  static std::vector<RunningGroup> groups(const std::vector<RunningShell>& shells);
  // The shells of one saved host that have not ended.
  static std::vector<RunningShell> shellsOfHost(const std::vector<RunningShell>& shells,
                                                const cv1::Destination& destination, std::string_view hostID);
  // Desks of two or more shells: this computer's desks with the shells open
  // here, then other devices' desks rebuilt from the listings.
  static std::vector<layout::ArrangedDesk> arrangedDesks(const std::vector<RunningShell>& shells,
                                                         const std::vector<layout::SharedArrangement>& here);
  // The desks whose first member is one of the group's shells.
  static std::vector<layout::ArrangedDesk> desksOfGroup(const std::vector<layout::ArrangedDesk>& desks,
                                                        const RunningGroup& group);
  static std::vector<RunningShell> outsideDesks(const std::vector<RunningShell>& shells,
                                                const std::vector<layout::ArrangedDesk>& desks);
  // Ended shells a keeper still lists that are not open here.
  static std::vector<RunningShell> endedKept(const std::vector<RunningShell>& shells);
  // "@this-device", else [user@]host[:port] with the port left out when 0 or 22.
  static std::string destinationKey(const cv1::Destination& destination);
  // By the saved host's id when the shell has one, else by the destination key.
  static bool belongsToHost(const RunningShell& shell, std::string_view key, std::string_view hostID);

 protected:
  RunningShells(std::shared_ptr<TerminalSession> session, std::shared_ptr<HostLookup> lookup,
                std::shared_ptr<platform::Defaults> defaults, std::shared_ptr<platform::MainQueue> queue);

 private:

  void answeredHere(const cv1::KeptOnHost& answer);
  void answered(const std::string& key, const cv1::Destination& destination, const cv1::KeptOnHost& answer);
  void removed(const std::string& keeperID, const std::string& error);
  // The answer's kept shells without those removed from this listing whose
  // keepers are still ending; a removed one is forgotten once a listing of
  // its place no longer has it.
  std::vector<tv1::KeptTerminal> withoutRemoved(const std::string& key, const cv1::KeptOnHost& answer);
  void schedule(const std::shared_ptr<int>& timer);
  std::shared_ptr<platform::MainQueue> mainQueue() const;
  // Where a shell runs: its host's title or name, and its tile.
  std::pair<std::string, kit::TileLook> place(const std::optional<cv1::Destination>& destination,
                                              const std::optional<hosts::SeenSystem>& facts,
                                              std::string_view origin) const;
  std::optional<RunningShell::State> stateOf(const TerminalHandle& handle, std::optional<TimePoint> since) const;
  RunningShell::State stateOf(const tv1::KeptTerminal& kept) const;
  std::string savedHostID(std::string_view origin, const std::optional<cv1::Destination>& destination) const;
  // Hears the handles the list read, so views redraw when one changes.
  void watch(const std::shared_ptr<TerminalHandle>& handle);
  void handleChanged();

  std::shared_ptr<TerminalSession> session_;
  std::shared_ptr<HostLookup> lookup_;
  std::shared_ptr<platform::MainQueue> queue_;
  RunningGroupChoices groupChoices_;
  base::Observable changed_;
  std::map<std::string, Listed> listed_;
  std::set<std::string> asking_;
  std::optional<std::string> removeFailure_;
  std::map<std::string, std::set<std::string>> removed_;  // by listing key
  int viewers_ = 0;
  // The running timer's token: a tick whose token is no longer this one does
  // nothing, so a stopped timer never fires again.
  std::shared_ptr<int> timer_;
  std::map<const TerminalHandle*, std::pair<std::weak_ptr<TerminalHandle>, base::Observable::Subscription>> watched_;
  bool changePosted_ = false;
};

}  // namespace norvo::session
