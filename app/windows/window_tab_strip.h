// WindowTabStrip: the bar across the top of a window's main area: the page
// pill, one pill per desk with its host tile, title, telnet lock, zoom mark,
// marks and close button, the new-desk button, the "More" menu and the
// sidebar and side-panel buttons. Every change goes through the window
// model; the strip keeps only which desk pill the pointer is over.
//
// TabCloseMenu: the items of a desk pill's context menu that close, merge
// or end desks; each checks its condition again when chosen.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/panes/tab_marks_view.h"
#include "desks/tab_marks.h"
#include "desks/window_model.h"
#include "hosts/uuid.h"

class QHBoxLayout;
class QLabel;
class QMenu;
class QScrollArea;
class QToolButton;

namespace norvo::app_kit {
class HostTile;
}
namespace norvo::attention {
class Attention;
}
namespace norvo::app_notices {
class NoticesButton;
}

namespace norvo::app_windows {

struct TabStripMetrics {
  double height = 52;
  double pillHeight = 32;
  double text = 13;
  double tile = 16;
  double button = 28;
  bool closeButtons = true;
};

// A pill: its children in a row on a rounded selection fill.
class StripPill : public QAbstractButton {
  Q_OBJECT

 public:
  StripPill(const TabStripMetrics& metrics, QWidget* parent = nullptr);
  QHBoxLayout* row() const { return row_; }
  bool selected() const { return selected_; }
  void setSelected(bool selected);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const TabStripMetrics& metrics_;
  QHBoxLayout* row_;
  bool selected_ = false;
};

class DeskPill : public StripPill {
  Q_OBJECT

 public:
  DeskPill(const TabStripMetrics& metrics, QWidget* parent = nullptr);

  app_kit::HostTile* tile() const { return tile_; }
  QString title() const;
  QLabel* lock() const { return lock_; }
  QLabel* zoomMark() const { return zoom_; }
  // The desk's marks after its title: the spinner while busy, then its mark.
  app_panes::TabMarkView* marks() const { return marks_; }
  QToolButton* closeButton() const { return close_; }
  void setTitle(const QString& title);
  // Shows the telnet lock, the zoom mark and the close button as asked; a
  // symbol is drawn only once its mark shows, and again after the
  // appearance changes.
  void showMarks(bool lock, bool zoom, bool close);

 signals:
  void hoverChanged(bool inside);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  // The symbols of the marks that show, in the appearance in force.
  void paintSymbols();

  app_kit::HostTile* tile_;
  QLabel* title_;
  QLabel* lock_;
  QLabel* zoom_;
  app_panes::TabMarkView* marks_;
  QToolButton* close_;
  // Which marks hold their symbol in the appearance in force.
  bool lockDrawn_ = false;
  bool zoomDrawn_ = false;
  bool closeDrawn_ = false;
};

class WindowTabStrip : public QWidget {
  Q_OBJECT

 public:
  // The desk pill's width limit.
  static constexpr int kDeskPillLimit = 210;

  struct Actions {
    std::function<void()> toggleSidebar;
    std::function<void()> togglePanel;
    std::function<void(desks::WindowTab&)> rename;
    std::function<void()> newTab;
    // Fills the "More" menu each time it opens.
    std::function<void(QMenu&)> menu;
  };
  struct Options {
    TabStripMetrics metrics;
    double leadingInset = 78;  // the title bar buttons' room while the sidebar is hidden
    bool showsPanelToggle = true;
  };

  WindowTabStrip(desks::WindowModel& model, Options options, Actions actions, QWidget* parent = nullptr);
  ~WindowTabStrip() override;

  void setSidebarHidden(bool hidden);
  bool sidebarHidden() const { return sidebarHidden_; }
  void setLeadingInset(double inset);
  // Brings every pill and button up to date with the model.
  void refresh();

  const std::vector<DeskPill*>& pills() const { return pills_; }
  StripPill* pagePill() const { return pagePill_; }
  QLabel* pageTitle() const { return pageTitle_; }
  QToolButton* newTabButton() const { return plus_; }
  QToolButton* sidebarButton() const { return sidebarButton_; }
  QToolButton* moreButton() const { return more_; }
  QToolButton* panelButton() const { return panel_; }
  // The bell of the notices, shown while the app has an attention tracker.
  void setNotices(attention::Attention* tracker);
  QScrollArea* pillArea() const { return area_; }
  // The desk pill under the pointer.
  const std::optional<hosts::Uuid>& hovered() const { return hovered_; }
  // A desk pill's context menu: "Rename Desk…" and the close menu.
  void fillContextMenu(QMenu& menu, const std::shared_ptr<desks::WindowTab>& desk);

  // The bar's own icon buttons: the symbol in a frame that takes clicks.
  static QToolButton* iconButton(const TabStripMetrics& metrics, const char* symbol, QWidget* parent);

  // Moves the window with the pointer once the bar's free room is dragged:
  // the window system's own move, unless a test puts its own.
  std::function<void()> moveWindow;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildPills();
  void updatePill(std::size_t index);
  void setHovered(const hosts::Uuid& id, bool inside);
  void styleIconButton(QToolButton* button, const char* symbol, bool on, const QString& title);
  static QToolButton* setUpIconButton(QToolButton* button, const TabStripMetrics& metrics, const char* symbol);

  desks::WindowModel& model_;
  Options options_;
  Actions actions_;
  bool sidebarHidden_ = false;
  QHBoxLayout* outer_;
  QToolButton* sidebarButton_;
  QScrollArea* area_;
  QWidget* areaRow_;
  QHBoxLayout* pillRow_;
  StripPill* pagePill_;
  QLabel* pageSymbol_;
  QLabel* pageTitle_;
  // The page symbol's name and colour as last drawn: each drawing renders
  // the symbol anew, and the strip refreshes at every change of its desks.
  QString pageSymbolDrawn_;
  QToolButton* plus_;
  QToolButton* more_;
  QToolButton* panel_;
  app_notices::NoticesButton* bell_ = nullptr;
  std::vector<DeskPill*> pills_;
  std::optional<hosts::Uuid> hovered_;
  // Where the left button went down in the free room, until it moves far
  // enough to move the window or comes up.
  std::optional<QPoint> pressedAt_;
};

// The close items of `desk`'s context menu in `model`.
void fillTabCloseMenu(QMenu& menu, desks::WindowModel& model, const std::shared_ptr<desks::WindowTab>& desk);

}  // namespace norvo::app_windows
