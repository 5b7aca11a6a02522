// WindowModel: the model of one window: its desks in strip order, which desk
// is selected, whether the sidebar page is shown in place of a desk, and the
// window's page-level state (sidebar page, search text, side panel, find,
// help and Files page, a desk rename under way).
//
// The window set makes one per window through make(), which hands the find
// hooks a weak hold on the model, and the window services it is given must
// outlive it. Operations that change what the saved layout records ask the
// services for a save; showing a shell and stepping to the sidebar page do
// not. Nothing here reports a failure: a request that does not fit the
// window changes nothing.
//
// Observed: every setter announces only a real change. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/observable.h"
#include "connect/connect_model.h"
#include "session/terminal_session.h"
#include "desks/moving.h"
#include "filebrowser/files_panes.h"
#include "desks/window_parts.h"
#include "desks/window_services.h"
#include "desks/window_tab.h"
#include "helpbook/help_navigation.h"
#include "layout/desk_fit.h"
#include "terminalkit/terminal_find.h"

namespace norvo::desks {

using layout::DeskRoom;
namespace tv1 = ::terminal::v1;

// A keeper id as keepers make them: sixteen lower-case hexadecimal digits.
bool isKeeperID(std::string_view id);
// `text` without C0 and C1 controls, ESC and DEL (line ends included), so
// typing it runs nothing until the user presses Return.
std::string withoutControls(std::string_view text);
// A console host's telnet host or serial device is one this device may hand
// to the keeper.
bool consoleTargetValid(const hosts::SavedHost& host);

class WindowModel : public base::Observable, public std::enable_shared_from_this<WindowModel> {
 public:
  static std::shared_ptr<WindowModel> make(std::string id, WindowServices& app);
  WindowModel(const WindowModel&) = delete;
  WindowModel& operator=(const WindowModel&) = delete;

  const std::string& id() const { return id_; }
  WindowServices& app() const { return app_; }

  // The observed fields.
  const std::vector<std::shared_ptr<WindowTab>>& tabs() const { return tabs_; }
  int selected() const { return selected_; }
  void setSelected(int index);
  bool showsHosts() const { return showsHosts_; }
  void setShowsHosts(bool shows);
  bool showsPanesOneAtATime() const { return showsPanesOneAtATime_; }
  void setShowsPanesOneAtATime(bool one);
  int deskRearranged() const { return deskRearranged_; }
  void setDeskRearranged(int count);
  SidebarDestination page() const { return page_; }
  // A different page starts with an empty search.
  void setPage(SidebarDestination page);
  const std::string& search() const { return search_; }
  void setSearch(std::string text);
  bool panelOpen() const { return panelOpen_; }
  void setPanelOpen(bool open);
  SidePanelSegment panelSegment() const { return panelSegment_; }
  void setPanelSegment(SidePanelSegment segment);
  const std::shared_ptr<WindowTab>& renaming() const { return renaming_; }
  void setRenaming(std::shared_ptr<WindowTab> desk);

  // Plain fields.
  std::optional<DeskRoom> deskRoom;
  // The window's help history, empty at first and never replaced.
  helpbook::HelpNavigation help;
  // The Files page's two panes on the app's session, kept for the window's
  // life; made with the window, or at the first call once the session is
  // there; none without a session.
  const std::shared_ptr<filebrowser::FilesPanes>& filesPanes();
  const std::shared_ptr<terminalkit::TerminalFind>& find() const { return find_; }

  // Queries.
  WindowTab* selectedDesk() const;
  bool showsDesk() const;
  session::TerminalHandle* frontHandle() const;
  bool isShowing(const session::TerminalHandle& handle) const;
  std::string title(const WindowTab& desk) const;
  std::string displayName(const session::TerminalHandle* handle) const;
  bool canSendFiles() const;
  bool canZoomPane() const;
  // A desk is shown and its focused pane is a shell with a handle.
  bool canSplit() const;
  bool isPaneZoomed() const;
  bool hasSplits() const;
  static std::vector<terminalkit::TerminalModel*> terminalModels(const std::vector<std::shared_ptr<WindowTab>>& tabs);

