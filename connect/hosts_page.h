// The hosts page's rules that need no display: its column count, the facts
// and second line of a host card, team marks, the two search filters and
// the destination typed into the search field, the step that continues a
// live shell or opens a new one, and the page's own view state with the
// closures the window hands it. Plain values and functions on the main
// thread; the Qt views in app/hosts only draw what these give.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/observable.h"
#include "connect/connect_model.h"
#include "hosts/host_book.h"
#include "kit/tile.h"
#include "layout/desk_fit.h"
#include "layout/shared_desks.h"
#include "session/running_shells.h"

namespace norvo::connect {

namespace tv1 = ::terminal::v1;

// Cards per row for a content width: the smaller of ⌊(w + 10) / 265⌋ and
// ⌈(w + 10) / 370⌉, each at least 1.
int runningColumns(double width);

// The second line of a host's card: a status run (green for kept shells,
// tertiary for "not kept") and the facts after it.
struct CardLine {
  enum class Status { kNone, kKept, kNotKept };
  Status status = Status::kNone;
  std::string statusText;  // "1 shell kept", "3 shells kept", "not kept" or empty
  std::string rest;        // " · " and the facts after a status, else the facts alone
  std::string text() const { return statusText + rest; }
};
CardLine cardLine(int kept, bool notKept, std::string_view subtitle);

// The facts of a host: a console's own line, else user, "via " and the
// jump, or the address (with a port other than 0 and 22) when a label names it.
std::string hostSubtitle(const ConnectModel& model, const hosts::SavedHost& host);

// The badge of a host whose group is shared.
struct TeamMark {
  std::string name;
  std::string owner;  // empty for the user's own team
  bool viewOnly = false;
  bool named = true;
  std::string helpText() const;
  friend bool operator==(const TeamMark&, const TeamMark&) = default;
};
std::optional<TeamMark> teamMark(const hosts::SavedHost& host, const hosts::HostBook& book, bool named);
// The group page's team line and open-link note.
std::optional<std::string> teamCaption(const std::optional<hosts::GroupTeam>& team);
std::optional<std::string> openLinkNote(const std::optional<hosts::GroupTeam>& team);

// The shells a host's card counts, indexed once per render: by saved host
// id, and by destination key for shells that name no saved host. Only
// shells a keeper holds count: a plain shell in a pane keeps nothing.
class KeptIndex {
 public:
  explicit KeptIndex(const std::vector<session::RunningShell>& shells);
  int count(const cv1::Destination& destination, std::string_view hostID) const;

