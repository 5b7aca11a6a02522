// The thin lines under a terminal: the state line (what became of the shell,
// with buttons for what the user can do), the status line (what runs in it),
// the transfers line (one row per upload or download) and the Korean-input
// line (a command typed with the Korean input on, offered in Latin keys).
// Each reads its handle and is rebuilt by the pane when the handle changes.
#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "desks/pane_state.h"
#include "kit/colour.h"
#include "session/terminal_session.h"

class QPushButton;
class QToolButton;

namespace norvo::app_panes {

namespace tv1 = ::terminal::v1;

// The named colours of the lines (the kit's palette names them otherwise).
namespace colours {
const kit::AdaptiveColour& lineBackground();
const kit::AdaptiveColour& amber();
const kit::AdaptiveColour& red();
const kit::AdaptiveColour& green();
const kit::AdaptiveColour& amberWash();
const kit::AdaptiveColour& redWash();
}  // namespace colours

// One line of text cut in the middle when it does not fit.
class MiddleLabel : public QLabel {
  Q_OBJECT

 public:
  explicit MiddleLabel(const QString& text, QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A line with a fill and a hairline along its top edge.
class PaneLine : public QWidget {
  Q_OBJECT

 public:
  explicit PaneLine(kit::AdaptiveColour fill, QWidget* parent = nullptr);
  void setFill(kit::AdaptiveColour fill);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  kit::AdaptiveColour fill_;
};

class StateLine : public PaneLine {
  Q_OBJECT

 public:
  StateLine(desks::PaneState state, std::function<void(desks::PaneState::Action)> run, QWidget* parent = nullptr);

  const desks::PaneState& state() const { return state_; }
  QLabel* icon() const { return icon_; }
  QLabel* title() const { return title_; }
  QLabel* detail() const { return detail_; }  // null without a detail
  // One per action, in order.
  const std::vector<QPushButton*>& buttons() const { return buttons_; }

 private:
  desks::PaneState state_;
  QLabel* icon_;
  QLabel* title_;
  QLabel* detail_ = nullptr;
  std::vector<QPushButton*> buttons_;
};

class StatusLine : public PaneLine {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void(const std::string& address)> open;  // a shell's port here
    std::function<void(const tv1::TerminalPort&)> forward;  // a port on a host
    std::function<void(const tv1::TerminalPort&)> openPage;  // unset: no "Open Page Beside"
  };
  StatusLine(const session::TerminalHandle& handle, const std::string& place, const std::string& home,
             Actions actions, QWidget* parent = nullptr);

  desks::DotTone dot() const { return dot_; }
  QLabel* waiting() const { return waiting_; }  // null unless the pane waits
  // The row's texts in order, separators as "│", ports as their labels.
  QStringList texts() const;
  const std::vector<QToolButton*>& ports() const { return ports_; }
  QLabel* size() const { return size_; }
  // The port button's menu, as its context menu shows it.
  QMenu* portMenu(std::size_t index);

 private:
  Actions actions_;
  desks::DotTone dot_;
  QLabel* waiting_ = nullptr;
  std::vector<QWidget*> items_;
  std::vector<QToolButton*> ports_;
  std::vector<tv1::TerminalPort> portValues_;
  QLabel* size_;
};

class TransfersLine : public PaneLine {
  Q_OBJECT

 public:
  // `bytes` writes a byte count (the app's: SI units in the user's locale).
  TransfersLine(std::shared_ptr<session::TerminalHandle> handle, session::TerminalSession& session,
                QWidget* parent = nullptr);

  struct Row {
    QLabel* arrow;
    MiddleLabel* name;
    QWidget* bar;
    QLabel* text;
    QPushButton* button;  // "Cancel", or "Dismiss" for a failed transfer
  };
  const std::vector<Row>& rows() const { return rows_; }

 private:
  std::vector<Row> rows_;
};

class KoreanLine : public PaneLine {
  Q_OBJECT

 public:
  KoreanLine(std::shared_ptr<session::TerminalHandle> handle, session::TerminalSession& session,
             QWidget* parent = nullptr);
  QLabel* text() const { return text_; }
  QPushButton* run() const { return run_; }
  QToolButton* dismiss() const { return dismiss_; }

 private:
  QLabel* text_;
  QPushButton* run_;
  QToolButton* dismiss_;
};

// A byte count as the lines write it: SI units in the user's locale.
std::string byteCount(std::int64_t bytes);

}  // namespace norvo::app_panes
