/*
 * Checks how theme files are sorted and dropped, that the shared objects are made once, and that
 * the program stops without its folder or a basic theme. Sorting runs on a temporary folder
 * through load(), while the checks on real themes go through the process-wide objects. The death
 * tests need a fresh process, since those objects are read once.
 */
#include "terminalkit/shipped_themes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>
#include <vector>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "terminalkit/licences.h"

namespace norvo::terminalkit {
namespace {

using base::testing::TempDir;

std::string themeFile(const std::string& id, const std::string& name, const std::string& family) {
  TerminalTheme::Fields f;
  f.id = id;
  f.name = name;
  f.family = family;
  return TerminalTheme(f).json();
}

// The empty family sorts first, so "e" leads although its name is "Zulu". Within "B" the capitals
// of "Alpha" and "Same" come before "lower", and the two "Same" themes keep their file order,
// a.json before d.json.
TEST(ShippedThemes, LoadSortsAndLeavesOutBrokenFiles) {
  TempDir dir("terminalkit");
  dir.write("Themes/a.json", themeFile("z-first", "Same", "B"));
  dir.write("Themes/b.json", themeFile("b", "Alpha", "B"));
  dir.write("Themes/c.json", "{ not json");
  dir.write("Themes/d.json", themeFile("z-second", "Same", "B"));
  dir.write("Themes/e.json", themeFile("e", "Zulu", ""));
  dir.write("Themes/f.txt", themeFile("not-json-extension", "Aaa", ""));
  dir.write("Themes/g.json", themeFile("g", "lower", "B"));
  std::vector<std::string> ids;
  for (const auto& theme : TerminalThemes::load(TerminalResources(dir.path()))) ids.push_back(theme.id());
  EXPECT_EQ(ids, (std::vector<std::string>{"e", "b", "z-first", "z-second", "g"}));
}

TEST(ShippedThemes, RealFolderHoldsTheBasicPairAndEveryFileLoads) {
  const auto& all = TerminalThemes::all();
  // load() drops a broken file silently, so only equal counts show that every shipped file parsed.
  EXPECT_EQ(all.size(), TerminalResources::shared().files("Themes", "json").size());
  EXPECT_EQ(TerminalThemes::basicLight().appearance(), TerminalTheme::Appearance::light);
  EXPECT_EQ(TerminalThemes::basicDark().appearance(), TerminalTheme::Appearance::dark);
  EXPECT_EQ(TerminalThemePair::basic().theme(true), TerminalThemes::basicDark());
  EXPECT_EQ(TerminalThemePair::basic().theme(false), TerminalThemes::basicLight());
  EXPECT_EQ(TerminalThemes::theme("no-such-theme"), nullptr);
  for (const auto& theme : all) {
    // A theme's appearance should agree with its background.
    EXPECT_EQ(theme.appearance(), TerminalTheme::appearanceFor(theme.background())) << theme.id();
  }
}

TEST(ShippedThemes, MadeOnceUnderConcurrentFirstUse) {
  // Sized up front, so threads write without growing the vector. Thread i owns slots i * 4 to i *
  // 4 + 3; thread 3 has 12 to 15.
  std::vector<const void*> seen(8 * 4);
  {
    // The jthreads join at the end of this block, which makes the reads below it free of races.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        seen[i * 4] = &TerminalResources::shared();
        seen[i * 4 + 1] = &TerminalThemes::all();
        seen[i * 4 + 2] = &TerminalThemePair::basic();
        seen[i * 4 + 3] = &TerminalLicences::notices();
      });
    }
  }
  for (int i = 1; i < 8; ++i) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(seen[i * 4 + k], seen[k]);
  }
}

using ShippedThemesDeathTest = ::testing::Test;

TEST_F(ShippedThemesDeathTest, MissingFolderOrBasicThemeStopsTheProgram) {
  // This style starts the child as a new process, so it doesn't inherit shared objects that
  // earlier tests already made.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir("terminalkit");
  dir.write("Themes/basic-light.json", themeFile("basic-light", "Light", ""));
  // Each death test's child runs this body again from its start, folder and
  // all, and dies: its folder is made below this one, which is removed.
  base::testing::ScopedEnv childsFolders("TMPDIR", dir.str());
  EXPECT_DEATH(
      {
        ::setenv(kResourcesVariable, (dir.str() + "/missing").c_str(), 1);
        TerminalResources::shared();
      },
      "^unable to find bundle named TerminalKit_TerminalKit\n");
  // The light theme exists here, so the child gets past basicLight() and the message has to name
  // the dark one.
  EXPECT_DEATH(
      {
        ::setenv(kResourcesVariable, dir.str().c_str(), 1);
        TerminalThemes::basicLight();
        TerminalThemes::basicDark();
      },
      "basic-dark");
}

}  // namespace
}  // namespace norvo::terminalkit
