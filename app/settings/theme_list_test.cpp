/*
 * Tests the theme list of the colour settings, from the grouping function up to the sheet that the
 * pane opens. The first tests call plain functions with themes made on the spot; the later ones
 * build a ThemeList or a ColourSettingsPane on a TestStore, click rows by object name, and then
 * read the marks, the `chosen` signal and the stored looks. A pick goes into the store first, and
 * the list then either emits `chosen` or asks whether the theme's sibling should fill the other
 * slot. The last test saves pictures of the sheet and of that question in both appearances.
 */
#include "app/settings/theme_list.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/kit/appearance.h"
#include "app/settings/colours_pane.h"
#include "app/settings/test_store.h"
#include "app/testing/screenshot.h"
#include "settings/testing/fixtures.h"
#include "terminalkit/shipped_themes.h"

namespace norvo::app_settings {
namespace {

using terminalkit::TerminalTheme;
using Appearance = TerminalTheme::Appearance;

// Sets just the four fields that grouping and searching are tested on; the rest keep the defaults
// of Fields.
TerminalTheme theme(const char* id, const char* name, const char* family, Appearance appearance) {
  TerminalTheme::Fields fields;
  fields.id = id;
  fields.name = name;
  fields.family = family;
  fields.appearance = appearance;
  return TerminalTheme(fields);
}

// "title: id id | title: id" for comparing groups at a glance.
std::string describe(const std::vector<ThemeGroup>& groups) {
  std::string out;
  for (const ThemeGroup& group : groups) {
    // The separator depends on `out`, not on the title, so a group with an empty title still
    // shows: it prints as ": p" and the next group is still set off by " | ".
    out += (out.empty() ? "" : " | ") + group.title + ":";
    for (const TerminalTheme* t : group.themes) out += " " + t->id();
  }
  return out;
}

TEST(ThemeGroups, KeptBySideAndSearchAndGroupedByFamilyWithImportedLast) {
  const std::vector<TerminalTheme> builtIns{theme("a1", "Amber Dusk", "Amber", Appearance::light),
                                            theme("a2", "Amber Night", "Amber", Appearance::dark),
                                            theme("p", "Plain", "", Appearance::dark),
                                            theme("b1", "Birch", "Wood", Appearance::light)};
  // An imported theme is "Imported" whatever family it names.
  const std::vector<TerminalTheme> imported{theme("imp", "Copy", "Amber", Appearance::light)};
  // `groups` is the text describe() must give. An empty string there means no group at all, since
  // even an untitled group without themes would print a colon.
  struct Case {
    ThemeSide side;
    const char* search;
    const char* groups;
  };
  // Side and search must both hold: "dusk" on the dark side finds nothing because Amber Dusk is
  // light. "night" matches one theme's name, so its family shrinks to a2. The imported theme is
  // called Copy, so "aMbEr" can find it only through the family it names, although it is listed
  // under Imported.
  const Case cases[] = {
      {ThemeSide::theme, "", "Amber: a1 a2 | : p | Wood: b1 | Imported: imp"},
      {ThemeSide::light, "", "Amber: a1 | Wood: b1 | Imported: imp"},
      {ThemeSide::dark, "", "Amber: a2 | : p"},
      // A family's name keeps all of its themes, in any case.
      {ThemeSide::theme, "aMbEr", "Amber: a1 a2 | Imported: imp"},
      {ThemeSide::theme, "night", "Amber: a2"},
      {ThemeSide::dark, "dusk", ""},
      {ThemeSide::theme, "nothing like it", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.side)) + " / " + c.search);
    EXPECT_EQ(describe(themeGroups(builtIns, imported, c.side, c.search)), c.groups);
  }
}

TEST(ThemeSide, RawValuesAndTitles) {
  EXPECT_EQ(themeSideFromRawValue("theme"), ThemeSide::theme);
  EXPECT_EQ(themeSideFromRawValue("light"), ThemeSide::light);
  EXPECT_EQ(themeSideFromRawValue("dark"), ThemeSide::dark);
  // Raw values match exactly, unlike the search text, so a capital letter already gives no side.
  EXPECT_EQ(themeSideFromRawValue("Dark"), std::nullopt);
  EXPECT_EQ(themeSideFromRawValue(""), std::nullopt);
  EXPECT_EQ(themeListTitle(ThemeSide::theme), "Theme");
  EXPECT_EQ(themeListTitle(ThemeSide::light), "When Light");
  EXPECT_EQ(themeListTitle(ThemeSide::dark), "When Dark");
  EXPECT_EQ(familyFont("Phosphor"), terminalkit::TerminalFontChoice(terminalkit::TerminalFontChoice::Kind::vt323));
  // The family lookup minds case too: "Phosphor" has a font of its own, while "phosphor" and a
  // theme without a family have none.
  EXPECT_EQ(familyFont("phosphor"), std::nullopt);
  EXPECT_EQ(familyFont(""), std::nullopt);
}

