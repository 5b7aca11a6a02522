/*
 * Drives the pane as a user would, with clicks, keys and drops, and checks the store, the defaults
 * and the visible texts afterwards. Each fixture test builds its own pane over a fresh test store,
 * with sidebar metrics that share the store's defaults. Changes made directly on the store check
 * the other direction, that the pane follows its model.
 */
#include "app/settings/colours_pane.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/settings/test_store.h"
#include "settings/testing/fixtures.h"
#include "terminalkit/shipped_themes.h"


namespace norvo::app_settings {
namespace {

using terminalkit::TerminalThemes;

// Holds the store and sidebar metrics that the tests hand to their panes, with helpers for writing
// theme files and dropping them.
class ColoursPaneTest : public ::testing::Test {
 protected:
  // Drops `urls` on the pane as a file manager would.
  void drop(ColourSettingsPane& pane, const QList<QUrl>& urls) {
    // The events only point at this data. A local is enough because sendEvent() handles each event
    // before it returns.
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&pane, &enter);
    // A failed ASSERT leaves this helper only; the calling test carries on.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&pane, &event);
  }
  QUrl file(const std::string& name, const std::string& text) { return QUrl::fromLocalFile(QString::fromStdString(t.dir.write(name, text))); }

  // Must stand before sidebar_, whose initialiser takes the address of t.defaults. The do-nothing
  // deleter there leaves ownership with this member.
  testing::TestStore t;
  // Over the store's own defaults, which the pane's Sidebar choice writes.
  app_kit::SidebarMetrics sidebar_{std::shared_ptr<platform::Defaults>(&t.defaults, [](platform::Defaults*) {})};
};

TEST(Contrast, RatiosAreWrittenInTheLocale) {
  QStringList english, german;
  // Locales are passed explicitly, so the result does not depend on the machine's own. German
  // shows that the decimal mark changes while ":1" stays.
  for (double ratio : terminalkit::TerminalSettings::kMinimumContrastChoices) {
    english << contrastText(ratio, QLocale(QLocale::English));
    german << contrastText(ratio, QLocale(QLocale::German));
  }
  EXPECT_EQ(english, (QStringList{"Off", "1.5:1", "2:1", "3:1", "4.5:1", "7:1"}));
  EXPECT_EQ(german, (QStringList{"Off", "1,5:1", "2:1", "3:1", "4,5:1", "7:1"}));
}

TEST_F(ColoursPaneTest, ThemeRowsFollowTheThemeMode) {
  ColourSettingsPane pane(t.store, &sidebar_);
  pane.show();
  EXPECT_EQ(pane.themeButton(ThemeSide::theme)->text(), "Automatic");
  EXPECT_EQ(pane.themeButton(ThemeSide::light)->text().toStdString(), TerminalThemes::basicLight().name());
  EXPECT_EQ(pane.themeButton(ThemeSide::dark)->text().toStdString(), TerminalThemes::basicDark().name());
  // isVisibleTo() asks about the button's state relative to the pane, so it does not depend on the
  // window really being on screen.
  EXPECT_TRUE(pane.themeButton(ThemeSide::light)->isVisibleTo(&pane));

  const auto& one = TerminalThemes::all().back();
  // Set on the store, not through the pane, so the new texts can only come from a change notice.
  t.store.setThemeMode(one.id());
  EXPECT_EQ(pane.themeButton(ThemeSide::theme)->text().toStdString(), one.name());
  EXPECT_FALSE(pane.themeButton(ThemeSide::light)->isVisibleTo(&pane));
  EXPECT_FALSE(pane.themeButton(ThemeSide::dark)->isVisibleTo(&pane));
  // A theme mode naming no theme reads as Automatic.
  t.store.setThemeMode("gone");
  EXPECT_EQ(pane.themeButton(ThemeSide::theme)->text(), "Automatic");
}

TEST_F(ColoursPaneTest, TheHelpTextNamesThisApp) {
  ColourSettingsPane pane(t.store, &sidebar_);
  QStringList help;
  for (const auto* label : pane.findChildren<QLabel*>())
    if (label->text().startsWith("Appearance makes")) help << label->text();
  ASSERT_EQ(help.size(), 1);
  EXPECT_TRUE(help[0].startsWith("Appearance makes Norvo light or dark, or follows the system; Automatic draws the "
                                 "terminal in When Light's or When Dark's theme as it does."))
      << help[0].toStdString();
}

TEST_F(ColoursPaneTest, ControlsWriteThroughAndRestoreDefaultsKeepsAppearanceAndSidebar) {
  ColourSettingsPane pane(t.store, &sidebar_);
  pane.show();
  // Ids follow the labels from 0: Automatic, Light, Dark.
  QTest::mouseClick(pane.appearancePicker()->button(2), Qt::LeftButton);
  EXPECT_EQ(t.store.appearance(), settings::AppAppearance::dark);
  // Button 3 is Large, since Automatic takes id 0 here as well.
  QTest::mouseClick(pane.sidebarPicker()->button(3), Qt::LeftButton);
  EXPECT_EQ(sidebar_.size(), app_kit::SidebarSize::kLarge);
  EXPECT_EQ(t.defaults.getString("app.sidebarSize"), "large");

  EXPECT_EQ(pane.contrastPicker()->currentText(), "1.5:1");
  pane.contrastPicker()->setFocus();
  // End jumps to the last entry, 7, and counts as a user's choice, so the box emits activated()
  // and the store is written.
  QTest::keyClick(pane.contrastPicker(), Qt::Key_End);
  EXPECT_EQ(t.store.minimumContrast(), 7);
  // Gives the reset a theme to undo as well as a ratio.
  t.store.setThemeMode(TerminalThemes::all().front().id());

  QTest::mouseClick(pane.restoreButton(), Qt::LeftButton);
  EXPECT_EQ(t.store.minimumContrast(), 1.5);
  EXPECT_EQ(pane.contrastPicker()->currentText(), "1.5:1");
  EXPECT_EQ(pane.themeButton(ThemeSide::theme)->text(), "Automatic");
  // Appearance and sidebar size were changed above and must survive the reset.
  EXPECT_EQ(t.store.appearance(), settings::AppAppearance::dark);
  EXPECT_EQ(t.defaults.getString("app.sidebarSize"), "large");
  EXPECT_TRUE(pane.appearancePicker()->button(2)->isChecked());
}

TEST_F(ColoursPaneTest, ImportThemeOpensAFileDialogWhoseFileIsImported) {
  ColourSettingsPane pane(t.store, &sidebar_);
  pane.show();
  const std::string path = t.dir.write("Harbour Copy", settings::testing::themeFile("#f0f0f0"));
  // The dialog is opened without blocking, so the test can go on and find it among the pane's
  // children.
  QTest::mouseClick(pane.importButton(), Qt::LeftButton);
  auto* dialog = pane.findChild<QFileDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
  dialog->selectFile(QString::fromStdString(path));
  // accept() is protected in QFileDialog, so it is called by name through the meta-object system.
  QMetaObject::invokeMethod(dialog, "accept");
  EXPECT_EQ(pane.messageLine()->text(), "Imported Harbour Copy.");
  ASSERT_EQ(t.store.themes().imported().size(), 1u);
  // An import adds the theme only: the slots stay as they were.
  EXPECT_FALSE(t.store.looks().themeMode || t.store.looks().lightTheme || t.store.looks().darkTheme);
}

TEST_F(ColoursPaneTest, ImportByDropTakesTheFirstFileAndSaysWhatWasNotUsed) {
  ColourSettingsPane pane(t.store, &sidebar_);
  pane.show();
  // Adds two keys that a theme has no use for; the message must name them in the file's order.
  const QUrl first = file("Night Owl", settings::testing::themeFile("#101010") + "cursor-style = bar\nfont-family = x\n");
  const QUrl second = file("Second", settings::testing::themeFile("#202020"));
  // Two files are dropped, yet one import is expected, and the message names the first.
  drop(pane, {first, second});
  ASSERT_EQ(t.store.themes().imported().size(), 1u) << pane.messageLine()->text().toStdString();
  EXPECT_EQ(pane.messageLine()->text(), "Imported Night Owl. Not used: cursor-style, font-family.");
  ASSERT_EQ(pane.removeButtons().size(), 1u);

  // A web address and an empty list are both dropped without an import, so the count stays at 1.
  drop(pane, {QUrl("https://example.com/theme")});
  drop(pane, {});
  EXPECT_EQ(t.store.themes().imported().size(), 1u);

  // The file can be read but not parsed, which takes the second failure path of importFile(). The
  // full stop checked below is added by the pane.
  drop(pane, {file("notes.txt", "not a theme")});
  EXPECT_TRUE(pane.messageLine()->text().startsWith("notes.txt could not be read: ")) << pane.messageLine()->text().toStdString();
  EXPECT_TRUE(pane.messageLine()->text().endsWith("."));

  // The click removes the theme from the library, and the refresh that follows empties the button
  // list.
  QTest::mouseClick(pane.removeButtons().front(), Qt::LeftButton);
  EXPECT_TRUE(t.store.themes().imported().empty());
  EXPECT_TRUE(pane.removeButtons().empty());
}

}  // namespace
}  // namespace norvo::app_settings
