// The Text pane's Font and Chinese lists, rebuilt as each drawing of the pane
// rebuilds them, beside `fc-list :spacing=mono family` in the same run.
// Goal: after the first build, a rebuild within one 60 Hz frame (16.7 ms),
// the installed families and their Han coverage being kept until fontconfig
// reports a change. Needs fonts-noto-cjk and fonts-dejavu (make deps).
//
//   settings_font_lists_bench [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/settings/font_lists.h"
#include "bench/support.h"
#include "platform/defaults.h"
#include "settings/terminal_settings_store.h"

namespace {

using namespace norvo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
volatile std::size_t sink = 0;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  constexpr double kFrameMs = 1000.0 / 60;
  if (!fs::exists("/usr/share/fonts/opentype/noto")) bench::die("fonts-noto-cjk is not installed (make deps)");
  const std::string dir = bench::makeTempDir("font-lists-bench");
  platform::MemoryDefaults defaults;
  settings::TerminalSettingsStore store(defaults, settings::TerminalSettingsStore::Folders{dir + "/support", dir + "/legacy"});
  const auto selected = app_settings::selectedFont(store);

  auto build = [&] {
    const auto& installed = app_settings::InstalledFamilies::current();
    const auto fonts = app_settings::fontList(store.fonts(), installed, selected);
    const auto chinese = app_settings::chineseList(store.fonts(), installed, store.chineseFont());
    sink = sink + fonts.size() + chinese.size();
    return std::make_pair(fonts.size(), chinese.size());
  };

  app_settings::InstalledFamilies::forget();
  const auto start = Clock::now();
  const auto [fonts, chinese] = build();
  const double firstMs = ms(Clock::now() - start);

  auto kept = bench::timeRounds(rounds, [&] { build(); });
  // What each drawing would cost if nothing were kept.
  auto uncached = bench::timeRounds(std::max(3, rounds / 5), [&] {
    app_settings::InstalledFamilies::forget();
    build();
  });
  auto peer = bench::timeRounds(rounds, [&] { sink = sink + bench::run({"fc-list", ":spacing=mono", "family"}).size(); });

  std::printf("Text pane font lists (%zu fonts, %zu Chinese), %d rounds\n", fonts, chinese, rounds);
  std::printf("  first build           %8.2f ms\n", firstMs);
  std::printf("  rebuild, kept         %8.3f ms median  %8.3f ms p99   goal < %.1f ms: %s\n", kept.median() / 1000,
              kept.p99() / 1000, kFrameMs, bench::verdict(kept.p99() / 1000 < kFrameMs));
  std::printf("  rebuild, nothing kept %8.2f ms median\n", uncached.median() / 1000);
  std::printf("  fc-list :spacing=mono family %8.2f ms median\n", peer.median() / 1000);
  fs::remove_all(dir);
  return 0;
}
