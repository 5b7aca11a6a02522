// The settings side of drawing and importing, each beside its peer in one run:
//   - importing the largest collection of fonts-noto-cjk through the font
//     library, beside `sha256sum` plus `cp` of the same file (goal: within
//     twice their time);
//   - the terminal settings that 50 panes read at once, with 0, 40 and 400
//     library records, beside one 60 Hz frame (goal: all 50 under 1 ms at 400).
//
//   settings_bench [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/private_file.h"
#include "bench/support.h"
#include "platform/defaults.h"
#include "settings/terminal_settings_store.h"

namespace {

using namespace norvo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
volatile std::size_t sink = 0;

fs::path largestCollection() {
  fs::path best;
  std::uintmax_t size = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/usr/share/fonts/opentype/noto", error)) {
    if (entry.path().extension() == ".ttc" && entry.file_size() > size) {
      size = entry.file_size();
      best = entry.path();
    }
  }
  if (best.empty()) bench::die("no .ttc of fonts-noto-cjk (make deps)");
  return best;
}

void importBeside(int rounds) {
  const fs::path font = largestCollection();
  const std::string dir = bench::makeTempDir("settings-bench");
  auto bytes = base::readFile(font.string());
  if (!bytes) bench::die("cannot read " + font.string());
  auto ours = bench::timeRounds(rounds, [&] {
    // A fresh library each round, so every round stores the file anew.
    fs::remove_all(dir + "/Fonts");
    settings::FontLibrary library(dir + "/Fonts");
    auto record = library.importFile(*bytes, font.filename().string());
    if (!record || !*record) bench::die("import failed");
  });
  // The same with the file read into memory first, as the text pane's import does.
  auto withRead = bench::timeRounds(rounds, [&] {
    fs::remove_all(dir + "/Fonts");
    settings::FontLibrary library(dir + "/Fonts");
    auto fresh = base::readFile(font.string());
    if (!fresh || !library.importFile(*fresh, font.filename().string())) bench::die("import failed");
  });
  auto peer = bench::timeRounds(rounds, [&] {
    fs::remove(dir + "/copy.ttc");
    const std::string digest = bench::run({"sha256sum", font.string()});
    bench::run({"cp", font.string(), dir + "/copy.ttc"});
    sink = sink + digest.size();
  });
  const double oursMs = ours.median() / 1000, peerMs = peer.median() / 1000;
  std::printf("import %s (%.1f MB)\n", font.filename().c_str(), static_cast<double>(bytes->size()) / 1e6);
  std::printf("  importFile %8.1f ms   sha256sum + cp %8.1f ms   ratio %5.2f   goal <= 2x: %s\n", oursMs, peerMs,
              oursMs / peerMs, bench::verdict(oursMs <= 2 * peerMs));
  std::printf("  read + importFile %8.1f ms (the file read into memory first)\n", withRead.median() / 1000);
  fs::remove_all(dir);
}

void readsBeside(int rounds) {
  constexpr double kFrameMs = 1000.0 / 60;
  for (int records : {0, 40, 400}) {
    const std::string dir = bench::makeTempDir("settings-bench");
    platform::MemoryDefaults defaults;
    settings::TerminalSettingsStore store(defaults, settings::TerminalSettingsStore::Folders{dir, {}});
    // Families of four files each; the looks name the last family by a stale
    // identifier, so every read goes through the name lookup too.
    std::vector<settings::SyncedFont> files;
    fs::create_directories(dir + "/Fonts");
    for (int i = 0; i < records; ++i) {
      char hash[65];
      std::snprintf(hash, sizeof hash, "%064x", i + 1);
      const std::string family = "Family " + std::to_string(i / 4);
      files.push_back({hash, family, family + "-" + std::to_string(i % 4), "f.ttf", 100, settings::Date{}});
      std::ofstream(dir + "/Fonts/" + hash + ".ttf") << "x";
    }
    store.fonts().applySynced(files, {});
    if (records > 0) {
      store.setFontChoice(terminalkit::TerminalFontChoice::family("Family " + std::to_string(records / 4 - 1), "stale"));
    }
    // The library trusts its cache once the folder is older than its clock tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto reads = bench::timeRounds(rounds * 20, [&] {
      for (int pane = 0; pane < 50; ++pane) sink = sink + store.terminalSettings().keyRow.size();
    });
    const double ms = reads.median() / 1000, worst = reads.at(0.99) / 1000;
    std::printf("50 panes' terminalSettings, %3d records: median %6.3f ms   p99 %6.3f ms   frame %.1f ms   goal < 1 ms: %s\n",
                records, ms, worst, kFrameMs, records == 400 ? bench::verdict(ms < 1) : "-");
    fs::remove_all(dir);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  importBeside(rounds);
  readsBeside(rounds);
  return 0;
}
