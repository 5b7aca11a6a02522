// What a pane shows while its terminal connects: the host's tile, name and
// address, the four-step track with the current step pulsing, the latest
// log line and "Show Logs". It becomes visible only once its delay has run
// out, so connections that open quickly never flash it; a delay of zero
// shows it at once.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

#include "connect/connect_track.h"
#include "kit/tile.h"
#include "session/terminal_handle.h"

class QLabel;
class QPushButton;
class QGraphicsOpacityEffect;

namespace norvo::app_connect {

// The line between two steps: empty while pending, creeping towards 85 %
// while its step lasts, full once the next step begins.
class TrackBar : public QWidget {
  Q_OBJECT

 public:
  explicit TrackBar(connect::BarState state, QWidget* parent = nullptr);
  void setState(connect::BarState state);
  connect::BarState state() const { return state_; }
  double fill() const { return fill_; }
  // Ends a running animation at its end value.
  void finishAnimation();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void animate();

  connect::BarState state_;
  double fill_ = 0;
  QVariantAnimation animation_;
};

// One step's node: a circle with the step's symbol, named by its title,
// valued "done", "in progress" or "to come".
class TrackNode : public QWidget {
  Q_OBJECT

 public:
  TrackNode(connect::ConnectStep step, QWidget* parent = nullptr);
  void setCurrent(connect::ConnectStep current);
  connect::StepState state() const { return state_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  connect::ConnectStep step_;
  connect::StepState state_ = connect::StepState::kToCome;
  QVariantAnimation pulse_;
};

class ConnectTrack : public QWidget {
  Q_OBJECT

 public:
  explicit ConnectTrack(connect::ConnectStep step, QWidget* parent = nullptr);
  void setStep(connect::ConnectStep step);
  connect::ConnectStep step() const { return step_; }
  TrackNode* node(int index) const { return nodes_.at(static_cast<std::size_t>(index)); }
  TrackBar* bar(int index) const { return bars_.at(static_cast<std::size_t>(index)); }

 private:
  connect::ConnectStep step_;
  std::vector<TrackNode*> nodes_;
  std::vector<TrackBar*> bars_;
};

class ConnectingView : public QWidget {
  Q_OBJECT

 public:
  ConnectingView(std::shared_ptr<session::TerminalHandle> handle, QString hostName, kit::TileLook look,
                 std::chrono::milliseconds delay, std::function<void()> showLog, QWidget* parent = nullptr);

  bool shown() const { return shown_; }
  // The delay's timer; it runs from the moment the view is shown on screen
  // and calls delayElapsed when it runs out.
  QTimer* delayTimer() { return &delay_; }
  void delayElapsed();
  ConnectTrack* track() const { return track_; }
  QString lastLine() const;
  QString addressText() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  std::shared_ptr<session::TerminalHandle> handle_;
  std::function<void()> showLog_;
  base::Observable::Subscription watch_;
  QTimer delay_;
  bool shown_ = false;
  QGraphicsOpacityEffect* opacity_ = nullptr;
  ConnectTrack* track_ = nullptr;
  QLabel* address_ = nullptr;
  QLabel* line_ = nullptr;
};

}  // namespace norvo::app_connect
