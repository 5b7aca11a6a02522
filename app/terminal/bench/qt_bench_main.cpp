// The main of the benchmarks that draw with Qt: a GUI application must exist
// before any QFont or QImage, and the terminal's resources must be found in the
// build tree rather than beside the benchmark binary.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cstdlib>

#include "terminalkit/resources.h"

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (std::getenv(norvo::terminalkit::kResourcesVariable) == nullptr) {
    ::setenv(norvo::terminalkit::kResourcesVariable, NORVO_BINARY_DIR "/share/norvo/TerminalKit", 1);
  }
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
