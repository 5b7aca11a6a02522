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
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/observable.h"
#include "desks/connect_model.h"
#include "desks/window_parts.h"
#include "desks/window_services.h"
#include "desks/window_tab.h"
#include "layout/desk_fit.h"

namespace norvo::desks {

using layout::DeskRoom;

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
  HelpNavigation help;
  FilesPanes filesPanes;
  const std::shared_ptr<TerminalFind>& find() const { return find_; }

  // Queries.
  WindowTab* selectedDesk() const;
  bool showsDesk() const;
  session::TerminalHandle* frontHandle() const;
  bool isShowing(const session::TerminalHandle& handle) const;
  std::string title(const WindowTab& desk) const;
  std::string displayName(const session::TerminalHandle* handle) const;
  bool canSendFiles() const;
  bool canZoomPane() const;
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
  // Takes the desk at `index` out, touching none of its shells; the
  // selection stays on the desk beside it. Null when there is none.
  std::shared_ptr<WindowTab> takeDesk(int index);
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

  // What a title reads of a shell.
  static ShellFacts shellFacts(const session::TerminalHandle& handle);

 private:
  WindowModel(std::string id, WindowServices& app);
  int indexOf(const WindowTab& desk) const;
  void watchDesks();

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
  std::shared_ptr<TerminalFind> find_ = std::make_shared<TerminalFind>();

  mutable std::optional<std::vector<std::string>> titles_;
  std::vector<base::Observable::Subscription> deskWatches_;
  base::Observable::Subscription bookWatch_;
};

}  // namespace norvo::desks
