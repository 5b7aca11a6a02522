/*
 * Drives real settings windows over a test store with simulated clicks and keys, then reads back
 * the chosen tab, the stored settings or the licences sheet. The checks run from the pane names
 * and the holder's single window to updates passing both ways between store and controls; the last
 * two tests save pictures in light and dark. Deferred deletions are pushed through by hand,
 * because no event loop runs between the steps.
 */
#include "app/settings/settings_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/kit/appearance.h"
#include "app/settings/test_store.h"
#include "app/settings/text_pane.h"
#include "app/testing/screenshot.h"
#include "session/device_name.h"
#include "session/triggers_model.h"
#include "terminalkit/testing/resource_folder.h"

namespace norvo::app_settings {
namespace {

TEST(SettingsPane, RawValuesTitlesAndSymbolsInTabOrder) {
  struct Case {
    SettingsPane pane;
    const char* raw;
    const char* title;
  };
  const Case cases[] = {
      {SettingsPane::text, "text", "Text"},           {SettingsPane::colours, "colours", "Colours"},
      {SettingsPane::keyboard, "keyboard", "Keyboard"}, {SettingsPane::shell, "shell", "Shell"},
      {SettingsPane::notifications, "notifications", "Notifications"},
      {SettingsPane::triggers, "triggers", "Triggers"}, {SettingsPane::agents, "agents", "Agents"},
      {SettingsPane::iCloud, "iCloud", "This Device"},   {SettingsPane::about, "about", "About"},
  };
  // The index runs over both lists, so this pins the tab order as well as the names: kAllPanes[7]
  // has to be iCloud, whose raw value turns back into the same pane.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(kAllPanes[i], cases[i].pane);
    EXPECT_EQ(rawValue(cases[i].pane), cases[i].raw);
    EXPECT_EQ(title(cases[i].pane), cases[i].title);
    EXPECT_EQ(paneFromRawValue(cases[i].raw), cases[i].pane);
  }
  // The stored form is "iCloud", and "Text" is a title rather than a raw value.
  EXPECT_EQ(paneFromRawValue("icloud"), std::nullopt);
  EXPECT_EQ(paneFromRawValue("Text"), std::nullopt);
  EXPECT_EQ(paneFromRawValue(""), std::nullopt);
}

TEST(SettingsWindow, MadeOnFirstRequestAndShownAgainWithTheLastPane) {
  testing::TestStore t;
  SettingsWindowHolder holder(t.store);
  EXPECT_EQ(holder.window(), nullptr);
  SettingsWindow& window = holder.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.currentPane(), SettingsPane::text);

  QTest::mouseClick(window.tab(SettingsPane::shell), Qt::LeftButton);
  EXPECT_EQ(window.currentPane(), SettingsPane::shell);
  EXPECT_TRUE(window.tab(SettingsPane::shell)->isChecked());
  EXPECT_FALSE(window.tab(SettingsPane::text)->isChecked());

  // Closed by the keys any Linux window closes with, and by the app's own.
  for (const auto modifiers : {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::ControlModifier | Qt::ShiftModifier}) {
    // The close action's shortcuts work in the active window, so each round waits for that before
    // sending its key.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_W, modifiers);
    EXPECT_FALSE(window.isVisible());
    // Same address as before: closing hid the window rather than deleting it, which is also why
    // the shell pane is still chosen.
    EXPECT_EQ(&holder.show(), &window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.currentPane(), SettingsPane::shell);
  }
  EXPECT_EQ(QApplication::topLevelWidgets().count(&window), 1);
}

TEST(SettingsWindow, NineExclusiveTabsOverPanesOfOneFixedSize) {
  testing::TestStore t;
  SettingsWindow window(t.store);
  window.show();
  for (SettingsPane pane : kAllPanes) {
    SCOPED_TRACE(std::string(rawValue(pane)));
    QToolButton* tab = window.tab(pane);
    EXPECT_EQ(tab->text().toStdString(), title(pane));
    EXPECT_EQ(tab->accessibleDescription().toStdString(), title(pane));
    EXPECT_FALSE(tab->icon().isNull());
    QTest::mouseClick(tab, Qt::LeftButton);
    EXPECT_EQ(window.currentPane(), pane);
    // The page in the stack is measured, not the pane inside it, so a pane with little or much
    // content must still give 700 × 640.
    EXPECT_EQ(window.stack()->currentWidget()->size(), QSize(700, 640));
  }
  int checked = 0;
  for (SettingsPane pane : kAllPanes) checked += window.tab(pane)->isChecked() ? 1 : 0;
  EXPECT_EQ(checked, 1);
  // Titled and closable only: no minimise or zoom, and no way to resize.
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
}

