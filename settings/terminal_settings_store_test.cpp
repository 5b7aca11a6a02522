/*
 * Checks what the store reads, writes and announces, and which font and themes it puts in force,
 * over defaults held in memory and folders in a temporary directory. Tests that call the fixture's
 * open() share its defaults, a clock that moves on at each reading and a count of looks changes.
 * The table tests build new defaults and a new store for each case, because stored values are read
 * and old settings moved in the constructor; a case must therefore fill its defaults first. Equal
 * dates prove a single reading of the clock, and the count of writes tells a silent write from
 * none.
 */
#include "settings/terminal_settings_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "settings/testing/fixtures.h"
#include "terminalkit/shipped_themes.h"

namespace norvo::settings {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;
using platform::Defaults;
using platform::MemoryDefaults;
using terminalkit::TerminalBell;
using terminalkit::TerminalFontChoice;
using terminalkit::TerminalPreferences;
using terminalkit::TerminalRowKey;
using terminalkit::TerminalScrollBarSetting;
using terminalkit::TerminalThemes;
using Value = Defaults::Value;
using Kind = TerminalFontChoice::Kind;

// The preferred languages for one scope: LANGUAGE alone decides.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(const char* language) : language_("LANGUAGE", language) {}

 private:
  // Declared before `language_`, so the three other variables are out of the way before LANGUAGE
  // is set, and are put back after it.
  base::testing::ScopedEnv all_{"LC_ALL", std::nullopt}, messages_{"LC_MESSAGES", std::nullopt}, lang_{"LANG", std::nullopt};
  base::testing::ScopedEnv language_;
};

// The defaults live in the fixture and the store in the test's body, so the store goes first, as
// its reference to them requires.
class StoreTest : public ::testing::Test {
 protected:
  // The clock and the handler are put in after construction, so what the constructor does is
  // neither dated by this clock nor counted. Both capture the fixture and must not be called after
  // it is gone.
  std::unique_ptr<TerminalSettingsStore> open() {
    auto store = std::make_unique<TerminalSettingsStore>(
        defaults_, TerminalSettingsStore::Folders{dir_.path() / "support", dir_.path() / "TerminalFonts"});
    // Adds before it returns: the first date is 1001, the next 1002, and no two readings are
    // equal.
    store->setClock([this] { return Date{clock_ += 1}; });
    store->setOnLooksChange([this] { ++looksChanges_; });
    return store;
  }

  // An English language makes the default font JetBrains Mono, whatever the computer that runs the
  // tests is set to.
  ScopedLanguage language_{"en-GB"};
  TempDir dir_{"settings-store"};
  MemoryDefaults defaults_;
  double clock_ = 1000;
  int looksChanges_ = 0;
};

// One member as text, by the key it is stored under.
std::string memberText(const TerminalSettingsStore& s, std::string_view key) {
  auto yes = [](bool b) { return std::string(b ? "true" : "false"); };
  if (key == "terminal.fontSize") return std::to_string(s.fontSize());
  // Needs looks that JSON can hold: with an infinite line spacing, for one, there would be no text
  // to dereference.
  if (key == "terminal.looks") return *s.looks().json();
  if (key == "terminal.deviceFont") return s.deviceFont() ? s.deviceFont()->rawValue() : "none";
  if (key == "terminal.optionAsMeta") return yes(s.optionAsMeta());
  if (key == "terminal.bell") return std::string(terminalkit::TerminalBells::rawValue(s.bell()));
  if (key == "terminal.scrollBar") return std::string(terminalkit::TerminalScrollBarSettings::rawValue(s.scrollBar()));
  if (key == "terminal.shellIntegration") return yes(s.shellIntegration());
  if (key == "terminal.statusLine") return yes(s.showStatusLine());
  if (key == "terminal.keyRow") return TerminalPreferences::keyRowString(s.keyRow());
  if (key == "terminal.keyRowWithKeyboard") return yes(s.keyRowWithKeyboard());
  if (key == "app.appearance") return std::string(AppAppearances::rawValue(s.appearance()));
  if (key == "web.searchEngine") return std::string(SearchEngines::rawValue(s.searchEngine()));
  if (key == "app.askBeforeQuitting") return yes(s.askBeforeQuitting());
  if (key == "terminal.webLinksBeside") return yes(s.webLinksBeside());
  // Matches no expected text, so a case whose key is missing above fails instead of passing
  // unnoticed.
  return "<unknown key>";
}

