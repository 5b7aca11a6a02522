// The viewer of one text file, shown as a window-modal sheet: the cut
// banner, the text body (or the read's problem), a spinner while loading,
// a toolbar (Done, Save or Edit, Follow, Find, More), a find bar of our own
// and the dialogs of saving. Its keys are an editor's on Linux: Ctrl+S
// saves, Ctrl+F finds, F3 and Shift+F3 step through the matches, Ctrl+Z and
// Ctrl+Shift+Z (the text's own) undo and redo, Ctrl+W closes, Ctrl with
// plus, minus and 0 sizes the text; the app's Ctrl+Shift forms work beside
// them, and the buttons' tips and the More menu show the keys. The text size is kept in the app's defaults
// under "files.viewerTextSize", shared by every viewer.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/observable.h"
#include "kit/dialog.h"
#include "platform/defaults.h"
#include "terminalkit/font_choice.h"
#include "terminalkit/theme.h"
#include "app/textviewer/file_text_body.h"
#include "textviewer/file_text_model.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QToolBar;
class QToolButton;

namespace norvo::app_kit {
class DialogSheet;
}

namespace norvo::app_textviewer {

class FileTextView : public QDialog {
  Q_OBJECT

 public:
  static constexpr std::string_view kTextSizeKey = "files.viewerTextSize";
  static constexpr double kActualSize = 13;
  static constexpr double kSmallest = 9;
  static constexpr double kLargest = 36;

  struct Setup {
    std::shared_ptr<textviewer::FileTextModel> model;
    std::string location;             // the file's folder as the opener shows it
    std::function<void()> share;      // "Download to Downloads" when set
    std::function<void()> quickLook;  // "Quick Look" when set
    std::function<void()> done;       // closes the viewer
    terminalkit::TerminalThemePair themes = terminalkit::TerminalThemePair::basic();
    terminalkit::TerminalFontChoice font;
    std::shared_ptr<platform::Defaults> defaults;
    std::function<bool()> dark;  // which theme of the pair; none: the kit's appearance
    FileTextBody::Options body;
  };

  explicit FileTextView(Setup setup, QWidget* parent = nullptr);
  ~FileTextView() override;

  // A size rounded half away from zero and kept within 9 to 36.
  static double keptSize(double size);
  double textSize() const;
  void setTextSize(double size);
  textviewer::FileTextStyle style() const;

  // "Showing the last …" or "Showing the first …", or empty.
  static std::string bannerText(const textviewer::FileTextModel& model);

  // The commands, as the toolbar and menu run them.
  void bigger() { setTextSize(textSize() + 1); }
  void smaller() { setTextSize(textSize() - 1); }
  void actualSize() { setTextSize(kActualSize); }
  void closeAsked();
  void save();
  void showFind();

  FileTextBody* body() const { return body_; }
  QLabel* banner() const { return banner_; }
  QLabel* problem() const { return problem_; }
  QProgressBar* spinner() const { return spinner_; }
  QAction* saveAction() const { return save_; }
  QAction* editAction() const { return edit_; }
  QAction* followAction() const { return follow_; }
  QAction* findNextAction() const { return findNext_; }
  QAction* findPreviousAction() const { return findPrevious_; }
  QMenu* moreMenu() const { return more_; }
  QLineEdit* findField() const { return findField_; }
  kit::DialogItem& dialog() { return dialog_; }
  app_kit::DialogSheet* dialogSheet() const { return sheet_; }

 protected:
  void reject() override { closeAsked(); }

 private:
  void refresh();
  void fillMore();
  void write(bool force, std::function<void()> then);
  void scrollToEnd();
  void find(bool backward);
  void findStep(bool backward);

  Setup setup_;
  std::shared_ptr<textviewer::FileTextModel> model_;
  base::Observable::Subscription subscription_;
  textviewer::FileTextModel::FollowTask following_;
  std::optional<textviewer::FileTextStyle> sent_;
  std::int64_t seenGeneration_;
  std::int64_t seenAppend_;

  QLabel* banner_;
  QLabel* problem_;
  FileTextBody* body_;
  QProgressBar* spinner_;
  QToolBar* toolbar_;
  QAction* save_;
  QAction* edit_;
  QAction* follow_;
  QMenu* more_;
  QAction* findNext_ = nullptr;
  QAction* findPrevious_ = nullptr;
  QWidget* findBar_;
  QLineEdit* findField_;
  kit::DialogItem dialog_;
  app_kit::DialogSheet* sheet_;
};

}  // namespace norvo::app_textviewer
