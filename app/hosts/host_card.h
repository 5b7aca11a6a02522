// The card of a host on the hosts page: its tile, title and second line
// (kept shells or "not kept" before the facts), a team badge, a tag chip and
// a "…" menu. A click connects, a secondary click opens the same menu, the
// pointer over it outlines it, and a drag carries the host's id as plain
// text. Also the badge of a team-shared host and the card of a host being
// created.
#pragma once

#include <QPoint>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/kit/components.h"
#include "connect/hosts_page.h"
#include "kit/tile.h"

class QLabel;
class QMimeData;
class QMenu;
class QAbstractButton;

namespace norvo::app_kit {
class HostTile;
}

namespace norvo::app_hosts {

// The team badge: two people, the group's name when named, an eye when view only.
class TeamMarkView : public QWidget {
  Q_OBJECT

 public:
  TeamMarkView(connect::TeamMark mark, QWidget* parent = nullptr);
  const connect::TeamMark& mark() const { return mark_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  connect::TeamMark mark_;
};

// The second line: a coloured status run, then the facts in the secondary colour.
class CardLineView : public QWidget {
  Q_OBJECT

 public:
  explicit CardLineView(connect::CardLine line, QWidget* parent = nullptr);
  const connect::CardLine& line() const { return line_; }
  void setLine(connect::CardLine line);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  connect::CardLine line_;
};

class HostCard : public app_kit::NVCard {
  Q_OBJECT

 public:
  struct Content {
    kit::TileLook look;
    bool keeps = false;
    std::string title;
    std::string subtitle;
    int kept = 0;
    bool notKept = false;
    bool monoTitle = false;
    std::string tag;
    std::optional<connect::TeamMark> team;
    bool dashed = false;
    std::string dragText;  // empty: the card is not dragged
  };
  static constexpr double kHeight = 60;
  static constexpr double kRadius = 12;

  HostCard(Content content, std::function<void()> connect, std::function<void(QMenu&)> menu,
           QWidget* parent = nullptr);
  // Shows another host in place when only what a card can change in place
  // differs: the tile's look, the title, the second line and the acts. False,
  // with the card unchanged, when it has to be made anew.
  bool rebind(Content content, std::function<void()> connect, std::function<void(QMenu&)> menu);

  const Content& content() const { return content_; }
  bool hovering() const { return hovering_; }
  QLabel* titleLabel() const { return title_; }
  CardLineView* lineView() const { return line_; }
  TeamMarkView* teamView() const { return team_; }
  QLabel* tagLabel() const { return tag_; }
  QAbstractButton* menuButton() const { return menuButton_; }
  // The menu the card would show, built afresh.
  void fillMenu(QMenu& menu) const;
  // What a drag of the card carries: the host's id as plain text only.
  QMimeData* dragData() const;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  Content content_;
  std::function<void()> connect_;
  std::function<void(QMenu&)> menu_;
  app_kit::HostTile* tile_;
  QLabel* title_;
  CardLineView* line_;
  TeamMarkView* team_ = nullptr;
  QLabel* tag_ = nullptr;
  QAbstractButton* menuButton_;
  bool hovering_ = false;
  std::optional<QPoint> pressedAt_;
};

// The card of a host being created: no action, menu or drag.
class DraftCard : public QWidget {
  Q_OBJECT

 public:
  explicit DraftCard(const hosts::SavedHost& draft, QWidget* parent = nullptr);
  QLabel* titleLabel() const { return title_; }
  QLabel* lineLabel() const { return line_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* title_;
  QLabel* line_;
};

// The first line a draft shows, and whether it is the prompt.
std::pair<std::string, bool> draftTitle(const hosts::SavedHost& draft);
std::string draftLine(const hosts::SavedHost& draft);

}  // namespace norvo::app_hosts