TEST_F(StoreTest, ReadRules) {
  const double inf = std::numeric_limits<double>::infinity();
  // Taken from the code, not spelled out, so the case for an absent key row still holds when the
  // default row changes.
  const std::string defaultRow = TerminalPreferences::keyRowString(TerminalPreferences::defaultKeyRow());
  struct Case {
    const char* key;
    std::optional<Value> stored;
    std::string expected;
  };
  // Sizes are clamped to 9...36, so 50 reads 36 and 4 reads 9, but infinity is no size at all and
  // reads the default 13, not 36. Two kinds of switch differ: optionAsMeta and keyRowWithKeyboard
  // also take text and numbers ("no" and 0 are false, "YES" is true), while shellIntegration,
  // statusLine, askBeforeQuitting and webLinksBeside take a real bool and else keep their default.
  // Names are matched with their case, so "Flash" is not "flash". A key row drops unknown names
  // and has a fixed order: "tab,esc,bogus" reads "esc,tab".
  const Case cases[] = {
      {"terminal.fontSize", std::nullopt, "13.000000"},
      {"terminal.fontSize", Value(50.0), "36.000000"},
      {"terminal.fontSize", Value(4.0), "9.000000"},
      {"terminal.fontSize", Value(std::int64_t{14}), "14.000000"},
      {"terminal.fontSize", Value(13.5), "13.500000"},
      {"terminal.fontSize", Value(std::string("14")), "13.000000"},
      {"terminal.fontSize", Value(inf), "13.000000"},
      {"terminal.fontSize", Value(std::nan("")), "13.000000"},
      {"terminal.looks", Value(Defaults::Data{"not json"}), "{}"},
      {"terminal.looks", Value(std::string(R"({"ligatures":{"value":true,"set":1}})")), "{}"},
      {"terminal.looks", Value(Defaults::Data{R"({"ligatures":{"value":true,"set":1}})"}),
       R"({"ligatures":{"value":true,"set":1.0}})"},
      {"terminal.deviceFont", Value(std::string("installed:Foo-Regular")), "installed:Foo-Regular"},
      {"terminal.deviceFont", Value(std::string("no such font")), "jetbrains-mono"},
      {"terminal.deviceFont", Value(std::int64_t{5}), "none"},
      {"terminal.optionAsMeta", std::nullopt, "true"},
      {"terminal.optionAsMeta", Value(false), "false"},
      {"terminal.optionAsMeta", Value(std::string("no")), "false"},
      {"terminal.optionAsMeta", Value(std::int64_t{0}), "false"},
      {"terminal.bell", std::nullopt, "sound"},
      {"terminal.bell", Value(std::string("Flash")), "sound"},
      {"terminal.bell", Value(std::string("flash")), "flash"},
      {"terminal.bell", Value(true), "sound"},
      {"terminal.scrollBar", Value(std::string("Always")), "whileScrolling"},
      {"terminal.scrollBar", Value(std::string("shown")), "shown"},
      {"terminal.shellIntegration", std::nullopt, "true"},
      {"terminal.shellIntegration", Value(std::string("false")), "true"},
      {"terminal.shellIntegration", Value(false), "false"},
      {"terminal.statusLine", Value(std::int64_t{0}), "true"},
      {"terminal.statusLine", Value(false), "false"},
      {"terminal.keyRow", std::nullopt, defaultRow},
      {"terminal.keyRow", Value(std::string("none")), "none"},
      {"terminal.keyRow", Value(std::string("tab,esc,bogus")), "esc,tab"},
      {"terminal.keyRowWithKeyboard", std::nullopt, "false"},
      {"terminal.keyRowWithKeyboard", Value(std::string("YES")), "true"},
      {"app.appearance", Value(std::string("Dark")), "system"},
      {"app.appearance", Value(std::string("dark")), "dark"},
      {"web.searchEngine", Value(std::string("yahoo")), "google"},
      {"web.searchEngine", Value(std::string("duckDuckGo")), "duckDuckGo"},
      {"app.askBeforeQuitting", Value(std::string("x")), "true"},
      {"app.askBeforeQuitting", Value(false), "false"},
      {"terminal.webLinksBeside", std::nullopt, "false"},
      {"terminal.webLinksBeside", Value(std::string("yes")), "false"},
      {"terminal.webLinksBeside", Value(true), "true"},
  };
  // By reference, because the case number in the message below is worked out from the element's
  // address within the array.
  for (const auto& c : cases) {
    MemoryDefaults defaults;
    if (c.stored) defaults.set(c.key, *c.stored);
    // Counted after the case's own value went in, so that any further write is the store's.
    const std::size_t writesBefore = defaults.writes();
    TerminalSettingsStore store(defaults, TerminalSettingsStore::Folders{dir_.path() / "support", {}});
    EXPECT_EQ(memberText(store, c.key), c.expected) << c.key << " case " << (&c - cases);
    // Reading writes nothing back: undecodable looks keep their bytes.
    EXPECT_EQ(defaults.writes(), writesBefore) << c.key;
    if (c.stored && *c.stored == *c.stored) {  // not a number never equals itself
      EXPECT_EQ(defaults.get(c.key), c.stored) << c.key;
    }
  }
}