// Clicks a row once the list has been laid out, as a user would.
void click(ThemeList& list, const std::string& name) {
  // Qt posts layout requests instead of running them at once. Delivering them here gives the row
  // its real size, without which the click would have no area to land in.
  QApplication::sendPostedEvents();
  ThemeRow* row = list.row(name);
  // A failed ASSERT returns from this helper only; the calling test runs on, so the row's name is
  // added to the message.
  ASSERT_NE(row, nullptr) << name;
  ASSERT_FALSE(row->size().isEmpty());
  QTest::mouseClick(row, Qt::LeftButton);
}

// GoogleTest builds the fixture anew for each test, so a test starts with its own TestStore. The
// lists and panes are locals of the test bodies and are therefore destroyed before the store they
// were given.
class ThemeListTest : public ::testing::Test {
 protected:
  std::vector<std::string> names(const ThemeList& list) {
    std::vector<std::string> out;
    for (ThemeRow* row : list.rows()) out.push_back(row->objectName().toStdString());
    return out;
  }
  // Returns all marked rows and not just the first, so a comparison with a one-element vector also
  // proves that no second row is marked.
  std::vector<std::string> marked(const ThemeList& list) {
    std::vector<std::string> out;
    for (ThemeRow* row : list.rows()) {
      if (row->marked()) out.push_back(row->objectName().toStdString());
    }
    return out;
  }
  testing::TestStore t;
};

TEST_F(ThemeListTest, TheThemeListHasTheAutomaticRowUntilASearchAndMarksTheThemeMode) {
  ThemeList list(t.store, ThemeSide::theme);
  list.show();
  // The automatic row stands in a section of its own with an empty title, hence the leading "".
  EXPECT_EQ(list.sectionTitles(), (QStringList{"", "Basic", "Harbour", "Kiln"}));
  EXPECT_EQ(names(list), (std::vector<std::string>{"theme.automatic", "theme.basic-dark", "theme.basic-light",
                                                    "theme.harbour-dawn", "theme.harbour-night", "theme.ash",
                                                    "theme.ember"}));
  EXPECT_EQ(marked(list), std::vector<std::string>{"theme.automatic"});

  // Typed in capitals to show that case does not matter. The search also drops the automatic row,
  // so Harbour is the only title left.
  QTest::keyClicks(list.searchField()->field(), "HARB");
  EXPECT_EQ(list.sectionTitles(), QStringList{"Harbour"});
  EXPECT_EQ(names(list), (std::vector<std::string>{"theme.harbour-dawn", "theme.harbour-night"}));
  // The keys add to what is already in the field, so the search is now "HARBzz", which no theme
  // matches.
  QTest::keyClicks(list.searchField()->field(), "zz");
  EXPECT_TRUE(list.sectionTitles().isEmpty());
  // Emptied by a call and not by keys; the list must follow that as well and bring the untitled
  // section back.
  list.searchField()->setText({});
  EXPECT_EQ(list.sectionTitles().front(), "");

  // A change made elsewhere moves the mark; a mode naming no theme marks nothing.
  t.store.setThemeMode("ember");
  EXPECT_EQ(marked(list), std::vector<std::string>{"theme.ember"});
  t.store.setThemeMode("gone");
  EXPECT_TRUE(marked(list).empty());
}

TEST_F(ThemeListTest, LightAndDarkListsShowOnlyTheirAppearanceAndMarkTheBasicThemeWhenUnset) {
  ThemeList light(t.store, ThemeSide::light);
  // Neither of these lists has an automatic row, since that choice belongs to the theme mode
  // alone.
  EXPECT_EQ(names(light), (std::vector<std::string>{"theme.basic-light", "theme.harbour-dawn", "theme.ash"}));
  EXPECT_EQ(marked(light), std::vector<std::string>{"theme.basic-light"});
  ThemeList dark(t.store, ThemeSide::dark);
  EXPECT_EQ(names(dark), (std::vector<std::string>{"theme.basic-dark", "theme.harbour-night", "theme.ember"}));
  EXPECT_EQ(marked(dark), std::vector<std::string>{"theme.basic-dark"});

  // An imported theme joins the lists of its appearance under "Imported".
  ASSERT_TRUE(t.store.themes().importTheme(settings::testing::themeFile("#101010"), "Night Owl"));
  // Both lists were built before the import, so they must pick up the new theme by themselves. It
  // counts as dark, so the light list keeps its three titles.
  EXPECT_EQ(dark.sectionTitles(), (QStringList{"Basic", "Harbour", "Kiln", "Imported"}));
  EXPECT_EQ(light.sectionTitles(), (QStringList{"Basic", "Harbour", "Kiln"}));
}

