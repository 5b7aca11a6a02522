// Every symbol the app names is drawn from its own resources, never left to
// the desktop's icon theme alone: a name without a file draws an empty circle
// on a machine whose theme lacks it.
#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/kit/artwork.h"
#include "app/settings/settings_pane.h"
#include "app/windows/chrome_symbols.h"
#include "connect/connect_track.h"
#include "desks/sidebar_rows.h"

namespace norvo::app_windows {
namespace {

namespace fs = std::filesystem;

// The literals handed to the kit's symbol drawing in the app's sources: the
// drawing calls, bar buttons, menu items and the like.
std::set<std::string> symbolsInSources() {
  const std::regex call(
      R"re((?:drawSymbol|symbolIcon|symbolPixmap|symbolMenuIcon|BarButton|setSymbol|symbolButton|item)\([^;{}]*?"([a-z][a-z0-9]*(?:\.[a-z0-9]+)*)")re");
  const std::regex ternary(R"re(\?\s*"([a-z][a-z0-9]*(?:\.[a-z0-9]+)+)"\s*:\s*"([a-z][a-z0-9]*(?:\.[a-z0-9]+)+)")re");
  std::set<std::string> names;
  for (const char* folder : {"app", "connect", "desks", "kit"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(NORVO_SOURCE_DIR) / folder)) {
      const std::string path = entry.path().string();
      if (!entry.is_regular_file() || path.ends_with("_test.cpp") || !path.ends_with(".cpp")) continue;
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      const std::string source = text.str();
      for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it) names.insert((*it)[1]);
      for (std::sregex_iterator it(source.begin(), source.end(), ternary), end; it != end; ++it) {
        // Only a choice between two symbol-shaped names inside a symbol call.
        const std::string line = source.substr(source.rfind('\n', it->position()) + 1, 200);
        if (line.find("ymbol") == std::string::npos) continue;
        names.insert((*it)[1]);
        names.insert((*it)[2]);
      }
    }
  }
  return names;
}

TEST(Symbols, EverySymbolTheAppNamesIsInItsResources) {
  ensureChromeSymbols();
  (void)app_kit::symbolIcon("xmark");  // loads the kit's own resources
  std::set<std::string> named = symbolsInSources();
  for (auto step : ::norvo::connect::kConnectSteps) named.insert(std::string(::norvo::connect::stepSymbol(step)));
  for (const auto& page : desks::pageInfos()) named.insert(std::string(page.symbol));
  for (auto pane : app_settings::kAllPanes) named.insert(std::string(app_settings::symbol(pane)));
  ASSERT_GT(named.size(), 20u) << "the scan found the sources";
  for (const std::string& name : named)
    EXPECT_TRUE(QFile::exists(QString::fromStdString(":/kit/symbols/" + name + ".svg"))) << name;
}

}  // namespace
}  // namespace norvo::app_windows