TEST_F(StoreTest, EveryAssignmentWritesAndOnlyRealChangesAreHeard) {
  auto store = open();
  int heard = 0;
  auto subscription = store->changes().subscribe([&] { ++heard; });

  // Separates the two effects: the key appears in the defaults although the observer hears
  // nothing.
  store->setBell(TerminalBell::sound);  // the value it has
  EXPECT_EQ(defaults_.getString("terminal.bell"), "sound");
  EXPECT_EQ(heard, 0);
  store->setBell(TerminalBell::off);
  EXPECT_EQ(heard, 1);

  // The size is stored as given, not clamped; not a number always counts.
  store->setFontSize(50);
  EXPECT_EQ(defaults_.getDouble("terminal.fontSize"), 50);
  EXPECT_EQ(store->fontSize(), 50);
  // Not a number differs even from itself, so the second assignment is heard as well: 50 and these
  // two bring the count from 1 to 4.
  store->setFontSize(std::nan(""));
  store->setFontSize(std::nan(""));
  EXPECT_EQ(heard, 4);

  // An empty row is stored as "none", since an absent key would read back as the default row.
  store->setKeyRow({});
  EXPECT_EQ(defaults_.getString("terminal.keyRow"), "none");
  // Given as hosts, escape but stored in the fixed order of the keys, so equal sets of keys give
  // equal text.
  store->setKeyRow({TerminalRowKey::hosts, TerminalRowKey::escape});
  EXPECT_EQ(defaults_.getString("terminal.keyRow"), "esc,hosts");

  store->setDeviceFont(TerminalFontChoice::installed("Foo-Regular"));
  EXPECT_EQ(defaults_.getString("terminal.deviceFont"), "installed:Foo-Regular");
  // No device font means no key, where an empty Chinese font in the looks is kept as empty text.
  store->setDeviceFont(std::nullopt);
  EXPECT_FALSE(defaults_.contains("terminal.deviceFont"));

  // By now 8 changes were heard: one for the bell, three for the size, two for the key row and two
  // for the device font. The eight assignments below repeat the values in force, so they add eight
  // writes and leave that count at 8.
  const std::size_t writes = defaults_.writes();
  store->setShellIntegration(true);
  store->setShowStatusLine(true);
  store->setOptionAsMeta(true);
  store->setKeyRowWithKeyboard(false);
  store->setAppearance(AppAppearance::system);
  store->setSearchEngine(SearchEngine::google);
  store->setAskBeforeQuitting(true);
  store->setWebLinksBeside(false);
  EXPECT_EQ(defaults_.writes(), writes + 8);
  EXPECT_EQ(defaults_.getBool("terminal.shellIntegration"), true);
  EXPECT_EQ(defaults_.getString("web.searchEngine"), "google");
  EXPECT_EQ(heard, 8);

  // A new store over the same defaults reads what was written.
  store->setShellIntegration(false);
  // Replaces the not a number stored above, which would read back as the default 13.
  store->setFontSize(14);
  TerminalSettingsStore again(defaults_, TerminalSettingsStore::Folders{dir_.path() / "support", {}});
  EXPECT_FALSE(again.shellIntegration());
  EXPECT_EQ(again.fontSize(), 14);
  // The order is the one in the stored text "esc,hosts", not the one the row was assigned in.
  EXPECT_EQ(again.keyRow(), (std::vector<TerminalRowKey>{TerminalRowKey::escape, TerminalRowKey::hosts}));
}