using Slot = std::optional<settings::Looks::Field<std::string>> settings::Looks::*;

// `slot` is a pointer to a member of Looks, so one helper reads whichever setting a test names.
// nullopt means that nothing is stored, which is not the same as a stored "basic-dark" even though
// the list marks the same row for both.
std::optional<std::string> value(const settings::TerminalSettingsStore& store, Slot slot) {
  const auto& field = store.looks().*slot;
  return field ? std::optional(field->value) : std::nullopt;
}

TEST_F(ThemeListTest, PicksThatNeedNoQuestionAreChosenAtOnce) {
  struct Case {
    ThemeSide side;
    // The text "imported" stands for the theme imported below, whose id is known only at run time;
    // `stored` uses the same word.
    std::string row;
    // May be empty, which means the case starts from an untouched store.
    std::function<void(settings::TerminalSettingsStore&)> before;
    Slot slot;
    std::string stored;
  };
  // The automatic case first sets the mode to "ash", because automatic is what an untouched store
  // already marks. The basic-light case picks a row that is marked but not stored, and the pick
  // must still be written.
  const Case cases[] = {
      {ThemeSide::theme, "theme.harbour-night", {}, &settings::Looks::themeMode, "harbour-night"},
      {ThemeSide::theme, "theme.automatic", [](auto& s) { s.setThemeMode("ash"); }, &settings::Looks::themeMode,
       "automatic"},
      // The sibling is already the other slot's theme; an absent slot counts as the basic one.
      {ThemeSide::light, "theme.basic-light", {}, &settings::Looks::lightTheme, "basic-light"},
      {ThemeSide::dark, "theme.ember", [](auto& s) { s.setLightTheme("ash"); }, &settings::Looks::darkTheme, "ember"},
      // An imported theme has no family, so no sibling.
      {ThemeSide::light, "imported", {}, &settings::Looks::lightTheme, "imported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    // A store for each case keeps one pick from becoming the starting point of the next.
    testing::TestStore s;
    const std::string imported = s.store.themes().importTheme(settings::testing::themeFile("#fafafa"), "Paper")->theme.id();
    // Runs before the list is built, so the list finds the prepared settings from the start.
    if (c.before) c.before(s.store);
    ThemeList list(s.store, c.side);
    list.show();
    // The spy must be in place before the click, as it records only signals emitted after it was
    // made.
    QSignalSpy chosen(&list, &ThemeList::chosen);
    const std::string row = c.row == "imported" ? "theme." + imported : c.row;
    click(list, row);
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_EQ(list.question(), nullptr);
    EXPECT_EQ(value(s.store, c.slot), c.stored == "imported" ? imported : c.stored);
    EXPECT_EQ(marked(list), std::vector<std::string>{row});
  }
}

TEST_F(ThemeListTest, APickWithASiblingAsksWhetherToPairAndKeepsThePickEitherWay) {
  // Runs the same pick twice, once for each answer; only the dark slot may differ at the end.
  for (const bool use : {true, false}) {
    SCOPED_TRACE(use ? "use" : "keep");
    testing::TestStore s;
    ThemeList list(s.store, ThemeSide::light);
    list.show();
    QSignalSpy chosen(&list, &ThemeList::chosen);
    click(list, "theme.harbour-dawn");
    ASSERT_NE(list.question(), nullptr);
    EXPECT_EQ(chosen.count(), 0) << "not until the question is answered";
    // The pick is written at once, so the mark has already moved.
    EXPECT_EQ(value(s.store, &settings::Looks::lightTheme), "harbour-dawn");
    EXPECT_EQ(marked(list), std::vector<std::string>{"theme.harbour-dawn"});
    // Kept in a local because list.question() is null once a button has been clicked.
    QMessageBox* question = list.question();
    EXPECT_EQ(question->text(), "Use Harbour Night when dark?");
    EXPECT_TRUE(question->informativeText().isEmpty());
    auto* useButton = question->findChild<QPushButton*>("themes.question.use");
    auto* keepButton = question->findChild<QPushButton*>("themes.question.keep");
    EXPECT_EQ(useButton->text(), "Use Harbour Night");
    // The other slot is unset here, so the button names the basic theme that counts in its place.
    EXPECT_EQ(keepButton->text(), "Keep Basic Dark");
    EXPECT_EQ(question->defaultButton(), useButton);
    (use ? useButton : keepButton)->click();
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_EQ(list.question(), nullptr);
    // Keep leaves the dark slot unset and does not write "basic-dark" into it.
    EXPECT_EQ(value(s.store, &settings::Looks::darkTheme), use ? std::optional<std::string>("harbour-night") : std::nullopt);
    EXPECT_EQ(value(s.store, &settings::Looks::lightTheme), "harbour-dawn");
  }
}

TEST_F(ThemeListTest, EscapeAnswersThePairingQuestionAsKeep) {
  // The light slot holds a stored theme this time, so the Keep button must name Ash and Escape
  // must leave "ash" in place.
  t.store.setLightTheme("ash");
  ThemeList list(t.store, ThemeSide::dark);
  list.show();
  QSignalSpy chosen(&list, &ThemeList::chosen);
  click(list, "theme.harbour-night");
  ASSERT_NE(list.question(), nullptr);
  EXPECT_EQ(list.question()->text(), "Use Harbour Dawn when light?");
  EXPECT_EQ(list.question()->findChild<QPushButton*>("themes.question.keep")->text(), "Keep Ash");
  QTest::keyClick(list.question(), Qt::Key_Escape);
  EXPECT_EQ(chosen.count(), 1);
  EXPECT_EQ(value(t.store, &settings::Looks::lightTheme), "ash");
  EXPECT_EQ(value(t.store, &settings::Looks::darkTheme), "harbour-night");
}

TEST_F(ThemeListTest, TheColoursPaneShowsTheListInASheetThatAPickOrDoneCloses) {
  ColourSettingsPane pane(t.store);
  pane.show();
  EXPECT_EQ(pane.listing(), std::nullopt);
  QTest::mouseClick(pane.themeButton(ThemeSide::light), Qt::LeftButton);
  ASSERT_NE(pane.themeListSheet(), nullptr);
  EXPECT_EQ(pane.listing(), ThemeSide::light);
  ThemeListSheet* sheet = pane.themeListSheet();
  EXPECT_EQ(sheet->windowTitle(), "When Light");
  EXPECT_EQ(sheet->confirmButton()->text(), "Done");
  // Lower bounds only, so the sheet may grow without breaking the test.
  EXPECT_GE(sheet->minimumWidth(), 460);
  EXPECT_GE(sheet->minimumHeight(), 520);
  QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
  EXPECT_EQ(pane.listing(), std::nullopt);

  QTest::mouseClick(pane.themeButton(ThemeSide::theme), Qt::LeftButton);
  EXPECT_EQ(pane.listing(), ThemeSide::theme);
  // A pick on the Theme side asks no question, so the sheet closes straight away.
  click(*pane.themeListSheet()->list(), "theme.ember");
  EXPECT_EQ(pane.listing(), std::nullopt);
  EXPECT_EQ(pane.themeButton(ThemeSide::theme)->text(), "Ember");
  // With a fixed theme in use, the button for the light theme is hidden. isVisibleTo() asks
  // whether it would show if the pane did, so the answer does not hang on the pane being on
  // screen.
  EXPECT_FALSE(pane.themeButton(ThemeSide::light)->isVisibleTo(&pane));

  QTest::mouseClick(pane.themeButton(ThemeSide::theme), Qt::LeftButton);
  QTest::keyClick(pane.themeListSheet(), Qt::Key_Escape);
  EXPECT_EQ(pane.listing(), std::nullopt);
}

TEST(ThemeListScreenshot, TheSheetAndThePairingQuestionInBothAppearances) {
  testing::TestStore t;
  ASSERT_TRUE(t.store.themes().importTheme(settings::testing::themeFile("#1b2030"), "Night Owl"));
  ColourSettingsPane pane(t.store);
  pane.resize(700, 640);
  pane.show();
  // A picture needs a window that has really been shown, so the test waits for exposure here and
  // before each screenshot.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  for (const char* appearance : {"light", "dark"}) {
    app_kit::Appearance::instance().follow(appearance);
    QTest::mouseClick(pane.themeButton(ThemeSide::theme), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.themeListSheet()));
    app_testing::saveScreenshot(*pane.themeListSheet(), std::string("settings-themes-") + appearance);
    // Closes this sheet before the next button is clicked, so that themeListSheet() below gives
    // the light list.
    pane.themeListSheet()->confirmButton()->click();

    QTest::mouseClick(pane.themeButton(ThemeSide::light), Qt::LeftButton);
    ThemeList& list = *pane.themeListSheet()->list();
    click(list, "theme.harbour-dawn");
    ASSERT_NE(list.question(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list.question()));
    app_testing::saveScreenshot(*list.question(), std::string("settings-themes-pairing-") + appearance);
    list.question()->findChild<QPushButton*>("themes.question.keep")->click();
    // The pick above was stored, so the colours are reset for the dark pass to start where the
    // light one did.
    t.store.resetColours();
  }
  // The appearance is one shared instance, so it is set back to light for whatever runs later in
  // this process.
  app_kit::Appearance::instance().follow("light");
}

}  // namespace
}  // namespace norvo::app_settings
