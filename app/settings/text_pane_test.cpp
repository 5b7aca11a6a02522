/*
 * Drives the terminal text settings through a TextSettingsPane with simulated clicks and keys,
 * then reads back the store's values, the label texts and the state of the widgets. Traffic is
 * checked both ways: input on a widget must reach the store, and a value written straight to the
 * store must show in the pane. The font list tests and the language table call the functions
 * behind the pane directly, without building one. Real font files are used, so the results depend
 * on fonts installed on the machine that runs them.
 */
#include "app/settings/text_pane.h"

#include <fontconfig/fontconfig.h>

#include <set>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "app/kit/colours.h"
#include "app/settings/font_lists.h"
#include "app/settings/test_store.h"
#include "base/private_file.h"
#include "kit/palette.h"
#include "terminalkit/testing/font_files.h"

namespace norvo::app_settings {
namespace {

using Kind = TerminalFontChoice::Kind;
using Path = std::filesystem::path;

// Absolute path: the tests that import a real font need the file at this very place.
const char* const kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// The order matters: the picker test compares its first seven entries with this list one by one,
// and expects a single Down key to lead from the first entry to the second.
std::vector<TerminalFontChoice> builtIns() {
  std::vector<TerminalFontChoice> list;
  for (Kind kind : {Kind::jetBrainsMono, Kind::firaCode, Kind::cascadiaCode, Kind::d2Coding, Kind::udevGothic, Kind::vt323,
                    Kind::sfMono}) {
    list.emplace_back(kind);
  }
  return list;
}

// The texts of the pane's visible labels, one count per text.
std::multiset<std::string> labelTexts(const QWidget& pane) {
  // A multiset lets a test require a text exactly once; a plain set would hide a row that appears
  // twice.
  std::multiset<std::string> texts;
  for (const QLabel* label : pane.findChildren<QLabel*>()) {
    // isVisibleTo asks whether the label would show if the pane did, so this also works in tests
    // that never call show(). Labels hidden themselves, or inside a hidden parent, are left out.
    if (label->isVisibleTo(&pane)) texts.insert(label->text().toStdString());
  }
  return texts;
}

class TextPaneTest : public ::testing::Test {
 protected:
  // Picks files in the pane's open "Add Font…" dialog.
  void addFonts(TextSettingsPane& pane, const std::vector<std::string>& files) {
    // The click has to return while the dialog is open, so the pane must open it without blocking;
    // a dialog run with exec() would hold the test here.
    QTest::mouseClick(pane.addFontButton(), Qt::LeftButton);
    QFileDialog* dialog = pane.fileDialog();
    // A failed ASSERT leaves only this helper, which has to return void for it; the calling test
    // runs on.
    ASSERT_NE(dialog, nullptr);
    QStringList names;
    for (const std::string& file : files) names << QString::fromStdString(file);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // The object name that Qt's own file dialog gives its name field. A native platform dialog
    // offers no such field to type into.
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setFocus();
    // Qt's dialog reads several names as quoted strings parted by spaces: a.ttf and b.ttf are
    // typed as "a.ttf" "b.ttf", a single name without quotes.
    QTest::keyClicks(name, names.size() == 1 ? names.front() : "\"" + names.join("\" \"") + "\"");
    QTest::keyClick(name, Qt::Key_Return);
  }

  // The star takes the bytes out of readFile's result, so the source font has to be readable.
  std::string copyOfDejaVu(const std::string& name) { return t.dir.write(name, *base::readFile(kDejaVuMono)); }

