// The theme list's font question, in a program of its own: it needs a
// resource folder holding a VT323 file and a theme family made for it, and
// the resource folder is chosen once per process.
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/settings/test_store.h"
#include "app/settings/theme_list.h"
#include "base/private_file.h"
#include "terminalkit/resources.h"
#include "terminalkit/theme.h"

namespace norvo::app_settings {
namespace {

namespace fs = std::filesystem;
using terminalkit::TerminalFontChoice;
using terminalkit::TerminalTheme;
using Kind = TerminalFontChoice::Kind;

// The shipped basic themes, a "Phosphor" pair and a VT323 file (a copy of
// DejaVu Sans Mono under VT323's file name: only its presence counts).
class PhosphorResources : public ::testing::Environment {
 public:
  // Runs once before the first test. The variable is set last, when the folder already holds
  // everything the tests look for.
  void SetUp() override {
    const fs::path shipped = NORVO_BINARY_DIR "/share/norvo/TerminalKit/Themes";
    for (const char* basic : {"basic-light.json", "basic-dark.json"}) {
      fs::create_directories(dir.path() / "Themes");
      fs::copy_file(shipped / basic, dir.path() / "Themes" / basic);
    }
    const auto dark = TerminalTheme::fromJson(*base::readFile((shipped / "basic-dark.json").string()));
    ASSERT_TRUE(dark);
    // Both are the basic dark theme under another identity. The shared family and the opposite
    // appearances make them siblings, which the offer of the other one depends on.
    writeTheme(*dark, "phosphor-green", "Phosphor Green", TerminalTheme::Appearance::dark);
    writeTheme(*dark, "phosphor-paper", "Phosphor Paper", TerminalTheme::Appearance::light);
    fs::create_directories(dir.path() / "Fonts");
    // Needs DejaVu Sans Mono installed at this path: copy_file throws when the source is not
    // there.
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", vt323());
    ::setenv(terminalkit::kResourcesVariable, dir.str().c_str(), 1);
  }

  static fs::path vt323() { return dir.path() / "Fonts" / "VT323-Regular.ttf"; }
  static inline base::testing::TempDir dir{"app-phosphor"};