  // Titles and front shells.
  // One title per desk in strip order; kept until a desk, one of its
  // shells or the host book changes.
  const std::vector<std::string>& deskTitles() const;
  std::string paneTabTitle(PaneID pane, const WindowTab& desk) const;
  kit::TileLook deskLook(const WindowTab& desk) const;
  bool hasFocusedShell() const;
  session::TerminalHandle* focusedSerialConsole() const;

  // Changes.
  void addDesk(std::shared_ptr<WindowTab> desk, bool select);
  void selectDesk(int index);
  void cycleDesk(int offset);
  void cycleTab(int offset);
  void show(const session::TerminalHandle& handle);
  void focusPane(PaneID pane, WindowTab& desk);
  void equalizeSplits();

  // Pages beside panes.
  std::shared_ptr<WebPage> openWebTab(PaneID pane, WindowTab& desk);
  std::shared_ptr<WebPage> openPageBeside(std::optional<std::string> address, PaneID pane,
                                          const session::TerminalHandle* shell, WindowTab& desk);

  // The find hooks.
  std::vector<terminalkit::TerminalModel*> findTerminals() const;
  void findShow(std::uint64_t terminalID);

  // ---- Opening shells. Each files a new handle with the session under the
  // session's next terminal id before its one open request leaves; whether
  // the shell really opens reaches the handle later. Without a session
  // nothing opens.

  // Adopt a kept shell on a host or here; the caller puts the handle in a
  // desk. None (nothing sent) when the keeper id is not one a keeper gives.
  std::shared_ptr<session::TerminalHandle> openHostShell(const cv1::Destination& destination,
                                                         const tv1::KeptTerminal& kept, const std::string& hostBoot,
                                                         bool join);
  std::shared_ptr<session::TerminalHandle> openLocalShell(const tv1::KeptTerminal& kept, bool join);
  // A shell here in a new, selected desk: in `folder`, else the home folder.
  void newDesk(std::optional<std::string> folder = std::nullopt);
  // "New Desk" while a desk is shown: on the front shell's host, else in
  // its folder.
  void newDeskLikeFocused();
  // A shell on a host in a new, selected desk, for the saved host `origin`.
  void openHostInNewDesk(const cv1::Destination& destination, std::optional<std::string> origin = std::nullopt);
  // A shell like the front shell beside the focused pane, after it.
  void split(SplitAxis axis);
  // A shell like the front shell as a new tab in the focused pane's place.
  void newTabInPane();
  // A console host in a new desk; none when it opened, else the reason it
  // did not (shown to the user).
  std::optional<std::string> openConsole(const hosts::SavedHost& host);
  // The page of a port on `shell`'s host in `desk`: the desk's page of that
  // port is reused, else a new one opens in the shell's place as a tab or
  // to its right.
  std::shared_ptr<WebPage> openPage(std::uint32_t port, const std::string& path, const session::TerminalHandle& shell,
                                    WindowTab& desk, bool focus, bool asTab);
  // "Open Location…": the focused page's address field, else a blank page
  // beside the focused pane.
  void openLocation();
  // The shell's host at the shell's folder ("~" while none is known) in
  // the focused files pane, and the Files page shown; nothing for a shell
  // without a host.
  void openShellFolderInFiles(const session::TerminalHandle& shell);
  // A page of one of this window's desks turned to another port of its
  // host: the desk's page of that port goes to the path and comes forward,
  // else a new page of that port takes the reporting page's place. Nothing
  // when no desk of this window holds `page`.
  void openLocalPage(const LocalPage& local, WebPage& page);

  // The answers of openConsole.
  static constexpr std::string_view kReachedOverSSH = "This host is reached over SSH.";
  static constexpr std::string_view kThroughGone =
      "The host it runs on is no longer in your hosts. Choose another in Edit Host.";
  static constexpr std::string_view kMacNotInBook =
      "It is a serial port of another computer. Add that computer to your hosts, with its SSH server on, and "
      "connect to it once, so this device can reach the port through it.";
  static constexpr std::string_view kConsoleNotValid =
      "The console's address or device cannot be opened. Correct it in Edit Host.";

  // ---- Reopening kept shells and ended desks. A pane keeps its place,
  // stack position and tab name; only its terminal id changes.

