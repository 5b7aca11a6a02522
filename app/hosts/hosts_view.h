// HostsView: the hosts page of a window. A search row, then the page of an
// open group, the empty state or the sections (the connect row for a typed
// destination, the groups, the hosts grid); the host editor panel beside
// it while a host is edited; and the "Continue a shell" question. The view
// state and every rule live in connect::HostsPage; this view draws them and
// renders again whenever the book, the ~/.ssh/config hosts, the running
// shells, the search text or the page's state change.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/hosts/group_editor.h"
#include "app/hosts/host_card.h"
#include "base/observable.h"
#include "connect/host_menus.h"
#include "connect/hosts_page.h"
#include "app/hosts/kept_shells_view.h"
#include "app/hosts/running_section.h"
#include "app/hosts/sheet_slot.h"
#include "session/running_shells.h"

class QLabel;
class QMenu;
class QMessageBox;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace norvo::app_kit {
class NVCard;
class NVSearchField;
}

namespace norvo::app_hosts {

class CardGrid;
class HostEditorPanel;
class PanelSlot;

// A place host cards are dropped on: a group tile, a group page's drop
// tile or its back button. It hands the dropped ids to the page and says
// while a drag is over it.
class DropPlace : public QWidget {
  Q_OBJECT

 public:
  struct Hooks {
    std::function<void(bool)> over;  // a drag entered (true) or left (false)
    std::function<bool(const std::vector<std::string>&)> drop;
  };
  DropPlace(Hooks hooks, QWidget* parent = nullptr);
  // The ids a drop's plain text holds, one per line or word.
  static std::vector<std::string> idsOf(const QString& text);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  Hooks hooks_;
};

// The window's search text, read and written by the page.
struct SearchBinding {
  std::function<std::string()> get;
  std::function<void(std::string)> set;
};

// The "Continue a shell" question as a sheet of the page's window.
class ContinueShellDialog : public QDialog {
  Q_OBJECT

 public:
  ContinueShellDialog(connect::HostsPage& page, QWidget* parent);
  // One button per shell, then "New Shell" and "Cancel".
  const std::vector<QPushButton*>& buttons() const { return buttons_; }
  QLabel* messageLabel() const { return message_; }

 private:
  connect::HostsPage& page_;
  QLabel* message_;
  std::vector<QPushButton*> buttons_;
  bool answered_ = false;
};

class HostsView : public QWidget {
  Q_OBJECT

 public:
  HostsView(connect::ConnectModel& model, session::RunningShells& running, connect::HostsActions actions,
            SearchBinding search, QWidget* parent = nullptr);
  ~HostsView() override;

  // The sheets other parts of the app draw: who may log in to a host, the
  // ways to add hosts, and an open group's team sheets. Each is made over
  // the page's window and calls its `done` when it finishes; the page
  // clears the item when it is dismissed. One left unset shows nothing.
  struct Sheets {
    std::function<QDialog*(const hosts::SavedHost&, std::function<void()> done, QWidget* parent)> letIn;
    std::function<QDialog*(const connect::HostSource&,
                           std::function<void(const std::optional<hosts::CloudInventory>&)> done, QWidget* parent)>
        source;
    std::function<QDialog*(const hosts::HostGroup&, connect::TeamPresentation, std::function<void()> done,
                           QWidget* parent)>
        team;
    // The team items of an open group's page; `present` shows what one asks for.
    std::function<QWidget*(const hosts::HostGroup&, std::function<void(connect::TeamPresentation)> present,
                           QWidget* parent)>
        teamActions;
  };
  void setSheets(Sheets sheets);
  QDialog* letInSheet() const { return letIn_.shown(); }
  QDialog* sourceSheet() const { return source_.shown(); }
  QDialog* teamSheet() const { return team_.shown(); }

  connect::HostsPage& page() { return page_; }
  // The window's search text changed elsewhere.
  void searchChanged();
  // Draws the page again from the models now.
  void render();

