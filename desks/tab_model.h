// TabModel: the content of one desk. Its panes are arranged as a tree of
// splits whose leaves are places; the panes that share a place are the tabs
// of a stack, stored under the pane shown there. The model also knows the
// focused pane, the zoomed place, the desk's web pages and the names the
// user gave to the desk and to pane tabs.
//
// The model opens and closes nothing: the window model does that work and
// calls these operations to change the arrangement. Requests that do not fit
// the arrangement (a target that is not a leaf, a pane not in the desk,
// removing the last pane) leave the desk unchanged.
//
// Observed: every operation notifies once when it changed anything, and a
// setter given the value it holds notifies nobody. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/observable.h"
#include "desks/pane_id.h"
#include "desks/shell_facts.h"
#include "desks/web_page.h"
#include "layout/pane_tree.h"

namespace norvo::desks {

using PaneTree = layout::PaneTree<PaneID>;
using layout::SplitAxis;

class TabModel : public base::Observable {
 public:
  using Pages = std::map<std::uint64_t, std::shared_ptr<WebPage>>;
  using Stacks = std::unordered_map<PaneID, std::vector<PaneID>>;

  // Where TabModel::insert puts a pane: beside the target at an edge, or
  // into the target's stack as a tab.
  struct Placement {
    PaneID target;
    std::optional<PaneEdge> edge;  // none: a tab of the target's stack
    static Placement split(PaneID target, PaneEdge edge) { return {target, edge}; }
    static Placement tab(PaneID target) { return {target, std::nullopt}; }
  };

  // What TabModel::takeOutOfStack did.
  struct TakeOut {
    enum class Kind { kNotStacked, kShownUnchanged, kShownChanged };
    Kind kind = Kind::kNotStacked;
    std::optional<PaneID> shown;  // the pane now shown, for kShownChanged
    bool operator==(const TakeOut&) const = default;
  };

  // What TabModel::remove took away with the pane: its tab name, if any.
  struct Removed {
    std::optional<std::string> tabName;
  };

  // The tree without a pane and the pane to focus then.
  struct Without {
    PaneTree tree;
    PaneID focus;
  };

  // The focus request of `focus` starts at 1; the last terminal is the focus
  // when it is a shell, else the tree's first shell.
  TabModel(PaneTree tree, PaneID focus, Pages pages = {}, Stacks stacks = {});

  const PaneTree& tree() const { return tree_; }
  PaneID focus() const { return focus_; }
  const std::unordered_map<PaneID, int>& focusRequests() const { return focusRequests_; }
  int focusRequest(PaneID pane) const;
  const std::string& name() const { return name_; }
  const Pages& pages() const { return pages_; }
  const Stacks& stacks() const { return stacks_; }
  const std::unordered_map<PaneID, std::string>& tabNames() const { return tabNames_; }
  std::optional<std::uint64_t> lastTerminal() const { return lastTerminal_; }
  std::optional<PaneID> zoomedPane() const { return zoomedPane_; }
  // Raised by every change; lets readers keep what they computed from it.
  std::uint64_t revision() const { return revision_; }

  void setTree(PaneTree tree);
  // Moves the focus without a focus request; the focus rules still apply.
  void setFocus(PaneID pane);
  void setName(std::string name);
  // Replaces every stack at once, as a merge arranges them.
  void setStacks(Stacks stacks);
  void setPage(std::shared_ptr<WebPage> page);
  void removePage(std::uint64_t id);
  void setTabName(PaneID pane, std::optional<std::string> name);

  // Queries.
  std::vector<PaneID> stack(PaneID pane) const;
  std::optional<PaneID> place(PaneID pane) const;
  std::vector<PaneID> allPanes() const;
  std::vector<std::uint64_t> terminalIDs() const;
  std::optional<std::uint64_t> frontTerminal() const;
  bool isZoomed() const;
  PaneTree shownTree() const;
  std::optional<PaneID> leafBeside(PaneID pane, int offset) const;
  std::optional<Without> treeWithout(PaneID pane) const;
  std::shared_ptr<WebPage> portPage(std::uint32_t port, const std::string& destinationKey) const;

  // Changes.
  void focus(PaneID pane);
  void toggleZoom();
  void insert(PaneID added, Placement placement, std::optional<PaneID> before = std::nullopt,
              std::optional<std::string> tabName = std::nullopt);
  void addTab(PaneID added, PaneID shown);
  void show(PaneID pane);
  void cycleTab(int offset);
  TakeOut takeOutOfStack(PaneID pane);
  std::optional<Removed> remove(PaneID pane);
  void swap(PaneID a, PaneID b);
  void replaceLeaf(PaneID old, PaneID added);
  void replacePane(PaneID old, PaneID added);

  // Titles. `shell` is the shell that speaks for the desk or pane (none
  // without one) and `hostName` the name of its host as the user knows it.
  static std::string paneTitle(const ShellFacts* shell, std::string_view hostName);
  std::string title(const ShellFacts* shell, std::string_view hostName) const;
  static std::string programText(const ShellFacts& shell);
  static std::string folderText(const ShellFacts& shell);
  struct TitleInput {
    const TabModel* desk = nullptr;
    const ShellFacts* shell = nullptr;
    std::string hostName;
  };
  // One title per desk, told apart where they would read the same.
  static std::vector<std::string> titles(const std::vector<TitleInput>& desks);

 private:
  // Holds notifications back until the outermost change is done.
  class Change {
   public:
    explicit Change(TabModel& model) : model_(model) { ++model_.changing_; }
    ~Change();
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

   private:
    TabModel& model_;
  };
  void changed();
  void afterFocusChange();
  void storeStack(PaneID key, std::vector<PaneID> list);
  void eraseStack(PaneID key);
  void eraseTabName(PaneID pane);

  PaneTree tree_;
  PaneID focus_;
  std::unordered_map<PaneID, int> focusRequests_;
  std::string name_;
  Pages pages_;
  Stacks stacks_;
  std::unordered_map<PaneID, std::string> tabNames_;
  std::optional<std::uint64_t> lastTerminal_;
  std::optional<PaneID> zoomedPane_;
  std::uint64_t revision_ = 0;
  int changing_ = 0;
  bool dirty_ = false;
};

}  // namespace norvo::desks
