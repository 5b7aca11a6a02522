// PaneStack: one place of a desk, a tab bar above the pane it shows. The bar
// (PaneTabBar) holds a grip that drags the whole stack, one tab per stacked
// pane, and the pane's tools: "New Tab", a menu of pages to open as a tab,
// the split buttons, "Move to New Desk" and the zoom button. A tab shows its
// pane on a click, carries its close button while selected, and offers
// renaming, closing and ending a kept shell in its context menu.
//
// Every action first focuses the bar's pane, then calls the window model.
// Actions run on the next turn of the event loop, because the model's change
// may rebuild or delete the bar that was clicked. The bar follows the desk
// and the window and draws again when they change. Drags and drops are the
// window's: it hands in the functions that fit out each part. Main thread only.
#pragma once

#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/kit/dialog_view.h"
#include "base/observable.h"
#include "desks/window_model.h"

class QHBoxLayout;
class QMenu;
class QScrollArea;

namespace norvo::app_kit {
class StatusDot;
}

namespace norvo::app_panes {

class TroubleMark;

// How the window fits out the bar's parts for dragging and dropping.
struct PaneDrags {
  // A tab: drags its pane, takes tabs dropped before it.
  std::function<void(QWidget* tab, desks::PaneID pane)> tab;
  // The strip's free room: drags the whole stack, takes tabs at its end.
  std::function<void(QWidget* room)> room;
  // The grip: drags the whole stack.
  std::function<void(QWidget* grip)> grip;
  // The place below the bar: takes panes dropped onto the pane.
  std::function<void(QWidget* content)> content;
};

// One tab of a bar: symbol, title, mark, and the close button while selected.
class PaneTab : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 200;

  PaneTab(desks::PaneID pane, double height, QWidget* parent = nullptr);
  desks::PaneID pane() const { return pane_; }
  void set(const QString& title, bool selected, bool trouble, bool waiting);
  const QString& title() const { return title_; }
  bool selected() const { return selected_; }
  // Shown only on the selected tab.
  QToolButton* closeButton() const { return close_; }
  TroubleMark* troubleMark() const { return trouble_; }
  app_kit::StatusDot* waitingDot() const { return waiting_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void clicked();
  void closeClicked();
  void menuWanted(QPoint global);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void place();
  QRectF titleBox() const;

  desks::PaneID pane_;
  double height_;
  QString title_;
  bool selected_ = false;
  TroubleMark* trouble_;
  app_kit::StatusDot* waiting_;
  QToolButton* close_;
};

// A bar button: a symbol in a 26-point frame, its text as help and name.
class BarButton : public QToolButton {
  Q_OBJECT

 public:
  BarButton(const char* symbol, const QString& text, double height, QWidget* parent = nullptr);
  void setSymbol(const char* symbol, const QString& text);
  void setActive(bool active);
  const char* symbol() const { return symbol_; }
  bool active() const { return active_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const char* symbol_;
  bool active_ = false;
};

class PaneTabBar : public QWidget {
  Q_OBJECT

 public:
  PaneTabBar(std::weak_ptr<desks::WindowModel> model, std::shared_ptr<desks::WindowTab> desk, desks::PaneID shown,
             double height, PaneDrags drags, QWidget* parent = nullptr);
  ~PaneTabBar() override;

  desks::PaneID shown() const { return shown_; }
  const std::vector<PaneTab*>& tabs() const { return tabs_; }
  PaneTab* tab(desks::PaneID pane) const;
  QWidget* grip() const { return grip_; }
  QScrollArea* strip() const { return strip_; }
  // The free room after the last tab.
  QWidget* room() const { return room_; }
  BarButton* newTabButton() const { return newTab_; }
  BarButton* pageButton() const { return pages_; }
  BarButton* splitRightButton() const { return splitRight_; }
  BarButton* splitDownButton() const { return splitDown_; }
  BarButton* moveButton() const { return move_; }
  BarButton* zoomButton() const { return zoom_; }

  // The page menu's items as they are built when it opens.
  void fillPageMenu(QMenu& menu);
  // A tab's context menu.
  void fillTabMenu(QMenu& menu, desks::PaneID pane);
  // Opens the rename prompt for a pane's tab; the prompt while it is open.
  void startRenaming(desks::PaneID pane);
  app_kit::NVDialog* renamePrompt() const { return prompt_; }
  std::optional<desks::PaneID> renaming() const { return renaming_; }
  // The zoom is offered: two leaves or more and not one pane at a time.
  bool zoomOffered() const;

  // Draws the bar again from the models.
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Runs `action` on the next turn, with the pane focused first.
  void act(std::function<void(desks::WindowModel&, desks::WindowTab&)> action);
  void rebuildTabs(const std::vector<desks::PaneID>& panes);

  std::weak_ptr<desks::WindowModel> model_;
  std::shared_ptr<desks::WindowTab> desk_;
  desks::PaneID shown_;
  double height_;
  PaneDrags drags_;
  QWidget* grip_;
  QScrollArea* strip_;
  QWidget* row_;
  QHBoxLayout* rowLayout_;
  QWidget* room_;
  std::vector<PaneTab*> tabs_;
  BarButton* newTab_;
  BarButton* pages_;
  BarButton* splitRight_;
  BarButton* splitDown_;
  BarButton* move_;
  BarButton* zoom_;
  std::optional<desks::PaneID> renaming_;
  QPointer<app_kit::NVDialog> prompt_;
  base::Observable::Subscription deskWatch_;
  base::Observable::Subscription windowWatch_;
  // The pages among the tabs: a page's title changes without its desk.
  std::vector<base::Observable::Subscription> pageWatches_;
};

class PaneStack : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kBarHeight = 28;

  // `content` (may be null: an empty place) becomes the stack's child.
  PaneStack(std::weak_ptr<desks::WindowModel> model, std::shared_ptr<desks::WindowTab> desk, desks::PaneID shown,
            QWidget* content, PaneDrags drags = {}, QWidget* parent = nullptr);
  PaneTabBar* tabBar() const { return bar_; }
  // The pane's view (null for an empty place) and the place around it.
  QWidget* content() const { return content_; }
  QWidget* place() const { return place_; }

 private:
  PaneTabBar* bar_;
  QWidget* place_;
  QWidget* content_;
};

}  // namespace norvo::app_panes
