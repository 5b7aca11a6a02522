// The theme list: the page on which the user picks the terminal theme for
// one slot of the looks (the one theme always, the theme while light, the
// theme while dark). Built-in themes come in their families, imported ones
// under "Imported"; a search text filters them. A pick is written at once,
// and may ask one question before the list is done: whether to use the
// picked theme's sibling for the other appearance, or the font its family
// was made for.
#pragma once

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/components.h"
#include "app/kit/form_kit.h"
#include "base/observable.h"
#include "settings/terminal_settings_store.h"
#include "terminalkit/font_choice.h"
#include "terminalkit/theme.h"

namespace norvo::app_settings {

// Which theme slot of the looks a theme list serves.
enum class ThemeSide { theme, light, dark };

std::string_view rawValue(ThemeSide side);
// "theme", "light" or "dark"; anything else is no side.
std::optional<ThemeSide> themeSideFromRawValue(std::string_view raw);
// The page's title: "Theme", "When Light" or "When Dark".
QString themeListTitle(ThemeSide side);

// The name of the theme chosen for `side`: "Automatic" for a theme mode that
// names no theme; the basic theme's name for a light or dark slot that does.
std::string themeName(const settings::TerminalSettingsStore& store, ThemeSide side);

// The font a theme family was made for, if any.
std::optional<terminalkit::TerminalFontChoice> familyFont(std::string_view family);

struct ThemeGroup {
  std::string title;
  std::vector<const terminalkit::TerminalTheme*> themes;
};
// The built-in themes then the imported ones, kept for `side` and for the
// search text (in the name or the family, ignoring case), grouped by family
// ("Imported" for the imported ones) in order of first appearance.
std::vector<ThemeGroup> themeGroups(const std::vector<terminalkit::TerminalTheme>& builtIns,
                                    const std::vector<terminalkit::TerminalTheme>& imported, ThemeSide side,
                                    const QString& search);

// One row of the list: a small preview of the theme (two halves, light and
// dark, for the Automatic row), its name, and a check mark when marked.
class ThemeRow : public QAbstractButton {
  Q_OBJECT

 public:
  ThemeRow(const QString& name, std::vector<terminalkit::TerminalTheme> panels, bool marked,
           QWidget* parent = nullptr);

  bool marked() const { return isChecked(); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The mark follows the store, never the click.
  void nextCheckState() override {}

 private:
  std::vector<terminalkit::TerminalTheme> panels_;
};

class ThemeList : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::string_view kAutomaticRow = "theme.automatic";

  ThemeList(settings::TerminalSettingsStore& store, ThemeSide side, QWidget* parent = nullptr);

  ThemeSide side() const { return side_; }
  app_kit::NVSearchField* searchField() const { return search_; }
  // The rows now listed, top to bottom; each is named "theme." + its id, the
  // Automatic row kAutomaticRow.
  const std::vector<ThemeRow*>& rows() const { return rows_; }
  ThemeRow* row(std::string_view objectName) const;
  // The headings of the listed sections, "" for a section without one.
  QStringList sectionTitles() const;
  // The pairing or font question while it is shown.
  QMessageBox* question() const { return question_; }

 signals:
  // A pick is complete: at once, or once its question is answered.
  void chosen();

 private:
  void rebuild();
  void pickAutomatic();
  void pick(const terminalkit::TerminalTheme& theme);
  void offerFont(const terminalkit::TerminalFontChoice& font);
  void offerSibling(const terminalkit::TerminalTheme& sibling);
  void ask(const QString& title, const QString& message, const QString& use, const QString& keep,
           std::function<void()> onUse);
  void writeSlot(ThemeSide side, const std::string& id);
  ThemeRow* addRow(QVBoxLayout* rows, const QString& name, std::vector<terminalkit::TerminalTheme> panels,
                   bool marked, const QString& objectName);

  settings::TerminalSettingsStore& store_;
  ThemeSide side_;
  app_kit::NVSearchField* search_;
  QVBoxLayout* sections_;
  std::vector<ThemeRow*> rows_;
  QPointer<QMessageBox> question_;
  base::Observable::Subscription storeChanges_;
  base::Observable::Subscription libraryChanges_;
};

// The list in a sheet over the settings window, with "Done".
class ThemeListSheet : public app_kit::NVSheet {
  Q_OBJECT

 public:
  ThemeListSheet(settings::TerminalSettingsStore& store, ThemeSide side, QWidget* parent);

  ThemeList* list() const { return list_; }

 private:
  ThemeList* list_;
};

}  // namespace norvo::app_settings
