// The Running section of the hosts page: a heading with "Remove Ended", the
// empty notice, and one collapsible line per host group with its desk cards
// and its grid of shell cards, each card with the last lines of its screen.
// Rebuilt by the page on every render; it acts only through the running
// shells model and the page's actions.
#pragma once

#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/kit/components.h"
#include "connect/hosts_page.h"
#include "layout/shared_desks.h"
#include "session/running_shells.h"

namespace norvo::app_hosts {

// A host tile with the shell's status dot over its corner.
class RunningTile : public QWidget {
  Q_OBJECT

 public:
  RunningTile(const session::RunningShell& shell, double size, QWidget* parent = nullptr);
  // The dot's diameter: 13 for trouble, else 10; the "!" only for trouble.
  double dotSize() const { return dotSize_; }
  bool exclaims() const { return exclaims_; }
  QWidget* dot() const { return dot_; }

 private:
  QWidget* dot_;
  double dotSize_;
  bool exclaims_;
};

// The card of one shell: its screen's last lines, tile, title, line and
// state, the action over its corner and a context menu.
class RunningCard : public app_kit::NVCard {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> open, watch, reconnect, remove;
  };
  RunningCard(const session::RunningShell& shell, double height, Actions actions, QWidget* parent = nullptr);

  // The context menu's items, in order.
  std::vector<std::string> menuItems() const;
  void choose(const std::string& item);
  QPushButton* actionButton() const { return action_; }
  RunningTile* tile() const { return tile_; }
  QLabel* stateLabel() const { return state_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* lineLabel() const { return line_; }
  // The full-screen program's title; null with preview lines.
  QLabel* screenTitleLabel() const { return screenTitle_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  session::RunningShell shell_;
  Actions actions_;
  std::vector<std::string> lines_;
  RunningTile* tile_;
  QLabel* title_;
  QLabel* line_;
  QLabel* state_ = nullptr;
  QLabel* screenTitle_ = nullptr;
  QPushButton* action_ = nullptr;
};

// The line above a group's shells: open or closed, the host, urgency.
class RunningGroupLine : public QPushButton {
  Q_OBJECT

 public:
  RunningGroupLine(const session::RunningGroup& group, bool open, QWidget* parent = nullptr);
  // The urgency symbol's text and colour, by urgency 0 to 3.
  QLabel* symbolLabel() const { return symbol_; }
  QLabel* subtitleLabel() const { return subtitle_; }

 private:
  QLabel* symbol_;
  QLabel* subtitle_;
};

// A desk's panes in small, as they were arranged.
class DeskMiniature : public QWidget {
  Q_OBJECT

 public:
  DeskMiniature(layout::SavedPane root, std::vector<session::RunningShell> shells, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void paintPane(QPainter& painter, const layout::SavedPane& pane, const QRectF& box) const;
  layout::SavedPane root_;
  std::vector<session::RunningShell> shells_;
};

class RunningDeskCard : public app_kit::NVCard {
  Q_OBJECT

 public:
  RunningDeskCard(const layout::ArrangedDesk& desk, std::vector<session::RunningShell> shells, double height,
                  std::function<void()> open, QWidget* parent = nullptr);
  QLabel* titleLabel() const { return title_; }
  QLabel* subtitleLabel() const { return subtitle_; }
  QLabel* actionLabel() const { return action_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> open_;
  QLabel* title_;
  QLabel* subtitle_;
  QLabel* action_;
};

class RunningSection : public QWidget {
  Q_OBJECT

 public:
  struct Room {
    int columns = 1;
    double width = 0;
    double height = 0;
    // The least room a desk opens in: 40 × 12 cells in the terminal font.
    std::function<QSizeF()> minimum;
  };
  RunningSection(session::RunningShells& running, connect::HostsActions actions, Room room,
                 QWidget* parent = nullptr);

  QPushButton* removeEndedButton() const { return removeEnded_; }
  QWidget* emptyNotice() const { return empty_; }
  QLabel* noteLabel() const { return note_; }
  const std::vector<RunningGroupLine*>& groupLines() const { return lines_; }
  const std::vector<RunningCard*>& cards() const { return cards_; }
  const std::vector<RunningDeskCard*>& deskCards() const { return deskCards_; }

  // The removal of one ended kept shell, as the card's Remove asks it.
  static void remove(session::RunningShells& running, const session::RunningShell& shell);
  void openDesk(const layout::ArrangedDesk& desk, const std::vector<session::RunningShell>& members);

 private:
  QWidget* buildGroup(const session::RunningGroup& group, const std::vector<layout::ArrangedDesk>& desks,
                      const std::map<std::string, session::RunningShell>& byID, QWidget* parent);

  session::RunningShells& running_;
  connect::HostsActions actions_;
  Room room_;
  QPushButton* removeEnded_ = nullptr;
  QWidget* empty_ = nullptr;
  QLabel* note_ = nullptr;
  std::vector<RunningGroupLine*> lines_;
  std::vector<RunningCard*> cards_;
  std::vector<RunningDeskCard*> deskCards_;
};

}  // namespace norvo::app_hosts
