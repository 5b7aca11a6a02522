// The terminal's scroll bar and the slot that shows it by the user's
// setting. The bar knows nothing of the terminal: it reads the pane's
// TerminalScrollState and scrolls only through its two closures.
//
// The track runs from 3 points below the bar's top to 3 points above its
// bottom; the thumb is at least 14 points long unless the track is shorter.
// A press on the track pages at once, again after 0.35 s and then every
// 0.05 s until the thumb reaches the pointer; a press on the thumb drags it.
// Main thread only.
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>

#include "base/observable.h"
#include "terminalkit/terminal_scroll_state.h"
#include "terminalkit/terminal_settings.h"

class QVariantAnimation;

namespace norvo::app_terminal {

// The state of one press on the bar.
struct TerminalScrollPress {
  enum class Part { pageUp, pageDown, slider };
  std::optional<Part> part;  // none between presses
  double grab = 0;           // from the thumb's top to where it was grabbed
  double pointer = 0;        // the pointer's y in the bar
  double height = 0;         // the bar's height at the press
};

class TerminalScrollBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kInset = 3;
  static constexpr double kMinimumThumb = 14;
  static constexpr double kThinWidth = 7;
  static constexpr double kWideWidth = 11;
  static constexpr int kFirstRepeatMs = 350;
  static constexpr int kRepeatMs = 50;

  struct Geometry {
    double track = 0;   // L
    double thumb = 0;   // T
    double offset = 0;  // O, from the track's start
  };
  static Geometry geometry(const terminalkit::TerminalScrollState& state, double height);
  // The line a thumb top at track position y stands for.
  static std::int64_t lineAt(const terminalkit::TerminalScrollState& state, double y, double height);
  // The accessibility value: "NN %", empty without history or on the alternate screen.
  static QString valueText(const terminalkit::TerminalScrollState& state);

  TerminalScrollBar(std::shared_ptr<terminalkit::TerminalScrollState> state, double width, QColor ink,
                    std::optional<QColor> track, QWidget* parent = nullptr);
  ~TerminalScrollBar() override;

  const std::shared_ptr<terminalkit::TerminalScrollState>& state() const { return state_; }
  void setColors(QColor ink, std::optional<QColor> track);
  QColor ink() const { return ink_; }
  std::optional<QColor> track() const { return track_; }
  const TerminalScrollPress& press() const { return press_; }
  bool hovering() const { return hovering_; }
  // The thumb's width the bar is heading for: 11 while hovered or pressed, else 7.
  double thumbWidth() const;
  // The thumb's rectangle as drawn now; none without a thumb.
  std::optional<QRectF> thumbRect() const;
  // Redraws asked for by changes of the state (for tests).
  int redrawsAsked() const { return redrawsAsked_; }
  bool repeating() const { return repeat_.isActive(); }
  // How opaque the whole bar draws (the slot fades it in and out).
  double opacity() const { return opacity_; }
  void setOpacity(double opacity);

  // The accessible actions: towards the live screen, and back into the history.
  void increment();
  void decrement();

  QSize sizeHint() const override;

 signals:
  // A page press's timer fired (whether or not it moved anything).
  void pageTick();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool inactive() const;
  void pageStep();
  void endPress();
  void stateChanged();
  void animateWidth();

  std::shared_ptr<terminalkit::TerminalScrollState> state_;
  double width_;
  QColor ink_;
  std::optional<QColor> track_;
  TerminalScrollPress press_;
  bool hovering_ = false;
  double drawnThumbWidth_ = kThinWidth;
  double opacity_ = 1;
  QVariantAnimation* widthAnimation_;
  QTimer repeat_;
  int redrawsAsked_ = 0;
  std::vector<base::Observable::Subscription> subscriptions_;
};

// The bar as the user's setting places it: `shown` a bar with its track,
// always there; `whileScrolling` a bar without track that shows while the
// view is scrolled back and for 1.5 s after each move; `off` nothing.
class TerminalScrollBarSlot : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kWidth = 15;
  static constexpr int kRecentMs = 1500;
  static constexpr int kFadeMs = 200;

  TerminalScrollBarSlot(std::shared_ptr<terminalkit::TerminalScrollState> state,
                        terminalkit::TerminalScrollBarSetting setting, QColor ink, QColor background,
                        QWidget* parent = nullptr);
  ~TerminalScrollBarSlot() override;

  terminalkit::TerminalScrollBarSetting setting() const { return setting_; }
  void setColors(QColor ink, QColor background);
  TerminalScrollBar* bar() const { return bar_; }
  // Whether the bar is (or is fading) in.
  bool barShown() const { return barShown_; }
  bool recentlyMoved() const { return recentlyMoved_; }

  QSize sizeHint() const override;

 private:
  void movedAtChanged();
  void updateShown();

  std::shared_ptr<terminalkit::TerminalScrollState> state_;
  terminalkit::TerminalScrollBarSetting setting_;
  TerminalScrollBar* bar_ = nullptr;
  QVariantAnimation* fade_ = nullptr;
  bool barShown_ = false;
  bool recentlyMoved_ = false;
  QTimer recent_;
  std::vector<base::Observable::Subscription> subscriptions_;
};

}  // namespace norvo::app_terminal
