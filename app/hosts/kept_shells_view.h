// The sheet listing the shells kept on one host. It asks the host itself
// when shown and on "Try Again" (not quietly: the core may ask the user for
// what it needs), shows the asking state, the error, an empty host or one
// row per kept shell, oldest first; choosing a row hands the shell back to
// the page with the destination marked for a keeper and the host's boot
// marker. It closes only through `done`.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/tile.h"
#include "session/terminal_handle.h"

class QAbstractButton;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace norvo::app_hosts {

namespace cv1 = ::norvo::core::v1;
namespace tv1 = ::terminal::v1;

class KeptShellsView : public QDialog {
  Q_OBJECT

 public:
  using Answer = std::function<void(const cv1::KeptOnHost&)>;
  struct Options {
    cv1::Destination destination;
    std::string hostName;  // may be empty: the destination's host is shown
    kit::TileLook tile;
    // Asks the host for its kept shells; the answer comes later on the main thread.
    std::function<void(const cv1::Destination&, bool quiet, Answer)> list;
    std::function<bool(const tv1::KeptTerminal&)> heldHere = [](const tv1::KeptTerminal&) { return false; };
    std::function<std::string(const tv1::KeptTerminal&)> holderName = [](const tv1::KeptTerminal& k) {
      return k.held_by();
    };
    std::function<void(const cv1::Destination&, const tv1::KeptTerminal&, const std::string&)> open;
    std::function<void()> done;
    std::function<session::TimePoint()> now = [] { return session::Clock::now(); };
  };

  explicit KeptShellsView(Options options, QWidget* parent = nullptr);

  // Asks again; the sheet shows the asking state until the answer comes.
  void ask();
  QString shownHost() const;
  const std::optional<cv1::KeptOnHost>& answer() const { return answer_; }

  QLabel* titleLabel() const { return title_; }
  QLabel* noteLabel() const { return note_; }
  // The one text of the asking, error or empty state; null with rows.
  QLabel* stateLabel() const { return state_; }
  QPushButton* tryAgainButton() const { return tryAgain_; }
  QPushButton* doneButton() const { return done_; }
  const std::vector<QAbstractButton*>& rows() const { return rows_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  void render();
  QAbstractButton* row(const tv1::KeptTerminal& kept);

  Options options_;
  std::optional<cv1::KeptOnHost> answer_;
  bool asked_ = false;
  QLabel* title_;
  QLabel* note_;
  QWidget* content_ = nullptr;
  QVBoxLayout* column_;
  QLabel* state_ = nullptr;
  QPushButton* tryAgain_ = nullptr;
  QPushButton* done_;
  std::vector<QAbstractButton*> rows_;
};

}  // namespace norvo::app_hosts