  // What is on screen, for the window and for tests.
  app_kit::NVSearchField* searchField() const { return searchField_; }
  QWidget* emptyState() const { return emptyState_; }
  QWidget* connectRow() const { return connectRow_; }
  QPushButton* addAsHostButton() const { return addAsHost_; }
  CardGrid* hostGrid() const { return hostGrid_; }
  QLabel* emptyGridLine() const { return emptyGridLine_; }
  QWidget* groupsSection() const { return groupsSection_; }
  // The group tiles in book order while the groups section shows.
  std::vector<QWidget*> groupTiles() const;
  QWidget* groupPage() const { return groupPage_; }
  QPushButton* backButton() const { return back_; }
  QLabel* groupSubtitleLabel() const { return groupSubtitle_; }
  QPushButton* editGroupButton() const { return editGroup_; }
  // The open group's team items; none when the page shows none.
  QWidget* teamActions() const { return teamActions_; }
  QWidget* configSection() const { return configSection_; }
  CardGrid* configGrid() const { return configGrid_; }
  GroupEditorSheet* groupEditor() const { return groupEditor_; }
  QDialog* removalQuestion() const { return removal_; }
  // Fills a card's menu from its items.
  void fillMenu(QMenu& menu, const std::vector<connect::MenuItem>& items, const hosts::SavedHost* host,
                const connect::cv1::Destination& destination, const std::string& alias);
  HostEditorPanel* editorPanel() const { return panel_; }
  // Where the panel comes and goes.
  PanelSlot* panelSlot() const { return panelSlot_; }
  ContinueShellDialog* continueDialog() const { return continueDialog_; }
  KeptShellsView* keptShells() const { return listing_; }
  RunningSection* runningSection() const { return runningSection_; }
  QMessageBox* removeFailureDialog() const { return removeFailure_; }
  // The least room a desk opens in; none leaves it to the desk.
  std::function<QSizeF()> leastDeskRoom;
  QScrollArea* scrollArea() const { return scroll_; }
  int columns() const { return columns_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::string searchText() const;
  void typed(const QString& text);
  void returnPressed();
  QWidget* buildEmptyState(QWidget* parent);
  QWidget* newHostButton(QWidget* parent);
  QWidget* buildConnectRow(const connect::cv1::Destination& destination, QWidget* parent);
  QWidget* buildGroups(QWidget* parent);
  QWidget* buildHosts(const std::vector<hosts::SavedHost>& hosts, QWidget* parent);
  // The host grid, or the line saying it is empty, of the hosts section.
  void fillHosts(const std::vector<hosts::SavedHost>& hosts);
  // Follows a new search text in place where it can.
  void renderSearch();
  void runningChanged();
  QWidget* buildGroupPage(const hosts::HostGroup& group, QWidget* parent);
  QWidget* buildConfig(const std::vector<connect::cv1::ConfigHost>& entries, QWidget* parent);
  QWidget* groupTile(const hosts::HostGroup& group, QWidget* parent);
  void restyleDrops();
  void syncGroupEditor();
  void syncRemoval();
  // What a host's card shows and does.
  struct CardParts {
    HostCard::Content content;
    std::function<void()> connect;
    std::function<void(QMenu&)> menu;
  };
  CardParts hostCardParts(const hosts::SavedHost& host, bool inGroup, const connect::KeptIndex& kept);
  QWidget* hostCard(const hosts::SavedHost& host, bool inGroup, const connect::KeptIndex& kept, QWidget* parent);
  void syncPanel();
  void syncSheets();
  void syncChoice();
  // Shows the sheet of the shells kept on the host the page lists.
  void syncListing();
  // Shows why the last removal of a kept shell failed, once.
  void syncRemoveFailure();
  int columnsForWidth() const;

  connect::ConnectModel& model_;
  session::RunningShells& running_;
  connect::HostsPage page_;
  SearchBinding search_;
  std::vector<base::Observable::Subscription> subscriptions_;
  bool viewing_ = false;
  int columns_ = 1;

  QScrollArea* scroll_;
  QVBoxLayout* stack_;
  app_kit::NVSearchField* searchField_;
  QWidget* body_ = nullptr;
  QVBoxLayout* bodyColumn_ = nullptr;
  QVBoxLayout* hostsColumn_ = nullptr;
  bool sectionsShown_ = false;  // the body holds the sections, not a group page or the empty state
  std::vector<connect::cv1::ConfigHost> unsavedConfig_;  // as the last render read them
  QWidget* emptyState_ = nullptr;
  QWidget* connectRow_ = nullptr;
  QPushButton* addAsHost_ = nullptr;
  CardGrid* hostGrid_ = nullptr;
  QLabel* emptyGridLine_ = nullptr;
  QWidget* groupsSection_ = nullptr;
  CardGrid* groupGrid_ = nullptr;
  QWidget* groupPage_ = nullptr;
  QPushButton* back_ = nullptr;
  QLabel* groupSubtitle_ = nullptr;
  QPushButton* editGroup_ = nullptr;
  QWidget* teamActions_ = nullptr;
  std::optional<hosts::Uuid> teamLookedAt_;  // the open group whose team items were last shown
  app_kit::NVCard* dropTile_ = nullptr;
  QWidget* configSection_ = nullptr;
  CardGrid* configGrid_ = nullptr;
  QPointer<GroupEditorSheet> groupEditor_;
  QPointer<QDialog> removal_;
  PanelSlot* panelSlot_ = nullptr;
  HostEditorPanel* panel_ = nullptr;
  std::optional<hosts::Uuid> panelHost_;
  QPointer<ContinueShellDialog> continueDialog_;
  QPointer<KeptShellsView> listing_;
  QPointer<QMessageBox> removeFailure_;
  RunningSection* runningSection_ = nullptr;
  Sheets sheets_;
  SheetSlot letIn_;
  SheetSlot source_;
  SheetSlot team_;
  std::uint64_t runningGeneration_ = 0;
};

}  // namespace norvo::app_hosts