TEST(SettingsWindow, ShellPaneShowsTheStoredChoicesAndAChangeInOneTabShowsInTheOther) {
  testing::TestStore t;
  SettingsWindow window(t.store);
  window.show();
  // Set after the window was built, so the pickers can match only if the pane follows the store.
  // They're found by position: 0 is the bell, 1 the scroll bar.
  t.store.setScrollBar(terminalkit::TerminalScrollBarSetting::shown);
  t.store.setBell(terminalkit::TerminalBell::off);
  auto pickers = window.pane(SettingsPane::shell)->findChildren<QComboBox*>();
  ASSERT_EQ(pickers.size(), 3);
  EXPECT_EQ(pickers[1]->currentText(), "Always");
  EXPECT_EQ(pickers[1]->currentIndex(), 1);
  EXPECT_EQ(pickers[0]->currentText(), "Off");
  pickers[1]->setFocus();
  // Home moves the picker from index 1 to its first entry, which must reach the store as
  // whileScrolling.
  QTest::keyClick(pickers[1], Qt::Key_Home);
  EXPECT_EQ(t.store.scrollBar(), terminalkit::TerminalScrollBarSetting::whileScrolling);

  auto toggles = window.pane(SettingsPane::keyboard)->findChildren<QCheckBox*>();
  ASSERT_EQ(toggles.size(), 1);
  EXPECT_EQ(toggles[0]->text(), "Use Alt as Meta");
  t.store.setOptionAsMeta(false);
  EXPECT_FALSE(toggles[0]->isChecked());
  // Aimed 8 pixels from the left edge, at the box: a click in the middle of a wide checkbox could
  // fall past its label and toggle nothing.
  QTest::mouseClick(toggles[0], Qt::LeftButton, {}, QPoint(8, toggles[0]->height() / 2));
  EXPECT_TRUE(t.store.optionAsMeta());
}

TEST(SettingsWindow, LicencesFromTheTextOrColoursPaneOpenTheLicencesSheetUntilDone) {
  testing::TestStore t;
  SettingsWindow window(t.store);
  window.show();
  for (SettingsPane pane : {SettingsPane::text, SettingsPane::colours}) {
    SCOPED_TRACE(std::string(rawValue(pane)));
    window.showPane(pane);
    QPushButton* licences = nullptr;
    for (auto* button : window.pane(pane)->findChildren<QPushButton*>()) {
      if (button->text() == QString::fromUtf8("Licences…")) licences = button;
    }
    ASSERT_NE(licences, nullptr);
    QTest::mouseClick(licences, Qt::LeftButton);
    QDialog* sheet = window.licencesSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowTitle(), "Licences");
    EXPECT_NE(sheet->findChild<QWidget*>("licences.Fonts"), nullptr);
    QTest::mouseClick(sheet->findChild<QPushButton*>("sheet.confirm"), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    // A sheet deleted on close waits for a deferred-delete event, sent here by hand. Only then
    // does the window's QPointer read null, and the second pass opens a new sheet.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.licencesSheet(), nullptr);
  }
}

TEST(SettingsScreenshot, EachPaneInBothAppearances) {
  testing::TestStore t;
  session::TriggersModel triggers((t.dir.path() / "triggers.json").string(), nullptr);
  session::DeviceName deviceName(std::make_shared<platform::MemoryDefaults>(), t.dir.write("machine-info", "PRETTY_HOSTNAME=studio\n"));
  // Sync and the notifications model stay null here, so This Device shows no sync section and
  // Notifications is empty. The triggers model and device name are declared first because they
  // must outlive the window that points at them.
  SettingsWindow window(t.store, {&triggers, &deviceName, "/opt/My Apps/norvo/libexec/norvo/tovrel-keeper"});
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (const char* appearance : {"light", "dark"}) {
    app_kit::Appearance::instance().follow(appearance);
    for (SettingsPane pane : kAllPanes) {
      window.showPane(pane);
      QApplication::processEvents();
      app_testing::saveScreenshot(window, "settings-" + std::string(rawValue(pane)) + "-" + appearance);
    }
  }
  // Appearance is one shared instance, so light is put back for tests that run after this one.
  app_kit::Appearance::instance().follow("light");
}

TEST(SettingsScreenshot, TheLicencesSheetInBothAppearances) {
  testing::TestStore t;
  SettingsWindow window(t.store);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (const char* appearance : {"light", "dark"}) {
    app_kit::Appearance::instance().follow(appearance);
    window.showLicences();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.licencesSheet()));
    window.licencesSheet()->findChild<QToolButton*>()->click();
    QApplication::processEvents();
    app_testing::saveScreenshot(*window.licencesSheet(), std::string("settings-licences-") + appearance);
    window.licencesSheet()->close();
    // Finishes the deletion before the next round, as showLicences makes a sheet only when its
    // pointer is null; the dark picture then comes from a new sheet.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  app_kit::Appearance::instance().follow("light");
}

}  // namespace
}  // namespace norvo::app_settings
