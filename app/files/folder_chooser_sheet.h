// FolderChooserSheet: the window-modal sheet over a FolderChooser in which
// the user picks the folder of the pane's host that items go to. A bar with
// "Cancel", the folder's name and "Move Here" or "Copy Here"; below it the
// "Enclosing Folder" row, one row per folder and the listing's problem.
#pragma once

#include <QDialog>
#include <memory>
#include <vector>

#include "base/observable.h"
#include "filebrowser/folder_chooser.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace norvo::app_files {

class FolderChooserSheet : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMinWidth = 380;
  static constexpr int kMinHeight = 440;
  static constexpr int kIconSize = 22;
  static constexpr int kRowSpacing = 10;

  FolderChooserSheet(std::shared_ptr<filebrowser::FolderChooser> chooser, QWidget* parent);

  const std::shared_ptr<filebrowser::FolderChooser>& chooser() const { return chooser_; }
  QLabel* title() const { return title_; }
  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* cancelButton() const { return cancel_; }
  QListWidget* rows() const { return rows_; }
  // Chooses the row `index` as a click would.
  void choose(int index);

 private:
  void refill();

  std::shared_ptr<filebrowser::FolderChooser> chooser_;
  std::vector<base::Observable::Subscription> watches_;
  QLabel* title_;
  QPushButton* cancel_;
  QPushButton* confirm_;
  QListWidget* rows_;
};

}  // namespace norvo::app_files