  // Join the pane's kept shell again as its holder, or only watching it.
  void takeBack(std::uint64_t terminalID) { rejoin(terminalID, false); }
  void watch(std::uint64_t terminalID) { rejoin(terminalID, true); }
  void rejoin(std::uint64_t terminalID, bool joining);
  // A fresh shell on the ended shell's host, in its remembered folder.
  void reopen(std::uint64_t terminalID);
  // A new shell on the old one's SSH host, in its remembered folder, with
  // its remembered resume command waiting for the user's Return; closes the
  // old one. None for a shell without an SSH destination.
  std::shared_ptr<session::TerminalHandle> startAgain(const std::shared_ptr<session::TerminalHandle>& old);
  // A new shell where `handle` runs (its host, or here in its folder); the
  // caller places it.
  std::shared_ptr<session::TerminalHandle> openShellLike(const session::TerminalHandle& handle);
  // A new desk on the front shell's SSH host; false when there is none.
  bool newDeskOnSameHost();
  // Desks that hold shells, all of which have ended.
  std::vector<std::shared_ptr<WindowTab>> endedDesks() const;
  // The shell may be ended by hand: held here in a keeper another device
  // started, not gone, not exited.
  static bool mayEnd(const session::TerminalHandle* handle, std::string_view deviceID);
  bool mayEnd(const session::TerminalHandle* handle) const;
  // Forgets a changed host key of the shell's host and opens the shell
  // again, so the core asks about the new key.
  void forgetKeyAndReconnect(std::uint64_t terminalID);

  // ---- Closing. A shell started here (no keeper, or a keeper this device
  // started) ends; one in a keeper another device started is let go, unless
  // `end` says to end it.

  void closePane(PaneID pane, bool end);
  void closeDesk(int index, bool end);
  // The same at the user's word ("Close Tab", a tab's or desk's close
  // button, "End Shell", "End Shells"): when a shell that would end runs a
  // program other than the shell itself (an editor with unsaved text), the
  // window services ask first, naming it, and the close follows a yes.
  void askToClosePane(PaneID pane, bool end);
  void askToCloseDesk(int index, bool end);
  // Several desks at once ("Close Other Desks", "Close Ended Desks"), one question.
  void askToCloseDesks(const std::vector<std::shared_ptr<WindowTab>>& desks, bool end);
  // The foreground programs of the shells that closing would end, in pane
  // order; empty when only shells at their prompt, or shells let go, leave.
  std::vector<std::string> programsEnding(PaneID pane, bool end) const;
  std::vector<std::string> programsEnding(const WindowTab& desk, bool end) const;
  // The focused shell "End Shell" may end; the caller closes its pane.
  session::TerminalHandle* endShellInUse() const;
  // The user closed the window: every shell ended or let go, no desks left.
  void windowWillClose();
  // The app quits: pages close, shells and desks stay.
  void closePages();

  // ---- Moving, merging and renaming (moving.cpp). Desks and windows are
  // checked by identity first: a desk or pane that is no longer where the
  // caller saw it makes the call do nothing. Moves carry shells and pages
  // along and end or close none of them, except that a desk a move leaves
  // with pages only closes.

  // "Move to New Desk": the pane into a new desk right after its own.
  void moveToNewDesk(PaneID pane, WindowTab& desk);
  // Takes the desk out of the window, ending nothing; the selected desk
  // stays selected, else the selection is limited to the last desk.
  void removeDesk(WindowTab& desk);
  void showDesk(const WindowTab& desk);
  // "End Shells": closes the desk and ends every shell of it.
  void endShells(WindowTab& desk);
  // Moves the pane's shell or page record from one desk to the other.
  static void carryPane(PaneID pane, WindowTab& source, WindowTab& target);
  // The other desks with a shell, those on the desk's own host first.
  std::vector<std::shared_ptr<WindowTab>> mergeTargets(const WindowTab& desk) const;
  // The source's panes to the right of the target's; the target keeps its
  // name, the focus goes to the source's focused pane.
  void merge(WindowTab& source, WindowTab& target);
  // Names a pane's tab; spaces and tabs at either end do not count, and
  // nothing left brings back the automatic name.
  void renamePane(PaneID pane, WindowTab& desk, std::string_view name);

