// One row of a transfers line, as both the terminal pane's transfers line
// and the files pane's status line draw it: the direction's arrow, the
// name, a bar, a text and Cancel, or Dismiss once the transfer failed. The
// row follows its transfer's progress and state, and the appearance.
#pragma once

#include <QFont>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "kit/colour.h"
#include "session/file_transfer.h"

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace norvo::app_panes {

class MiddleLabel;

// A plain button: its title alone in a colour, no frame.
QPushButton* plainButton(const QString& title, const QFont& font, const kit::AdaptiveColour& colour, QWidget* parent);

// The bar of a transfer: a track with the done part over it from the
// leading edge, red once the transfer failed.
class TransferBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kLeastWidth = 36;
  TransferBar(std::shared_ptr<const session::FileTransfer> transfer, QWidget* parent);
  // What the bar shows: the transfer's fraction, or 0 while it has none.
  double value() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const session::FileTransfer> transfer_;
};

class TransferRow : public QWidget {
  Q_OBJECT

 public:
  // Where the two lines differ.
  struct Look {
    int spacing = 10;
    bool barWhenFailed = true;  // the terminal pane keeps a red bar for a failure
    std::string failedPrefix;   // before a failure's message
    double textSize = 11.5;
    double buttonSize = 11.5;
    QFont::Weight buttonWeight = QFont::Medium;
    kit::AdaptiveColour buttonColour;
    // The text beside the bar while the transfer has not failed.
    std::function<std::string(const session::FileTransfer&)> progress;
  };
  struct Parts {
    QLabel* arrow;
    MiddleLabel* name;
    TransferBar* bar;
    QLabel* text;
    QPushButton* button;  // "Cancel", or "Dismiss" for a failed transfer
  };

  // `cancel` and `dismiss` are what the button does in either state.
  TransferRow(std::shared_ptr<session::FileTransfer> transfer, Look look, std::function<void()> cancel,
              std::function<void()> dismiss, QWidget* parent = nullptr);

  const Parts& parts() const { return parts_; }
  const std::shared_ptr<session::FileTransfer>& transfer() const { return transfer_; }
  QHBoxLayout* row() const { return row_; }

 private:
  bool failed() const;
  void follow();

  std::shared_ptr<session::FileTransfer> transfer_;
  Look look_;
  Parts parts_{};
  QHBoxLayout* row_;
  base::Observable::Subscription watch_;
};

}  // namespace norvo::app_panes
