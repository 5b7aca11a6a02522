// The Text pane: the terminal font, its size, line spacing, ligatures, the
// font for Chinese characters, a preview of the font in force, and the font
// library's families. Every control writes through the store at once and
// every change of the store or the library shows at once.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <functional>
#include <string>
#include <vector>

#include "app/settings/form.h"
#include "base/observable.h"
#include "settings/terminal_settings_store.h"

namespace norvo::app_settings {


class TextSettingsPane : public QWidget {
  Q_OBJECT

 public:
  using Languages = std::function<std::vector<std::string>()>;

  // `languages` gives the preferred languages, most preferred first.
  explicit TextSettingsPane(settings::TerminalSettingsStore& store, Languages languages = {}, QWidget* parent = nullptr);

  // Whether the fonts meant for every device go to the others now.
  void setSyncing(std::function<bool()> syncing);

  QComboBox* fontPicker() const { return font_; }
  QComboBox* chinesePicker() const { return chinese_; }
  QSpinBox* sizeStepper() const { return size_; }
  QDoubleSpinBox* lineSpacingStepper() const { return lineSpacing_; }
  QCheckBox* ligaturesToggle() const { return ligatures_; }
  QPushButton* addFontButton() const { return addFont_; }
  QPushButton* restoreButton() const { return restore_; }
  // Null unless an installed font is chosen and its files may be copied.
  QPushButton* useOnAllDevicesButton() const { return useOnAll_; }
  // The "… is this computer's own" line; null when not shown.
  QLabel* ownFontLine() const { return ownFont_; }
  // The Remove buttons of the library's families, in library order.
  const std::vector<QPushButton*>& removeButtons() const { return removeButtons_; }
  QLabel* missingLine() const { return missing_; }
  QLabel* problemLine() const { return problem_; }
  QLabel* helpLine() const { return help_; }
  QLabel* previewLine(int index) const { return preview_[index]; }
  // The open dialog of "Add Font…", or null.
  QFileDialog* fileDialog() const { return dialog_; }

  // The prompt and the sample text of the preview.
  static const QString kPreviewPrompt;
  static const QString kPreviewSample;

 signals:
  void licencesRequested();

 private:
  std::function<bool()> syncing_ = [] { return false; };
  void refresh();
  void refreshFontRows();
  void refreshFamilyRows();
  void addFonts(const QStringList& files);
  // Imports files into the library; on success the first family becomes the
  // font and the problem is cleared, on failure the problem shows the error.
  void importIntoLibrary(const std::vector<settings::FontLibrary::Path>& files);
  void setProblem(const QString& text);

  settings::TerminalSettingsStore& store_;
  Languages languages_;
  FormSection* section_;
  QComboBox* font_;
  std::vector<terminalkit::TerminalFontChoice> fontChoices_;
  QWidget* ownFontRow_;
  QPushButton* useOnAll_ = nullptr;
  QLabel* ownFont_ = nullptr;
  QSpinBox* size_;
  QDoubleSpinBox* lineSpacing_;
  QCheckBox* ligatures_;
  QComboBox* chinese_;
  std::vector<terminalkit::TerminalFontChoice> chineseChoices_;
  QWidget* previewBox_;
  QLabel* preview_[2];
  QWidget* familyRows_;
  std::vector<QPushButton*> removeButtons_;
  QPushButton* addFont_;
  QPushButton* restore_;
  QLabel* missing_;
  QLabel* problem_;
  QLabel* help_;
  QFileDialog* dialog_ = nullptr;
  base::Observable::Subscription storeChanges_;
  base::Observable::Subscription libraryChanges_;
};

// The font Qt draws a choice in, at a size in points: built-in and library
// fonts by registering their files with this process alone.
QFont previewFont(const settings::TerminalSettingsStore& store, const terminalkit::TerminalFontChoice& choice, double size);

}  // namespace norvo::app_settings