TEST_F(StoreTest, EqualLooksWriteNothingAndNewDatesAlwaysCount) {
  auto store = open();
  int heard = 0;
  auto subscription = store->changes().subscribe([&] { ++heard; });
  // The store starts with empty looks, so these are equal and even the key stays absent. This is
  // where the looks differ from the other settings, which write on each assignment.
  store->setLooks(Looks{});
  EXPECT_EQ(looksChanges_, 0);
  EXPECT_FALSE(defaults_.contains("terminal.looks"));

  // The field goes from absent to false, dated 1001. Both read as no ligatures, yet it is a real
  // change.
  store->setLigatures(false);
  store->setLigatures(false);  // same value, a new date
  EXPECT_EQ(looksChanges_, 2);
  EXPECT_EQ(heard, 2);
  // 1002 is the clock's second reading, so the later date has replaced the earlier one in the
  // stored text.
  EXPECT_EQ(defaults_.getData("terminal.looks")->bytes, R"({"ligatures":{"value":false,"set":1002.0}})");
  // A copy, dates included. Through setLigatures the same value would get a new date and count as
  // a change.
  const Looks same = store->looks();
  store->setLooks(same);
  EXPECT_EQ(looksChanges_, 2);

  // Looks that JSON cannot hold are not written but still announced.
  store->setLineSpacing(std::numeric_limits<double>::infinity());
  EXPECT_EQ(looksChanges_, 3);
  // The stored text is still that of the last looks that could be written, while the store itself
  // holds the infinite spacing.
  EXPECT_EQ(defaults_.getData("terminal.looks")->bytes, R"({"ligatures":{"value":false,"set":1002.0}})");
}

TEST_F(StoreTest, EmptyLooksInForce) {
  auto store = open();
  const auto settings = store->terminalSettings();
  EXPECT_EQ(settings.themes.light.id(), "basic-light");
  EXPECT_EQ(settings.themes.dark.id(), "basic-dark");
  EXPECT_EQ(settings.font, TerminalFontChoice(Kind::jetBrainsMono));
  EXPECT_EQ(settings.minimumContrast, 1.5);
  EXPECT_FALSE(settings.ligatures);
  EXPECT_EQ(settings.lineSpacing, 1);
  EXPECT_FALSE(settings.chineseFont);
  EXPECT_EQ(settings.fontSize, 13);
  EXPECT_TRUE(settings.optionAsMeta);
  EXPECT_EQ(settings.keyRow, TerminalPreferences::defaultKeyRow());
  EXPECT_EQ(store->resolvedFont(), (TerminalSettingsStore::ResolvedFont{TerminalFontChoice(Kind::jetBrainsMono), false}));

  Looks looks;
  looks.font = Looks::Field<std::string>{"", Date{5}};  // the empty string reads as the default
  store->setLooks(looks);
  EXPECT_EQ(store->resolvedFont(), (TerminalSettingsStore::ResolvedFont{TerminalFontChoice(Kind::jetBrainsMono), false}));

  // The same store answers differently at once, because the default is worked out from the
  // languages at each read. The first language of the list, Japanese, decides.
  ScopedLanguage japanese("ja_JP.UTF-8:en");
  EXPECT_EQ(store->fontChoice(), TerminalFontChoice(Kind::udevGothic));
}

TEST_F(StoreTest, ThemesInForce) {
  auto store = open();
  ASSERT_TRUE(store->themes().importTheme(testing::themeFile("#000000"), "Night.conf"));
  const std::string imported = store->themes().synced()[0].id;
  const std::string shipped = "harbour-night";
  // The checks below compare identifiers only, so make sure first that this one still names a
  // shipped theme.
  ASSERT_NE(TerminalThemes::theme(shipped), nullptr);

  store->setThemeMode(shipped);
  // A dark theme as the light one, on purpose: it differs from the fallback "basic-light", so the
  // checks can tell a chosen theme from a fallback.
  store->setLightTheme("basic-dark");
  EXPECT_EQ(store->theme().light.id(), shipped);
  EXPECT_EQ(store->theme().dark.id(), shipped);

  store->setThemeMode(imported);
  EXPECT_EQ(store->theme().dark.id(), imported);
  // The stored mode keeps the removed identifier; only reading it finds no theme.
  store->themes().remove(imported);
  // The mode names a theme no longer there: the light and dark pair stands.
  EXPECT_EQ(store->theme().light.id(), "basic-dark");
  // The same identifier as the light one for another reason: no dark theme was set yet, so this is
  // the fallback.
  EXPECT_EQ(store->theme().dark.id(), "basic-dark");

  store->setThemeMode("automatic");
  // This theme was removed above. Each side falls back on its own: light becomes "basic-light"
  // while dark keeps the theme chosen for it.
  store->setLightTheme(imported);
  store->setDarkTheme(shipped);
  EXPECT_EQ(store->theme().light.id(), "basic-light");
  EXPECT_EQ(store->theme().dark.id(), shipped);
}