  // The pane from `source` (a desk of `sourceWindow`) to the place of
  // `shown` in `target`, a desk of this window.
  void movePane(PaneID pane, WindowTab& source, WindowModel& sourceWindow, WindowTab& target, PaneID shown,
                MovePlacement placement);
  void swapStacks(PaneID a, PaneID b, WindowTab& desk);
  // The whole stack shown as `pane`, in its order.
  void moveStack(PaneID pane, WindowTab& source, WindowModel& sourceWindow, WindowTab& target, PaneID shown,
                 MovePlacement placement);
  // Into a new desk of this window, in front of `before` (else at the end).
  void movePaneToNewDesk(PaneID pane, WindowTab& source, WindowModel& sourceWindow, const WindowTab* before);
  void moveStackToNewDesk(PaneID pane, WindowTab& source, WindowModel& sourceWindow);
  // The desk into this window's strip in front of `before` (else at the end).
  void moveDesk(WindowTab& desk, WindowModel& sourceWindow, const WindowTab* before);
  // "Swap with Previous/Next Pane" (offset -1 or +1) on the focused place.
  bool canSwapPane(int offset) const;
  void swapPane(int offset);

  // The window and desk a drag came from, found by their ids; none when
  // either is gone.
  struct DragSource {
    WindowModel* window = nullptr;
    std::shared_ptr<WindowTab> desk;
  };
  std::optional<DragSource> sourceOf(std::string_view windowID, const hosts::Uuid& deskID);

  // What a title reads of a shell.
  static ShellFacts shellFacts(const session::TerminalHandle& handle);

 private:
  WindowModel(std::string id, WindowServices& app);
  int indexOf(const WindowTab& desk) const;
  // The window's own hold on a desk given by reference; null when it is
  // not one of this window's desks.
  std::shared_ptr<WindowTab> held(const WindowTab& desk) const;
  void insertDesk(std::shared_ptr<WindowTab> desk, const WindowTab* before);
  // A desk a move left with pages only closes with them.
  void closeIfNoShells(WindowTab& desk);
  void watchDesks();

  // Opening.
  std::shared_ptr<session::TerminalHandle> fileShell(std::optional<cv1::Destination> destination);
  std::string hostOrigin(const cv1::Destination& destination, const std::string& given) const;
  std::optional<session::Console> consoleOf(const std::string& origin) const;
  tv1::TerminalOpen openFor(const session::TerminalHandle& handle) const;
  std::shared_ptr<session::TerminalHandle> openOnHost(const cv1::Destination& destination, const std::string& origin,
                                                      const std::vector<std::string>& argv);
  std::shared_ptr<session::TerminalHandle> openHere(const std::string& folder, const std::string& origin,
                                                    const std::vector<std::string>& argv);
  void addDeskAround(std::shared_ptr<session::TerminalHandle> handle);
  // Replaces a pane's shell in its desk by what `open` gives for it.
  void replaceShell(std::uint64_t terminalID,
                    const std::function<std::shared_ptr<session::TerminalHandle>(
                        const std::shared_ptr<session::TerminalHandle>&)>& open);

  // Closing.
  void endOrLetGo(session::TerminalHandle& handle, bool end);
  void closePagesOf(WindowTab& desk);
  std::string deviceID() const;

  const std::string id_;
  WindowServices& app_;
  std::vector<std::shared_ptr<WindowTab>> tabs_;
  int selected_ = 0;
  bool showsHosts_ = false;
  bool showsPanesOneAtATime_ = false;
  int deskRearranged_ = 0;
  SidebarDestination page_ = SidebarDestination::kHosts;
  std::string search_;
  bool panelOpen_ = false;
  SidePanelSegment panelSegment_ = SidePanelSegment::kSnippets;
  std::shared_ptr<WindowTab> renaming_;
  std::shared_ptr<filebrowser::FilesPanes> filesPanes_;
  std::shared_ptr<terminalkit::TerminalFind> find_ = terminalkit::TerminalFind::make();

  mutable std::optional<std::vector<std::string>> titles_;
  std::vector<base::Observable::Subscription> deskWatches_;
  base::Observable::Subscription bookWatch_;
};

}  // namespace norvo::desks