 private:
  void writeTheme(const TerminalTheme& from, const char* id, const char* name, TerminalTheme::Appearance appearance) {
    TerminalTheme::Fields fields = from.fields();
    fields.id = id;
    fields.name = name;
    fields.family = "Phosphor";
    fields.appearance = appearance;
    dir.write(std::string("Themes/") + id + ".json", TerminalTheme(fields).json());
  }
};

// Registered while the program's globals are initialised, so before the tests run. Google Test
// takes ownership of the object and deletes it.
const auto* const kResources = ::testing::AddGlobalTestEnvironment(new PhosphorResources);

// Empty as long as no dark theme has been written to the store.
std::optional<std::string> darkTheme(const settings::TerminalSettingsStore& store) {
  return store.looks().darkTheme ? std::optional(store.looks().darkTheme->value) : std::nullopt;
}

// Null when no question is open or the open one has no such button; `which` is "use" or "keep".
QPushButton* answer(ThemeList& list, const char* which) {
  return list.question() ? list.question()->findChild<QPushButton*>(QString("themes.question.") + which) : nullptr;
}

// The pending events are delivered before the row is looked up and clicked. A failed assertion
// here leaves only this helper, not the calling test, so the callers check for the question
// themselves before using it.
void pick(ThemeList& list, const std::string& row) {
  list.show();
  QApplication::sendPostedEvents();
  ASSERT_NE(list.row(row), nullptr) << row;
  QTest::mouseClick(list.row(row), Qt::LeftButton);
}

TEST(ThemeFontOffer, APhosphorThemeOffersVT323AndNoPairingFollows) {
  for (const bool use : {true, false}) {
    SCOPED_TRACE(use ? "use" : "keep");
    // A new store and list for each answer, so the second round does not start from the theme and
    // font the first one wrote.
    testing::TestStore t;
    t.store.setFontChoice(TerminalFontChoice(Kind::firaCode));
    ThemeList list(t.store, ThemeSide::light);
    QSignalSpy chosen(&list, &ThemeList::chosen);
    pick(list, "theme.phosphor-paper");
    ASSERT_NE(list.question(), nullptr);
    EXPECT_EQ(list.question()->text(), "Use VT323 too?");
    EXPECT_EQ(list.question()->informativeText(), "These themes were made for VT323, the font of the terminals they recall.");
    EXPECT_EQ(answer(list, "use")->text(), "Use VT323");
    EXPECT_EQ(answer(list, "keep")->text(), "Keep Fira Code");
    EXPECT_EQ(t.store.looks().lightTheme->value, "phosphor-paper") << "written before the answer";
    // The theme is in the store already, but the signal waits for the answer: the count goes from
    // 0 to 1 with the click below.
    EXPECT_EQ(chosen.count(), 0);

    answer(list, use ? "use" : "keep")->click();
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_EQ(list.question(), nullptr) << "the sibling is not offered after the font";
    EXPECT_EQ(t.store.fontChoice(), TerminalFontChoice(use ? Kind::vt323 : Kind::firaCode));
    // Paper was picked for the light side, and its dark sibling must be neither asked about nor
    // written, whichever answer was given.
    EXPECT_EQ(darkTheme(t.store), std::nullopt);
    EXPECT_EQ(t.store.looks().lightTheme->value, "phosphor-paper");
  }
}

TEST(ThemeFontOffer, TheThemeListAsksTooAndWritesTheModeAtOnce) {
  testing::TestStore t;
  t.store.setFontChoice(TerminalFontChoice(Kind::firaCode));
  ThemeList list(t.store, ThemeSide::theme);
  QSignalSpy chosen(&list, &ThemeList::chosen);
  pick(list, "theme.phosphor-green");
  ASSERT_NE(list.question(), nullptr);
  EXPECT_EQ(t.store.looks().themeMode->value, "phosphor-green");
  // Escape counts as keeping the font: the choice is still announced once and Fira Code stays.
  QTest::keyClick(list.question(), Qt::Key_Escape);
  EXPECT_EQ(chosen.count(), 1);
  EXPECT_EQ(t.store.fontChoice(), TerminalFontChoice(Kind::firaCode));
}

// With VT323 already in force, or not there at all, a Phosphor theme is
// picked as any other: here its sibling is offered.
TEST(ThemeFontOffer, NoFontQuestionWhenVT323IsInForceOrMissing) {
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "missing" : "in force");
    testing::TestStore t;
    t.store.setFontChoice(TerminalFontChoice(missing ? Kind::firaCode : Kind::vt323));
    const fs::path aside = PhosphorResources::vt323().string() + ".aside";
    // Moved away before the list is made and the theme picked, so that the whole pick runs without
    // the font file.
    if (missing) fs::rename(PhosphorResources::vt323(), aside);
    ThemeList list(t.store, ThemeSide::light);
    pick(list, "theme.phosphor-paper");
    // Put back before the next assertion, since a failing ASSERT leaves the test at once and later
    // tests would then run without the file.
    if (missing) fs::rename(aside, PhosphorResources::vt323());
    ASSERT_NE(list.question(), nullptr);
    // The pick was a light theme, so the sibling offered is the dark one. Taking it fills the dark
    // side and leaves the font as it was.
    EXPECT_EQ(list.question()->text(), "Use Phosphor Green when dark?");
    answer(list, "use")->click();
    EXPECT_EQ(darkTheme(t.store), "phosphor-green");
    EXPECT_EQ(t.store.fontChoice(), TerminalFontChoice(missing ? Kind::firaCode : Kind::vt323));
  }
}

}  // namespace
}  // namespace norvo::app_settings