TEST_F(StoreTest, FontsInForce) {
  auto store = open();
  // A complete library family: its files need only be present.
  const std::string a(64, 'a'), b(64, 'b');
  fs::create_directories(dir_.path() / "support/Fonts");
  // Each file is named by the hash that its record below carries, and is there before the records
  // are applied.
  for (const auto& hash : {a, b}) std::ofstream(dir_.path() / "support/Fonts" / (hash + ".ttf")) << "x";
  store->fonts().applySynced({SyncedFont{a, "Lib Mono", "LibMono-Regular", "a.ttf", 1, Date{}},
                              SyncedFont{b, "Lib Mono", "LibMono-Bold", "b.ttf", 1, Date{}}},
                             {});
  // The library's own identifier, read back because the choices below carry a stale one on
  // purpose; at() throws if no family was made.
  const std::string id = store->fonts().families().at(0).id();

  // Found by name when the identifier is stale, with the present identifier.
  store->setFontChoice(TerminalFontChoice::family("Lib Mono", "old-id"));
  EXPECT_EQ(store->resolvedFont(), (TerminalSettingsStore::ResolvedFont{TerminalFontChoice::family("Lib Mono", id), false}));
  // Neither the name nor the identifier is in the library, so the default stands in and says so.
  store->setFontChoice(TerminalFontChoice::family("Gone Mono", "gone-id"));
  EXPECT_EQ(store->resolvedFont(), (TerminalSettingsStore::ResolvedFont{TerminalFontChoice(Kind::jetBrainsMono), true}));

  // A Chinese font of a family the library does not have stays as chosen;
  // one it has gets its present identifier.
  store->setChineseFont(TerminalFontChoice::family("Gone Mono", "gone-id"));
  EXPECT_EQ(store->terminalSettings().chineseFont, TerminalFontChoice::family("Gone Mono", "gone-id"));
  store->setChineseFont(TerminalFontChoice::family("Lib Mono", "old-id"));
  EXPECT_EQ(store->font().chinese, TerminalFontChoice::family("Lib Mono", id));
  store->setChineseFont(std::nullopt);
  // The field itself is still there with its date; only its text is empty.
  EXPECT_EQ(store->looks().chineseFont->value, "");
  EXPECT_FALSE(store->chineseFont());

  // An installed font stays on this device; an uninstalled one stands in.
  store->setFontChoice(TerminalFontChoice::installed("NoSuchFont-Regular"));
  // The looks still hold the family chosen before, although a device font is now in force.
  EXPECT_EQ(store->looks().font->value, "family:gone-id:Gone Mono");
  EXPECT_EQ(store->resolvedFont(), (TerminalSettingsStore::ResolvedFont{TerminalFontChoice(Kind::jetBrainsMono), true}));
  // A shipped font is a choice for the looks, so the device font and its key go, and the new
  // choice is not hidden by it.
  store->setFontChoice(TerminalFontChoice(Kind::firaCode));
  EXPECT_FALSE(store->deviceFont());
  EXPECT_FALSE(defaults_.contains("terminal.deviceFont"));
  EXPECT_EQ(store->looks().font->value, "fira-code");
}

TEST_F(StoreTest, EachResetAnnouncesFourChangesUnderOneDate) {
  auto store = open();
  store->setDeviceFont(TerminalFontChoice::installed("Foo-Regular"));
  store->setFontSize(20);
  // Starts the count at zero, so what follows belongs to the resets alone.
  looksChanges_ = 0;
  store->resetText();
  EXPECT_EQ(looksChanges_, 4);
  EXPECT_FALSE(store->deviceFont());
  EXPECT_EQ(store->fontSize(), 13);
  // A reference to the store's own looks, not a copy: after resetColours() below it shows the new
  // state, with the text fields as the first reset left them.
  const Looks& looks = store->looks();
  EXPECT_EQ(looks.font->value, "");
  // The clock never gives the same date twice, so equal dates show that the reset read it once for
  // its four fields.
  EXPECT_EQ(looks.font->set, looks.chineseFont->set);
  EXPECT_EQ(looks.font->set, looks.ligatures->set);
  EXPECT_EQ(looks.font->set, looks.lineSpacing->set);

  store->resetColours();
  EXPECT_EQ(looksChanges_, 8);
  EXPECT_EQ(looks.themeMode->value, "automatic");
  EXPECT_EQ(looks.lightTheme->value, "basic-light");
  EXPECT_EQ(looks.darkTheme->value, "basic-dark");
  EXPECT_EQ(looks.minimumContrast->value, 1.5);
  EXPECT_EQ(looks.themeMode->set, looks.minimumContrast->set);
  // Two resets are two readings, and resetting the colours leaves the date of the font alone.
  EXPECT_NE(looks.themeMode->set, looks.font->set);
}

