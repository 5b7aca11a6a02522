// FilesPaneLayout: a files pane with an open host, top to bottom with no
// spacing: the toolbar row, a one-point rule, the content and the pane's
// status line. The content is the problem view while the folder could not
// be listed and nothing is listed; else the icon grid or the list, with a
// spinner over it while a folder is loading with nothing listed yet.
//
// The list and the grid are the pane's own widgets, handed in through the
// content slot (`setContent`, `setGrid`); while the pane has no grid the
// list stands in for it. The layout reads the model again on every change
// of what it shows; the pane calls `refresh` when its search text changes.
// Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/files/files_pane_toolbar.h"
#include "base/observable.h"
#include "filebrowser/files_model.h"
#include "filebrowser/files_pane_look.h"

class QLabel;
class QPushButton;
class QStackedLayout;

namespace norvo::app_files {

class FilesStatusLine;

// Why the folder could not be listed, "Try Again", and "Home" below "/".
class FilesProblemView : public QWidget {
  Q_OBJECT

 public:
  explicit FilesProblemView(std::shared_ptr<filebrowser::FilesModel> model, QWidget* parent = nullptr);
  void refresh();
  QLabel* text() const { return text_; }
  QPushButton* tryAgainButton() const { return tryAgain_; }
  QPushButton* homeButton() const { return home_; }

 private:
  void paintSymbol();

  std::shared_ptr<filebrowser::FilesModel> model_;
  QLabel* symbol_;
  QLabel* text_;
  QPushButton* tryAgain_;
  QPushButton* home_;
};

class FilesPaneLayout : public QWidget {
  Q_OBJECT

 public:
  struct Setup {
    FilesPaneToolbar::Setup toolbar;       // its model is the pane's
    std::function<std::string()> search;   // the pane's search text
  };

  explicit FilesPaneLayout(Setup setup, QWidget* parent = nullptr);
  ~FilesPaneLayout() override;

  // The content slot: the list, and the icon grid once the pane has one.
  void setContent(QWidget* list);
  void setGrid(QWidget* grid);
  // Reads the model and the pane's inputs again.
  void refresh();

  FilesPaneToolbar* toolbar() const { return toolbar_; }
  FilesProblemView* problemView() const { return problem_; }
  QWidget* spinner() const { return spinner_; }
  // The line over an empty list or grid, while it shows.
  QLabel* emptyLine() const { return empty_; }
  FilesStatusLine* statusLine() const { return status_; }
  // What the content shows now.
  filebrowser::FilesContent shown() const { return shown_; }

 private:
  void showContent();
  void place(QPointer<QWidget>& slot, QWidget* collection);

  Setup setup_;
  std::vector<base::Observable::Subscription> watches_;
  FilesPaneToolbar* toolbar_;
  QStackedLayout* content_;
  FilesProblemView* problem_;
  QWidget* collections_;
  QPointer<QWidget> list_;
  QPointer<QWidget> grid_;
  QWidget* spinner_;
  QLabel* empty_;
  FilesStatusLine* status_;
  filebrowser::FilesContent shown_ = filebrowser::FilesContent::list;
};

}  // namespace norvo::app_files
