// TerminalPaneView: one terminal pane. It hosts the terminal view, the
// scroll bar slot the settings ask for, the drop target and the find bar,
// and takes all its inputs through one call, `update`, which pushes them
// into the view's controller in a fixed order:
//
//   1 the scale (the window's, else the screen's, else 2); 2 the theme in
//   force; 3 the minimum contrast; 4 the pane's scroll state; 5 the scroll
//   position marker (only with the bar off); 6 Alt as Meta, the bell and the
//   find model; 7 the operations, from a copy of the hooks; 8 typeface, size
//   and scale; 9 the model; 10 registering with the find model; 11 a redraw;
//   12 fitting the screen while watching; 13 covered; 14 the focus request.
//
// The theme in force is the settings' dark one while the app's appearance
// is dark (the Appearance setting, or for "system" the desktop portal's
// "color-scheme", asked once for the whole app). Main thread only.
#pragma once

#include <QFrame>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "base/observable.h"
#include "terminalkit/terminal_hooks.h"
#include "terminalkit/terminal_model.h"
#include "terminalkit/terminal_scroll_state.h"
#include "terminalkit/terminal_settings.h"
#include "terminalkit/terminal_view_core.h"

class QLabel;
class QMimeData;
class QLineEdit;
class QToolButton;
class QPushButton;

namespace norvo::terminalkit {
class TerminalFind;
}

namespace norvo::app_terminal {

class TerminalView;
class TerminalScrollBarSlot;

enum class TerminalColorScheme { light, dark };

// The app's appearance as a colour scheme, without asking anyone.
TerminalColorScheme desktopColorScheme();

// The find bar of a pane: query, ".*", "All Tabs", status, older and newer
// match, Done. Return steps to the older match, Shift+Return to the newer
// one, Escape closes; Ctrl+Shift+G and Ctrl+Alt+Shift+G step as the buttons do.
class TerminalFindBar : public QFrame {
  Q_OBJECT

 public:
  explicit TerminalFindBar(std::shared_ptr<terminalkit::TerminalFind> find, QWidget* parent = nullptr);
  ~TerminalFindBar() override;

  // The status: the problem, nothing for an empty query, "N of M", or "No matches".
  static QString statusText(const terminalkit::TerminalFind& find);

  QLineEdit* field() const { return field_; }
  QToolButton* regexToggle() const { return regex_; }
  QToolButton* allTabsToggle() const { return allTabs_; }
  QLabel* status() const { return status_; }
  QToolButton* olderButton() const { return older_; }
  QToolButton* newerButton() const { return newer_; }
  QPushButton* doneButton() const { return done_; }
  // Puts the keyboard into the field.
  void focusField();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  std::shared_ptr<terminalkit::TerminalFind> find_;
  QLineEdit* field_;
  QToolButton* regex_;
  QToolButton* allTabs_;
  QLabel* status_;
  QToolButton* older_;
  QToolButton* newer_;
  QPushButton* done_;
  int focusRequests_ = 0;
  base::Observable::Subscription subscription_;
};

class TerminalPaneView : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    std::shared_ptr<terminalkit::TerminalModel> model;  // none while the pane has no terminal
    terminalkit::TerminalSettings settings;
    std::shared_ptr<terminalkit::TerminalFind> find;  // the window's
    int focusRequest = 0;  // each new value takes the keyboard once
    bool covered = false;  // the terminal must not hold the keyboard
    bool watching = false; // draw the whole screen shrunk to fit
    terminalkit::TerminalHooks hooks;
  };

  explicit TerminalPaneView(Inputs inputs, QWidget* parent = nullptr);
  // With the controller's queue, clock and measuring chosen by the caller.
  TerminalPaneView(Inputs inputs, terminalkit::TerminalViewCore::Options options, QWidget* parent = nullptr);
  ~TerminalPaneView() override;

  // New inputs: the whole update runs again.
  void update(Inputs inputs);
  const Inputs& inputs() const { return inputs_; }

  // The colour scheme, read at every update (the app's appearance by default).
  std::function<TerminalColorScheme()> colorScheme = desktopColorScheme;

  TerminalView* view() const { return view_; }
  const std::shared_ptr<terminalkit::TerminalScrollState>& scrollState() const { return scroll_; }
  // The slot beside or over the terminal; null with the bar off.
  TerminalScrollBarSlot* scrollBarSlot() const { return slot_; }
  // The find bar while it shows, else null.
  TerminalFindBar* findBar() const { return findBar_; }
  const terminalkit::TerminalTheme& theme() const { return theme_; }
  // A drag the pane would take is over it.
  bool targeted() const { return targeted_; }
  int honouredFocusRequest() const { return honoured_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void rebuild();
  void updateView();
  void placeSlot();
  void updateFindBar();
  void placeOverlays();
  bool accepts(const QMimeData* data) const;
  void setTargeted(bool targeted);

  Inputs inputs_;
  terminalkit::TerminalTheme theme_;
  std::shared_ptr<terminalkit::TerminalScrollState> scroll_ = std::make_shared<terminalkit::TerminalScrollState>();
  TerminalView* view_;
  QWidget* row_;
  TerminalScrollBarSlot* slot_ = nullptr;
  std::optional<terminalkit::TerminalScrollBarSetting> slotSetting_;
  TerminalFindBar* findBar_ = nullptr;
  QWidget* dropBorder_;
  bool targeted_ = false;
  int honoured_ = 0;
  base::Observable::Subscription findSubscription_;
  terminalkit::TerminalFind* watchedFind_ = nullptr;
};

}  // namespace norvo::app_terminal
