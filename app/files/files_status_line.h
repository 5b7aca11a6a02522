// FilesStatusLine: the line at the foot of a files pane. It tells what the
// pane's model is doing (filebrowser/files_status.h says which row shows
// what) and offers Stop, Undo, Cancel and Dismiss, each acting on the
// model's state at the moment it is pressed. It follows the model's fields
// as they change; the pane tells it how many items it shows and whether its
// search covers subfolders.
#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "base/observable.h"
#include "filebrowser/files_status.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace norvo::app_panes {
class BusySpinner;
class TransferRow;
}  // namespace norvo::app_panes

namespace norvo::app_files {

// The determinate bar of a running copy: 0 to 1 of its width in the accent.
class StatusValueBar : public QWidget {
  Q_OBJECT

 public:
  explicit StatusValueBar(QWidget* parent);
  double value() const { return value_; }
  void setValue(double value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double value_ = 0;
};

class FilesStatusLine : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRowGap = 6;
  static constexpr int kProgressWidth = 90;

  // One row: a bar or a spinner, a text, and Stop or Undo.
  struct Row {
    QWidget* box;
    StatusValueBar* bar;
    app_panes::BusySpinner* spinner;
    QLabel* text;
    QPushButton* stop;
    QPushButton* undo;
  };

  // `compact`: no padding, background, rule or item count.
  FilesStatusLine(std::shared_ptr<filebrowser::FilesModel> model, bool compact, QWidget* parent = nullptr);
  ~FilesStatusLine() override;

  void setCount(std::int64_t count);
  void setSearching(bool searching);

  const filebrowser::FilesStatus& status() const { return status_; }
  const Row& mainRow() const { return main_; }
  const Row& searchRow() const { return search_; }
  const std::vector<app_panes::TransferRow*>& transferRows() const { return transferRows_; }
  // The value the main row's bar shows.
  double progressValue() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Row makeRow(QWidget* parent);
  void showRow(const Row& row, const std::optional<filebrowser::FilesStatusRow>& content);
  void stop(const Row& row);
  void refresh();
  void rebuildTransfers();

  std::shared_ptr<filebrowser::FilesModel> model_;
  bool compact_;
  std::int64_t count_ = 0;
  bool searching_ = false;
  filebrowser::FilesStatus status_;
  QVBoxLayout* column_;
  Row main_;
  Row search_;
  std::vector<app_panes::TransferRow*> transferRows_;
  std::vector<base::Observable::Subscription> watches_;
};

}  // namespace norvo::app_files