TEST_F(StoreTest, LegacySettingsMoveOnce) {
  // Moved looks carry this date and not the time of the move.
  const Date epoch = Date::fromUnix(0);
  struct Case {
    const char* name;
    std::optional<std::string> font, colors;
    std::string looksFont, themeMode, deviceFont;
  };
  // An installed font goes to the device font and leaves the looks empty; other font text goes
  // into the looks even when no font is known by it. A font file that cannot be found leaves no
  // choice at all. Colour schemes are translated, "solarizedDark" to "solarized-dark", and one
  // with no counterpart is dropped, not kept as stored.
  const Case cases[] = {
      {"installed font", "installed:Foo-Regular", std::nullopt, "", "", "installed:Foo-Regular"},
      {"shipped font", "jetbrains-mono", std::nullopt, "jetbrains-mono", "", "none"},
      {"unknown text kept as stored", "whatever", std::nullopt, "whatever", "", "none"},
      {"file not in the old folder", "file:missing.ttf", std::nullopt, "", "", "none"},
      {"colour scheme", std::nullopt, "solarizedDark", "", "solarized-dark", "none"},
      {"unknown colour scheme", std::nullopt, "Solarized", "", "", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDefaults defaults;
    if (c.font) defaults.setString("terminal.font", *c.font);
    if (c.colors) defaults.setString("terminal.colors", *c.colors);
    // The move happens in here, so the old keys have to be set before. The old font folder named
    // here does not exist.
    TerminalSettingsStore store(defaults, TerminalSettingsStore::Folders{dir_.path() / "support", dir_.path() / "none"});
    EXPECT_EQ(store.looks().font ? store.looks().font->value : "", c.looksFont);
    if (store.looks().font) {
      EXPECT_EQ(store.looks().font->set, epoch);
    }
    EXPECT_EQ(store.looks().themeMode ? store.looks().themeMode->value : "", c.themeMode);
    EXPECT_EQ(store.deviceFont() ? store.deviceFont()->rawValue() : "none", c.deviceFont);
    // The old keys go even when their value could not be carried over, so the next start has
    // nothing left to move.
    EXPECT_FALSE(defaults.contains("terminal.font"));
    EXPECT_FALSE(defaults.contains("terminal.colors"));
  }

  // Nothing to move: nothing written.
  MemoryDefaults untouched;
  TerminalSettingsStore store(untouched, TerminalSettingsStore::Folders{dir_.path() / "support", dir_.path() / "none"});
  // A first start without old settings leaves the defaults untouched, so absent keys go on reading
  // as the defaults.
  EXPECT_EQ(untouched.writes(), 0u);
}

TEST_F(StoreTest, LegacyFontFileMovesIntoTheLibrary) {
  // A real font is needed: in FontsInForce the synced records name the family, while here there is
  // nothing but the file itself.
  const fs::path regular = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf";
  if (!fs::exists(regular)) GTEST_SKIP() << "fonts-jetbrains-mono is not installed (make deps)";
  fs::create_directories(dir_.path() / "TerminalFonts");
  fs::copy_file(regular, dir_.path() / "TerminalFonts/Mono.ttf");
  // Set before open(), because the constructor does the move.
  defaults_.setString("terminal.font", "file:Mono.ttf");
  auto store = open();
  // Stops the test here if the import failed, as the next line would index an empty list.
  ASSERT_EQ(store->fonts().families().size(), 1u);
  const auto& family = store->fonts().families()[0];
  // The choice now names the family in the library, in place of the file name it held before.
  EXPECT_EQ(store->looks().font->value, TerminalFontChoice::family(family.name, family.id()).rawValue());
  EXPECT_EQ(store->looks().font->set, Date::fromUnix(0));
  // The old folder is gone as well, not just the file in it.
  EXPECT_FALSE(fs::exists(dir_.path() / "TerminalFonts"));
  EXPECT_FALSE(defaults_.contains("terminal.font"));
  EXPECT_EQ(store->resolvedFont().standsIn, false);
}

}  // namespace
}  // namespace norvo::settings
