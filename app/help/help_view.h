// HelpView: the window's help page. On the left a search field and the
// help's documents by group; on the right the document gone to, under a bar
// with Back and Forward. Everything it shows follows from the window's help
// history, the process's help library and the window's search text, so the
// page can be made anew at any time and shows the same place.
//
// Every link clicked in a document goes to the history: a heading or another
// document moves it, a document the help lacks raises the "Not in Help"
// alert, and an address outside the help goes to the window's opener. The
// history's serial rising scrolls the document to the place's block.
#pragma once

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/help/help_text.h"
#include "base/observable.h"
#include "helpbook/help_library.h"
#include "helpbook/help_navigation.h"
#include "kit/dialog.h"

class QAbstractButton;
class QLabel;
class QPropertyAnimation;
class QScrollArea;
class QVBoxLayout;

namespace norvo::app_kit {
class DialogSheet;
class NVSearchField;
}  // namespace norvo::app_kit

namespace norvo::app_help {

class HelpBlockSlot;

class HelpView : public QWidget {
  Q_OBJECT

 public:
  struct Sources {
    helpbook::HelpNavigation* navigation = nullptr;  // the window's, outlives the page
    const helpbook::HelpLibrary* library = nullptr;  // null: no help in this build
    std::optional<std::filesystem::path> folder;     // where pictures are read from
    std::string appName;
  };
  // The window's search text, shared by its pages.
  struct Search {
    std::function<std::string()> get;
    std::function<void(std::string)> set;
    base::Observable* changed = nullptr;
  };
  // Opens an address outside the help as the window would.
  using OpenOutside = std::function<void(const std::string& url)>;

  HelpView(Sources sources, Search search, OpenOutside openOutside, QWidget* parent = nullptr);
  ~HelpView() override;

  // For tests and screenshots.
  app_kit::NVSearchField* searchField() const { return search_; }
  QAbstractButton* backButton() const { return back_; }
  QAbstractButton* forwardButton() const { return forward_; }
  QScrollArea* documentScroll() const { return document_; }
  // The places of the shown document's top-level blocks, by index.
  const std::vector<HelpBlockSlot*>& blocks() const { return blocks_; }
  // The file of the document drawn; empty when none is.
  const std::string& shownFile() const { return shownFile_; }
  // The "No document holds" text; null while documents are listed.
  QLabel* noMatch() const { return noMatch_; }
  app_kit::DialogSheet* sheet() const { return sheet_; }
  // Where a scroll to the place's block is headed; none when it is there.
  bool scrolling() const;

  // The text of the alert for a name the help does not hold.
  static std::string missingMessage(const std::string& name, const std::string& appName);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* makeSidebar();
  QWidget* makePane();
  void historyChanged();
  void searchChanged();
  void renderList();
  void renderDocument();
  void renderButtons();
  void renderAlert();
  void requestScroll();
  // Builds the blocks in view and one view's height below it.
  void buildVisible();
  // Builds blocks `first` to `last`; whether any was not built yet.
  bool buildBlocks(std::size_t first, std::size_t last);
  void scrollToPlace();
  // Whether the blocks up to `through` have the heights their layout gives them.
  bool laidOut(std::size_t through) const;
  void openLink(const QUrl& url);
  std::optional<helpbook::HelpPlace> place() const;

  Sources sources_;
  Search searchBinding_;
  OpenOutside openOutside_;

  app_kit::NVSearchField* search_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listColumn_ = nullptr;
  QLabel* noMatch_ = nullptr;
  std::vector<QAbstractButton*> rows_;
  QAbstractButton* back_ = nullptr;
  QAbstractButton* forward_ = nullptr;
  QScrollArea* document_ = nullptr;
  std::vector<HelpBlockSlot*> blocks_;
  std::string shownFile_;
  std::optional<std::string> listedQuery_;
  std::int64_t scrolledSerial_ = -1;
  bool scrollPending_ = false;
  int layoutWaits_ = 0;
  QPointer<QPropertyAnimation> scrollAnimation_;

  kit::DialogItem alert_;
  app_kit::DialogSheet* sheet_ = nullptr;
  std::optional<std::string> alerted_;

  base::Observable::Subscription historyWatch_;
  base::Observable::Subscription searchWatch_;
};

}  // namespace norvo::app_help
