// The Running section of the hosts page: a heading with "Remove Ended", the
// empty notice, and one collapsible line per host group with its desk cards
// and its grid of shell cards, each card with the last lines of its screen.
// It acts only through the running shells model and the page's actions.
#pragma once

#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/kit/components.h"
#include "connect/hosts_page.h"
#include "layout/shared_desks.h"
#include "session/running_shells.h"

namespace norvo::settings {
class TerminalSettingsStore;
}

namespace norvo::app_hosts {

// A widget's drawing kept as an image until what it shows, its size or the
// appearance changes: the section repaints its cards at every scroll and
// refresh, and most show what they showed before.
class DrawnImage {
 public:
  void forget() { image_ = QPixmap(); }
  // Draws `widget` anew into the image when it must, then the image onto it.
  void paint(QWidget& widget, const std::function<void(QPainter&)>& draw);

 private:
  QPixmap image_;
  bool dark_ = false;
};

// The card of one shell, drawn in one widget (the section may hold hundreds):
// its screen's last lines, tile with the status dot, title, line and state;
// the action over its corner is the one child, and a context menu.
class RunningCard : public app_kit::NVCard {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> open, watch, reconnect, remove;
  };
  RunningCard(const session::RunningShell& shell, double height, Actions actions, QWidget* parent = nullptr);
  // Shows another shell in this card.
  void rebind(const session::RunningShell& shell, double height, Actions actions);

  const session::RunningShell& shell() const { return shell_; }
  // The context menu's items, in order.
  std::vector<std::string> menuItems() const;
  void choose(const std::string& item);
  QPushButton* actionButton() const { return action_; }
  // The status dot's diameter: 13 for trouble, else 10; the "!" only for trouble.
  double dotSize() const { return exclaims_ ? 13 : 10; }
  bool exclaims() const { return exclaims_; }
  QString dotToolTip() const { return dotTip_; }
  QString title() const { return title_; }
  // The card's line as it fits now.
  QString line() const;
  QString stateText() const { return state_; }
  QColor stateColour() const;
  // The full-screen program's title; empty with preview lines.
  QString screenTitle() const { return screenTitle_; }
  // Where the dot is drawn, for its tooltip.
  QRectF dotRect() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  bool hasScreen() const;
  QRectF tileRect() const;
  void placeAction();
  void draw(QPainter& painter) const;

  session::RunningShell shell_;
  DrawnImage drawn_;
  Actions actions_;
  bool exclaims_ = false;
  QString dotTip_, title_, state_, screenTitle_;
  std::vector<QString> lines_, preview_;
  QPushButton* action_ = nullptr;
};

// The line above a group's shells, drawn in one widget: open or closed, the
// host, urgency.
class RunningGroupLine : public QPushButton {
  Q_OBJECT

 public:
  RunningGroupLine(const session::RunningGroup& group, bool open, QWidget* parent = nullptr);
  void rebind(const session::RunningGroup& group, bool open);
  // The urgency symbol's name and colour, by urgency 0 to 3.
  QString symbolName() const { return urgency_ == 3 ? "exclamationmark.circle.fill" : "circle.fill"; }
  QColor symbolColour() const;
  QString subtitle() const { return subtitle_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void draw(QPainter& painter) const;

  DrawnImage drawn_;
  kit::TileLook look_;
  QString host_, subtitle_;
  int urgency_ = 0;
  bool open_ = false;
};

// A desk's panes in small, as they were arranged, painted into `box`.
void paintDeskMiniature(QPainter& painter, const layout::SavedPane& root,
                        const std::vector<session::RunningShell>& shells, const QRectF& box);

// The card of a desk, drawn in one widget: its miniature, then its symbol,
// title, members and action.
class RunningDeskCard : public app_kit::NVCard {
  Q_OBJECT

 public:
  RunningDeskCard(const layout::ArrangedDesk& desk, std::vector<session::RunningShell> shells, double height,
                  std::function<void()> open, QWidget* parent = nullptr);
  // Shows another desk, or the same desk's shells as they are now, in this card.
  void rebind(const layout::ArrangedDesk& desk, std::vector<session::RunningShell> shells,
              std::function<void()> open);
  QString title() const { return title_; }
  QString subtitle() const { return subtitle_; }
  QString actionText() const { return action_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void draw(QPainter& painter) const;

  DrawnImage drawn_;
  layout::SavedPane root_;
  std::vector<session::RunningShell> shells_;
  std::function<void()> open_;
  QString title_, subtitle_, action_;
};

class CardGrid;
class RunningGroupBox;

// The least room a desk opened from the page takes: 40 × 12 cells and the
// terminal's inset, in the font and size in force when it opens (the
// store's; without a store, the default settings'), at the page's pixel
// scale. The window sets it as the page's hook.
std::function<QSizeF()> leastDeskRoom(const settings::TerminalSettingsStore* store, const QWidget* page);

// The section keeps its widgets from one reading of the model to the next:
// group lines and grids by group, cards shown again with other shells, and
// shell cards made only for the rows in view.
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
  ~RunningSection() override;

  // Reads the model again; the page calls it when the running shells change,
  // the section itself when a group is opened or closed.
  void refresh();
  void setRoom(Room room);
  // Makes the cards that came into view and drops those that left; the page
  // calls it when it scrolls.
  void updateVisible();

  QPushButton* removeEndedButton() const { return removeEnded_; }
  QWidget* emptyNotice() const { return empty_; }
  QLabel* noteLabel() const { return note_; }
  std::vector<RunningGroupLine*> groupLines() const;
  // The shell cards made now, group by group.
  std::vector<RunningCard*> cards() const;
  std::vector<RunningDeskCard*> deskCards() const;

  // The removal of one ended kept shell, as the card's Remove asks it.
  static void remove(session::RunningShells& running, const session::RunningShell& shell);
  void openDesk(const layout::ArrangedDesk& desk, const std::vector<session::RunningShell>& members);

 private:
  RunningCard::Actions cardActions(const session::RunningShell& shell);
  void makeHeading(bool empty, std::size_t ended);
  void fillGroup(RunningGroupBox& box, const session::RunningGroup& group,
                 const std::vector<layout::ArrangedDesk>& desks,
                 const std::map<std::string, const session::RunningShell*>& byID);

  session::RunningShells& running_;
  connect::HostsActions actions_;
  Room room_;
  base::Observable::Subscription choicesSubscription_;
  QVBoxLayout* column_ = nullptr;
  QWidget* heading_ = nullptr;
  std::pair<bool, std::size_t> headingShows_;
  QPushButton* removeEnded_ = nullptr;
  QWidget* empty_ = nullptr;
  QLabel* note_ = nullptr;
  // In the order shown; by group id.
  std::vector<RunningGroupBox*> groups_;
  std::uint64_t generation_ = 0;
};

}  // namespace norvo::app_hosts