 private:
  std::unordered_map<std::string, int> byHost_;
  std::unordered_map<std::string, int> byKey_;
};
// A keeper holds the shell: a listing's record, or a pane with a keeper id.
bool heldByKeeper(const session::RunningShell& shell);

// Everything a saved host's card shows.
struct HostCardFacts {
  kit::TileLook look;
  bool keeps = false;
  std::string title;
  std::string subtitle;
  int kept = 0;
  bool notKept = false;
  std::optional<TeamMark> team;
};
HostCardFacts hostCardFacts(const ConnectModel& model, const KeptIndex& kept, const hosts::SavedHost& host,
                            bool named);

// The unsaved ~/.ssh/config hosts whose alias or host name holds the
// trimmed search text in any letter case; all of them for an empty text.
std::vector<cv1::ConfigHost> configMatches(const ConnectModel& model, std::string_view search);
// The same over the model's unsaved config hosts read earlier.
std::vector<cv1::ConfigHost> configMatches(std::vector<cv1::ConfigHost> unsaved, std::string_view search);
// The destination the search text names when nothing saved or configured
// matches it; only host, user and port are set.
std::optional<cv1::Destination> quickDestination(const ConnectModel& model, std::string_view search);

// A new host as the page's New Host starts it, and as "Add as Host…" fills
// it from a typed destination.
hosts::SavedHost blankHost(hosts::Uuid id, hosts::Date now);
hosts::SavedHost hostFor(const cv1::Destination& destination, hosts::Uuid id, hosts::Date now);
hosts::HostGroup blankGroup(hosts::Uuid id, hosts::Date now);

// ---- Running shells as the page reads them

// The shells of one host, in any state: by saved host id when the shell
// names one, else by destination key; a shell without destination never matches.
std::vector<session::RunningShell> shellsOfHost(const std::vector<session::RunningShell>& shells,
                                                const cv1::Destination& destination, std::string_view hostID);
// Those of them that have not ended.
std::vector<session::RunningShell> liveShells(const std::vector<session::RunningShell>& shells,
                                              const cv1::Destination& destination, std::string_view hostID);
// Open in a pane of this app (a handle, or the terminal it was taken from).
bool openHere(const session::RunningShell& shell);
bool allOpenHere(const std::vector<session::RunningShell>& shells);

// The shell a kept-shells listing opens: the keeper id as its id, no handle.
session::RunningShell shellFromListing(const cv1::Destination& destination, const tv1::KeptTerminal& kept,
                                       std::string hostBoot);

// A damped spring's step response: how far a move has come after `seconds`,
// 0 at the start and 1 at rest. `response` is the period of the undamped
// spring; `damping` 1 comes to rest without overshoot, less overshoots.
struct Spring {
  double response = 0.25;
  double damping = 0.85;
  double at(double seconds) const;
  // When the move stays within `tolerance` of rest from then on.
  double settleSeconds(double tolerance = 1e-3) const;
};
// The editor panel's coming, going and replacement.
inline constexpr Spring kPanelSpring{0.25, 0.85};

// ---- The page

// What the window does for the page.
struct HostsActions {
  std::function<void(const cv1::Destination&)> connect = [](const cv1::Destination&) {};
  std::function<void(const session::RunningShell&)> openRunning = [](const session::RunningShell&) {};
  std::function<void(const session::RunningShell&)> reconnect = [](const session::RunningShell&) {};
  std::function<void(const hosts::SavedHost&)> openConsole = [](const hosts::SavedHost&) {};
  // Opens a desk arranged elsewhere, fitted into the page's room.
  std::function<void(const layout::ArrangedDesk&, const layout::DeskRoom&)> openDesk =
      [](const layout::ArrangedDesk&, const layout::DeskRoom&) {};
  // Whether hosts go to and come from the user's other devices now.
  std::function<bool()> syncing = [] { return false; };
};

struct HostEditorItem {
  hosts::SavedHost host;
  bool isNew = false;
};
struct GroupEditorItem {
  hosts::HostGroup group;
  bool isNew = false;
};
// The "Continue a shell" question: the live shells of one host.
struct HostChoice {
  cv1::Destination destination;
  std::vector<session::RunningShell> shells;
  std::string message() const;
};
struct ListingItem {
  cv1::Destination destination;
};
// A way to add hosts other than typing one: the ~/.ssh/config import, or a
// cloud account of a provider, with its inventory when that is edited.
struct HostSource {
  enum class Kind { kImportConfig, kCloud };
  Kind kind = Kind::kImportConfig;
  hosts::CloudProvider provider = hosts::CloudProvider::kDigitalOcean;
  std::optional<hosts::CloudInventory> existing;
  // The sheet stays while this stays.
  std::string identity() const;
  friend bool operator==(const HostSource&, const HostSource&) = default;
};
// The team sheet or confirmation asked for on an open group's page.
enum class TeamPresentation { kShare, kStop, kLeave };

// One button of "Continue a shell": name (none for a plain shell), folder
// and state text, those present, joined by " · ".
std::string choiceLabel(const session::RunningShell& shell, session::TimePoint now);

// The page's view state and the steps that change it. Lives as long as the
// page's view; `changed` tells the view after each step.
class HostsPage {
 public:
  HostsPage(ConnectModel& model, session::RunningShells& running, HostsActions actions);

  base::Observable& changed() { return changed_; }
  // Told only of `dropTarget` and `leaving`, which change many times in a
  // drag: the view restyles its drop places without building anything.
  base::Observable& dragChanged() { return dragChanged_; }
  ConnectModel& model() const { return model_; }
  session::RunningShells& running() const { return running_; }
  const HostsActions& actions() const { return actions_; }

