// The Colours pane: the app's appearance, the sidebar size, the terminal
// themes for each appearance, the minimum contrast, and the imported
// themes. Every control writes through the store at once.
#pragma once

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <filesystem>
#include <string>
#include <vector>

#include "app/kit/sidebar_metrics.h"
#include "app/settings/form.h"
#include "app/settings/theme_list.h"
#include "base/observable.h"
#include "settings/terminal_settings_store.h"

namespace norvo::app_settings {
// The Minimum Contrast picker's text for a ratio, in the user's locale.
QString contrastText(double ratio, const QLocale& locale);

class ColourSettingsPane : public QWidget {
  Q_OBJECT

 public:
  // The Sidebar choice sets `sidebarMetrics`, so every window's sidebar
  // follows it at once; the app's shared metrics when none is given.
  explicit ColourSettingsPane(settings::TerminalSettingsStore& store, app_kit::SidebarMetrics* sidebarMetrics = nullptr,
                              QWidget* parent = nullptr);

  QButtonGroup* appearancePicker() const { return appearance_; }
  QButtonGroup* sidebarPicker() const { return sidebar_; }
  QPushButton* themeButton(ThemeSide side) const { return themeButtons_[static_cast<int>(side)]; }
  QComboBox* contrastPicker() const { return contrast_; }
  const std::vector<QPushButton*>& removeButtons() const { return removeButtons_; }
  QPushButton* importButton() const { return import_; }
  QPushButton* restoreButton() const { return restore_; }
  QLabel* messageLine() const { return message_; }
  QLabel* helpLine() const { return help_; }

  // Imports one theme file and says how it went in the message line.
  void importFile(const std::filesystem::path& file);
  // Shows the theme list of `side` in a sheet over the window.
  void openThemeList(ThemeSide side);
  // The side whose list the sheet shows; none while no sheet is shown.
  std::optional<ThemeSide> listing() const { return listing_; }
  ThemeListSheet* themeListSheet() const { return sheet_; }

 signals:
  void licencesRequested();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void refresh();

  settings::TerminalSettingsStore& store_;
  app_kit::SidebarMetrics& sidebarMetrics_;
  QButtonGroup* appearance_;
  QButtonGroup* sidebar_;
  QPushButton* themeButtons_[3];
  QWidget* sideRows_[2];
  QComboBox* contrast_;
  QWidget* themeRows_;
  std::vector<QPushButton*> removeButtons_;
  QPushButton* import_;
  QPushButton* restore_;
  QLabel* message_;
  QLabel* help_;
  std::optional<ThemeSide> listing_;
  QPointer<ThemeListSheet> sheet_;
  base::Observable::Subscription storeChanges_;
  base::Observable::Subscription libraryChanges_;
  base::Observable::Subscription sidebarChanges_;
};

}  // namespace norvo::app_settings
