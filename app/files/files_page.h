// FilesPage: a window's files page. One pane, or two side by side with a
// hairline between them and an accent bar over the focused one. The page
// keeps the right pane's search text (the left pane's is the window's) and
// moves the focus between the panes: a click anywhere in a pane, or the
// keyboard entering it, besides what the model's own changes do
// (filebrowser/files_panes.h). The keyboard follows the focus: whatever
// makes a pane active gives its list or grid the keys, so the keys always
// act on the pane that looks active.
//
// The one-pane view and the two-pane row are separate: switching between
// them, or a model taking the other side, makes the pane views anew, so a
// pane's passing state starts empty and its tasks start again.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/files/files_view.h"
#include "base/observable.h"
#include "filebrowser/files_panes.h"

class QHBoxLayout;

namespace norvo::app_files {

class FilesPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kAccentBar = 2;

  struct Search {
    std::function<std::string()> get;
    std::function<void(std::string)> set;
    base::Observable* changed = nullptr;  // told when the text changes
  };

  FilesPage(std::shared_ptr<filebrowser::FilesPanes> panes, FilesContext context, Search search, bool canSplit,
            QWidget* parent = nullptr);
  ~FilesPage() override;

  filebrowser::FilesPanes& panes() const { return *panes_; }
  // The pane views now shown: the left (or only) one and the right one.
  FilesView* leftPane() const { return left_; }
  FilesView* rightPane() const { return right_; }
  const std::string& otherSearch() const { return otherSearch_; }
  void setOtherSearch(std::string text);

  // The closures each pane of two receives.
  void switchSide(filebrowser::FileSide from);
  void closePane(filebrowser::FileSide side);
  // Whether the accent bar over the pane on that side is lit.
  bool barLit(filebrowser::FileSide side) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  FilesView* makePane(const std::shared_ptr<filebrowser::FilesModel>& model, std::optional<filebrowser::FileSide> side);
  void focusChanged();
  void keyboardMoved(QWidget* now);

  std::shared_ptr<filebrowser::FilesPanes> panes_;
  FilesContext context_;
  Search search_;
  bool canSplit_;
  std::string otherSearch_;
  std::vector<base::Observable::Subscription> watches_;
  QHBoxLayout* row_;
  QPointer<FilesView> left_;
  QPointer<FilesView> right_;
  QPointer<QWidget> leftBar_;
  QPointer<QWidget> rightBar_;
  // What the shown views were made for: another makes them anew.
  std::shared_ptr<filebrowser::FilesModel> shownLeft_;
  bool shownSplit_ = false;
};

}  // namespace norvo::app_files