  const std::optional<HostEditorItem>& editing() const { return editing_; }
  const std::optional<hosts::SavedHost>& draft() const { return draft_; }
  const std::optional<GroupEditorItem>& editingGroup() const { return editingGroup_; }
  const std::optional<hosts::Uuid>& openGroup() const { return openGroup_; }
  const std::optional<ListingItem>& listing() const { return listing_; }
  const std::optional<hosts::SavedHost>& removing() const { return removing_; }
  const std::optional<hosts::SavedHost>& lettingIn() const { return lettingIn_; }
  const std::optional<HostChoice>& choosing() const { return choosing_; }
  const std::optional<HostSource>& source() const { return source_; }
  const std::optional<TeamPresentation>& teamPresenting() const { return teamPresenting_; }
  const std::optional<hosts::Uuid>& dropTarget() const { return dropTarget_; }
  bool leaving() const { return leaving_; }

  // The group whose page shows: `openGroup` while the book holds it.
  const hosts::HostGroup* shownGroup() const;
  // The empty state: nothing at all to list, the search text exactly empty
  // and no new host being edited. Groups do not count.
  bool showsEmptyState(std::string_view search) const;

  // The add actions.
  void newHost();
  void newGroup();
  void choose(HostSource source);
  // The host-source sheet finished or was dismissed: a saved cloud
  // inventory then shows its group's page.
  void sourceDone(const std::optional<hosts::CloudInventory>& saved);
  void addAsHost(const cv1::Destination& destination);
  void edit(const hosts::SavedHost& host);
  // The connect row's action: the destination worked out again from the text.
  bool connectTyped(std::string_view search);

  // A card's click: a console opens through the window; an SSH host
  // continues its one live shell, asks among several, or connects anew.
  void openHost(const hosts::SavedHost& host);
  void connectOrContinue(const cv1::Destination& destination, std::string_view hostID);
  // The answers of "Continue a shell".
  void continueShell(std::size_t index);
  void startNewShell();
  void dismissChoice();

  // The editor panel's report and close.
  void editorDraft(const hosts::SavedHost& host);
  void editorDone();
  void groupEditorDone();

  // The kept-shells sheet.
  void showListing(const cv1::Destination& destination);
  void listingDone();
  void openFromListing(const cv1::Destination& destination, const tv1::KeptTerminal& kept, std::string hostBoot);

  void setOpenGroup(std::optional<hosts::Uuid> group);
  void setEditingGroup(std::optional<GroupEditorItem> item);
  void setRemoving(std::optional<hosts::SavedHost> host);
  void setLettingIn(std::optional<hosts::SavedHost> host);
  void setTeamPresenting(std::optional<TeamPresentation> presenting);
  void setDropTarget(std::optional<hosts::Uuid> group);
  void setLeaving(bool leaving);

  // Moves the hosts the strings name into `group` (none: out of their
  // group); true when at least one was saved.
  bool moveHosts(const std::vector<std::string>& ids, const std::optional<hosts::Uuid>& group);

  // Injected for tests: fresh ids and the time stamps of new records.
  std::function<hosts::Uuid()> newID = [] { return hosts::Uuid::random(); };
  std::function<hosts::Date()> now = [] { return hosts::Date::now(); };

 private:
  ConnectModel& model_;
  session::RunningShells& running_;
  HostsActions actions_;
  base::Observable changed_;
  base::Observable dragChanged_;
  std::optional<HostEditorItem> editing_;
  std::optional<hosts::SavedHost> draft_;
  std::optional<GroupEditorItem> editingGroup_;
  std::optional<hosts::Uuid> openGroup_;
  std::optional<ListingItem> listing_;
  std::optional<hosts::SavedHost> removing_;
  std::optional<hosts::SavedHost> lettingIn_;
  std::optional<HostChoice> choosing_;
  std::optional<HostSource> source_;
  std::optional<TeamPresentation> teamPresenting_;
  std::optional<hosts::Uuid> dropTarget_;
  bool leaving_ = false;
};

}  // namespace norvo::connect
