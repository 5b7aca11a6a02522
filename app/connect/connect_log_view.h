// The sheet with a terminal's whole connection log: attempts under their
// "Connecting at" headers, each line with its elapsed time, lines that begin
// with "Could not" in red, a copy button for the plain text and Done. The
// list builds only the rows in view, so long logs open at once.
#pragma once

#include <QAbstractListModel>
#include <QWidget>
#include <functional>
#include <memory>

#include "connect/connect_track.h"
#include "session/terminal_handle.h"

class QLabel;
class QListView;
class QPushButton;

namespace norvo::app_kit {
class CopyButton;
}

namespace norvo::app_connect {

// One row per attempt header and per line.
class ConnectLogModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { kHeaderRole = Qt::UserRole + 1, kElapsedRole, kRedRole };
  ConnectLogModel(std::vector<session::ConnectLine> lines, connect::TimeText timeText, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  struct Row {
    bool header = false;
    std::size_t line = 0;
  };
  std::vector<session::ConnectLine> lines_;
  connect::TimeText timeText_;
  std::vector<Row> rows_;
};

class ConnectLogView : public QWidget {
  Q_OBJECT

 public:
  ConnectLogView(std::shared_ptr<session::TerminalHandle> handle, QString hostName, std::function<void()> done,
                 QWidget* parent = nullptr, connect::TimeText timeText = connect::localTimeText);

  app_kit::CopyButton* copyButton() const { return copy_; }
  QPushButton* doneButton() const { return done_; }
  QListView* list() const { return list_; }
  QLabel* emptyText() const { return empty_; }
  ConnectLogModel* model() const { return model_; }

 private:
  std::shared_ptr<session::TerminalHandle> handle_;
  app_kit::CopyButton* copy_ = nullptr;
  QPushButton* done_ = nullptr;
  QListView* list_ = nullptr;
  QLabel* empty_ = nullptr;
  ConnectLogModel* model_ = nullptr;
};

}  // namespace norvo::app_connect