  // GoogleTest builds the fixture anew for each test, so each gets its own store. Panes are locals
  // of the test body and are therefore destroyed before it.
  testing::TestStore t;
};

TEST_F(TextPaneTest, FontListPutsBuiltInsThenLibraryThenInstalledUnlikeThem) {
  const TerminalFontChoice installedJetBrains = TerminalFontChoice::installed("JetBrainsMono-Regular");
  const TerminalFontChoice dejaVu = TerminalFontChoice::installed("DejaVuSansMono");
  // Precondition for the rest: without this shared display name there would be no clash to test.
  ASSERT_EQ(installedJetBrains.displayName(), "JetBrains Mono");
  const InstalledFamilies installed = InstalledFamilies::of({dejaVu, installedJetBrains});

  std::vector<TerminalFontChoice> expected = builtIns();
  expected.push_back(dejaVu);
  // Fira Code is chosen, so the installed JetBrains Mono stays out: seven built-ins and DejaVu
  // make eight entries.
  EXPECT_EQ(fontList(t.store.fonts(), installed, TerminalFontChoice(Kind::firaCode)), expected);
  // The installed font named like a built-in one is listed only when chosen, last.
  expected.push_back(installedJetBrains);
  EXPECT_EQ(fontList(t.store.fonts(), installed, installedJetBrains), expected);

  // A library family of the same name hides the installed family.
  ASSERT_TRUE(t.store.fonts().importFiles({copyOfDejaVu("mono.ttf")}));
  const settings::FontLibrary::Family family = t.store.fonts().families().front();
  expected = builtIns();
  expected.push_back(TerminalFontChoice::family(family.name, family.id()));
  // Still eight entries: the imported family takes the place of the installed one instead of
  // joining it.
  EXPECT_EQ(fontList(t.store.fonts(), installed, TerminalFontChoice(Kind::vt323)), expected);

  // A chosen family whose identifier changed is shown as the family of its name.
  t.store.setFontChoice(TerminalFontChoice::family(family.name, "an-old-id"));
  EXPECT_EQ(selectedFont(t.store), TerminalFontChoice::family(family.name, family.id()));
}

TEST_F(TextPaneTest, ChineseListHoldsOnlyFamiliesCoveringHanAndKeepsAStaleChoiceUnchanged) {
  const TerminalFontChoice noto = TerminalFontChoice::installed("NotoSansMonoCJKsc-Regular");
  const TerminalFontChoice dejaVu = TerminalFontChoice::installed("DejaVuSansMono");
  const InstalledFamilies installed = InstalledFamilies::of({dejaVu, noto});
  // DejaVu Sans Mono has no Han characters, so only the Noto font gets into the Chinese list.
  EXPECT_EQ(installed.chinese, std::vector{noto});
  EXPECT_EQ(chineseList(t.store.fonts(), installed, std::nullopt), std::vector{noto});

  // Not resolved through the library: the stored choice is appended as it is.
  ASSERT_TRUE(t.store.fonts().importFiles({copyOfDejaVu("mono.ttf")}));
  const TerminalFontChoice stale = TerminalFontChoice::family("DejaVu Sans Mono", "gone");
  // The library now holds a family of that very name, and still the id "gone" is kept, unlike in
  // selectedFont, which swaps in the current id. The imported family itself is not listed, as it
  // does not cover Han.
  EXPECT_EQ(chineseList(t.store.fonts(), installed, stale), (std::vector{noto, stale}));
  // A choice that is already listed is not appended a second time.
  EXPECT_EQ(chineseList(t.store.fonts(), installed, noto), std::vector{noto});
}

TEST(TextHelp, ChineseIsFirstEastAsianLanguage) {
  struct Case {
    std::vector<std::string> languages;
    bool chinese;
  };
  // The cases fix these rules: other languages are skipped (en before zh-Hans), the first East
  // Asian one decides (ko or ja-JP before Chinese gives false), letter case and region do not
  // matter (ZH-TW), and an empty list gives false.
  const Case cases[] = {
      {{"en", "zh-Hans", "ja"}, true}, {{"ko", "zh-Hans"}, false}, {{"en"}, false},
      {{"ZH-TW"}, true},               {{"ja-JP", "zh"}, false},    {{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(chineseIsFirstEastAsianLanguage(c.languages), c.chinese) << c.languages.size();
}

TEST_F(TextPaneTest, HelpTextEndingFollowsTheLanguages) {
  // The languages come from a function passed in, which keeps the test independent of the
  // machine's own language settings.
  TextSettingsPane chinese(t.store, [] { return std::vector<std::string>{"en", "zh-Hans", "ja"}; });
  EXPECT_TRUE(chinese.helpLine()->text().endsWith(QString::fromUtf8("language; Help ▸ Terminal says how to add one.")));
  TextSettingsPane korean(t.store, [] { return std::vector<std::string>{"ko", "zh-Hans"}; });
  EXPECT_TRUE(korean.helpLine()->text().endsWith("East Asian language."));
  EXPECT_TRUE(korean.helpLine()->text().startsWith("JetBrains Mono is the default; D2Coding when Korean"));
}

TEST_F(TextPaneTest, PickersAndTogglesWriteThroughTheStoreAndFollowIt) {
  TextSettingsPane pane(t.store);
  pane.show();
  QComboBox* font = pane.fontPicker();
  EXPECT_EQ(font->objectName(), "settings.font");
  EXPECT_EQ(font->currentText(), "JetBrains Mono");
  for (int i = 0; i < 7; ++i) EXPECT_EQ(font->itemText(i).toStdString(), builtIns()[i].displayName());

  font->setFocus();
  // On a closed combo box the Down key moves one entry, here from index 0, JetBrains Mono, to
  // index 1, Fira Code.
  QTest::keyClick(font, Qt::Key_Down);
  EXPECT_EQ(t.store.fontChoice(), TerminalFontChoice(Kind::firaCode));
  EXPECT_EQ(t.store.deviceFont(), std::nullopt);
  // Now the other direction: the picker must follow a store change that did not come from it.
  t.store.setFontChoice(TerminalFontChoice(Kind::cascadiaCode));
  EXPECT_EQ(font->currentText(), "Cascadia Code");

  QCheckBox* ligatures = pane.ligaturesToggle();
  EXPECT_EQ(ligatures->objectName(), "settings.ligatures");
  // Aims 8 pixels from the left edge, at the box itself. The middle of a wide check box can lie
  // beyond its label, where a click does nothing.
  QTest::mouseClick(ligatures, Qt::LeftButton, {}, QPoint(8, ligatures->height() / 2));
  EXPECT_TRUE(t.store.ligatures());
  t.store.setLigatures(false);
  EXPECT_FALSE(ligatures->isChecked());

  QComboBox* chinese = pane.chinesePicker();
  EXPECT_EQ(chinese->itemText(0), "System");
  const TerminalFontChoice noto = TerminalFontChoice::installed("NotoSansMonoCJKsc-Regular");
  t.store.setChineseFont(noto);
  EXPECT_EQ(chinese->currentText().toStdString(), noto.displayName());
  // Makes sure the picker stands off the System entry, so that Home has a move to make. Reaching
  // index 0 must then clear the stored font to nullopt.
  chinese->setCurrentIndex(1);
  chinese->setFocus();
  QTest::keyClick(chinese, Qt::Key_Home);
  EXPECT_EQ(t.store.chineseFont(), std::nullopt);
}

TEST_F(TextPaneTest, SteppersStopAtTheirEnds) {
  // Widgets take over the default locale when they are built, so German is needed only around the
  // pane's constructor; the comma in "1,00" shows that the pane kept it.
  QLocale::setDefault(QLocale(QLocale::German));
  TextSettingsPane pane(t.store);
  // The default locale belongs to the whole process, so it is put back at once; later tests would
  // otherwise run in German too.
  QLocale::setDefault(QLocale::c());
  pane.show();
  QSpinBox* size = pane.sizeStepper();
  EXPECT_EQ(size->text(), "13 pt");
  t.store.setFontSize(35);
  size->setFocus();
  // From 35 the first press reaches 36 and the other two must change nothing.
  for (int i = 0; i < 3; ++i) QTest::keyClick(size, Qt::Key_Up);
  EXPECT_EQ(t.store.fontSize(), 36);
  t.store.setFontSize(10);
  // Likewise at the lower end: 10, 9, 9, 9.
  for (int i = 0; i < 3; ++i) QTest::keyClick(size, Qt::Key_Down);
  EXPECT_EQ(t.store.fontSize(), 9);
  EXPECT_EQ(size->text(), "9 pt");

  QDoubleSpinBox* spacing = pane.lineSpacingStepper();
  EXPECT_EQ(spacing->text(), "1,00") << "written in the user's locale";
  spacing->setFocus();
  for (int i = 0; i < 5; ++i) QTest::keyClick(spacing, Qt::Key_Up);
  EXPECT_DOUBLE_EQ(t.store.lineSpacing(), 1.2);
  EXPECT_EQ(spacing->text(), "1,20");
  for (int i = 0; i < 8; ++i) QTest::keyClick(spacing, Qt::Key_Down);
  // Repeated steps in binary floating point can miss 0.9 by a rounding error, hence the tolerance.
  EXPECT_NEAR(t.store.lineSpacing(), 0.9, 1e-9);
  EXPECT_EQ(spacing->text(), "0,90");
}

TEST_F(TextPaneTest, PreviewLinesAreTheSampleText) {
  TextSettingsPane pane(t.store);
  EXPECT_EQ(pane.previewLine(1)->text().toUtf8().toStdString(), "한글 · かな · 漢字 · 0O 1lI {}[] -> != ");
  // Counts UTF-8 bytes, not characters. Each of the three groups has two 3-byte letters, a space,
  // a 2-byte dot and a space, 10 bytes; 3 × 10 plus 18 ASCII characters, the trailing space
  // included, makes 48.
  EXPECT_EQ(pane.previewLine(1)->text().toUtf8().size(), 48);
  EXPECT_TRUE(pane.previewLine(0)->text().endsWith(":~$ ls -la"));
}

TEST_F(TextPaneTest, AddingAFileWithoutAFontShowsTheErrorAndKeepsTheFont) {
  TextSettingsPane pane(t.store);
  pane.show();
  const std::string notes = t.dir.write("notes.txt", "shopping: milk\n");
  addFonts(pane, {notes});
  EXPECT_FALSE(pane.problemLine()->isHidden());
  EXPECT_EQ(pane.problemLine()->text(), "notes.txt holds no font.");
  EXPECT_EQ(pane.problemLine()->palette().color(QPalette::WindowText), app_kit::resolved(kit::palette().danger));
  EXPECT_EQ(t.store.fontChoice(), TerminalFontChoice(Kind::jetBrainsMono));
  // The handle must be null again after closing, so that the second addFonts call below cannot
  // mistake the old dialog for a new one.
  EXPECT_EQ(pane.fileDialog(), nullptr);

  // A good file clears the problem and becomes the font on every device.
  addFonts(pane, {copyOfDejaVu("mono.ttf")});
  EXPECT_TRUE(pane.problemLine()->isHidden());
  ASSERT_EQ(t.store.fonts().families().size(), 1u);
  const settings::FontLibrary::Family family = t.store.fonts().families().front();
  EXPECT_EQ(t.store.fontChoice(), TerminalFontChoice::family(family.name, family.id()));
  EXPECT_EQ(pane.fontPicker()->currentText(), "DejaVu Sans Mono");
  EXPECT_EQ(pane.previewLine(0)->font().family(), "DejaVu Sans Mono");
  EXPECT_EQ(pane.previewLine(1)->font().family(), "DejaVu Sans Mono");
  ASSERT_EQ(pane.removeButtons().size(), 1u);
  EXPECT_EQ(labelTexts(pane).count("1 file, on this device"), 1);

  // Removing the chosen family leaves the choice; the footer says what stands in.
  QTest::mouseClick(pane.removeButtons().front(), Qt::LeftButton);
  EXPECT_TRUE(t.store.fonts().families().empty());
  EXPECT_TRUE(pane.removeButtons().empty());
  EXPECT_EQ(t.store.fontChoice().kind(), Kind::family);
  EXPECT_FALSE(pane.missingLine()->isHidden());
  EXPECT_EQ(pane.missingLine()->text(), "DejaVu Sans Mono is not on this device; JetBrains Mono is used until it is.");
  EXPECT_EQ(pane.missingLine()->palette().color(QPalette::WindowText), app_kit::resolved(kit::palette().warning));
}

TEST_F(TextPaneTest, FamilyRowsCountTheirFiles) {
  TextSettingsPane pane(t.store);
  // Regular and bold belong to one family, so they must give one row counting 2 files, not two
  // rows. The import follows the pane's construction, so the row has to come from a change in the
  // library.
  ASSERT_TRUE(t.store.fonts().importFiles({copyOfDejaVu("a.ttf"), t.dir.write("b.ttf", *base::readFile(
                                                                       "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"))}));
  // Only while they go to the other devices do the rows say so.
  EXPECT_EQ(labelTexts(pane).count("2 files, on this device"), 1);
  // Nothing else changes between the two checks, so setting the function must by itself renew the
  // row texts.
  pane.setSyncing([] { return true; });
  EXPECT_EQ(labelTexts(pane).count("2 files, on all your devices"), 1);
}

TEST_F(TextPaneTest, UseOnAllDevicesOnlyForAnInstalledFontThatMayBeCopied) {
  TextSettingsPane pane(t.store, [] { return std::vector<std::string>{"en"}; });
  pane.show();
  // For a built-in font the button does not exist at all: the getter gives null, not a hidden
  // button.
  EXPECT_EQ(pane.useOnAllDevicesButton(), nullptr);
  t.store.setFontChoice(TerminalFontChoice::installed("DejaVuSansMono"));
  ASSERT_NE(pane.useOnAllDevicesButton(), nullptr);
  EXPECT_EQ(pane.ownFontLine(), nullptr);
  EXPECT_EQ(labelTexts(pane).count("On This Computer Only"), 1);
  // The click has to copy the font into the library and move the choice from the device font to
  // the new library family, which is why the device font is empty afterwards.
  QTest::mouseClick(pane.useOnAllDevicesButton(), Qt::LeftButton);
  ASSERT_EQ(t.store.fonts().families().size(), 1u);
  EXPECT_EQ(t.store.deviceFont(), std::nullopt);
  EXPECT_EQ(t.store.fontChoice().kind(), Kind::family);
  EXPECT_EQ(pane.useOnAllDevicesButton(), nullptr);

  // A face of the family that forbids copying keeps it on this computer.
  const std::string locked = terminalkit::testing::withFsType(t.dir, "locked.ttf", 0x0002);
  // A null configuration means fontconfig's current one, so the locked face joins the installed
  // DejaVu faces for the whole process. One such face is enough to take the button away from the
  // family.
  ASSERT_TRUE(FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(locked.c_str())));
  t.store.setFontChoice(TerminalFontChoice::installed("DejaVuSansMono"));
  EXPECT_EQ(pane.useOnAllDevicesButton(), nullptr);
  ASSERT_NE(pane.ownFontLine(), nullptr);
  EXPECT_EQ(pane.ownFontLine()->text(), "DejaVu Sans Mono is this computer's own: it stays on this computer.");
  // Without this the locked face would stay in the process and reach later tests.
  FcConfigAppFontClear(nullptr);
}

TEST_F(TextPaneTest, RestoreDefaultsClearsTheDeviceFontAndTheTextSettings) {
  TextSettingsPane pane(t.store);
  pane.show();
  // The settings checked below are first moved off their defaults, such as size 20 against 13, so
  // a reset that skipped one would show.
  t.store.setFontChoice(TerminalFontChoice::installed("DejaVuSansMono"));
  t.store.setFontSize(20);
  t.store.setLigatures(true);
  t.store.setLineSpacing(1.1);
  QTest::mouseClick(pane.restoreButton(), Qt::LeftButton);
  EXPECT_EQ(t.store.deviceFont(), std::nullopt);
  EXPECT_EQ(t.store.fontSize(), 13);
  EXPECT_FALSE(pane.ligaturesToggle()->isChecked());
  EXPECT_EQ(pane.sizeStepper()->value(), 13);
  EXPECT_EQ(pane.fontPicker()->currentText(), "JetBrains Mono");
}

}  // namespace
}  // namespace norvo::app_settings
